#include "ui/Unit1.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(platform::TComponent* Owner)
    : platform::TForm(Owner),
      Button1(nullptr),
      Timer1(nullptr),
      Button2(nullptr),
      Timer2(nullptr),
      Label1(nullptr),
      Label2(nullptr),
      Edit1(nullptr),
      Edit2(nullptr),
      Button3(nullptr),
      Panel1(nullptr),
      Image1(nullptr) {
    LoadFormData(StoredData(), Bindings());
    SetDoubleBuffered(true);
    // Both timers armed themselves at 1000 ms while the data loaded; no message has been
    // read since, so stopping them here means no key is pressed before Start.
    Timer1->SetEnabled(false);
    Timer2->SetEnabled(false);
}
