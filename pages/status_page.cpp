/*
 * Builds the page from a dialog template and keeps its indicators in step with the monitor's
 * values. The constructor fills m_controls, the map from control id to widget that the other
 * methods look things up in, and then gives the indicators their unlit pictures. After that
 * ApplyLayout reveals battery blocks, while ApplyDisplay updates pictures, tooltips and the total
 * time. m_shownPicture remembers the picture last set for each id, so that an update replaces only
 * those that differ.
 */
#include "pages/status_page.h"

#include "resources/dialog_templates.h"

namespace korvel {

namespace status = control::status;

namespace {

constexpr int kUnlit = 142;
constexpr int kBadgeOff = 277;

}  // namespace

CStatusPage::CStatusPage(QWidget* parent)
    : SheetPage(kKind, TabPageName(TabKind::kStatus), parent) {
    m_controls = DialogBuilder::Build(*DialogTemplates::Find(DialogTemplates::kStatusPage), this);
    // Needs m_controls filled, as it looks up its widgets there.
    OnInitDialog();
}

// The cast is unchecked, so the id must name an image button of the template.
CImageButton* CStatusPage::Indicator(int id) const {
    return static_cast<CImageButton*>(m_controls.at(id));
}

CColorLabel* CStatusPage::Label(int id) const {
    return static_cast<CColorLabel*>(m_controls.at(id));
}

void CStatusPage::OnInitDialog() {
    const auto& [packA, packB] = status::kPacks;
    // The battery labels belong to their pack's block, so ShowBatteryGroup brings them back
    // together with the rest of it.
    Control(packA.battery)->hide();
    Control(packB.battery)->hide();
    for (int id : {status::kDcYesLabel, status::kDcNoLabel, status::kDcCaption, packA.battery,
                   packB.battery, kTotalTime}) {
        Label(id)->ApplyPageLabelStyle();
    }
    for (int id = status::kFirstPackLabel; id <= status::kLastPackLabel; ++id) {
        Label(id)->ApplyPageLabelStyle();
    }
    for (int id : {status::kDcHeading, packA.heading, packB.heading, status::kTotalHeading}) {
        Label(id)->ApplyHeadingStyle();
    }
    SetIndicatorPicture(status::kDcNo, kUnlit);
    SetIndicatorPicture(status::kDcYes, kUnlit);
    for (const status::PackBlock& pack : status::kPacks) {
        SetIndicatorPicture(pack.badge, kBadgeOff);
        for (int id :
             {pack.full, pack.low, pack.use, pack.charge, pack.standby, pack.over, pack.under}) {
            SetIndicatorPicture(id, kUnlit);
        }
    }
    // Indicators only show; a click does nothing.
    for (int id = status::kFirstIndicator; id <= status::kLastIndicator; ++id) {
        // Not each id in the range needs a control on this page; gaps are passed over.
        if (m_controls.contains(id)) {
            Indicator(id)->setFocusPolicy(Qt::NoFocus);
        }
    }
}

void CStatusPage::SetIndicatorPicture(int id, int picture) {
    CImageButton* button = Indicator(id);
    button->SetBitmapPictures(picture, CImageButton::kBitmapKey);
    // The picture has to be set first, because the button takes its size from it.
    button->SizeToPicture();
    button->SetPressedOffsetStyle(2, false);
    m_shownPicture[id] = picture;
}

void CStatusPage::ShowBatteryGroup(int index, bool show) {
    // Index 0 or 1; at() throws for others, including a negative one, which becomes a huge
    // unsigned value.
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
        // An id not seen before reads as 0 here. An indicator showing 142 is left alone when 142
        // comes again and is redrawn when another number comes.
        if (m_shownPicture[id] != indicator.picture) {
            SetIndicatorPicture(id, indicator.picture);
        }
        // Set on each update, since the text can change while the picture stays the same.
        if (indicator.tooltipActive) {
            Indicator(id)->SetTooltip(QString::fromStdString(indicator.tooltip), true);
        } else {
            Indicator(id)->EnableTooltip(false);
        }
    }
    Label(kTotalTime)->setText(QString::fromStdString(model.status.totalTime));
}

}  // namespace korvel
