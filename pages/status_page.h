#pragma once

#include <array>
#include <map>

#include "controls/color_label.h"
#include "controls/dialog_builder.h"
#include "controls/image_button.h"
#include "monitor/control_ids.h"
#include "pages/sheet_page.h"

namespace korvel {

// The sixteen controls of a pack's block, in the order the STATUS page shows them.
constexpr std::array<int, 16> PackBlockControls(const control::status::PackBlock& b) {
    return {b.heading,      b.fullLabel, b.badge, b.lowLabel, b.battery, b.full,
            b.low,          b.useLabel,  b.use,   b.charge,   b.standby, b.chargeLabel,
            b.standbyLabel, b.over,      b.under, b.tempLabel};
}

// The STATUS page: DC input, each battery's states as picture indicators with tooltips,
// and the total remaining time. A battery's block stays hidden until the module reports
// the battery.
class CStatusPage : public SheetPage {
    Q_OBJECT

public:
    static constexpr int kKind = static_cast<int>(TabKind::kStatus);
    static constexpr int kTotalTime = control::status::kTotalTime;
    static constexpr std::array<std::array<int, 16>, 2> kBatteryGroups{
        PackBlockControls(control::status::kPacks[0]),
        PackBlockControls(control::status::kPacks[1])};

    explicit CStatusPage(QWidget* parent = nullptr);

    void ShowBatteryGroup(int index, bool show);
    void ApplyDisplay(const DisplayModel& model) override;
    void ApplyLayout(const SheetLayout& layout) override;

    CImageButton* Indicator(int id) const;
    CColorLabel* Label(int id) const;
    // The picture an indicator shows; 0 for none.
    int ShownPicture(int id) const {
        const auto found = m_shownPicture.find(id);
        return found == m_shownPicture.end() ? 0 : found->second;
    }
    QWidget* Control(int id) const { return m_controls.at(id); }

private:
    void OnInitDialog();
    void SetIndicatorPicture(int id, int picture);

    DialogBuilder::Controls m_controls;
    std::map<int, int> m_shownPicture;
};

}  // namespace korvel
