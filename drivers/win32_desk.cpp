#include "drivers/win32_desk.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace windesk {
namespace {

// The hook procedure has no context argument; one recorder at a time is enough.
KeyRecorder* g_recorder = nullptr;

std::string Hex(COLORREF c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

}  // namespace

bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition()) return true;
        if (GetTickCount64() >= deadline) return condition();
        Sleep(5);
    }
}

std::wstring ToWindowsPath(const std::wstring& path) {
    if (path.empty() || path[0] != L'/') return path;
    std::wstring out = L"Z:" + path;
    std::replace(out.begin(), out.end(), L'/', L'\\');
    return out;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// ---------------------------------------------------------------------------------------
// Process

namespace {

// The job every started program joins. Its handle stays open until this process ends; then
// the system closes it, and kill-on-close ends whatever still runs in it. Under Wine a
// started program is no Unix child of this one, so killing this process's tree (as ctest
// does on a time-out) would not reach it otherwise.
HANDLE LaunchJob() {
    static const HANDLE job = [] {
        HANDLE j = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (j && !SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(j);
            j = nullptr;
        }
        return j;
    }();
    return job;
}

}  // namespace

Process Process::Launch(const std::wstring& exe, int showCommand, const std::wstring& args) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(showCommand);
    PROCESS_INFORMATION pi{};
    std::wstring commandLine = L"\"" + exe + L"\"";
    if (!args.empty()) commandLine += L" " + args;
    Process p;
    const HANDLE job = LaunchJob();
    if (!job) {
        p.error_ = "no job object for the programs started, error " + std::to_string(GetLastError());
        return p;
    }
    // Suspended until it is in the job, so that nothing it does escapes it.
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        nullptr, &si, &pi)) {
        p.error_ = "CreateProcess(" + Narrow(exe) + ") failed, error " + std::to_string(GetLastError());
        return p;
    }
    if (!AssignProcessToJobObject(job, pi.hProcess)) {
        p.error_ = "could not put " + Narrow(exe) + " into the job, error " + std::to_string(GetLastError());
        TerminateProcess(pi.hProcess, 99);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return p;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    p.process_ = pi.hProcess;
    p.pid_ = pi.dwProcessId;
    return p;
}

Process::Process(Process&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)),
      pid_(std::exchange(other.pid_, 0)),
      error_(std::move(other.error_)) {}

Process::~Process() {
    if (!process_) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 99);
        WaitForSingleObject(process_, kWaitMs);
    }
    CloseHandle(process_);
}

HWND Process::TopLevel(const wchar_t* cls, bool visibleOnly) const {
    struct Query {
        DWORD pid;
        const wchar_t* cls;
        bool visibleOnly;
        HWND found;
    } q{pid_, cls, visibleOnly, nullptr};
    EnumWindows(
        [](HWND w, LPARAM lp) -> BOOL {
            auto* q = reinterpret_cast<Query*>(lp);
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid != q->pid || ClassOf(w) != q->cls) return TRUE;
            if (q->visibleOnly && !IsWindowVisible(w)) return TRUE;
            q->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&q));
    return q.found;
}

HWND Process::WaitTopLevel(const wchar_t* cls, bool visibleOnly, DWORD timeoutMs) const {
    HWND found = nullptr;
    WaitFor([&] { return (found = TopLevel(cls, visibleOnly)) != nullptr; }, timeoutMs);
    return found;
}

bool Process::WaitExit(DWORD* exitCode, DWORD timeoutMs) const {
    if (!process_ || WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return false;
    return GetExitCodeProcess(process_, exitCode) != 0;
}

// ---------------------------------------------------------------------------------------
// Windows

std::wstring ClassOf(HWND window) {
    wchar_t buf[256];
    int n = GetClassNameW(window, buf, 256);
    return std::wstring(buf, n > 0 ? n : 0);
}

std::wstring TextOf(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kWaitMs, &length))
        return L"<no answer>";
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_NORMAL, kWaitMs, &copied))
        return L"<no answer>";
    text.resize(std::min<size_t>(copied, length));
    return text;
}

LONG_PTR StyleOf(HWND window) { return GetWindowLongPtrW(window, GWL_STYLE); }

RECT RectIn(HWND child, HWND ancestor) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, ancestor, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> out;
    for (HWND w = GetWindow(parent, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
        out.push_back(w);
    return out;
}

HWND ChildByText(HWND parent, const std::wstring& text) {
    for (HWND w : Children(parent))
        if (TextOf(w) == text) return w;
    return nullptr;
}

HWND ChildAt(HWND parent, int x, int y) {
    for (HWND w : Children(parent)) {
        RECT r = RectIn(w, parent);
        if (r.left == x && r.top == y) return w;
    }
    return nullptr;
}

bool FindMainControls(HWND form, MainControls& c, std::string& problem) {
    c.start = ChildByText(form, L"開始");
    c.stop = ChildByText(form, L"結束");
    c.edit1 = ChildAt(form, 64, 120);
    c.edit2 = ChildAt(form, 64, 144);
    const char* missing = !c.start   ? "'開始'"
                          : !c.stop  ? "'結束'"
                          : !c.edit1 ? "at 64,120"
                          : !c.edit2 ? "at 64,144"
                                     : nullptr;
    if (!missing) return true;
    problem = std::string("no control ") + missing + "; the window holds:\n" + DescribeChildren(form);
    return false;
}

std::string DescribeChildren(HWND parent) {
    std::string out;
    for (HWND w : Children(parent)) {
        RECT r = RectIn(w, parent);
        char pos[96];
        std::snprintf(pos, sizeof pos, "' at %ld,%ld %ldx%ld%s\n", r.left, r.top, r.right - r.left,
                      r.bottom - r.top, IsWindowVisible(w) ? "" : " (hidden)");
        out += "  " + Narrow(ClassOf(w)) + " '" + Narrow(TextOf(w)) + pos;
    }
    return out;
}

HWND FocusOf(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

bool Send(HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD timeoutMs) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, message, wparam, lparam, SMTO_NORMAL, timeoutMs, &result) != 0;
}

bool SetText(HWND window, const std::wstring& text) {
    return Send(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool ClickAndWait(HWND button) { return Send(button, BM_CLICK); }

void PostClick(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

bool ClickAndSettle(HWND button) {
    return SendNotifyMessageW(button, BM_CLICK, 0, 0) && Send(button, WM_NULL);
}

bool BringToFront(HWND window) {
    return WaitFor([&] {
        if (GetForegroundWindow() == window) return true;
        SetForegroundWindow(window);
        return GetForegroundWindow() == window;
    });
}

void PressKey(WORD vk) {
    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = vk;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
}

void ClickAt(POINT p) {
    // Absolute mouse coordinates run from 0 to 65535 across the primary screen.
    const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    INPUT in[3]{};
    for (auto& i : in) {
        i.type = INPUT_MOUSE;
        i.mi.dx = MulDiv(p.x, 65536, cx) + 1;
        i.mi.dy = MulDiv(p.y, 65536, cy) + 1;
        i.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    }
    in[1].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
    in[2].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
    SendInput(3, in, sizeof(INPUT));
}

MessageBoxInfo WaitMessageBox(const Process& process, DWORD timeoutMs) {
    MessageBoxInfo info;
    info.box = process.WaitTopLevel(L"#32770", true, timeoutMs);
    if (!info.box) return info;
    info.caption = TextOf(info.box);
    info.owner = GetWindow(info.box, GW_OWNER);
    for (HWND w : Children(info.box)) {
        std::wstring cls = ClassOf(w);
        if (_wcsicmp(cls.c_str(), L"Button") == 0) {
            info.buttons.push_back(TextOf(w));
            if (GetDlgCtrlID(w) == IDOK) info.ok = w;
        } else if (_wcsicmp(cls.c_str(), L"Static") == 0) {
            if ((StyleOf(w) & SS_TYPEMASK) == SS_ICON) {
                info.icon = IsWindowVisible(w) != FALSE;
            } else if (std::wstring t = TextOf(w); !t.empty()) {
                info.text = t;
            }
        }
    }
    return info;
}

// ---------------------------------------------------------------------------------------
// KeyRecorder

KeyRecorder::KeyRecorder() {
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_recorder = this;
    thread_ = std::thread([this] { Run(); });
    WaitForSingleObject(ready_, kWaitMs);
}

KeyRecorder::~KeyRecorder() {
    if (threadId_) PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    if (thread_.joinable()) thread_.join();
    g_recorder = nullptr;
    CloseHandle(ready_);
}

void KeyRecorder::Run() {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0,
                 PM_NOREMOVE);  // the thread's queue must exist before anyone posts to it
    threadId_ = GetCurrentThreadId();
    // Every injection waits for this hook: answer it ahead of whatever else the machine runs,
    // so that the time stamps show the program's rhythm rather than this thread's scheduling.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, &KeyRecorder::Hook, GetModuleHandleW(nullptr), 0);
    hooked_ = hook != nullptr;
    SetEvent(ready_);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    if (hook) UnhookWindowsHookEx(hook);
}

LRESULT CALLBACK KeyRecorder::Hook(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION && g_recorder) {
        const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
        std::lock_guard lock(g_recorder->mutex_);
        g_recorder->events_.push_back({k->vkCode, k->scanCode, k->flags, k->time});
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

std::vector<KeyEvent> KeyRecorder::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<DWORD> KeyRecorder::Presses(DWORD vk) const { return PressesOf(Events(), vk); }

std::vector<DWORD> PressesOf(const std::vector<KeyEvent>& events, DWORD vk) {
    std::vector<DWORD> out;
    for (const KeyEvent& e : events)
        if (e.vk == vk && !(e.flags & LLKHF_UP)) out.push_back(e.time);
    return out;
}

std::vector<DWORD> After(const std::vector<DWORD>& times, DWORD t) {
    std::vector<DWORD> out;
    for (DWORD x : times)
        if (Later(x, t)) out.push_back(x);
    return out;
}

std::vector<DWORD> Before(const std::vector<DWORD>& times, DWORD t) {
    std::vector<DWORD> out;
    for (DWORD x : times)
        if (Later(t, x)) out.push_back(x);
    return out;
}

double MedianSlope(const std::vector<DWORD>& t) {
    std::vector<double> slopes;
    for (size_t i = 0; i < t.size(); ++i)
        for (size_t j = i + 1; j < t.size(); ++j)
            slopes.push_back(static_cast<double>(static_cast<int32_t>(t[j] - t[i])) /
                             static_cast<double>(j - i));
    if (slopes.empty()) return 0;
    const size_t mid = slopes.size() / 2;
    std::nth_element(slopes.begin(), slopes.begin() + mid, slopes.end());
    double m = slopes[mid];
    if (slopes.size() % 2 == 0) m = (m + *std::max_element(slopes.begin(), slopes.begin() + mid)) / 2;
    return m;
}

// ---------------------------------------------------------------------------------------
// Pixels

Pixels Pixels::Capture(const RECT& r) {
    Pixels p;
    p.width_ = r.right - r.left;
    p.height_ = r.bottom - r.top;
    if (p.width_ <= 0 || p.height_ <= 0) return p;

    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = p.width_;
    bi.bmiHeader.biHeight = -p.height_;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (mem && dib) {
        HGDIOBJ old = SelectObject(mem, dib);
        BitBlt(mem, 0, 0, p.width_, p.height_, screen, r.left, r.top, SRCCOPY);
        GdiFlush();
        const int stride = (p.width_ * 3 + 3) & ~3;
        p.bgr_.resize(static_cast<size_t>(p.width_) * p.height_ * 3);
        for (int y = 0; y < p.height_; ++y)
            std::copy_n(static_cast<const uint8_t*>(bits) + static_cast<size_t>(y) * stride, p.width_ * 3,
                        p.bgr_.begin() + static_cast<size_t>(y) * p.width_ * 3);
        SelectObject(mem, old);
    }
    if (dib) DeleteObject(dib);
    if (mem) DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return p;
}

Pixels Pixels::CaptureScreen() {
    RECT r{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return Capture(r);
}

COLORREF Pixels::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || bgr_.empty()) return CLR_INVALID;
    const uint8_t* px = &bgr_[(static_cast<size_t>(y) * width_ + x) * 3];
    return RGB(px[2], px[1], px[0]);
}

std::string Pixels::FirstMismatch(int x0, int y0, int x1, int y1, COLORREF color) const {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            COLORREF c = At(x, y);
            if (c != color)
                return std::to_string(x) + "," + std::to_string(y) + " " + Hex(c) + " (want " + Hex(color) +
                       ")";
        }
    return {};
}

bool Pixels::SaveBmp(const std::wstring& path) const {
    if (bgr_.empty()) return false;
    const int stride = (width_ * 3 + 3) & ~3;
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{};
    ih.biSize = sizeof ih;
    ih.biWidth = width_;
    ih.biHeight = -height_;
    ih.biPlanes = 1;
    ih.biBitCount = 24;
    ih.biCompression = BI_RGB;
    ih.biSizeImage = static_cast<DWORD>(stride) * height_;
    fh.bfType = 0x4D42;  // "BM"
    fh.bfOffBits = sizeof fh + sizeof ih;
    fh.bfSize = fh.bfOffBits + ih.biSizeImage;
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    bool ok = std::fwrite(&fh, sizeof fh, 1, f) == 1 && std::fwrite(&ih, sizeof ih, 1, f) == 1;
    const uint8_t pad[3]{};
    for (int y = 0; ok && y < height_; ++y) {
        ok = std::fwrite(&bgr_[static_cast<size_t>(y) * width_ * 3], 1, width_ * 3, f) ==
             static_cast<size_t>(width_ * 3);
        if (ok && stride > width_ * 3)
            ok = std::fwrite(pad, 1, stride - width_ * 3, f) == static_cast<size_t>(stride - width_ * 3);
    }
    return std::fclose(f) == 0 && ok;
}

}  // namespace windesk
