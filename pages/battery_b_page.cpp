/*
 * Sets up the shared battery page with pack B's template and controls; battery index 1 makes it
 * show the display model's pageB.
 */
#include "pages/battery_b_page.h"

#include "monitor/control_ids.h"
#include "resources/dialog_templates.h"

namespace korvel {

CBatteryBPage::CBatteryBPage(QWidget* parent)
    : CBatteryPage(static_cast<int>(TabKind::kBatteryB), TabPageName(TabKind::kBatteryB),
                   {.templateId = DialogTemplates::kBatteryBPage,
                    .controls = control::battery::kPackB,
                    .battery = 1},
                   parent) {}

}  // namespace korvel
