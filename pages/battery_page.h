#pragma once

#include <array>

#include "controls/color_label.h"
#include "controls/dialog_builder.h"
#include "controls/level_bar.h"
#include "monitor/control_ids.h"
#include "pages/sheet_page.h"

namespace korvel {

// A battery page: five level bars with fixed scales (capacity, voltage, temperature, charge
// and discharge current), a value under each, the chemistry and the remaining time. The
// BAT. A and BAT. B pages are twins that differ in control numbers only.
class CBatteryPage : public SheetPage {
    Q_OBJECT

public:
    static constexpr int kFillPicture = 298;

    void ApplyDisplay(const DisplayModel& model) override;

    CLevelBar* Bar(int column) const;
    CColorLabel* Value(int column) const;
    CColorLabel* Label(int id) const { return static_cast<CColorLabel*>(m_controls.at(id)); }
    CColorLabel* TypeLabel() const { return Label(m_ids.controls.type); }
    CColorLabel* TimeCaption() const { return Label(m_ids.controls.caption); }
    CColorLabel* TimeText() const { return Label(m_ids.controls.time); }

protected:
    // The page's control numbers.
    struct Ids {
        int templateId;
        control::battery::PageIds controls;
        int battery;  // 0 A, 1 B
    };

    CBatteryPage(int kind, QString title, const Ids& ids, QWidget* parent);

private:
    void OnInitDialog();
    void ApplyPage(const BatteryPageModel& page);

    Ids m_ids;
    DialogBuilder::Controls m_controls;
};

}  // namespace korvel
