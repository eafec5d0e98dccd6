// The contract tests' support on the win32 backend: the real clock, the message loop run for
// a while, and plain windows as stand-in capture windows.
#include <windows.h>

#include <memory>

#include "tests/contract/contract_support.h"
#include "tests/contract/real_clock.h"
#include "tests/win/win32_helpers.h"

namespace contract {
namespace {

using win32_test::HandleWaitingMessages;

constexpr wchar_t kStandInClass[] = L"KeybeatContractStandIn";

// The stand-in's handler: the window takes it at WM_NCCREATE and deletes it at WM_NCDESTROY.
// Only the messages a program sends it (WM_USER and up) reach the handler.
LRESULT CALLBACK StandInProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* owner = static_cast<std::unique_ptr<MessageHandler>*>(create->lpCreateParams);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner->release()));
    }
    auto* handler = reinterpret_cast<MessageHandler*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        delete handler;
    } else if (handler && message >= WM_USER) {
        return (*handler)(message, wParam, lParam);
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

void BeginTest() { HandleWaitingMessages(); }
void EndTest() { HandleWaitingMessages(); }

bool ClockIsManual() { return false; }

std::uint64_t Now() { return real_clock::Now(); }

void LetTimePass(std::uint32_t ms) {
    real_clock::LetTimePass(ms, HandleWaitingMessages, [](long long left) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    });
}

void Stall(std::uint32_t ms) { ::Sleep(ms); }

bool HasCaptureWindows() { return true; }

platform::NativeHandle CreateStandIn(MessageHandler handler) {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &StandInProcedure;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kStandInClass;
        return ::RegisterClassExW(&wc) != 0;
    }();
    if (!registered) return nullptr;
    auto owned = std::make_unique<MessageHandler>(std::move(handler));
    return reinterpret_cast<platform::NativeHandle>(
        ::CreateWindowExW(0, kStandInClass, L"capture", WS_OVERLAPPED, 0, 0, 160, 120, nullptr, nullptr,
                          ::GetModuleHandleW(nullptr), &owned));
}

void DestroyStandIn(platform::NativeHandle window) { ::DestroyWindow(reinterpret_cast<HWND>(window)); }

}  // namespace contract
