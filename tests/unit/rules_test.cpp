#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/rules.h"
#include "platform/sysutils.h"

using platform::ApplicationTitle;
using platform::ErrorBoxText;

TEST(ErrorBoxText, AppendsAPeriodOnlyAfterCharactersAboveIt) {
    struct Case {
        const char* message;
        const char* shown;
    };
    const Case cases[] = {
        {"'abc' is not a valid floating point value", "'abc' is not a valid floating point value."},
        {"Floating point overflow", "Floating point overflow."},
        {"Ends in a digit 7", "Ends in a digit 7."},
        {"Ends with a colon:", "Ends with a colon:."},  // ':' is above '.'
        {"Ends in a slash/", "Ends in a slash/."},
        {"Already a sentence.", "Already a sentence."},
        {"Trailing blank ", "Trailing blank "},
        {"Shout!", "Shout!"},
        {"(parenthesised)", "(parenthesised)"},
        {"dash-", "dash-"},
        {"comma,", "comma,"},
        {"Ends in Chinese 開始", "Ends in Chinese 開始."},
        {"tab\t", "tab\t"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message;
}

TEST(ErrorBoxMessage, ShowsTheFamilysMessagesDropsAbortsOnlyAtEventsAndBlanksTheRest) {
    using platform::ErrorBoundary;
    using Shown = std::optional<std::string>;
    struct Case {
        const char* what;
        std::exception_ptr error;
        Shown atEvent, atEntry;
    };
    const Case cases[] = {
        {"conversion error",
         std::make_exception_ptr(platform::EConvertError("'x' is not a valid floating point value")),
         "'x' is not a valid floating point value", "'x' is not a valid floating point value"},
        {"abort", std::make_exception_ptr(platform::EAbort("quiet")), std::nullopt, "quiet"},
        {"foreign error", std::make_exception_ptr(std::runtime_error("not ours")), "", ""},
        {"not an error at all", std::make_exception_ptr(42), "", ""},
        {"nothing", nullptr, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::ErrorBoxMessage(c.error, ErrorBoundary::Event), c.atEvent);
        EXPECT_EQ(platform::ErrorBoxMessage(c.error, ErrorBoundary::Entry), c.atEntry);
    }
}

TEST(ApplicationTitle, IsTheFileNameCutAtItsFirstPeriodInNameCase) {
    struct Case {
        const char* path;
        const char* title;
    };
    const Case cases[] = {
        {"C:\\Tools\\Keybeat.exe", "Keybeat"},
        {"C:\\Tools\\MY.TOOL.EXE", "My"},
        {"C:\\a.b\\KEYBEAT", "Keybeat"},  // a period in the folder does not count
        {"Z:/unix/style/keyBEAT.exe", "keybeat"},
        {"C:\\x\\.hidden.exe", ""},
        {"C:\\x\\éLAN.exe", "élan"},  // the first character stays as it is
        {"Keybeat.exe", "Keybeat"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplicationTitle(c.path), c.title) << c.path;
}

TEST(ScrollIntoView, MovesAsLittleAsPossibleAndNeverBelowZero) {
    struct Case {
        int position, page, start, length, expected;
    };
    const Case cases[] = {
        {0, 445, 24, 25, 0},                         // already in view
        {0, 445, 512, 25, 92},                       // bottom edge meets the view's bottom
        {92, 445, 24, 25, 24},                       // back up: top edge meets the view's top
        {0, 837, -8, 75, 0},                         // left of the area: stays cut off
        {100, 837, -8, 75, 0}, {0, 20, 40, 30, 40},  // larger than the view: its start wins
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ScrollIntoView(c.position, c.page, c.start, c.length), c.expected)
            << c.position << " " << c.start;
}
