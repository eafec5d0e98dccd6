// The two key channels: Start, Stop and the ticks.
//
// A channel's whole state lives in its timer (stopped, ticking or silent); the timer's own
// rules decide whether an assignment restarts it, so Start never touches a channel whose
// interval did not change.
#include <cstdint>

#include "keys/interval.h"
#include "keys/scheduler.h"
#include "platform/application.h"
#include "ui/Unit1.h"

float JumpPeriod = 0;  // tenths of a second, written only by Start
float DrinkPeriod = 0;

namespace {

constexpr std::uint8_t kJumpKey = 0x41;   // A
constexpr std::uint8_t kDrinkKey = 0x42;  // B
namespace os = platform::backend;

// The press is marked extended and both events carry bit 0x0200: downstream programs may
// rely on exactly these flag words.
constexpr std::uint32_t kPressFlags = 0x0200 | os::kKeyExtended;
constexpr std::uint32_t kReleaseFlags = 0x0200 | os::kKeyRelease;

// The scan code is looked up for each event, so a layout switched between the two applies
// to the release as it would to a typed key.
void PressAndRelease(std::uint8_t vk) {
    std::uint8_t scan = static_cast<std::uint8_t>(os::ScanCodeOfKey(vk));
    os::InjectKeyEvent(vk, scan, kPressFlags);
    scan = static_cast<std::uint8_t>(os::ScanCodeOfKey(vk));
    os::InjectKeyEvent(vk, scan, kReleaseFlags);
}

// Where the desktop asks the user whether Keybeat may press keys, its refusal comes after
// Start has armed the channels: they stop then, as Stop stops them.
class StopWhenRefused final : public platform::EventTarget {
public:
    void HandleEvent(const platform::Event& event) override {
        if (event.kind == platform::EventKind::KeysRefused && Form1) Form1->Button2Click(Form1);
    }
};
StopWhenRefused g_stopWhenRefused;

}  // namespace

void TForm1::Button1Click(TObject*) {
    // Both texts are converted before any timer is touched: a bad text leaves both
    // channels running as they were.
    const std::string& separator = platform::Application->DecimalSeparator();
    JumpPeriod = keys::PeriodFromText(Edit1->Text(), separator);
    DrinkPeriod = keys::PeriodFromText(Edit2->Text(), separator);
    os::PrepareKeyInjection(g_stopWhenRefused);
    Timer1->SetInterval(keys::IntervalFromPeriod(JumpPeriod));
    Timer1->SetEnabled(true);
    Timer2->SetInterval(keys::IntervalFromPeriod(DrinkPeriod));
    Timer2->SetEnabled(true);
}

void TForm1::Button2Click(TObject*) {
    Timer1->SetEnabled(false);
    Timer2->SetEnabled(false);
}

void TForm1::Timer1Timer(TObject*) { PressAndRelease(kJumpKey); }

void TForm1::Timer2Timer(TObject*) { PressAndRelease(kDrinkKey); }
