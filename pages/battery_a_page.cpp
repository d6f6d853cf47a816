#include "pages/battery_a_page.h"

#include "resources/control_ids.h"
#include "resources/dialog_templates.h"

namespace korvel {

CBatteryAPage::CBatteryAPage(QWidget* parent)
    : CBatteryPage(static_cast<int>(TabKind::kBatteryA), TabPageName(TabKind::kBatteryA),
                   {.templateId = DialogTemplates::kBatteryAPage,
                    .title = control::battery::kPackA.title,
                    .type = control::battery::kPackA.type,
                    .caption = control::battery::kPackA.caption,
                    .time = control::battery::kPackA.time,
                    .firstBar = control::battery::kPackA.firstBar,
                    .firstValue = control::battery::kPackA.firstValue,
                    .battery = 0},
                   parent) {}

}  // namespace korvel
