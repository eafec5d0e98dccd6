// The error classes every handler may raise. They belong to the platform contract
// (backend.h): backends throw them and Dispatch shows them. The text-to-number conversion is
// in text_to_float.h.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// Root of the program's error family. Anything derived from it reaching an event
// boundary is shown in the error box; anything else is shown as an empty box.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;  // UTF-8
};

// Silent abort: dropped at the event boundary without a box.
class EAbort : public Exception {
    using Exception::Exception;
};
class EConvertError : public Exception {
    using Exception::Exception;
};
class EOverflow : public Exception {
    using Exception::Exception;
};
class EOutOfResources : public Exception {
    using Exception::Exception;
};
class EInvalidGraphicOperation : public Exception {
    using Exception::Exception;
};
// Stored form data that does not fit the class it is loaded into.
class EReadError : public Exception {
    using Exception::Exception;
};

}  // namespace platform
