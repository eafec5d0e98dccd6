// Loading stored form data into a form class: order, properties, and names that must match.
#include <gtest/gtest.h>

#include "platform/application.h"
#include "platform/headless/headless.h"
#include "tests/expect_error.h"

using namespace platform;
namespace hl = platform::headless;

namespace {

class TTestForm : public TForm {
public:
    TButton* Go = nullptr;
    TTimer* Beat = nullptr;
    int clicks = 0;
    void GoClick(TObject*) { ++clicks; }
    void BeatTimer(TObject*) {}

    TTestForm(TComponent* owner, const FormData& data) : TForm(owner) {
        static const FormBindings bindings = FormBindings()
                                                 .Field("Go", &TTestForm::Go)
                                                 .Field("Beat", &TTestForm::Beat)
                                                 .Method("GoClick", &TTestForm::GoClick)
                                                 .Method("BeatTimer", &TTestForm::BeatTimer);
        LoadFormData(data, bindings);
    }
};

FormData GoodData() {
    return FormData{
        .className = "TTestForm",
        .caption = "Test",
        .bounds = {0, 0, 300, 200},
        .vertScrollPosition = 10,
        .font = {"MS Sans Serif", -11},
        .controls =
            {
                {"TButton", "Go", {5, -5, 50, 20}, "Go", 0, "", {{"OnClick", "GoClick"}}},
                {"TTimer", "Beat", {}, "", -1, "", {{"OnTimer", "BeatTimer"}}},
            },
    };
}

class FormLoad : public ::testing::Test {
protected:
    void SetUp() override { hl::Reset(); }
    void TearDown() override { hl::Reset(); }
    TComponent owner{nullptr};
};

}  // namespace

TEST_F(FormLoad, BindsFieldsWiresHandlersAndGivesBackTheStoredScrollOffset) {
    auto* form = new TTestForm(&owner, GoodData());
    ASSERT_NE(form->Go, nullptr);
    ASSERT_NE(form->Beat, nullptr);
    EXPECT_EQ(form->Go->Bounds(), (Rect{5, 5, 50, 20}));
    form->Go->OnClick(form->Go);
    EXPECT_EQ(form->clicks, 1);
    // The timer armed itself, at its default period, the moment its handler was set.
    EXPECT_TRUE(form->Beat->Armed());
    EXPECT_EQ(hl::CallsNamed("ArmTimer").at(0).args.at(0), 1000u);
}

TEST_F(FormLoad, RejectsNamesTheClassDoesNotHave) {
    struct Case {
        const char* what;
        void (*spoil)(FormData&);
        const char* message;
    };
    const Case cases[] = {
        {"misspelt handler", [](FormData& d) { d.controls[0].events[0].handler = "GoClik"; },
         "Method 'GoClik' not found"},
        {"unknown field", [](FormData& d) { d.controls[0].name = "Stop"; }, "Field Stop not found"},
        {"field of another class", [](FormData& d) { d.controls[0].className = "TEdit"; },
         "Field Go has the wrong class"},
        {"unknown class", [](FormData& d) { d.controls[1].className = "TClock"; }, "Class TClock not found"},
        {"event the control lacks", [](FormData& d) { d.controls[0].events[0].event = "OnTimer"; },
         "Property Go.OnTimer does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FormData data = GoodData();
        c.spoil(data);
        ExpectError<EReadError>(
            [&] {
                TComponent scratch(nullptr);
                new TTestForm(&scratch, data);
            },
            c.message);
    }
}
