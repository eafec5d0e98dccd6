// The text conversion against the exact model in tests/reference.
//
// The first byte picks the decimal separator: "," for ",", the two-byte Arabic one for
// 0xD9, "." for anything else; the rest is the text. For every text whose digits are read exactly (all texts of up to 19
// significant digits among them) the conversion must give the same extended value, the
// same single-precision period bit for bit, the same interval and the same error; for
// the others it must reject whatever the syntax rejects, and otherwise only survive the
// sanitizers.
#include "tests/reference/compare_conversion.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view separator = data[0] == ',' ? "," : data[0] == 0xD9 ? "\xD9\xAB" : ".";
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string mismatch = reference::CompareWithModel(text, separator);
    if (!mismatch.empty()) {
        std::fprintf(stderr, "MISMATCH (%s) for text '%.*s' with separator '%.*s'\n", mismatch.c_str(),
                     static_cast<int>(text.size()), text.data(), static_cast<int>(separator.size()),
                     separator.data());
        std::abort();
    }
    return 0;
}
