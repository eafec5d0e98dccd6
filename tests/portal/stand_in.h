// A private session bus with the stand-in portal (stand-in-portal) on it, and the calls the
// stand-in logged: shared by the portal sender's tests and the whole program's test in a
// Wayland session. The bus is a dbus-daemon of its own with no service directories, so that a
// name nobody owns is never started from the machine's services (a real portal, say).
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace standin {

// CLOCK_MONOTONIC in ns, the stand-in's clock.
inline long long NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// One line of the stand-in's log: its receipt time, what, and the arguments.
struct Call {
    long long ns;
    std::string what;
    std::vector<std::string> args;
};

class PrivateBus {
public:
    // Starts the bus; `address()` is empty when it did not start.
    PrivateBus() {
        std::string dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/keybeat-bus.XXXXXX";
        if (!mkdtemp(dir.data())) return;
        dir_ = dir;
        log_ = dir_ + "/calls";
        std::ofstream(log_).close();
        const std::string config = dir_ + "/bus.conf";
        std::ofstream(config)
            << "<busconfig><type>session</type><listen>unix:dir=" << dir_
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return;
        daemon_ =
            Spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"},
                  pipeFds[1]);
        close(pipeFds[1]);
        std::string address;
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n')
            address += c;
        close(pipeFds[0]);
        address_ = address;
    }
    ~PrivateBus() {
        StopPortal();
        StopBus();
        if (!dir_.empty()) {
            unlink(log_.c_str());
            unlink((dir_ + "/bus.conf").c_str());
            rmdir(dir_.c_str());  // the daemon removes its socket as it ends
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

    // Starts the stand-in serving `scenario` (see stand-in-portal); false when it did not
    // come up within 5 s.
    bool Serve(const std::string& scenario) {
        if (address_.empty()) return false;
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        const size_t readyBefore = CountOf("Ready");
        portal_ = Spawn({KEYBEAT_STAND_IN, scenario, log_});
        for (int i = 0; i < 200 && CountOf("Ready") == readyBefore; ++i)
            usleep(25'000);
        return CountOf("Ready") > readyBefore;
    }
    void StopPortal() { Stop(portal_); }
    // The stand-in held still (a desktop too busy to answer) and let go again: what is sent to
    // it meanwhile waits in the bus.
    void StallPortal() { kill(portal_, SIGSTOP); }
    void ResumePortal() { kill(portal_, SIGCONT); }
    // The bus daemon's resident memory in KiB (VmRSS), 0 when unknown.
    long BusMemoryKiB() const {
        std::ifstream status("/proc/" + std::to_string(daemon_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return 0;
    }
    void StopBus() { Stop(daemon_); }

    std::vector<Call> Calls() const {
        std::vector<Call> calls;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            Call call;
            fields >> call.ns >> call.what;
            for (std::string arg; fields >> arg;)
                call.args.push_back(arg);
            calls.push_back(call);
        }
        return calls;
    }
    size_t CountOf(const std::string& what) const {
        size_t count = 0;
        for (const Call& c : Calls())
            count += c.what == what;
        return count;
    }
    // What the program asked of the portal, in order: not the keys, the properties read or
    // the stand-in's own lines.
    std::vector<std::string> Requests() const {
        std::vector<std::string> names;
        for (const Call& c : Calls())
            if (c.what != "Key" && c.what != "Ready" && c.what != "Respond" && c.what != "Request" &&
                c.what != "Refused" && c.what.rfind("Get", 0) != 0)
                names.push_back(c.what);
        return names;
    }
    std::vector<Call> Keys() const {
        std::vector<Call> keys;
        for (const Call& c : Calls())
            if (c.what == "Key") keys.push_back(c);
        return keys;
    }

private:
    // A child that ends with this process, should it end without the destructor.
    static pid_t Spawn(std::vector<std::string> args, int stdoutFd = -1) {
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (stdoutFd >= 0) dup2(stdoutFd, 1);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }
    static void Stop(pid_t& pid) {
        if (pid <= 0) return;
        kill(pid, SIGCONT);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    std::string dir_, log_, address_;
    pid_t daemon_ = -1, portal_ = -1;
};

}  // namespace standin
