#include "pages/status_page.h"

#include "resources/dialog_templates.h"

namespace korvel {

namespace {

const QColor kMagenta(255, 0, 255);
constexpr int kUnlit = 142;
constexpr int kBadgeOff = 277;

}  // namespace

CStatusPage::CStatusPage(QWidget* parent)
    : SheetPage(kKind, TabPageName(TabKind::kStatus), parent) {
    m_controls = DialogBuilder::Build(*DialogTemplates::Find(DialogTemplates::kStatusPage), this);
    OnInitDialog();
}

CImageButton* CStatusPage::Indicator(int id) const {
    return static_cast<CImageButton*>(m_controls.at(id));
}

CColorLabel* CStatusPage::Label(int id) const {
    return static_cast<CColorLabel*>(m_controls.at(id));
}

void CStatusPage::OnInitDialog() {
    Control(1061)->hide();
    Control(1062)->hide();
    for (int id : {1221, 1222, 1060, 1061, 1062, kTotalTime}) {
        Label(id)->ApplyPageLabelStyle();
    }
    for (int id = 1223; id <= 1234; ++id) {
        Label(id)->ApplyPageLabelStyle();
    }
    for (int id : {1144, 1145, 1146, 1147}) {
        Label(id)->ApplyHeadingStyle();
    }
    SetIndicatorPicture(1001, kUnlit);
    SetIndicatorPicture(1000, kUnlit);
    for (const int first : {1002, 1011}) {
        SetIndicatorPicture(first, kBadgeOff);
        for (int id = first + 2; id <= first + 8; ++id) {
            SetIndicatorPicture(id, kUnlit);
        }
    }
    // Indicators only show; a click does nothing.
    for (int id = 1000; id <= 1019; ++id) {
        if (m_controls.contains(id)) {
            Indicator(id)->setFocusPolicy(Qt::NoFocus);
        }
    }
}

void CStatusPage::SetIndicatorPicture(int id, int picture) {
    CImageButton* button = Indicator(id);
    button->SetBitmapPictures(picture, kMagenta);
    button->SizeToPicture();
    button->SetPressedOffsetStyle(2, false);
    m_shownPicture[id] = picture;
}

void CStatusPage::ShowBatteryGroup(int index, bool show) {
    for (int id : kBatteryGroups.at(static_cast<std::size_t>(index))) {
        Control(id)->setVisible(show);
    }
}

void CStatusPage::ApplyLayout(const SheetLayout& layout) {
    // A block once shown stays shown; a battery that goes away shows as Off.
    for (int index = 0; index < 2; ++index) {
        if (layout.showBatteryGroup[static_cast<std::size_t>(index)]) {
            ShowBatteryGroup(index, true);
        }
    }
    update();
}

void CStatusPage::ApplyDisplay(const DisplayModel& model) {
    for (const auto& [id, indicator] : model.status.indicators) {
        if (!m_controls.contains(id)) {
            continue;
        }
        if (m_shownPicture[id] != indicator.picture) {
            SetIndicatorPicture(id, indicator.picture);
        }
        if (indicator.tooltipActive) {
            Indicator(id)->SetTooltip(QString::fromStdString(indicator.tooltip), true);
        } else {
            Indicator(id)->EnableTooltip(false);
        }
    }
    Label(kTotalTime)->setText(QString::fromStdString(model.status.totalTime));
}

}  // namespace korvel
