# Sourced by scripts/bench and scripts/soak: a build folder of their own, the Wine prefix and
# display for the run, and the header of their reports. Sourcing it moves to the repository.
#
#   keybeat_bench_linux                    from now on the Linux program: the linux preset in
#                                          build/bench-linux (or KEYBEAT_BENCH_BUILD) and the
#                                          tests' virtual display with openbox (scripts/x-display)
#   keybeat_bench_wayland                  the same, in a headless sway with Xwayland
#                                          (scripts/wl-session)
#   keybeat_bench_build NAME TARGET...     builds the targets with the windows preset in $build
#                                          (build/bench, or KEYBEAT_BENCH_BUILD), so that a
#                                          test run in build/windows and its Wine prefix are
#                                          left alone
#   keybeat_bench_up                       starts the prefix and an Xvfb for the run; stopped
#                                          again when the script ends, however it ends
#   keybeat_bench_run OUT PROGRAM ARGS...  runs the Windows program under Wine after a header
#                                          (date, machine), shows its output and saves it in
#                                          OUT; returns its exit code

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
build=${KEYBEAT_BENCH_BUILD:-$root/build/bench}
bench_preset=windows

keybeat_bench_linux() {
  build=${KEYBEAT_BENCH_BUILD:-$root/build/bench-linux}
  bench_preset=linux
}

keybeat_bench_wayland() {
  keybeat_bench_linux
  bench_session=wayland
}

keybeat_bench_build() {
  local name=$1
  shift
  bash scripts/setup || return 1
  echo "== build ($build)"
  cmake --preset "$bench_preset" -B "$build" >/dev/null || return 1
  cmake --build "$build" --target "$@" -j2 >/dev/null || {
    echo "$name: build FAILED" >&2
    return 1
  }
}

# The clean-up is in place before `up` starts, and `up` runs in the background while this
# shell waits for it: a signal then ends the script at once (a command in the foreground
# would be waited for first), and the clean-up ends an unfinished `up` before stopping what
# it started. `up` records its Xvfb the moment it starts it.
keybeat_bench_up() {
  trap keybeat_bench_down EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  if [ "${bench_session:-}" = wayland ]; then
    scripts/wl-session up "$build/wayland" sway &
  elif [ "$bench_preset" = linux ]; then
    scripts/x-display up "$build/x11" &
  else
    scripts/wine-prefix up "$build" &
  fi
  keybeat_bench_up_pid=$!
  local rc=0
  wait "$keybeat_bench_up_pid" || rc=$?
  keybeat_bench_up_pid=""  # reaped: the pid may belong to another process from now on
  return "$rc"
}

keybeat_bench_down() {
  if [ -n "${keybeat_bench_up_pid:-}" ]; then
    kill "$keybeat_bench_up_pid" 2>/dev/null
    wait "$keybeat_bench_up_pid" 2>/dev/null
  fi
  if [ "${bench_session:-}" = wayland ]; then
    scripts/wl-session down "$build/wayland"
  elif [ "$bench_preset" = linux ]; then
    scripts/x-display down "$build/x11"
  else
    scripts/wine-prefix down "$build"
  fi
}

keybeat_bench_run() {
  local out=$1
  shift
  {
    echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    if [ "${bench_session:-}" = wayland ]; then
      echo "machine: $(nproc) cores, Linux $(uname -r), headless sway $(sway --version 2>/dev/null | cut -d' ' -f3)" \
        "with Xwayland, Debian $(cat /etc/debian_version 2>/dev/null), load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
      scripts/wl-session exec "$build/wayland" "$@"
    elif [ "$bench_preset" = linux ]; then
      echo "machine: $(nproc) cores, Linux $(uname -r), Xvfb with openbox, Debian $(cat /etc/debian_version 2>/dev/null)," \
        "load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
      scripts/x-display exec "$build/x11" "$@"
    else
      echo "machine: $(nproc) cores, $(wine --version 2>/dev/null) on Xvfb, Debian $(cat /etc/debian_version 2>/dev/null)," \
        "load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
      KEYBEAT_BUILD_DIR=$build scripts/wine-exec "$@"
    fi
  } 2>&1 | tee "$out"
  return "${PIPESTATUS[0]}"
}
