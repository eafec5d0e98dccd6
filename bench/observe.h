// What the benchmark and the soak read from outside a running program under Wine: its start-up
// time, its CPU time, its memory and handle figures, and the key presses it injects (through
// the Windows desk driver's low-level keyboard hook).
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "drivers/win32_desk.h"

namespace bench {

// A program under observation: the process, its first visible top-level window of `cls` and
// how long that window took to appear after the process was created.
struct Target {
    std::optional<windesk::Process> process;
    HWND window = nullptr;
    double startupMs = 0;
    int unixPid = 0;  // under Wine; 0 when it could not be found, and on Windows
};

// Keybeat's Start, Stop and period boxes in `form`. False (with a message on stderr) when one
// is missing.
bool FindControls(HWND form, windesk::MainControls& controls);

// Launches `exe` and waits for its visible window. False (with a message on stderr) on failure.
bool LaunchAndWait(Target& target, const std::wstring& exe, const wchar_t* windowClass,
                   const std::wstring& args = {});

// The newest Unix process of this Wine prefix whose name is `program` (e.g. "Keybeat.exe",
// "wineserver64"), or 0.
int FindUnixPid(const std::wstring& program);

// CPU time of a program, in ms: under Wine, of every thread of its Unix process, from /proc
// through drive Z: (GetProcessTimes on another process answers with the caller's own times
// there); on Windows, from GetProcessTimes. Negative when it cannot be read.
double CpuMs(const Target& target);
// The same for a Unix process that is no Windows program of ours (the wineserver).
double CpuMs(int unixPid);

bool UnderWine();

struct Footprint {
    double workingSetMb = 0, peakWorkingSetMb = 0;
    double privateMb = 0, peakPrivateMb = 0;
    DWORD handles = 0;                      // under Wine: the size of the handle table
    DWORD gdiObjects = 0, userObjects = 0;  // always 0 under Wine
};
Footprint FootprintOf(HANDLE process);

// Wall-clock milliseconds on the same clock as the key events' time stamps.
inline DWORD Now() { return GetTickCount(); }
double NowPrecise();  // ms, sub-millisecond, for start-up times

// A top-level window on a thread of its own that takes the keyboard focus, so the keys that
// Keybeat and the reference inject land in neither of them and cost both the same.
class KeySink {
public:
    KeySink();
    ~KeySink();
    KeySink(const KeySink&) = delete;
    KeySink& operator=(const KeySink&) = delete;
    bool Focus();  // brings the sink to the front; true when it is the foreground window
    LONG keys() const;

private:
    std::thread thread_;
    HWND window_ = nullptr;
    DWORD threadId_ = 0;
    HANDLE ready_ = nullptr;
};

// The keys as a driver sees them: a low-level hook records every key event, and the sink
// takes the keys themselves.
struct KeyWatch {
    windesk::KeyRecorder recorder;
    KeySink sink;
    // False, with a message on stderr, when there is no hook.
    bool Ready() const;
};

// The driver's own arguments (after its name), from the wide command line.
std::vector<std::wstring> Arguments();

// The key-downs and key-ups of one virtual key, checked for pairing.
struct KeyTrain {
    std::vector<DWORD> presses;  // time stamps of the key-downs
    int unreleased = 0;          // key-downs not followed by a key-up of the same key
    int strayUps = 0;            // key-ups without a key-down before them
};
// The events of `vk` from `events` stamped after `from`.
KeyTrain TrainOf(const std::vector<windesk::KeyEvent>& events, DWORD vk, DWORD from);

// Presses beyond the number of ticks that can have fallen due since `armed`: a message timer
// armed at `armed` ticks at the earliest once per period after it, so any more were pressed
// twice for one tick. (Two presses close together are no fault in themselves: a timer that
// keeps its phase follows a late tick with one on time.) The time stamps count whole
// milliseconds, hence one of grace.
int DoublePresses(const std::vector<DWORD>& presses, double periodMs, DWORD armed);

}  // namespace bench
