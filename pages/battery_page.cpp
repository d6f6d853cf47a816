/*
 * Builds one battery page from a dialog template and keeps its bars and labels up to date. The ids
 * given at construction choose the template, the controls and the battery, so the same code serves
 * both packs. Colours and bar ranges are set once after the build, and each display update then
 * changes texts, bar positions and some text colours.
 */
#include "pages/battery_page.h"

#include "controls/qt_colour.h"
#include "monitor/colours.h"
#include "resources/dialog_templates.h"

namespace korvel {

namespace {

constexpr int kLabelCount = 37;
constexpr int kColumns = 5;
// Bar ranges by column: capacity, voltage (mV), temperature, charge (0.025 x mA), discharge.
constexpr std::array<int, kColumns> kBarMaximum{100, 20000, 100, 100, 20000};

}  // namespace

CBatteryPage::CBatteryPage(int kind, QString title, const Ids& ids, QWidget* parent)
    : SheetPage(kind, std::move(title), parent), m_ids(ids) {
    // The controls must exist before OnInitDialog, which looks them up in m_controls to style
    // them.
    m_controls = DialogBuilder::Build(*DialogTemplates::Find(ids.templateId), this);
    OnInitDialog();
}

CLevelBar* CBatteryPage::Bar(int column) const {
    // The cast is unchecked, so the five ids from firstBar on must belong to level bars, in column
    // order.
    return static_cast<CLevelBar*>(m_controls.at(m_ids.controls.firstBar + column));
}

CColorLabel* CBatteryPage::Value(int column) const {
    return Label(m_ids.controls.firstValue + column);
}

void CBatteryPage::OnInitDialog() {
    for (int column = 0; column < kColumns; ++column) {
        Bar(column)->SetFillBitmap(kFillPicture, true);
        Bar(column)->SetBarRange(0, kBarMaximum[static_cast<std::size_t>(column)]);
    }
    const QColor panel = CColorLabel::kPanel;
    TypeLabel()->SetBackColor(panel);
    TimeText()->SetBackColor(panel);
    for (int column = 0; column < kColumns; ++column) {
        Value(column)->SetBackColor(panel);
    }
    TypeLabel()->SetForeColor(ToQColor(colours::kWarningText));
    TimeText()->SetForeColor(ToQColor(colours::kValueText));
    for (int column = 0; column < kColumns - 1; ++column) {
        Value(column)->SetForeColor(ToQColor(colours::kValueText));
    }
    Value(kColumns - 1)->SetForeColor(ToQColor(colours::kWarningText));
    TimeCaption()->SetBackColor(panel);
    TimeCaption()->SetForeColor(Qt::black);
    Label(m_ids.controls.title)->ApplyHeadingStyle();
    // The title keeps its heading style, so this starts one id after it and covers the following
    // 36, which must all be labels.
    for (int id = m_ids.controls.title + 1; id < m_ids.controls.title + kLabelCount; ++id) {
        Label(id)->SetBackColor(panel);
        Label(id)->SetForeColor(Qt::black);
    }
}

void CBatteryPage::ApplyDisplay(const DisplayModel& model) {
    const std::optional<BatteryPageModel>& page = m_ids.battery == 0 ? model.pageA : model.pageB;
    // Without a model for this battery the page keeps showing its last values.
    if (page) {
        ApplyPage(*page);
    }
}

void CBatteryPage::ApplyPage(const BatteryPageModel& page) {
    auto apply = [](CColorLabel* label, const LabelModel& model) {
        label->setText(QString::fromStdString(model.text));
        // A model without a colour leaves the label in the colour it last had, not the one set in
        // OnInitDialog.
        if (model.colour) {
            label->SetForeColor(ToQColor(*model.colour));
        }
    };
    TypeLabel()->setText(QString::fromStdString(page.chemistry));
    Bar(0)->SetBarPosition(page.capacityBar);
    Bar(1)->SetBarPosition(page.voltageBar);
    Bar(2)->SetBarPosition(page.temperatureBar);
    Value(0)->setText(QString::fromStdString(page.capacity));
    apply(Value(1), page.voltage);
    apply(Value(2), page.temperature);
    // At 0.025 per mA, a charge of 2000 mA stands at 50 and the bar is full at 4000 mA.
    Bar(3)->SetBarPosition(page.chargeBar);
    apply(Value(3), page.chargeCurrent);
    Bar(4)->SetBarPosition(page.dischargeBar);
    apply(Value(4), page.dischargeCurrent);
    TimeCaption()->setText(QString::fromStdString(page.caption));
    apply(TimeText(), page.state);
}

}  // namespace korvel
