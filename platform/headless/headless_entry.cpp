// What the process was started with: the program file and the show command, as the test
// scripted them. The headless backend has no process entry: a test calls ProgramMain or
// RunProgram itself.
#include "platform/headless/headless_internal.h"

namespace platform::backend {

using namespace platform::headless;

std::string ProgramPath() { return S().programPath; }
int StartupShowCommand() { return S().showCommand; }

}  // namespace platform::backend

namespace platform::headless {

void SetProgramPath(std::string path) { S().programPath = std::move(path); }
void SetShowCommand(int showCommand) { S().showCommand = showCommand; }

}  // namespace platform::headless
