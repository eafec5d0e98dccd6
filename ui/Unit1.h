// The main window: the controls and the handlers that the stored form data wires by name.
#pragma once

#include "platform/application.h"
#include "platform/forms.h"

using platform::TButton;
using platform::TEdit;
using platform::TImage;
using platform::TLabel;
using platform::TObject;
using platform::TPanel;
using platform::TTimer;

class TForm1 : public platform::TForm {
public:
    // Controls, filled from the stored form data.
    TButton* Button1;  // 開始 Start: arms both timers
    TTimer* Timer1;    // presses A every jump period
    TButton* Button2;  // 結束 Stop
    TTimer* Timer2;    // presses B every drink period
    TLabel* Label1;    // 跳 "jump", beside Edit1
    TLabel* Label2;    // 喝水 "drink water", beside Edit2
    TEdit* Edit1;      // jump period, tenths of a second
    TEdit* Edit2;      // drink period, tenths of a second
    TButton* Button3;  // the frame snapshot
    TPanel* Panel1;    // its size is the snapshot's
    TImage* Image1;    // shows the snapshot

    // Handlers, wired by name.
    void Button1Click(TObject* Sender);  // keys/scheduler.cpp
    void Button2Click(TObject* Sender);  // keys/scheduler.cpp
    void Timer1Timer(TObject* Sender);   // keys/scheduler.cpp
    void Timer2Timer(TObject* Sender);   // keys/scheduler.cpp
    void Button3Click(TObject* Sender);  // capture/snapshot.cpp

    explicit TForm1(platform::TComponent* Owner);

    // The stored form data and the names it may refer to.
    static const platform::FormData& StoredData();
    static const platform::FormBindings& Bindings();
};

extern TForm1* Form1;
