// The user's locale: whether it uses a double-byte character set, and its decimal separator.
#include "platform/win32/win32_internal.h"

#include <iterator>

namespace platform::backend {

using namespace platform::win32;

bool IsDbcsSystem() { return ::GetSystemMetrics(SM_DBCSENABLED) != 0; }

std::string DecimalSeparator() {
    wchar_t buffer[8] = {};
    const int length =
        ::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, static_cast<int>(std::size(buffer)));
    if (length <= 1 || buffer[0] == L'\0') return ".";
    // One character, which may be a surrogate pair.
    const size_t units = (buffer[0] >= 0xD800 && buffer[0] < 0xDC00 && buffer[1]) ? 2 : 1;
    return Narrow({buffer, units});
}

}  // namespace platform::backend
