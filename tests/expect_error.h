// Expecting an error of the program's family, for the unit tests and the Windows tests alike.
//
//   ExpectError<EConvertError>([&] { PeriodFromText("abc", "."); },
//                              "'abc' is not a valid floating point value");
//   ExpectError<EOutOfResources>([&] { CreateBitmap(0, 10); },
//                                [](const std::string& message) { return !message.empty(); });
//
// A failure names the line of the call, not a line in here.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

namespace expect_error_detail {

// The message of the E that `action` throws, or a failure at `where` and nothing when it
// throws none, or something else.
template <class E, class Action>
std::optional<std::string> MessageOf(Action&& action, const std::source_location& where) {
    try {
        std::forward<Action>(action)();
    } catch (const E& error) {
        return error.Message();
    } catch (const std::exception& other) {
        ADD_FAILURE_AT(where.file_name(), where.line()) << "another error was thrown: " << other.what();
        return std::nullopt;
    } catch (...) {
        ADD_FAILURE_AT(where.file_name(), where.line()) << "something that is no std::exception was thrown";
        return std::nullopt;
    }
    ADD_FAILURE_AT(where.file_name(), where.line()) << "no error was thrown";
    return std::nullopt;
}

}  // namespace expect_error_detail

// `action` throws an E (or an error derived from it) whose message is exactly `message`.
template <class E, class Action>
void ExpectError(Action&& action, const std::string& message,
                 const std::source_location where = std::source_location::current()) {
    const auto thrown = expect_error_detail::MessageOf<E>(std::forward<Action>(action), where);
    if (thrown && *thrown != message)
        ADD_FAILURE_AT(where.file_name(), where.line())
            << "the error says \"" << *thrown << "\"\n  expected \"" << message << "\"";
}

// `action` throws an E whose message `accept` accepts.
template <class E, class Action, class Accept>
requires std::predicate<Accept&, const std::string&>
void ExpectError(Action&& action, Accept accept,
                 const std::source_location where = std::source_location::current()) {
    const auto thrown = expect_error_detail::MessageOf<E>(std::forward<Action>(action), where);
    if (thrown && !accept(*thrown))
        ADD_FAILURE_AT(where.file_name(), where.line())
            << "the error's message \"" << *thrown << "\" is not as expected";
}
