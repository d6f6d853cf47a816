#pragma once

#include "pages/battery_page.h"

namespace korvel {

// The BAT. A page: pack A's values.
class CBatteryAPage : public CBatteryPage {
    Q_OBJECT

public:
    explicit CBatteryAPage(QWidget* parent = nullptr);
};

}  // namespace korvel
