#include "pages/info_page.h"

#include "resources/dialog_templates.h"
#include "resources/resource_library.h"

namespace korvel {

namespace {

constexpr int kLogo = 1184;

}  // namespace

CInfoPage::CInfoPage(QWidget* parent) : SheetPage(kKind, "ABOUT", parent) {
    m_controls = DialogBuilder::Build(*DialogTemplates::Find(DialogTemplates::kAboutPage), this);
    OnInitDialog();
}

void CInfoPage::OnInitDialog() {
    const int labels[] = {1136, 1164, kFirmware, kLicence, 1142, 1143};
    for (int id : labels) {
        Label(id)->SetBackColor(CColorLabel::kPanel);
    }
    for (int id : labels) {
        Label(id)->SetForeColor(QColor(100, 100, 100));
    }
    // The licence line in a heavy, narrow face.
    m_font.setFamily("Arial Black");
    m_font.setStyleHint(QFont::SansSerif);
    m_font.setPixelSize(15);
    m_font.setWeight(QFont::Normal);
    m_font.setStretch(QFont::Condensed);
    Label(kLicence)->setFont(m_font);
    Label(kLicence)->repaint();

    auto* logo = static_cast<QLabel*>(m_controls.at(kLogo));
    logo->setPixmap(QPixmap::fromImage(ResourceLibrary::Bitmap(kLogoPicture)));
    logo->setAutoFillBackground(false);
}

void CInfoPage::ApplyDisplay(const DisplayModel& model) {
    // "VER" stays until the module has told its version.
    if (!model.firmware.empty()) {
        Label(kFirmware)->setText(QString::fromStdString(model.firmware));
    }
}

}  // namespace korvel
