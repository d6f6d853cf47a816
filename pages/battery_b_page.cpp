#include "pages/battery_b_page.h"

#include "resources/control_ids.h"
#include "resources/dialog_templates.h"

namespace korvel {

CBatteryBPage::CBatteryBPage(QWidget* parent)
    : CBatteryPage(static_cast<int>(TabKind::kBatteryB), TabPageName(TabKind::kBatteryB),
                   {.templateId = DialogTemplates::kBatteryBPage,
                    .title = control::battery::kPackB.title,
                    .type = control::battery::kPackB.type,
                    .caption = control::battery::kPackB.caption,
                    .time = control::battery::kPackB.time,
                    .firstBar = control::battery::kPackB.firstBar,
                    .firstValue = control::battery::kPackB.firstValue,
                    .battery = 1},
                   parent) {}

}  // namespace korvel
