// The contract tests' support on the headless backend: the manual clock and its stand-ins.
#include "platform/headless/headless.h"
#include "tests/contract/contract_support.h"

namespace contract {

namespace hl = platform::headless;

void BeginTest() { hl::Reset(); }
void EndTest() { hl::Reset(); }

bool ClockIsManual() { return true; }
std::uint64_t Now() { return hl::Now(); }
void LetTimePass(std::uint32_t ms) { hl::Advance(ms); }
void Stall(std::uint32_t ms) { hl::Stall(ms); }

bool HasCaptureWindows() { return true; }

platform::NativeHandle CreateStandIn(MessageHandler handler) { return hl::CreateStandIn(std::move(handler)); }
void DestroyStandIn(platform::NativeHandle window) { hl::DestroyStandIn(window); }

}  // namespace contract
