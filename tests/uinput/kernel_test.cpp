// Keybeat's virtual keyboard on a real kernel. This program is the only one of a small Linux
// that tests/uinput/qemu-test boots under QEMU (Debian's kernel with its uinput and evdev
// modules): it makes the device with the program's own UinputSender, sends taps at a short
// period while a reader drains the device's /dev/input/eventN, as a desktop does, and checks
// that every press and release arrived, in order, nothing dropped; that a key held when the
// sender goes is released before the device goes; and that a program killed outright leaves
// no device behind. It prints its figures and, last, "uinput-kernel-test: PASS" or "FAIL".
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/keysend/linux_uinput.h"
#include "platform/sysutils.h"

namespace {

using platform::keysend::kUinputDeviceName;
using platform::keysend::OpenUinput;
using platform::keysend::UinputSender;

constexpr int kTaps = 200;
constexpr long kPeriodNs = 10'000'000;  // 10 ms, the shortest period Keybeat allows

int g_failures = 0;

void Fail(const std::string& what) {
    std::printf("uinput-kernel-test: FAILED: %s\n", what.c_str());
    ++g_failures;
}

long long NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

void SleepUntil(long long ns) {
    const timespec when{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {}
}

std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The event node of the input device named `name`, as the kernel lists it under /sys: waits
// for it (and for devtmpfs to make /dev/input/eventN) up to `waitNs`. "" when none came.
std::string FindEventNode(const char* name, std::string* sysDevice, long long waitNs = 2'000'000'000LL) {
    const long long end = NowNs() + waitNs;
    for (bool first = true; first || NowNs() < end; first = false, SleepUntil(NowNs() + 10'000'000)) {
        DIR* dir = opendir("/sys/class/input");
        if (!dir) continue;
        std::string found;
        while (dirent* entry = readdir(dir)) {
            const std::string node = entry->d_name;
            if (node.rfind("event", 0) != 0) continue;
            if (ReadLine("/sys/class/input/" + node + "/device/name") != name) continue;
            found = node;
        }
        closedir(dir);
        if (!found.empty() && access(("/dev/input/" + found).c_str(), R_OK) == 0) {
            *sysDevice = "/sys/class/input/" + found + "/device";
            return "/dev/input/" + found;
        }
    }
    return "";
}

// The device's key bits as the kernel reports them (/sys/.../capabilities/key: hexadecimal
// words, the highest first).
std::bitset<KEY_CNT> KeyBits(const std::string& sysDevice) {
    std::istringstream words(ReadLine(sysDevice + "/capabilities/key"));
    std::vector<unsigned long long> values;
    std::string word;
    while (words >> word)
        values.push_back(std::stoull(word, nullptr, 16));
    std::bitset<KEY_CNT> bits;
    const unsigned width = sizeof(long) * 8;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::size_t wordIndex = values.size() - 1 - i;
        for (unsigned bit = 0; bit < width; ++bit)
            if (wordIndex * width + bit < KEY_CNT && (values[i] >> bit & 1))
                bits.set(wordIndex * width + bit);
    }
    return bits;
}

// Reads the device's events as a desktop does, while the sender sends, until the device goes
// away (ENODEV) or `quietNs` passes without an event.
class Reader {
public:
    explicit Reader(const std::string& node) : fd_(open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        if (fd_ < 0) return;
        int clock = CLOCK_MONOTONIC;  // stamps comparable with NowNs()
        ioctl(fd_, EVIOCSCLOCKID, &clock);
    }
    ~Reader() {
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    bool Opened() const { return fd_ >= 0; }
    void Start(long long quietNs) {
        thread_ = std::thread([this, quietNs] { Drain(quietNs); });
    }
    // Waits for the reader to stop; the events it read, and whether the device went away.
    const std::vector<input_event>& Finish() {
        if (thread_.joinable()) thread_.join();
        return events_;
    }
    bool DeviceGone() const { return gone_; }

private:
    void Drain(long long quietNs) {
        pollfd pfd{fd_, POLLIN, 0};
        for (;;) {
            const int ready = poll(&pfd, 1, static_cast<int>(quietNs / 1'000'000));
            if (ready == 0) return;
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;
            }
            input_event batch[64];
            const ssize_t got = read(fd_, batch, sizeof batch);
            if (got < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                gone_ = errno == ENODEV;
                return;
            }
            events_.insert(events_.end(), batch, batch + got / sizeof(input_event));
            if (pfd.revents & (POLLHUP | POLLERR)) {
                gone_ = true;
                return;
            }
        }
    }
    int fd_;
    std::thread thread_;
    std::vector<input_event> events_;
    bool gone_ = false;
};

std::string Describe(const input_event& e) {
    char text[64];
    std::snprintf(text, sizeof text, "type %u code %u value %d", e.type, e.code, e.value);
    return text;
}

// Checks that `events` from `from` are exactly `expected` as (type, code, value); returns the
// index after them.
struct Expected {
    unsigned type, code;
    int value;
};
std::size_t Expect(const std::vector<input_event>& events, std::size_t from,
                   const std::vector<Expected>& expected, const char* what) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (from + i >= events.size()) {
            Fail(std::string(what) + ": the events end after " + std::to_string(from + i));
            return events.size();
        }
        const input_event& e = events[from + i];
        if (e.type != expected[i].type || e.code != expected[i].code || e.value != expected[i].value) {
            Fail(std::string(what) + ": event " + std::to_string(from + i) + " is " + Describe(e) +
                 ", not type " + std::to_string(expected[i].type) + " code " +
                 std::to_string(expected[i].code) + " value " + std::to_string(expected[i].value));
            return events.size();
        }
    }
    return from + expected.size();
}

// A press and a release, each with its report. The kernel marks the report of the releases it
// makes itself, for a device going away, with 1.
std::vector<Expected> Tap(unsigned code, bool release, int releaseReport = 0) {
    std::vector<Expected> frames{{EV_KEY, code, 1}, {EV_SYN, SYN_REPORT, 0}};
    if (release) frames.insert(frames.end(), {{EV_KEY, code, 0}, {EV_SYN, SYN_REPORT, releaseReport}});
    return frames;
}

double Ms(long long ns) { return static_cast<double>(ns) / 1e6; }

// The program's device: made, classified a keyboard, taps read back in order, a held key
// released when the sender goes.
void TapsArriveInOrder() {
    auto sender = std::make_unique<UinputSender>(OpenUinput(), nullptr);
    const long long created = NowNs();
    std::string sysDevice;
    const std::string node = FindEventNode(kUinputDeviceName, &sysDevice);
    if (node.empty()) return Fail("no event node for the device \"" + std::string(kUinputDeviceName) + "\"");
    std::printf("uinput-kernel-test: \"%s\" is %s, %.1f ms after UI_DEV_CREATE returned\n", kUinputDeviceName,
                node.c_str(), Ms(NowNs() - created));

    const std::string bus = ReadLine(sysDevice + "/id/bustype");
    if (bus != "0006") Fail("bus type " + bus + ", not 0006 (BUS_VIRTUAL)");
    // What udev's input_id reads to call a device a keyboard: the keys from Escape on.
    const auto keys = KeyBits(sysDevice);
    for (unsigned key = KEY_ESC; key <= KEY_MICMUTE; ++key)
        if (!keys[key]) return Fail("the device lacks key " + std::to_string(key));
    if (keys.count() != KEY_MICMUTE - KEY_ESC + 1)
        Fail("the device has " + std::to_string(keys.count()) + " keys");

    Reader reader(node);
    if (!reader.Opened()) return Fail("cannot open " + node + ": " + std::strerror(errno));
    reader.Start(3'000'000'000LL);

    // As the program's channels do: A and B in turn, one write a tick, on an absolute beat.
    std::vector<long long> sent(kTaps);
    const long long start = NowNs() + 100'000'000;
    for (int i = 0; i < kTaps; ++i) {
        SleepUntil(start + i * kPeriodNs);
        const unsigned code = i % 2 ? KEY_B : KEY_A;
        sent[i] = NowNs();
        sender->Queue(code, true);
        sender->Queue(code, false);
        sender->Send();
    }
    const long long sendsEnd = NowNs();
    // A key held when the sender goes: its release must come before the device leaves.
    SleepUntil(NowNs() + 20'000'000);
    sender->Queue(KEY_A, true);
    sender->Send();
    SleepUntil(NowNs() + 20'000'000);
    sender.reset();

    const auto& events = reader.Finish();
    std::size_t at = 0;
    std::vector<double> latencies;
    for (int i = 0; i < kTaps && g_failures == 0; ++i) {
        const std::string what = "tap " + std::to_string(i);
        if (at < events.size()) {
            const input_event& e = events[at];
            latencies.push_back(
                Ms((e.input_event_sec * 1'000'000'000LL + e.input_event_usec * 1000LL) - sent[i]));
        }
        at = Expect(events, at, Tap(i % 2 ? KEY_B : KEY_A, true), what.c_str());
    }
    if (g_failures) return;
    at = Expect(events, at, Tap(KEY_A, true), "the key held when the sender went");
    if (g_failures) return;
    if (at != events.size()) Fail("more events after the last release: " + Describe(events[at]));
    if (!reader.DeviceGone()) Fail("the device did not go away with the sender");

    std::sort(latencies.begin(), latencies.end());
    std::printf(
        "uinput-kernel-test: %d taps at %.0f ms (A and B in turn) in %.0f ms: %zu events read back in order, "
        "none dropped; from the write to the event's stamp median %.3f ms, max %.3f ms\n",
        kTaps, Ms(kPeriodNs), Ms(sendsEnd - start), events.size(), latencies[latencies.size() / 2],
        latencies.back());
    std::printf("uinput-kernel-test: a key held when the sender went was released before the device left\n");
}

// A program killed outright (a second SIGTERM ends it at once, or SIGKILL) cannot release its
// keys; its device goes with its last descriptor. The kernel then releases the held key as it
// takes the device apart, but a reader may find the device gone before it reads that: the
// desktop releases the keys of a keyboard that went away.
void KilledProgramLeavesNoDevice() {
    int toParent[2], toChild[2];
    if (pipe(toParent) != 0 || pipe(toChild) != 0) return Fail("pipe");
    const pid_t child = fork();
    if (child < 0) return Fail("fork");
    if (child == 0) {
        UinputSender sender(OpenUinput(), nullptr);
        char c = 'r';
        if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) _exit(1);
        sender.Queue(KEY_B, true);
        sender.Send();
        pause();  // killed here, the key down
        _exit(0);
    }
    char c;
    if (read(toParent[0], &c, 1) != 1) return Fail("the child made no device");
    std::string sysDevice;
    const std::string node = FindEventNode(kUinputDeviceName, &sysDevice);
    if (node.empty()) return Fail("no event node for the killed program's device");
    Reader reader(node);
    if (!reader.Opened()) return Fail("cannot open " + node);
    reader.Start(3'000'000'000LL);
    if (write(toChild[1], &c, 1) != 1) return Fail("cannot tell the child to press");
    SleepUntil(NowNs() + 100'000'000);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const auto& events = reader.Finish();
    // The kernel's own release reaches the reader only if it reads before the device is marked
    // gone, a moment later.
    const bool released = events.size() == 4;
    const std::size_t at = Expect(events, 0, Tap(KEY_B, released, 1), "the killed program's key");
    if (g_failures) return;
    if (at != events.size()) Fail("more events after the press: " + Describe(events[at]));
    if (!reader.DeviceGone()) Fail("the killed program's device did not go away");
    std::string ignored;
    if (!FindEventNode(kUinputDeviceName, &ignored, 0).empty())
        Fail("the killed program's device is still listed");
    if (!g_failures)
        std::printf(
            "uinput-kernel-test: a program killed with SIGKILL with a key down left no device (the "
            "reader saw the press%s, then the device gone)\n",
            released ? " and the kernel's release" : "");
}

}  // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        TapsArriveInOrder();
        if (!g_failures) KilledProgramLeavesNoDevice();
    } catch (const platform::Exception& error) {
        Fail(error.Message());
    }
    std::printf("uinput-kernel-test: %s\n", g_failures ? "FAIL" : "PASS");
    return g_failures ? 1 : 0;
}
