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

    void TearDown() override { sender_.reset(); }

    void StartStandIn(const std::string& scenario) {
        ASSERT_TRUE(bus_.Serve(scenario)) << "the stand-in portal did not start";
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
            for (long long now = NowNs(); now < next; now = NowNs()) {
                pollfd p{sender_->Fd(), POLLIN, 0};
                const int waitMs = static_cast<int>((next - now) / 1'000'000) + 1;
                if (p.fd < 0) {
                    usleep(waitMs * 1000);
                } else if (poll(&p, 1, waitMs) > 0) {
                    sender_->Dispatch();
                }
            }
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
        usleep(200'000);  // what was sent reaches the stand-in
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
    bus_.StopPortal();
    bus_.StopBus();
    RunTicks(10);  // no crash, nothing sent, told once: the keys stop
    EXPECT_FALSE(sender_->Granted());
    EXPECT_EQ(sender_->Fd(), -1) << "a hung-up socket left watched";
    EXPECT_EQ(std::count_if(notes_.begin(), notes_.end(),
                            [](const std::string& n) { return n.find("went away") != std::string::npos; }),
              1);
    ASSERT_EQ(refusals_.size(), 1u);
    EXPECT_NE(refusals_[0].find("gone away"), std::string::npos) << refusals_[0];
    sender_->Ask();
    EXPECT_EQ(refusals_.size(), 2u) << "a person's Start is told why nothing happens";
}

}  // namespace
