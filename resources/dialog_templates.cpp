#include "resources/dialog_templates.h"

#include <algorithm>
#include <array>

namespace korvel {

namespace {

using K = ControlKind;

// The system log window: a captionless, resizable popup, 203 x 222, "MS Shell Dlg" 8.
const DialogTemplate kSystemLogTemplate{
    .id = DialogTemplates::kSystemLog,
    .cx = 203,
    .cy = 222,
    .controls = {
        {.id = 1156,
         .kind = K::kColorLabel,
         .text = "Current Time",
         .x = 11,
         .y = 6,
         .cx = 96,
         .cy = 12},
        {.id = 1155, .kind = K::kListBox, .text = "", .x = 9, .y = 20, .cx = 180, .cy = 175},
        {.id = 1,
         .kind = K::kThemedImageButton,
         .text = "",
         .x = 177,
         .y = 200,
         .cx = 21,
         .cy = 19,
         .style = kDefaultButton},
    }};

const std::array<const DialogTemplate*, 1> kTemplates{&kSystemLogTemplate};

const MenuTemplate kTrayMenuTemplate{
    .id = DialogTemplates::kTrayMenu,
    .popupTitle = "Monitor",
    .items = {{.id = DialogTemplates::kCommandSystemLog, .text = "System Log"},
              {.id = DialogTemplates::kCommandExit, .text = "Exit"}}};

}  // namespace

const ControlTemplate* DialogTemplate::Find(int controlId) const {
    const auto it =
        std::find_if(controls.begin(), controls.end(),
                     [controlId](const ControlTemplate& c) { return c.id == controlId; });
    return it == controls.end() ? nullptr : &*it;
}

const DialogTemplate* DialogTemplates::Find(int id) {
    const auto it = std::find_if(kTemplates.begin(), kTemplates.end(),
                                 [id](const DialogTemplate* t) { return t->id == id; });
    return it == kTemplates.end() ? nullptr : *it;
}

const MenuTemplate& DialogTemplates::TrayMenu() {
    return kTrayMenuTemplate;
}

}  // namespace korvel
