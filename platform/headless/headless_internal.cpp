// The headless backend's state, its call log and the helpers every file of it uses.
#include "platform/headless/headless_internal.h"

#include <cstdio>
#include <stdexcept>

namespace platform::headless {

State& S() {
    static State state;
    return state;
}

void Record(std::string name, std::vector<std::uintptr_t> args) {
    S().calls.push_back({std::move(name), std::move(args)});
}

std::uintptr_t NewHandle() {
    const std::uintptr_t id = S().nextHandle;
    S().nextHandle += 4;
    return id;
}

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
    const std::uintptr_t id = NewHandle();
    S().windows.emplace(id, std::move(record));
    return H(id);
}

// --- the tests' side -------------------------------------------------------------------

void Reset() {
    ForgetApplicationWindows();
    S() = State{};
}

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

}  // namespace platform::headless
