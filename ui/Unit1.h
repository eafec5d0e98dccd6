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
    TButton* Button1;
    TTimer* Timer1;
    TButton* Button2;
    TTimer* Timer2;
    TLabel* Label1;
    TLabel* Label2;
    TEdit* Edit1;
    TEdit* Edit2;
    TButton* Button3;
    TPanel* Panel1;
    TImage* Image1;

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
