// Pure rules of the class library, kept apart from any window system so tables can test them.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/backend.h"

namespace platform {

// The error box's text: the message, with "." appended when its last character compares
// greater than "." (so letters, digits, most punctuation and every non-ASCII character).
std::string ErrorBoxText(std::string_view message);

// The error box's message for `error` stopped at `where`, or nothing when no box is shown
// (see ShowCurrentException in backend.h).
std::optional<std::string> ErrorBoxMessage(const std::exception_ptr& error, ErrorBoundary where);

// The application title from the program file's path: the file name without its folder, cut
// at its first period, every character after the first in lower case ("MY.TOOL.EXE" -> "My").
std::string ApplicationTitle(std::string_view programPath);

// The scroll position that brings [start, start + length) into a view of `page` units
// starting at `position`, moving as little as possible and never below 0. Something that
// starts left of (or above) the scrollable area stays cut off there.
int ScrollIntoView(int position, int page, int start, int length);

// Clamps a scroll position to the range a bar allows.
int ClampScroll(int position, int range, int page);

}  // namespace platform
