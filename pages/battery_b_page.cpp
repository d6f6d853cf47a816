#include "pages/battery_b_page.h"

#include "resources/dialog_templates.h"

namespace korvel {

CBatteryBPage::CBatteryBPage(QWidget* parent)
    : CBatteryPage(static_cast<int>(TabKind::kBatteryB), TabPageName(TabKind::kBatteryB),
                   {.templateId = DialogTemplates::kBatteryBPage,
                    .title = 1104,
                    .type = 1034,
                    .caption = 1064,
                    .time = 1021,
                    .firstBar = 1035,
                    .firstValue = 1040,
                    .battery = 1},
                   parent) {}

}  // namespace korvel
