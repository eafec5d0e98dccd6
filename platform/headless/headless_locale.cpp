// The user's locale, as the test scripted it.
#include "platform/headless/headless_internal.h"

namespace platform::backend {

using namespace platform::headless;

bool IsDbcsSystem() { return S().dbcs; }
std::string DecimalSeparator() { return S().decimalSeparator; }

}  // namespace platform::backend

namespace platform::headless {

void SetDecimalSeparator(std::string separator) { S().decimalSeparator = std::move(separator); }
void SetDbcs(bool dbcs) { S().dbcs = dbcs; }

}  // namespace platform::headless
