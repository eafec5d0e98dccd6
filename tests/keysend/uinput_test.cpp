// The uinput sender against a recording /dev/uinput: what it asks of the kernel to make its
// device, what each Send writes, and what is left down when it goes. The real kernel's side is
// tests/uinput (under QEMU).
#include "platform/keysend/linux_uinput.h"

#include <gtest/gtest.h>
#include <linux/uinput.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sysutils.h"

namespace {

using platform::keysend::UinputFile;
using platform::keysend::UinputSender;

// Every call as a line: "ioctl UI_SET_KEYBIT 30", "setup ...", "write A+. A-." (one line a
// write: + a press, - a release, . a report).
struct Calls {
    std::vector<std::string> log;
    // Answers: fail the ioctl of this name (errno EPERM); take at most this many events a
    // write; fail the write of this number (from 0; ENODEV, as after the module went away);
    // interrupt this many writes by a signal first.
    std::string failIoctl;
    std::size_t eventsPerWrite = 1000;
    int failWrite = -1;
    int interruptFirstWrites = 0;
    int writes = 0;
};

// The keys the rows use by name; "none" and "KEY_MAX" are codes the device has no key for.
const std::pair<const char*, unsigned> kKeys[] = {
    {"A", KEY_A}, {"B", KEY_B}, {"Q", KEY_Q}, {"none", 0}, {"KEY_MAX", KEY_MAX}};

std::string KeyName(unsigned code) {
    for (const auto& [name, key] : kKeys)
        if (key == code) return name;
    return std::to_string(code);
}

class FakeUinput final : public UinputFile {
public:
    explicit FakeUinput(Calls& calls) : calls_(calls) {}

    int Control(unsigned long request, int value) override {
        std::string name = request == UI_SET_EVBIT     ? "UI_SET_EVBIT"
                           : request == UI_SET_KEYBIT  ? "UI_SET_KEYBIT"
                           : request == UI_DEV_CREATE  ? "UI_DEV_CREATE"
                           : request == UI_DEV_DESTROY ? "UI_DEV_DESTROY"
                                                       : "other";
        calls_.log.push_back(
            "ioctl " + name +
            (request == UI_SET_EVBIT || request == UI_SET_KEYBIT ? " " + std::to_string(value) : ""));
        return Fail(name);
    }
    int Setup(const uinput_setup& setup) override {
        calls_.log.push_back("setup \"" + std::string(setup.name) + "\" bus " +
                             std::to_string(setup.id.bustype));
        return Fail("UI_DEV_SETUP");
    }
    long Write(const void* data, std::size_t size) override {
        if (calls_.interruptFirstWrites > 0) {
            --calls_.interruptFirstWrites;
            calls_.log.push_back("write EINTR");
            errno = EINTR;
            return -1;
        }
        if (calls_.writes++ == calls_.failWrite) {
            calls_.log.push_back("write error");
            errno = ENODEV;
            return -1;
        }
        EXPECT_EQ(size % sizeof(input_event), 0u);
        const auto* events = static_cast<const input_event*>(data);
        const std::size_t count = std::min(size / sizeof(input_event), calls_.eventsPerWrite);
        std::string line = "write";
        for (std::size_t i = 0; i < count; ++i) {
            const input_event& event = events[i];
            if (event.type == EV_KEY)
                line += std::string(" ") + KeyName(event.code) +
                        (event.value == 1   ? "+"
                         : event.value == 0 ? "-"
                                            : "?");
            else if (event.type == EV_SYN && event.code == SYN_REPORT && event.value == 0)
                line += ".";
            else
                line += " other";
        }
        calls_.log.push_back(line);
        return static_cast<long>(count * sizeof(input_event));
    }

private:
    int Fail(const std::string& name) {
        if (name != calls_.failIoctl) return 0;
        errno = EPERM;
        return -1;
    }
    Calls& calls_;
};

// The calls that make the device, in order.
std::vector<std::string> CreationCalls() {
    std::vector<std::string> calls{"ioctl UI_SET_EVBIT " + std::to_string(EV_KEY)};
    for (unsigned key = KEY_ESC; key <= KEY_MICMUTE; ++key)
        calls.push_back("ioctl UI_SET_KEYBIT " + std::to_string(key));
    calls.push_back("setup \"Keybeat virtual keyboard\" bus " + std::to_string(BUS_VIRTUAL));
    calls.push_back("ioctl UI_DEV_CREATE");
    return calls;
}

TEST(UinputSender, MakesAKeyboardDeviceAtOnceAndDestroysIt) {
    Calls calls;
    {
        UinputSender sender(std::make_unique<FakeUinput>(calls), nullptr);
        EXPECT_EQ(calls.log, CreationCalls());
        calls.log.clear();
    }
    EXPECT_EQ(calls.log, std::vector<std::string>{"ioctl UI_DEV_DESTROY"});
}

TEST(UinputSender, SaysWhyTheKernelRefusedTheDevice) {
    for (const char* step : {"UI_SET_EVBIT", "UI_SET_KEYBIT", "UI_DEV_SETUP", "UI_DEV_CREATE"}) {
        SCOPED_TRACE(step);
        Calls calls;
        calls.failIoctl = step;
        try {
            UinputSender sender(std::make_unique<FakeUinput>(calls), nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const platform::Exception& error) {
            EXPECT_EQ(error.Message(),
                      std::string("Keys cannot be pressed: the kernel refused Keybeat's virtual "
                                  "keyboard (") +
                          step + ": " + std::strerror(EPERM) + ")");
        }
        // Nothing after the refused step, and nothing to destroy.
        EXPECT_NE(calls.log.back().find(std::string(step) == "UI_DEV_SETUP" ? "setup" : step),
                  std::string::npos);
        for (const std::string& line : calls.log)
            EXPECT_EQ(line.find("DESTROY"), std::string::npos);
    }
}

// What the program does between making the sender and dropping it, as steps: "A+" queues a
// press of A, "A-" a release, "send" sends. Then the calls after the device was
// made, destruction included.
struct Row {
    const char* what;
    std::vector<std::string> steps;
    std::vector<std::string> calls;
    std::function<void(Calls&)> arrange = nullptr;
    const char* sendError = "";  // the message of Send's exception, "" for none
};

void Do(UinputSender& sender, const std::string& step) {
    if (step == "send") return sender.Send();
    const std::string name = step.substr(0, step.size() - 1);
    for (const auto& [keyName, key] : kKeys)
        if (name == keyName) return sender.Queue(key, step.back() == '+');
    FAIL() << "no key named " << name;
}

TEST(UinputSender, WritesEachTickOnceAndLeavesNoKeyDown) {
    const std::string noDevice = std::string("Keys cannot be pressed: the virtual keyboard refused them (") +
                                 std::strerror(ENODEV) + ")";
    const Row rows[] = {
        {"a tick: press, report, release, report in one write",
         {"A+", "A-", "send"},
         {"write A+. A-.", "ioctl UI_DEV_DESTROY"}},
        {"two channels' ticks at once, then one more",
         {"A+", "A-", "B+", "B-", "send", "A+", "A-", "send"},
         {"write A+. A-. B+. B-.", "write A+. A-.", "ioctl UI_DEV_DESTROY"}},
        {"nothing queued, nothing written", {"send", "send"}, {"ioctl UI_DEV_DESTROY"}},
        {"a key held at close is released before the device goes",
         {"A+", "send"},
         {"write A+.", "write A-.", "ioctl UI_DEV_DESTROY"}},
        {"every held key is released, in one write",
         {"B+", "A+", "Q+", "send", "Q-", "send"},
         {"write B+. A+. Q+.", "write Q-.", "write A-. B-.", "ioctl UI_DEV_DESTROY"}},
        {"what was queued but never sent is not sent at close", {"A+", "B+"}, {"ioctl UI_DEV_DESTROY"}},
        {"a released key is not released again",
         {"A+", "send", "A-", "send"},
         {"write A+.", "write A-.", "ioctl UI_DEV_DESTROY"}},
        {"codes the device lacks are dropped",
         {"none+", "KEY_MAX+", "A+", "A-", "send"},
         {"write A+. A-.", "ioctl UI_DEV_DESTROY"}},
        {"a write cut short by a signal goes on with the rest",
         {"A+", "A-", "send"},
         {"write EINTR", "write A+.", "write A-.", "ioctl UI_DEV_DESTROY"},
         [](Calls& calls) {
             calls.interruptFirstWrites = 1;
             calls.eventsPerWrite = 2;
         }},
        {"a refused write is an error; the key it held is not thought down",
         {"A+", "send"},
         {"write error", "ioctl UI_DEV_DESTROY"},
         [](Calls& calls) { calls.failWrite = 0; },
         noDevice.c_str()},
        {"a press that got through before the error is released at close",
         {"A+", "B+", "send"},
         {"write A+.", "write error", "write A-.", "ioctl UI_DEV_DESTROY"},
         [](Calls& calls) {
             calls.eventsPerWrite = 2;
             calls.failWrite = 1;
         },
         noDevice.c_str()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Calls calls;
        if (row.arrange) row.arrange(calls);
        std::string error;
        {
            UinputSender sender(std::make_unique<FakeUinput>(calls), nullptr);
            calls.log.clear();
            for (const std::string& step : row.steps) {
                try {
                    Do(sender, step);
                } catch (const platform::Exception& e) {
                    error = e.Message();
                }
            }
        }
        EXPECT_EQ(calls.log, row.calls);
        EXPECT_EQ(error, row.sendError);
    }
}

}  // namespace
