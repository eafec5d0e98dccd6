#include "bench/observe.h"

#include <psapi.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {
namespace {

// The whole of a small file, read through Wine's view of the Unix file system. /proc files
// report a size of 0, so read until the end.
std::string ReadWholeFile(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return {};
    std::string out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0)
        out.append(buf, got);
    CloseHandle(f);
    return out;
}

std::vector<std::wstring> ListDirectory(const std::wstring& dir) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        if (data.cFileName[0] != L'.') out.push_back(data.cFileName);
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return out;
}

// The value of NAME in the image of a /proc/PID/environ file, or "".
std::string EnvironValue(const std::string& image, const std::string& name) {
    const std::string key = name + "=";
    for (size_t at = 0; at < image.size();) {
        size_t end = image.find('\0', at);
        if (end == std::string::npos) end = image.size();
        if (image.compare(at, key.size(), key) == 0)
            return image.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return {};
}

}  // namespace

// Wine names each Unix process after its Windows program (comm, cut to 15 bytes). Other
// copies of the same program may run in other prefixes on a shared machine, so the match
// must also share this process's prefix, and be the newest of those.
int FindUnixPid(const std::wstring& program) {
    std::wstring base = program.substr(program.find_last_of(L"\\/") + 1);
    std::string comm = windesk::Narrow(base).substr(0, 15);
    const std::string prefix = EnvironValue(ReadWholeFile(L"Z:\\proc\\self\\environ"), "WINEPREFIX");
    int best = 0;
    unsigned long long bestStart = 0;
    for (const std::wstring& name : ListDirectory(L"Z:\\proc")) {
        if (name.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
        const std::wstring dir = L"Z:\\proc\\" + name;
        std::string c = ReadWholeFile(dir + L"\\comm");
        while (!c.empty() && (c.back() == '\n' || c.back() == '\0'))
            c.pop_back();
        if (_stricmp(c.c_str(), comm.c_str()) != 0) continue;
        if (EnvironValue(ReadWholeFile(dir + L"\\environ"), "WINEPREFIX") != prefix) continue;
        // Field 22 of stat is the start time; the command name in field 2 may hold blanks.
        const std::string stat = ReadWholeFile(dir + L"\\stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        const char* p = stat.c_str() + close + 2;
        unsigned long long start = 0;
        for (int field = 3; field <= 22 && *p; ++field) {
            if (field == 22) start = std::strtoull(p, nullptr, 10);
            p = std::strchr(p, ' ');
            if (!p) break;
            ++p;
        }
        if (!best || start >= bestStart) {
            best = _wtoi(name.c_str());
            bestStart = start;
        }
    }
    return best;
}

namespace {

LARGE_INTEGER Frequency() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
}

}  // namespace

double NowPrecise() {
    static const LARGE_INTEGER frequency = Frequency();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

bool LaunchAndWait(Target& target, const std::wstring& exe, const wchar_t* windowClass,
                   const std::wstring& args) {
    const double t0 = NowPrecise();
    target.process.emplace(windesk::Process::Launch(exe, SW_SHOWNORMAL, args));
    if (!target.process->started()) {
        std::fprintf(stderr, "could not start %s: %s\n", windesk::Narrow(exe).c_str(),
                     target.process->error().c_str());
        return false;
    }
    // Poll tightly: the start-up time is a figure of its own, and a coarse poll would add to it.
    const double deadline = t0 + windesk::kWaitMs;
    while (!(target.window = target.process->TopLevel(windowClass, true))) {
        if (NowPrecise() > deadline) {
            std::fprintf(stderr, "%s showed no window of class %s\n", windesk::Narrow(exe).c_str(),
                         windesk::Narrow(windowClass).c_str());
            return false;
        }
        Sleep(1);
    }
    target.startupMs = NowPrecise() - t0;
    if (UnderWine()) target.unixPid = FindUnixPid(exe);
    return true;
}

bool FindControls(HWND form, windesk::MainControls& controls) {
    std::string problem;
    if (windesk::FindMainControls(form, controls, problem)) return true;
    std::fprintf(stderr, "Keybeat's window: %s", problem.c_str());
    return false;
}

bool UnderWine() {
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

double CpuMs(const Target& target) {
    if (UnderWine()) return CpuMs(target.unixPid);
    FILETIME created, exited, kernel, user;
    if (!target.process || !GetProcessTimes(target.process->handle(), &created, &exited, &kernel, &user))
        return -1;
    auto ms = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               1e4;
    };
    return ms(kernel) + ms(user);
}

double CpuMs(int unixPid) {
    if (unixPid <= 0) return -1;
    const std::wstring tasks = L"Z:\\proc\\" + std::to_wstring(unixPid) + L"\\task";
    double totalNs = 0;
    bool any = false;
    for (const std::wstring& tid : ListDirectory(tasks)) {
        // schedstat: time on the CPU (ns), time waiting to run (ns), time slices.
        const std::string s = ReadWholeFile(tasks + L"\\" + tid + L"\\schedstat");
        if (s.empty()) continue;
        totalNs += std::strtod(s.c_str(), nullptr);
        any = true;
    }
    return any ? totalNs / 1e6 : -1;
}

namespace {

// Wine answers GetProcessHandleCount with 0; its list of processes carries a count that grows
// with the process's handle table.
DWORD HandleCountFromSystem(DWORD pid) {
    std::vector<char> buffer(1 << 20);
    ULONG length = 0;
    if (NtQuerySystemInformation(SystemProcessInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                                 &length) != 0)
        return 0;
    for (size_t at = 0; at + sizeof(SYSTEM_PROCESS_INFORMATION) <= buffer.size();) {
        const auto* p = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + at);
        if (static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(p->UniqueProcessId)) == pid) return p->HandleCount;
        if (!p->NextEntryOffset) break;
        at += p->NextEntryOffset;
    }
    return 0;
}

}  // namespace

Footprint FootprintOf(HANDLE process) {
    Footprint f;
    PROCESS_MEMORY_COUNTERS_EX m{};
    m.cb = sizeof m;
    if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m)) {
        constexpr double kMb = 1024.0 * 1024.0;
        f.workingSetMb = m.WorkingSetSize / kMb;
        f.peakWorkingSetMb = m.PeakWorkingSetSize / kMb;
        // Wine leaves PrivateUsage at 0 and keeps the private bytes in the page-file figures.
        f.privateMb = (m.PrivateUsage ? m.PrivateUsage : m.PagefileUsage) / kMb;
        f.peakPrivateMb = m.PeakPagefileUsage / kMb;
    }
    if (!GetProcessHandleCount(process, &f.handles) || f.handles == 0)
        f.handles = HandleCountFromSystem(GetProcessId(process));
    f.gdiObjects = GetGuiResources(process, GR_GDIOBJECTS);
    f.userObjects = GetGuiResources(process, GR_USEROBJECTS);
    return f;
}

// ---------------------------------------------------------------------------------------
// KeySink

namespace {
LONG g_sinkKeys = 0;

LRESULT CALLBACK SinkProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_KEYDOWN) InterlockedIncrement(&g_sinkKeys);
    return DefWindowProcW(window, message, wparam, lparam);
}
}  // namespace

KeySink::KeySink() {
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this] {
        WNDCLASSW cls{};
        cls.lpfnWndProc = SinkProc;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.lpszClassName = L"KeybeatBenchSink";
        RegisterClassW(&cls);
        // Small and out of the way, but visible: only a visible window can be the foreground.
        window_ = CreateWindowExW(WS_EX_TOOLWINDOW, cls.lpszClassName, L"sink", WS_POPUP | WS_VISIBLE, 0, 0,
                                  32, 32, nullptr, nullptr, cls.hInstance, nullptr);
        threadId_ = GetCurrentThreadId();
        SetEvent(ready_);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (window_) DestroyWindow(window_);
    });
    WaitForSingleObject(ready_, windesk::kWaitMs);
}

KeySink::~KeySink() {
    if (threadId_) PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    if (thread_.joinable()) thread_.join();
    CloseHandle(ready_);
}

bool KeySink::Focus() { return window_ && windesk::BringToFront(window_); }

LONG KeySink::keys() const { return InterlockedCompareExchange(&g_sinkKeys, 0, 0); }

bool KeyWatch::Ready() const {
    if (recorder.ok()) return true;
    std::fprintf(stderr, "no low-level keyboard hook\n");
    return false;
}

std::vector<std::wstring> Arguments() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> out(argv + std::min(argc, 1), argv + argc);
    LocalFree(argv);
    return out;
}

// ---------------------------------------------------------------------------------------
// Key trains and statistics

KeyTrain TrainOf(const std::vector<windesk::KeyEvent>& events, DWORD vk, DWORD from) {
    KeyTrain train;
    bool down = false;
    for (const windesk::KeyEvent& e : events) {
        if (e.vk != vk || !windesk::Later(e.time, from)) continue;
        if (e.flags & LLKHF_UP) {
            if (!down) ++train.strayUps;
            down = false;
        } else {
            if (down) ++train.unreleased;
            down = true;
            train.presses.push_back(e.time);
        }
    }
    if (down) ++train.unreleased;
    return train;
}

int DoublePresses(const std::vector<DWORD>& presses, double periodMs, DWORD armed) {
    int worst = 0;
    for (size_t i = 0; i < presses.size(); ++i) {
        const double elapsed = static_cast<int32_t>(presses[i] - armed) + 1.0;
        const int due = static_cast<int>(std::floor(elapsed / periodMs));
        worst = std::max(worst, static_cast<int>(i + 1) - due);
    }
    return worst;
}

}  // namespace bench
