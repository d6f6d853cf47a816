#include "pages/battery_a_page.h"

#include "resources/dialog_templates.h"

namespace korvel {

CBatteryAPage::CBatteryAPage(QWidget* parent)
    : CBatteryPage(static_cast<int>(TabKind::kBatteryA), TabPageName(TabKind::kBatteryA),
                   {.templateId = DialogTemplates::kBatteryAPage,
                    .title = 1067,
                    .type = 1023,
                    .caption = 1063,
                    .time = 1020,
                    .firstBar = 1024,
                    .firstValue = 1029,
                    .battery = 0},
                   parent) {}

}  // namespace korvel
