#include "platform/rules.h"

#include <algorithm>

#include "platform/sysutils.h"

namespace platform {

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    // The last character compared as bytes against ".": a multi-byte character ends in a
    // byte of 0x80 or more, so it always gets its period, as a double-byte one would.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

std::optional<std::string> ErrorBoxMessage(const std::exception_ptr& error, ErrorBoundary where) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const EAbort& abort) {
        if (where == ErrorBoundary::Event) return std::nullopt;
        return abort.Message();
    } catch (const Exception& exception) {
        return exception.Message();
    } catch (...) {
        return std::string();
    }
}

std::string ApplicationTitle(std::string_view programPath) {
    auto slash = programPath.find_last_of("\\/");
    std::string_view name = slash == std::string_view::npos ? programPath : programPath.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    std::string title(name);
    for (size_t i = 1; i < title.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(title[i]);
        if (c >= 'A' && c <= 'Z') title[i] = static_cast<char>(c - 'A' + 'a');
    }
    return title;
}

int ScrollIntoView(int position, int page, int start, int length) {
    // Shown at [start - position, start - position + length) in the view.
    if (start - position + length > page) position = start + length - page;
    if (start - position < 0) position = start;
    return std::max(position, 0);
}

int ClampScroll(int position, int range, int page) {
    return std::clamp(position, 0, std::max(range - page, 0));
}

}  // namespace platform
