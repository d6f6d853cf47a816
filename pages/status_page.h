#pragma once

#include <array>
#include <map>

#include "controls/color_label.h"
#include "controls/dialog_builder.h"
#include "controls/image_button.h"
#include "pages/sheet_page.h"

namespace korvel {

// The STATUS page: DC input, each battery's states as picture indicators with tooltips,
// and the total remaining time. A battery's block stays hidden until the module reports
// the battery.
class CStatusPage : public SheetPage {
    Q_OBJECT

public:
    static constexpr int kKind = static_cast<int>(TabKind::kStatus);
    static constexpr int kTotalTime = 1148;
    // The sixteen controls of each battery's block, in the order they are shown.
    static constexpr std::array<std::array<int, 16>, 2> kBatteryGroups{{
        {1145, 1223, 1002, 1224, 1061, 1004, 1005, 1225, 1006, 1007, 1008, 1226, 1227, 1009, 1010,
         1228},
        {1146, 1229, 1011, 1230, 1062, 1013, 1014, 1231, 1015, 1016, 1017, 1232, 1233, 1018, 1019,
         1234},
    }};

    explicit CStatusPage(QWidget* parent = nullptr);

    void ShowBatteryGroup(int index, bool show);
    void ApplyDisplay(const DisplayModel& model) override;
    void ApplyLayout(const SheetLayout& layout) override;

    CImageButton* Indicator(int id) const;
    CColorLabel* Label(int id) const;
    QWidget* Control(int id) const { return m_controls.at(id); }

private:
    void OnInitDialog();
    void SetIndicatorPicture(int id, int picture);

    DialogBuilder::Controls m_controls;
    std::map<int, int> m_shownPicture;
};

}  // namespace korvel
