/*
 * Sets up the shared battery page with pack A's template and controls; battery index 0 makes it
 * show the display model's pageA.
 */
#include "pages/battery_a_page.h"

#include "monitor/control_ids.h"
#include "resources/dialog_templates.h"

namespace korvel {

CBatteryAPage::CBatteryAPage(QWidget* parent)
    : CBatteryPage(static_cast<int>(TabKind::kBatteryA), TabPageName(TabKind::kBatteryA),
                   {.templateId = DialogTemplates::kBatteryAPage,
                    .controls = control::battery::kPackA,
                    .battery = 0},
                   parent) {}

}  // namespace korvel
