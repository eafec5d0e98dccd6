# Shared by the package install tests, which source it after defining say and fail.

# One package test at a time on this machine: each installs and removes packages, and one must
# not remove what the other is testing. The lock (on descriptor 9) goes with the process.
pkgtest_lock() {
  local lock=/run/lock/keybeat-package-test.lock
  [ -d /run/lock ] || lock=${TMPDIR:-/tmp}/keybeat-package-test.lock
  exec 9>>"$lock" || fail "cannot open the lock $lock"
  if ! flock -n 9; then
    say "another package test runs; waiting for it (at most 10 minutes)"
    flock -w 600 9 || fail "another package test still holds $lock after 10 minutes"
  fi
}

# pkgtest_check_plan PACKAGE PLAN: apt-get's simulated plan, in the file PLAN, installs PACKAGE
# alone and removes nothing. The plan's lines: "Inst P [OLD] (NEW ...)" installs or upgrades,
# "Remv P" and "Purg P" remove, "Conf P" configures.
pkgtest_check_plan() {
  local package=$1 plan=$2 others removals
  others=$(sed -n 's/^\(Inst\|Conf\) \([^ ]*\).*/\2/p' "$plan" | grep -vx "$package" | sort -u | tr '\n' ' ' || true)
  [ -z "$others" ] || fail "apt-get would also install: ${others% }; run scripts/setup first, so that removing $package leaves the machine as it was"
  removals=$(sed -n 's/^\(Remv\|Purg\) \([^ ]*\).*/\2/p' "$plan" | tr '\n' ' ')
  [ -z "$removals" ] || fail "apt-get would remove: ${removals% }; the test removes nothing of this machine's"
  grep -q "^Inst $package " "$plan" || { cat "$plan" >&2; fail "apt-get's plan does not install $package (it is above)"; }
}
