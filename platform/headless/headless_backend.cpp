// The headless backend: windows as records in memory, timers on a manual clock, and a log
// of every call that would reach beyond the program. Single-threaded, like the GUI thread.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "platform/backend.h"
#include "platform/headless/headless.h"
#include "platform/sysutils.h"

namespace platform {
namespace {

using headless::WindowInfo;

constexpr int kScrollBarSize = 17;
constexpr std::uintptr_t kStartupLayout = 0x0409;

struct WindowRecord {
    WindowInfo info;
    EventTarget* target = nullptr;
    FormHost* host = nullptr;
    headless::MessageHandler standIn;
    Size baseClient;  // client area without scroll bars (forms)
};

struct TimerRecord {
    std::uint32_t interval = 0;
    EventTarget* target = nullptr;
    std::uint64_t due = 0;
    bool pending = false;  // fell due during a stall, delivered once at the next Advance
};

class HeadlessBitmap final : public NativeBitmap {
public:
    HeadlessBitmap(int width, int height);
    ~HeadlessBitmap() override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    std::uint8_t* Row(int y) override { return pixels_.data() + std::size_t(y) * stride_; }
    const std::uint8_t* Row(int y) const override { return pixels_.data() + std::size_t(y) * stride_; }
    void* Handle() const override { return nullptr; }

private:
    int width_, height_;
    std::size_t stride_;
    std::vector<std::uint8_t> pixels_;
};

struct State {
    std::uintptr_t nextHandle = 0x100;
    std::map<std::uintptr_t, WindowRecord> windows;
    std::map<std::uintptr_t, TimerRecord> timers;  // ordered by arming: ties tick in that order
    std::vector<headless::Call> calls;
    std::vector<headless::ErrorBox> errorBoxes;
    std::function<void()> whileErrorBoxOpen;
    std::function<void()> loopScript;
    std::uint64_t now = 0;
    bool refuseTimers = false;
    bool quit = false;
    NativeHandle focus = nullptr;
    Size newFormClient{854, 461};
    std::string programPath = "C:\\Program Files\\Keybeat\\Keybeat.exe";
    int showCommand = 1;
    std::string decimalSeparator = ".";
    bool dbcs = false;
    std::map<std::string, std::uintptr_t> inputMethods;
    std::uintptr_t currentLayout = kStartupLayout;
    int failBitmaps = 0;
    int liveBitmaps = 0;
    bool failWindowCreation = false;
};

State& S() {
    static State state;
    return state;
}

void Record(std::string name, std::vector<std::uintptr_t> args = {}) {
    S().calls.push_back({std::move(name), std::move(args)});
}

std::uintptr_t Id(NativeHandle h) { return reinterpret_cast<std::uintptr_t>(h); }
NativeHandle H(std::uintptr_t id) { return reinterpret_cast<NativeHandle>(id); }

WindowRecord* Find(NativeHandle h) {
    auto it = S().windows.find(Id(h));
    return it == S().windows.end() ? nullptr : &it->second;
}

WindowRecord& Get(NativeHandle h) {
    WindowRecord* w = Find(h);
    if (!w) throw std::logic_error("headless: no such window");
    return *w;
}

NativeHandle NewWindow(WindowRecord record) {
    std::uintptr_t id = S().nextHandle;
    S().nextHandle += 4;
    S().windows.emplace(id, std::move(record));
    return H(id);
}

// Client area of a form: the base size less the bars that are showing.
Size ClientOf(const WindowRecord& w) {
    Size c = w.baseClient;
    if (w.info.scrollBars[0].visible) c.height -= kScrollBarSize;
    if (w.info.scrollBars[1].visible) c.width -= kScrollBarSize;
    return c;
}

HeadlessBitmap::HeadlessBitmap(int width, int height)
    : width_(width), height_(height), stride_((std::size_t(width) * 3 + 3) & ~std::size_t(3)),
      pixels_(stride_ * std::size_t(height)) {
    ++S().liveBitmaps;
}

HeadlessBitmap::~HeadlessBitmap() { --S().liveBitmaps; }

void DeliverTick(std::uintptr_t id) {
    auto it = S().timers.find(id);
    if (it == S().timers.end()) return;
    EventTarget* target = it->second.target;
    Dispatch(*target, {EventKind::Timer});
}

}  // namespace

// --- the contract ----------------------------------------------------------------------

namespace backend {

std::string ProgramPath() { return S().programPath; }
int StartupShowCommand() { return S().showCommand; }
bool IsDbcsSystem() { return S().dbcs; }
std::string DecimalSeparator() { return S().decimalSeparator; }

NativeHandle CreateApplicationWindow(const std::string& title) {
    WindowRecord w;
    w.info.className = "TApplication";
    w.info.text = title;
    return NewWindow(std::move(w));
}

NativeHandle CreateFormWindow(const FormParams& params, NativeHandle owner, FormHost& host) {
    if (S().failWindowCreation) throw EOutOfResources("Error creating window");
    WindowRecord w;
    w.info.className = params.className;
    w.info.text = params.caption;
    w.info.rect = params.bounds;
    w.info.owner = owner;
    w.info.form = params;
    w.target = &host;
    w.host = &host;
    w.baseClient = S().newFormClient;
    return NewWindow(std::move(w));
}

NativeHandle CreateControl(NativeHandle form, ControlKind kind, const Rect& rect,
                           const std::string& text, bool tabStop, EventTarget& target) {
    WindowRecord w;
    w.info.className = kind == ControlKind::Button ? "Button" : kind == ControlKind::Edit ? "Edit" : "Panel";
    w.info.text = text;
    w.info.rect = rect;
    w.info.owner = form;
    w.info.visible = true;
    w.info.tabStop = tabStop;
    w.target = &target;
    return NewWindow(std::move(w));
}

void DestroyWindow(NativeHandle window) {
    if (S().focus == window) S().focus = nullptr;
    S().windows.erase(Id(window));
}

void SetBounds(NativeHandle control, const Rect& rect) { Get(control).info.rect = rect; }
std::string GetText(NativeHandle window) { return Get(window).info.text; }
void SetText(NativeHandle window, const std::string& text) { Get(window).info.text = text; }

void SetFocus(NativeHandle window) {
    NativeHandle old = S().focus;
    if (old == window) return;
    S().focus = window;
    if (WindowRecord* w = Find(old); w && w->target) Dispatch(*w->target, {EventKind::FocusOut});
    if (WindowRecord* w = Find(window); w && w->target) Dispatch(*w->target, {EventKind::FocusIn});
}

NativeHandle GetFocus() { return S().focus; }

Size ClientSize(NativeHandle form) { return ClientOf(Get(form)); }

void SetScrollBar(NativeHandle form, ScrollBar bar, const ScrollBarState& state) {
    WindowRecord& w = Get(form);
    const Size before = ClientOf(w);
    w.info.scrollBars[static_cast<int>(bar)] = state;
    const Size after = ClientOf(w);
    // A bar that appears or goes changes the client area, which a window hears about.
    if (after != before && w.host) Dispatch(*w.host, {EventKind::Resized, after.width, after.height});
}

void InvalidateSurface(NativeHandle form) {
    if (WindowRecord* w = Find(form)) ++w->info.surfaceInvalidations;
}

void ShowForm(NativeHandle form, int showCommand) {
    WindowRecord& w = Get(form);
    w.info.visible = showCommand != 0;
    w.info.showCommand = showCommand;
}

bool IsFormVisible(NativeHandle form) { return Get(form).info.visible; }

void RunMessageLoop() {
    S().quit = false;
    if (auto script = S().loopScript) script();
}

void QuitMessageLoop() { S().quit = true; }

void ShowErrorBox(const std::string& text, const std::string& caption, NativeHandle owner) {
    Record("MessageBox");
    S().errorBoxes.push_back({text, caption, owner});
    if (auto action = S().whileErrorBoxOpen) action();
}

LayoutHandle CurrentKeyboardLayout() { return H(S().currentLayout); }

LayoutHandle FindInputMethod(const std::string& displayName) {
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (const auto& [name, layout] : S().inputMethods)
        if (lower(name) == lower(displayName)) return H(layout);
    return nullptr;
}

void ActivateKeyboardLayout(LayoutHandle layout) {
    Record("ActivateKeyboardLayout", {Id(layout)});
    S().currentLayout = Id(layout);
}

TimerId ArmTimer(std::uint32_t intervalMs, EventTarget& target) {
    Record("SetTimer", {intervalMs});
    if (S().refuseTimers) return nullptr;
    std::uintptr_t id = S().nextHandle;
    S().nextHandle += 4;
    S().timers[id] = {intervalMs, &target, S().now + intervalMs, false};
    return H(id);
}

void DisarmTimer(TimerId timer) {
    Record("KillTimer", {Id(timer)});
    S().timers.erase(Id(timer));
}

std::unique_ptr<NativeBitmap> CreateBitmap(int width, int height) {
    Record("CreateBitmap", {std::uintptr_t(width), std::uintptr_t(height)});
    if (S().failBitmaps > 0) {
        --S().failBitmaps;
        throw EOutOfResources("Out of system resources");
    }
    return std::make_unique<HeadlessBitmap>(width, height);
}

unsigned MapVirtualKeyA(unsigned code, unsigned mapType) {
    Record("MapVirtualKeyA", {code, mapType});
    if (mapType != 0) return 0;
    switch (code) {  // the US layout's scan codes
    case 0x41: return 0x1E;
    case 0x42: return 0x30;
    default: return 0;
    }
}

void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags, std::uintptr_t extra) {
    Record("keybd_event", {vk, scan, flags, extra});
}

bool IsWindow(NativeHandle window) {
    Record("IsWindow", {Id(window)});
    return window && Find(window) != nullptr;
}

std::intptr_t SendMessageA(NativeHandle window, unsigned message, std::uintptr_t wParam,
                           std::intptr_t lParam) {
    Record("SendMessageA", {Id(window), message, wParam, std::uintptr_t(lParam)});
    WindowRecord* w = Find(window);
    if (!w || !w->standIn) return 0;
    auto handler = w->standIn;  // the handler may destroy its own window
    return handler(message, wParam, lParam);
}

}  // namespace backend

// --- the tests' side -------------------------------------------------------------------

namespace headless {

void Reset() { S() = State{}; }

std::string Call::ToString() const {
    std::string s = name + "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%#llx", i ? ", " : "", static_cast<unsigned long long>(args[i]));
        s += buf;
    }
    return s + ")";
}

const std::vector<Call>& Calls() { return S().calls; }

std::vector<Call> CallsNamed(const std::string& name) {
    std::vector<Call> out;
    for (const Call& c : S().calls)
        if (c.name == name) out.push_back(c);
    return out;
}

void ClearCalls() { S().calls.clear(); }

std::uint64_t Now() { return S().now; }

void Advance(std::uint64_t ms) {
    const std::uint64_t end = S().now + ms;
    // Ticks that fell due during a stall come first, once each.
    std::vector<std::uintptr_t> pending;
    for (auto& [id, t] : S().timers)
        if (t.pending) pending.push_back(id);
    for (std::uintptr_t id : pending) {
        auto it = S().timers.find(id);
        if (it == S().timers.end()) continue;
        it->second.pending = false;
        DeliverTick(id);
    }
    for (;;) {
        std::uintptr_t next = 0;
        std::uint64_t due = end + 1;
        for (const auto& [id, t] : S().timers)
            if (t.due < due) {
                due = t.due;
                next = id;
            }
        if (!next) break;
        S().now = std::max(S().now, due);
        S().timers[next].due = due + S().timers[next].interval;  // keeps its phase
        DeliverTick(next);
    }
    S().now = std::max(S().now, end);
}

void Stall(std::uint64_t ms) {
    S().now += ms;
    for (auto& [id, t] : S().timers) {
        if (t.due > S().now) continue;
        t.pending = true;
        const std::uint64_t missed = (S().now - t.due) / t.interval + 1;
        t.due += missed * t.interval;
    }
}

void RefuseTimers(bool refuse) { S().refuseTimers = refuse; }
int ArmedTimerCount() { return static_cast<int>(S().timers.size()); }

const WindowInfo* Window(NativeHandle handle) {
    WindowRecord* w = Find(handle);
    return w ? &w->info : nullptr;
}

std::vector<NativeHandle> Windows() {
    std::vector<NativeHandle> out;
    for (const auto& [id, w] : S().windows) out.push_back(H(id));
    return out;
}

void Click(NativeHandle control) {
    if (WindowRecord* w = Find(control); w && w->target) Dispatch(*w->target, {EventKind::Click});
}

void Focus(NativeHandle control) { backend::SetFocus(control); }

void Activate(NativeHandle form) {
    if (WindowRecord* w = Find(form); w && w->host) Dispatch(*w->host, {EventKind::Activate});
}

void RequestClose(NativeHandle form) {
    if (WindowRecord* w = Find(form); w && w->host) Dispatch(*w->host, {EventKind::CloseRequest});
}

void ResizeClient(NativeHandle form, int width, int height) {
    WindowRecord& w = Get(form);
    w.baseClient = {width, height};
    const Size c = ClientOf(w);
    if (w.host) Dispatch(*w.host, {EventKind::Resized, c.width, c.height});
}

void ScrollBarMoved(NativeHandle form, ScrollBar bar, int position) {
    if (WindowRecord* w = Find(form); w && w->host)
        Dispatch(*w->host, {EventKind::ScrollTo, static_cast<int>(bar), position});
}

void SettingsChanged(NativeHandle form) {
    if (WindowRecord* w = Find(form); w && w->host) Dispatch(*w->host, {EventKind::SettingsChanged});
}

void SetClientSizeForNewForms(Size size) { S().newFormClient = size; }

NativeHandle CreateStandIn(MessageHandler handler) {
    WindowRecord w;
    w.info.className = "StandIn";
    w.standIn = std::move(handler);
    return NewWindow(std::move(w));
}

void DestroyStandIn(NativeHandle window) { S().windows.erase(Id(window)); }

const std::vector<ErrorBox>& ErrorBoxes() { return S().errorBoxes; }
void WhileErrorBoxOpen(std::function<void()> action) { S().whileErrorBoxOpen = std::move(action); }

void ScriptMessageLoop(std::function<void()> script) { S().loopScript = std::move(script); }
bool QuitRequested() { return S().quit; }

void SetProgramPath(std::string path) { S().programPath = std::move(path); }
void SetShowCommand(int showCommand) { S().showCommand = showCommand; }
void SetDecimalSeparator(std::string separator) { S().decimalSeparator = std::move(separator); }
void SetDbcs(bool dbcs) { S().dbcs = dbcs; }
void InstallInputMethod(const std::string& displayName, NativeHandle layout) {
    S().inputMethods[displayName] = Id(layout);
}
void FailBitmaps(int count) { S().failBitmaps = count; }
int LiveBitmapCount() { return S().liveBitmaps; }
void FailWindowCreation(bool fail) { S().failWindowCreation = fail; }

}  // namespace headless
}  // namespace platform
