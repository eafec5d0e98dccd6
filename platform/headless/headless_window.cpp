// Windows as records in memory: the application window, forms and their controls, focus,
// scroll bars that change the client area, and the "message loop", which runs whatever the
// test scripted for it.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/headless/headless_internal.h"
#include "platform/sysutils.h"

namespace platform::headless {
namespace {

constexpr int kScrollBarSize = 17;

// Client area of a form: the base size less the bars that are showing.
Size ClientOf(const WindowRecord& w) {
    Size c = w.baseClient;
    if (w.info.scrollBars[0].visible) c.height -= kScrollBarSize;
    if (w.info.scrollBars[1].visible) c.width -= kScrollBarSize;
    return c;
}

// Work that other threads handed to the GUI thread, waiting for the test to let it run.
// Apart from the state record: other threads touch it, and Reset must not drop a waiter.
struct Handover {
    std::mutex mutex;
    std::condition_variable done;
    std::deque<const std::function<void()>*> waiting;
    std::uint64_t queued = 0;
    std::uint64_t finished = 0;  // run or dropped, in the order queued
    int applicationWindows = 0;  // work is taken only while one exists
};

Handover& TheHandover() {
    static Handover handover;
    return handover;
}

// The application window came or went; when the last one goes, the waiters go unserved.
void CountApplicationWindow(int change) {
    Handover& h = TheHandover();
    {
        std::lock_guard lock(h.mutex);
        h.applicationWindows = change ? h.applicationWindows + change : 0;
        if (h.applicationWindows > 0) return;
        h.finished += h.waiting.size();
        h.waiting.clear();
    }
    h.done.notify_all();
}

}  // namespace
}  // namespace platform::headless

namespace platform::backend {

using namespace platform::headless;

NativeHandle CreateApplicationWindow(const std::string& title) {
    WindowRecord w;
    w.info.className = "TApplication";
    w.info.text = title;
    CountApplicationWindow(+1);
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

NativeHandle CreateControl(NativeHandle form, ControlKind kind, const Rect& rect, const std::string& text,
                           bool tabStop, EventTarget& target) {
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
    if (const WindowRecord* w = Find(window); w && w->info.className == "TApplication")
        CountApplicationWindow(-1);
    S().windows.erase(Id(window));
}

void SetBounds(NativeHandle control, const Rect& rect) { Get(control).info.rect = rect; }
std::string GetText(NativeHandle window) { return Get(window).info.text; }
void SetText(NativeHandle window, const std::string& text) { Get(window).info.text = text; }

void SetFocus(NativeHandle window) {
    NativeHandle old = S().focus;
    if (old == window) return;
    S().focus = window;
    // Focus events are the controls' own: a form may hold the focus, but hears nothing of it.
    if (WindowRecord* w = Find(old); w && w->target && !w->host) Dispatch(*w->target, {EventKind::FocusOut});
    if (WindowRecord* w = Find(window); w && w->target && !w->host)
        Dispatch(*w->target, {EventKind::FocusIn});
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

void ShowForm(NativeHandle form, ShowState state) {
    WindowRecord& w = Get(form);
    // Started minimised, the program is only its task-bar button until the user restores it.
    w.info.visible = state != ShowState::Minimized;
    w.info.shown = state;
}

bool IsFormVisible(NativeHandle form) { return Get(form).info.visible; }

bool OnGuiThread() { return std::this_thread::get_id() == S().guiThread; }

void RunOnGuiThread(const std::function<void()>& work) {
    if (OnGuiThread()) {
        work();
        return;
    }
    Handover& h = TheHandover();
    std::unique_lock lock(h.mutex);
    if (h.applicationWindows == 0) return;
    const std::uint64_t ticket = ++h.queued;
    h.waiting.push_back(&work);
    h.done.wait(lock, [&] { return h.finished >= ticket; });
}

void RunMessageLoop() {
    S().quit = false;
    if (auto script = S().loopScript) script();
}

void QuitMessageLoop() { S().quit = true; }

}  // namespace platform::backend

namespace platform::headless {

const WindowInfo* Window(NativeHandle handle) {
    WindowRecord* w = Find(handle);
    return w ? &w->info : nullptr;
}

std::vector<NativeHandle> Windows() {
    std::vector<NativeHandle> out;
    for (const auto& [id, w] : S().windows)
        out.push_back(H(id));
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

void ForgetApplicationWindows() { CountApplicationWindow(0); }

int RunHandedOverWork() {
    Handover& h = TheHandover();
    int ran = 0;
    for (;;) {
        const std::function<void()>* work = nullptr;
        {
            std::lock_guard lock(h.mutex);
            if (h.waiting.empty()) break;
            work = h.waiting.front();
            h.waiting.pop_front();
        }
        try {
            (*work)();
        } catch (...) {
            ShowCurrentException(ErrorBoundary::Event);
        }
        ++ran;
        {
            std::lock_guard lock(h.mutex);
            ++h.finished;
        }
        h.done.notify_all();
    }
    return ran;
}

void ScriptMessageLoop(std::function<void()> script) { S().loopScript = std::move(script); }
bool QuitRequested() { return S().quit; }
void FailWindowCreation(bool fail) { S().failWindowCreation = fail; }

}  // namespace platform::headless
