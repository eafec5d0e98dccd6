// Stored form data: a form's properties and its controls as one declarative table, and
// the bindings that let the loader fill a form's fields and wire its handlers by name.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace platform {

class TObject;
class TComponent;
class TForm;

struct EventBinding {
    std::string event;    // "OnClick", "OnTimer"
    std::string handler;  // name of a published method of the form
};

struct ControlData {
    std::string className;  // "TButton", "TEdit", "TLabel", "TPanel", "TImage", "TTimer"
    std::string name;       // field of the form that receives the control
    Rect bounds;            // stored position: relative to the stored scroll position
    std::string caption;    // caption, or the text of an edit
    int tabOrder = -1;
    std::string imeName;
    std::vector<EventBinding> events;
};

struct FormData {
    std::string className;
    std::string caption;
    Rect bounds;                 // outer rectangle on the screen
    int horzScrollPosition = 0;  // the view the stored control positions are relative to
    int vertScrollPosition = 0;
    FontSpec font;
    // The resolution the layout was made for and the font's text height there, stored with
    // the form as designed. Not read: every position crosses the platform in 96-DPI units
    // (backend.h), which is what this layout was made at.
    int pixelsPerInch = 96;
    int textHeight = 13;
    std::vector<ControlData> controls;  // in creation order
};

// The published fields and methods of a form class, by name.
class FormBindings {
public:
    using FieldSetter = std::function<bool(TForm& form, TComponent* component)>;
    using Handler = std::function<void(TForm& form, TObject* sender)>;

    // `member` must be a pointer to a field whose type the loaded control converts to.
    template <class Form, class Control>
    FormBindings& Field(const std::string& name, Control* Form::*member) {
        fields_[name] = [member](TForm& form, TComponent* component) {
            auto* control = dynamic_cast<Control*>(component);
            if (!control) return false;
            static_cast<Form&>(form).*member = control;
            return true;
        };
        return *this;
    }

    template <class Form>
    FormBindings& Method(const std::string& name, void (Form::*method)(TObject*)) {
        methods_[name] = [method](TForm& form, TObject* sender) {
            (static_cast<Form&>(form).*method)(sender);
        };
        return *this;
    }

    const FieldSetter* FindField(const std::string& name) const {
        auto it = fields_.find(name);
        return it == fields_.end() ? nullptr : &it->second;
    }
    const Handler* FindMethod(const std::string& name) const {
        auto it = methods_.find(name);
        return it == methods_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, FieldSetter> fields_;
    std::map<std::string, Handler> methods_;
};

}  // namespace platform
