// The main window's stored layout: its properties and controls, in creation order.
//
// Control tops are stored relative to a view scrolled 88 pixels down; the form gives that
// offset back when it loads, so the window opens unscrolled with the buttons at the top.
#include "ui/Unit1.h"

using platform::ControlData;
using platform::FormData;

const FormData& TForm1::StoredData() {
    static const FormData data{
        .className = "TForm1",
        .caption = "Form1",
        .bounds = {334, 109, 870, 500},
        .horzScrollPosition = 0,
        .vertScrollPosition = 88,
        .font = {"MS Sans Serif", -11},
        .pixelsPerInch = 96,
        .textHeight = 13,
        // One row a control, in columns.
        // clang-format off
        .controls = {
            //  class       name       left  top  width height  caption/text  tab  IME  events
            {"TLabel",  "Label1",  {16, 32, 12, 13},    "跳"},
            {"TLabel",  "Label2",  {16, 56, 33, 13},    "喝水  :"},
            {"TImage",  "Image1",  {232, 16, 369, 321}, ""},
            {"TButton", "Button1", {128, -64, 75, 25},  "開始", 0, "", {{"OnClick", "Button1Click"}}},
            {"TButton", "Button2", {256, -64, 75, 25},  "結束", 1, "", {{"OnClick", "Button2Click"}}},
            {"TEdit",   "Edit1",   {64, 32, 33, 21},    "10", 2, "中文 (繁體) - 新注音"},
            {"TEdit",   "Edit2",   {64, 56, 33, 21},    "10", 3, "中文 (繁體) - 新注音"},
            {"TButton", "Button3", {-8, 424, 75, 25},   "Button3", 4, "", {{"OnClick", "Button3Click"}}},
            {"TPanel",  "Panel1",  {616, 8, 393, 313},  "Panel1", 5},
            {"TTimer",  "Timer1",  {},                  "", -1, "", {{"OnTimer", "Timer1Timer"}}},
            {"TTimer",  "Timer2",  {},                  "", -1, "", {{"OnTimer", "Timer2Timer"}}},
        },
        // clang-format on
    };
    return data;
}

const platform::FormBindings& TForm1::Bindings() {
    // clang-format off
    static const platform::FormBindings bindings = platform::FormBindings()
        .Field("Button1", &TForm1::Button1)
        .Field("Timer1", &TForm1::Timer1)
        .Field("Button2", &TForm1::Button2)
        .Field("Timer2", &TForm1::Timer2)
        .Field("Label1", &TForm1::Label1)
        .Field("Label2", &TForm1::Label2)
        .Field("Edit1", &TForm1::Edit1)
        .Field("Edit2", &TForm1::Edit2)
        .Field("Button3", &TForm1::Button3)
        .Field("Panel1", &TForm1::Panel1)
        .Field("Image1", &TForm1::Image1)
        .Method("Button1Click", &TForm1::Button1Click)
        .Method("Button2Click", &TForm1::Button2Click)
        .Method("Timer1Timer", &TForm1::Timer1Timer)
        .Method("Timer2Timer", &TForm1::Timer2Timer)
        .Method("Button3Click", &TForm1::Button3Click);
    // clang-format on
    return bindings;
}
