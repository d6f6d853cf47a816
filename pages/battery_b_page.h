#pragma once

#include "pages/battery_page.h"

namespace korvel {

// The BAT. B page: pack B's values.
class CBatteryBPage : public CBatteryPage {
    Q_OBJECT

public:
    explicit CBatteryBPage(QWidget* parent = nullptr);
};

}  // namespace korvel
