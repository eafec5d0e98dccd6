// The user's locale: its decimal separator, from LC_NUMERIC.
#include "platform/x11/x11_internal.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

namespace platform::backend {

// Input methods on X follow the user's own choice, not the locale (x11_input.cpp): no edit
// switches one, as on a Windows system without a double-byte locale.
bool IsDbcsSystem() { return false; }

// Read from the environment's locale each time, without changing the program's own: the
// program runs in the "C" numeric locale (x11_entry.cpp).
std::string DecimalSeparator() {
    locale_t locale = ::newlocale(LC_NUMERIC_MASK, "", nullptr);
    if (!locale) return ".";
    const char* radix = ::nl_langinfo_l(RADIXCHAR, locale);
    std::string separator;
    if (radix && *radix) {
        // One character, which may take several bytes in UTF-8.
        std::size_t length = 1;
        while (radix[length] && (static_cast<unsigned char>(radix[length]) & 0xC0) == 0x80)
            ++length;
        separator.assign(radix, length);
    }
    ::freelocale(locale);
    return separator.empty() ? "." : separator;
}

}  // namespace platform::backend
