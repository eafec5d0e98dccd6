// The portal sender's conversation with a stand-in portal, each scenario on a private bus of
// its own: what the stand-in received (the requests in order, the keys with their codes, press
// before release, at the ticks' beat) and what the program was told.
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/keysend/dbus_portal.h"
#include "tests/portal/stand_in.h"

namespace {

using platform::keysend::PortalSender;

constexpr unsigned kCodeA = 30;  // KEY_A
constexpr unsigned kCodeB = 48;  // KEY_B
constexpr long long kBeatNs = 40'000'000;

using standin::Call;
using standin::NowNs;

struct Tick {
    long long ns;
    bool granted;  // keys were allowed when the tick queued them
    std::vector<unsigned> codes;
};

class PortalTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon gave no address"; }

    void TearDown() override {
        sender_.reset();
        if (HasFailure())
            for (const std::string& n : notes_)
                std::printf("  keybeat: %s\n", n.c_str());
    }

    void StartStandIn(const std::string& scenario) {
        ASSERT_TRUE(bus_.Serve(scenario)) << "the stand-in portal did not start";
        Connect();
    }

    // The sender on the private bus, whether or not a portal serves there.
    void Connect() {
        sd_bus* bus = nullptr;
        ASSERT_GE(sd_bus_new(&bus), 0);
        sd_bus_set_address(bus, bus_.address().c_str());
        sd_bus_set_bus_client(bus, 1);
        ASSERT_GE(sd_bus_start(bus), 0);
        platform::keysend::Listener listener;
        listener.refused = [this](const std::string& text) { refusals_.push_back(text); };
        listener.note = [this](const std::string& text) { notes_.push_back(text); };
        sender_ = std::make_unique<PortalSender>(
            bus, [](char letter) { return letter == 'a' ? kCodeA : kCodeB; }, "io.github.keybeat.Keybeat",
            listener);
    }

    // `count` ticks on the beat: a each tick, b every second one (two channels), the
    // descriptor watched in between as the program's loop watches it.
    void RunTicks(int count) {
        long long next = NowNs() + kBeatNs;
        for (int i = 0; i < count; ++i) {
            WatchUntil(next);
            Tick tick{NowNs(), sender_->Granted(), {}};
            tick.codes.push_back(sender_->CodeOf('a'));
            if (tickCount_ % 2 == 0) tick.codes.push_back(sender_->CodeOf('b'));
            for (unsigned code : tick.codes) {
                sender_->Queue(code, true);
                sender_->Queue(code, false);
            }
            sender_->Send();
            ticks_.push_back(tick);
            ++tickCount_;
            next += kBeatNs;
        }
        WatchUntil(NowNs() + 200'000'000);  // what was sent reaches the stand-in
    }

    // The program's loop between ticks: the descriptor watched until `untilNs`.
    void WatchUntil(long long untilNs) {
        for (long long now = NowNs(); now < untilNs; now = NowNs()) {
            pollfd p{sender_ ? sender_->Fd() : -1, POLLIN, 0};
            const int waitMs = static_cast<int>((untilNs - now) / 1'000'000) + 1;
            if (p.fd < 0) {
                usleep(waitMs * 1000);
            } else if (poll(&p, 1, waitMs) > 0) {
                sender_->Dispatch();
            }
        }
    }

    std::vector<Call> Calls() const { return bus_.Calls(); }
    std::vector<std::string> Requests() const { return bus_.Requests(); }
    std::vector<Call> Keys() const { return bus_.Keys(); }

    // The keys received are exactly those of the ticks that had keys allowed, in their order,
    // each press before its release, none before its tick nor bunched together later. Prints
    // the time from each tick to the stand-in's receipt.
    void ExpectKeysOnTheBeat(const std::vector<Call>& keys, const std::vector<Tick>& ticks) {
        std::vector<std::pair<long long, unsigned>> expected;  // tick time, code
        for (const Tick& t : ticks)
            if (t.granted)
                for (unsigned code : t.codes)
                    expected.push_back({t.ns, code});
        ASSERT_EQ(keys.size(), expected.size() * 2) << "one press and one release per key of an allowed tick";
        std::vector<double> latencyMs;
        for (size_t i = 0; i < expected.size(); ++i) {
            const Call& press = keys[2 * i];
            const Call& release = keys[2 * i + 1];
            EXPECT_EQ(press.args.at(1), std::to_string(expected[i].second));
            EXPECT_EQ(press.args.at(2), "1") << "press first";
            EXPECT_EQ(release.args.at(1), press.args.at(1));
            EXPECT_EQ(release.args.at(2), "0");
            EXPECT_GE(press.ns, expected[i].first) << "a key before its tick";
            // Not a speed limit: keys held back and let go together would arrive beats late.
            EXPECT_LT(press.ns, expected[i].first + 10 * kBeatNs) << "key " << i << " long after its tick";
            latencyMs.push_back((press.ns - expected[i].first) / 1e6);
        }
        if (latencyMs.empty()) return;
        std::sort(latencyMs.begin(), latencyMs.end());
        std::printf("  %zu calls: tick to the stand-in's receipt median %.2f ms, p99 %.2f ms\n", keys.size(),
                    latencyMs[latencyMs.size() / 2], latencyMs[latencyMs.size() * 99 / 100]);
    }

    static int Count(const std::vector<std::string>& names, const std::string& what) {
        return static_cast<int>(std::count(names.begin(), names.end(), what));
    }

    standin::PrivateBus bus_;
    std::unique_ptr<PortalSender> sender_;
    std::vector<std::string> refusals_, notes_;
    std::vector<Tick> ticks_;
    int tickCount_ = 0;
};

TEST_F(PortalTest, GrantedKeysFollowTheBeatFromTheGrantOn) {
    StartStandIn("grant");
    RunTicks(3);  // armed but not asked: nothing at all reaches the portal
    EXPECT_EQ(Requests(), std::vector<std::string>{});
    sender_->Ask();
    RunTicks(30);
    EXPECT_TRUE(sender_->Granted());
    EXPECT_TRUE(refusals_.empty());
    const std::vector<std::string> expected{"Register", "CreateSession", "SelectDevices", "Start"};
    EXPECT_EQ(Requests(), expected);
    for (const Call& c : Calls())
        if (c.what == "SelectDevices") {
            EXPECT_EQ(c.args.at(1), "types=1");
            EXPECT_EQ(c.args.at(2), "persist=1");
            EXPECT_EQ(c.args.at(3), "token=-");
        }
    ExpectKeysOnTheBeat(Keys(), ticks_);
    sender_->Ask();  // a later Start with keys allowed asks nothing
    RunTicks(2);
    EXPECT_EQ(Requests(), expected);
}

TEST_F(PortalTest, LateGrantSendsNothingOfTheTicksBefore) {
    StartStandIn("late");
    sender_->Ask();
    RunTicks(40);  // the answer comes 400 ms (10 beats) after Start
    ASSERT_TRUE(sender_->Granted());
    const auto granted = std::count_if(ticks_.begin(), ticks_.end(), [](const Tick& t) { return t.granted; });
    EXPECT_LT(granted, 35) << "the ticks while the dialog was open";
    long long respondNs = 0;
    for (const Call& c : Calls())
        if (c.what == "Respond") respondNs = c.ns;
    const std::vector<Call> keys = Keys();
    ASSERT_FALSE(keys.empty());
    EXPECT_GT(keys.front().ns, respondNs);
    ExpectKeysOnTheBeat(keys, ticks_);
}

struct Refusal {
    const char* scenario;
    friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.scenario; }
};

class PortalRefusalTest : public PortalTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PortalRefusalTest, ToldOnceNoKeysAndTheNextStartAsksAgain) {
    StartStandIn(GetParam().scenario);
    sender_->Ask();
    RunTicks(20);
    EXPECT_FALSE(sender_->Granted());
    ASSERT_EQ(refusals_.size(), 1u);
    EXPECT_NE(refusals_[0].find("did not allow"), std::string::npos);
    EXPECT_TRUE(Keys().empty());
    // The session the desktop would not fill is closed, and nothing is asked again by itself.
    const std::vector<std::string> once{"Register", "CreateSession", "SelectDevices", "Start",
                                        "Session.Close"};
    EXPECT_EQ(Requests(), once);
    sender_->Ask();
    RunTicks(10);
    EXPECT_EQ(refusals_.size(), 2u);
    EXPECT_EQ(Count(Requests(), "Start"), 2);
    EXPECT_EQ(Count(Requests(), "Register"), 1);
    EXPECT_TRUE(Keys().empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, PortalRefusalTest, ::testing::Values(Refusal{"cancel"}, Refusal{"refuse"}),
                         [](const auto& info) { return std::string(info.param.scenario); });

TEST_F(PortalTest, ClosedMidRunRestartsQuietlyWithTheToken) {
    StartStandIn("close");  // Closed after the tenth key event
    sender_->Ask();
    RunTicks(40);
    EXPECT_TRUE(sender_->Granted());
    EXPECT_TRUE(refusals_.empty()) << "no box for a session the desktop ended";
    const std::vector<std::string> expected{"Register", "CreateSession", "SelectDevices", "Start",
                                            "Closed",   "CreateSession", "SelectDevices", "Start"};
    EXPECT_EQ(Requests(), expected);
    std::vector<std::string> sessions;
    int selects = 0;
    for (const Call& c : Calls()) {
        if (c.what == "CreateSession") sessions.push_back(c.args.at(0));
        if (c.what == "SelectDevices" && ++selects == 2) {
            EXPECT_EQ(c.args.at(3), "token=stand-in-token-1");
        }
    }
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_NE(sessions[0], sessions[1]);
    ASSERT_FALSE(Keys().empty());
    EXPECT_EQ(Keys().back().args.at(0), sessions[1]) << "keys resume in the new session";
    // The keys of the ticks while no session was open are dropped, the others on the beat.
    ExpectKeysOnTheBeat(Keys(), ticks_);
    EXPECT_LT(std::count_if(ticks_.begin(), ticks_.end(), [](const Tick& t) { return t.granted; }),
              static_cast<long>(ticks_.size()));
}

TEST_F(PortalTest, ClosedWithoutATokenStopsTheKeysAndSaysSoOnce) {
    StartStandIn("close-v1");
    sender_->Ask();
    RunTicks(30);
    EXPECT_FALSE(sender_->Granted());
    const std::vector<std::string> expected{"Register", "CreateSession", "SelectDevices", "Start", "Closed"};
    EXPECT_EQ(Requests(), expected) << "no session started without a person";
    ASSERT_EQ(refusals_.size(), 1u);
    EXPECT_NE(refusals_[0].find("ended"), std::string::npos) << refusals_[0];
    EXPECT_EQ(Keys().size(), 10u) << "nothing after the session ended";
    sender_->Ask();  // a person's Start: the dialog again
    RunTicks(3);
    EXPECT_EQ(Count(Requests(), "Start"), 2);
}

TEST_F(PortalTest, BusGoingAwayEndsTheKeys) {
    StartStandIn("grant");
    sender_->Ask();
    RunTicks(10);
    ASSERT_TRUE(sender_->Granted());
    bus_.StopBus();
    RunTicks(10);  // no crash, nothing sent, told once: the keys stop
    EXPECT_FALSE(sender_->Granted());
    EXPECT_EQ(sender_->Fd(), -1) << "a hung-up socket left watched";
    // The daemon may let the portal's name go as it ends: either way the user hears it once.
    ASSERT_EQ(refusals_.size(), 1u);
    EXPECT_TRUE(refusals_[0].find("gone away") != std::string::npos ||
                refusals_[0].find("portal stopped") != std::string::npos)
        << refusals_[0];
    sender_->Ask();
    EXPECT_EQ(refusals_.size(), 2u) << "a person's Start is told why nothing happens";
    EXPECT_NE(refusals_[1].find("gone away"), std::string::npos) << refusals_[1];
}

// Another program on the session bus: what it sends is the portal's only if the bus says so.
class OtherClient {
public:
    explicit OtherClient(const std::string& address) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        sd_bus_start(bus_);
    }
    ~OtherClient() { sd_bus_flush_close_unref(bus_); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    sd_bus* bus() const { return bus_; }
    void Flush() { sd_bus_flush(bus_); }

private:
    sd_bus* bus_ = nullptr;
};

// The stand-in holds the portal to its interface's types, as GDBus does for the real one: a
// key call whose keycode and state come the other way round is refused, with the real
// portal's words.
TEST_F(PortalTest, StandInRefusesCallsOfOtherTypes) {
    StartStandIn("grant");
    OtherClient client(bus_.address());
    struct Case {
        const char* types;
        bool refused;
    };
    for (const Case& c : {Case{"oa{sv}ui", true}, Case{"oa{sv}iu", false}}) {
        sd_bus_message* m = nullptr;
        ASSERT_GE(sd_bus_message_new_method_call(
                      client.bus(), &m, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                      "org.freedesktop.portal.RemoteDesktop", "NotifyKeyboardKeycode"),
                  0);
        const int appended = std::string(c.types) == "oa{sv}ui"
                                 ? sd_bus_message_append(m, c.types, "/s", 0, 30u, 1)
                                 : sd_bus_message_append(m, c.types, "/s", 0, 30, 1u);
        ASSERT_GE(appended, 0);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call(client.bus(), m, 5'000'000, &error, &reply);
        EXPECT_EQ(r < 0, c.refused) << c.types;
        if (c.refused) {
            EXPECT_STREQ(error.name, "org.freedesktop.DBus.Error.InvalidArgs");
            EXPECT_NE(std::string(error.message ? error.message : "").find("does not match expected type"),
                      std::string::npos);
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(m);
    }
}

// A key call the portal answers with an error stops the keys at once and says why, with the
// portal's own reason; nothing more is sent, and the session is closed.
TEST_F(PortalTest, RefusedKeyCallStopsTheKeysAndSaysWhy) {
    StartStandIn("refusekeys");
    sender_->Ask();
    RunTicks(20);
    EXPECT_FALSE(sender_->Granted());
    ASSERT_EQ(refusals_.size(), 1u);
    EXPECT_NE(refusals_[0].find("refused the keys"), std::string::npos) << refusals_[0];
    EXPECT_NE(refusals_[0].find("not allowed to call NotifyKeyboard"), std::string::npos) << refusals_[0];
    EXPECT_LE(Keys().size(), 4u) << "one tick's calls at most";
    EXPECT_EQ(Count(Requests(), "Session.Close"), 1);
    EXPECT_EQ(Count(Requests(), "Start"), 1) << "nothing asked again by itself";
}

// What the desktop may do that ends the keys: each is told once, stops the keys, and leaves
// the next session to a person's Start, with the dialog.
struct Ending {
    const char* scenario;
    const char* told;   // in the sentence for the user
    int starts;         // Start requests in all, over 40 ticks
    size_t maxKeys;     // key calls the stand-in received
    const char* token;  // what the last SelectDevices carried
};

class PortalEndingTest : public PortalTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(PortalEndingTest, ToldOnceAndNothingAskedUnasked) {
    const Ending& e = GetParam();
    StartStandIn(e.scenario);
    sender_->Ask();
    RunTicks(40);
    EXPECT_FALSE(sender_->Granted());
    ASSERT_EQ(refusals_.size(), 1u);
    EXPECT_NE(refusals_[0].find(e.told), std::string::npos) << refusals_[0];
    EXPECT_EQ(Count(Requests(), "Start"), e.starts);
    EXPECT_LE(Keys().size(), e.maxKeys);
    std::string token = "-";
    for (const Call& c : Calls())
        if (c.what == "SelectDevices") token = c.args.at(3);
    EXPECT_EQ(token, e.token);
    sender_->Ask();  // a person asks again: the dialog, with no token
    RunTicks(3);
    EXPECT_EQ(Count(Requests(), "Start"), e.starts + 1);
    for (const Call& c : Calls())
        if (c.what == "SelectDevices") token = c.args.at(3);
    EXPECT_EQ(token, "token=-");
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, PortalEndingTest,
    ::testing::Values(
        // Granted, but not the keyboard: nothing to press keys with.
        Ending{"nodevices", "without the keyboard", 1, 0, "token=-"},
        // The renewal after the session ended met the dialog, and the user cancelled it: no
        // second renewal, no second dialog.
        Ending{"renew-cancel", "did not renew", 2, 10, "token=stand-in-token-1"},
        // A restore token no portal would give is not kept: the session's end is then as on a
        // portal without tokens.
        Ending{"bigtoken", "ended", 1, 10, "token=-"}),
    [](const auto& info) {
        std::string name = info.param.scenario;
        for (char& c : name)
            if (c == '-') c = '_';
        return name;
    });

// A desktop that stops answering: the ticks go on, a key whose last calls are unanswered is
// skipped, nothing piles up; after the sender is gone (Stop, the program's exit) the portal
// gets at most the calls that were in flight. Figures: the bus daemon's memory across the
// stall.
struct Stall {
    const char* scenario;
    bool stop;  // SIGSTOP the stand-in for the stall (else it answers each key after a second)
};

class PortalStallTest : public PortalTest, public ::testing::WithParamInterface<Stall> {};

TEST_P(PortalStallTest, AtMostOneTicksKeysInFlight) {
    StartStandIn(GetParam().scenario);
    sender_->Ask();
    RunTicks(5);
    ASSERT_TRUE(sender_->Granted());
    const size_t before = Keys().size();
    const long memoryBefore = bus_.BusMemoryKiB();
    if (GetParam().stop) bus_.StallPortal();
    const long long stalled = NowNs();
    RunTicks(75);  // 3 s
    const long memoryStalled = bus_.BusMemoryKiB();
    EXPECT_TRUE(refusals_.empty()) << "a busy desktop is no refusal";
    const long long gone = NowNs();
    sender_.reset();  // the program stops and exits while the desktop is busy
    bus_.ResumePortal();
    usleep(3'000'000);  // whatever waited reaches the stand-in
    size_t during = 0, afterExit = 0;
    for (const Call& c : Keys()) {
        during += c.ns > stalled && c.ns <= gone;
        afterExit += c.ns > gone;
    }
    // a and b each: the press and release of one tick, in flight when the program went.
    EXPECT_LE(afterExit, 4u) << "keys kept and delivered after the program had gone";
    std::printf(
        "  %s: %zu key calls before the stall, %zu during its 75 ticks, %zu after the program had "
        "gone; bus memory %ld KiB before, %ld KiB during\n",
        GetParam().scenario, before, during, afterExit, memoryBefore, memoryStalled);
}

INSTANTIATE_TEST_SUITE_P(Desktop, PortalStallTest,
                         ::testing::Values(Stall{"grant", true}, Stall{"slowkeys", false}),
                         [](const auto& info) { return std::string(info.param.stop ? "stalled" : "slow"); });

// Only the portal's answers count: another program on the bus that sends a grant, a refusal
// or a session's end on the paths the portal would use changes nothing.
TEST_F(PortalTest, AnswersFromAnotherProgramAreIgnored) {
    StartStandIn("silent");  // the dialog stays open
    OtherClient other(bus_.address());
    sender_->Ask();
    RunTicks(5);
    std::string requestPath, sessionPath;
    for (const Call& c : Calls()) {
        if (c.what == "Request") requestPath = c.args.at(0);
        if (c.what == "CreateSession") sessionPath = c.args.at(0);
    }
    ASSERT_NE(requestPath.find("keybeat"), std::string::npos) << "the Start's request";
    for (uint32_t response : {0u, 2u}) {
        ASSERT_GE(
            sd_bus_emit_signal(other.bus(), requestPath.c_str(), "org.freedesktop.portal.Request", "Response",
                               "ua{sv}", response, 2, "devices", "u", 1u, "restore_token", "s", "forged"),
            0);
        other.Flush();
        RunTicks(5);
    }
    ASSERT_GE(sd_bus_emit_signal(other.bus(), sessionPath.c_str(), "org.freedesktop.portal.Session", "Closed",
                                 "a{sv}", 0),
              0);
    other.Flush();
    RunTicks(5);
    EXPECT_FALSE(sender_->Granted()) << "a forged grant taken";
    EXPECT_TRUE(refusals_.empty()) << "a forged refusal or end taken";
    EXPECT_TRUE(Keys().empty());
    EXPECT_EQ(Count(Requests(), "CreateSession"), 1);
}

// The portal going away, while its dialog is open or while keys flow: told once, keys stop;
// the next Start asks the portal that serves then.
class PortalGoneTest : public PortalTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PortalGoneTest, ToldOnceAndTheNextStartAsksTheNewOne) {
    StartStandIn(GetParam());
    sender_->Ask();
    RunTicks(10);
    bus_.StopPortal();
    RunTicks(10);
    EXPECT_FALSE(sender_->Granted());
    ASSERT_EQ(refusals_.size(), 1u);
    EXPECT_NE(refusals_[0].find("portal stopped"), std::string::npos) << refusals_[0];
    ASSERT_TRUE(bus_.Serve("grant"));
    const size_t keysBefore = Keys().size();
    sender_->Ask();
    RunTicks(10);
    EXPECT_TRUE(sender_->Granted());
    EXPECT_GT(Keys().size(), keysBefore);
    EXPECT_EQ(refusals_.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Desktop, PortalGoneTest, ::testing::Values("silent", "grant"));

// A portal that was not there at the first Start is found at the next.
TEST_F(PortalTest, PortalThatComesLaterIsUsed) {
    Connect();
    sender_->Ask();
    RunTicks(3);
    ASSERT_EQ(refusals_.size(), 1u);
    EXPECT_NE(refusals_[0].find("portal"), std::string::npos) << refusals_[0];
    ASSERT_TRUE(bus_.Serve("grant"));
    sender_->Ask();
    RunTicks(10);
    EXPECT_TRUE(sender_->Granted());
    EXPECT_FALSE(Keys().empty());
}

}  // namespace
