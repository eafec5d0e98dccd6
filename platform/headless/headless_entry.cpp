// What the process was started with: the program file and the show state, as the test
// scripted them. The headless backend has no process entry: a test calls ProgramMain or
// RunProgram itself.
#include "platform/headless/headless_internal.h"

namespace platform::backend {

using namespace platform::headless;

std::string ProgramPath() { return S().programPath; }
ShowState StartupShowState() { return S().showState; }

}  // namespace platform::backend

namespace platform::headless {

void SetProgramPath(std::string path) { S().programPath = std::move(path); }
void SetStartupShowState(ShowState state) { S().showState = state; }

}  // namespace platform::headless
