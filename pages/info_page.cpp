/*
 * Fills the ABOUT page from its dialog template, then colours the labels, fits the licence line
 * and adds a label for the mode. The constructor builds the controls before OnInitDialog looks
 * them up by number. Later changes come through ShowMode and ApplyDisplay, which replace single
 * texts.
 */
#include "pages/info_page.h"

#include <QFontMetrics>

#include "monitor/control_ids.h"
#include "resources/dialog_templates.h"
#include "resources/resource_library.h"

namespace korvel {

namespace about = control::about;

CInfoPage::CInfoPage(QWidget* parent) : SheetPage(kKind, TabPageName(TabKind::kAbout), parent) {
    m_controls = DialogBuilder::Build(*DialogTemplates::Find(DialogTemplates::kAboutPage), this);
    OnInitDialog();
}

void CInfoPage::OnInitDialog() {
    const int labels[] = {about::kCopyright, about::kProduct,  kFirmware,
                          kLicence,          about::kLicensee, about::kWarning};
    for (int id : labels) {
        Label(id)->SetBackColor(CColorLabel::kPanel);
    }
    for (int id : labels) {
        Label(id)->SetForeColor(QColor(100, 100, 100));
    }
    // The licence line in a heavy, narrow face that Debian has (fonts-dejavu-extra).
    m_font.setFamily("DejaVu Sans Condensed");
    // Lets Qt choose another sans serif face when the named family is not installed.
    m_font.setStyleHint(QFont::SansSerif);
    m_font.setWeight(QFont::Bold);
    // The largest size up to 15 pixels at which the whole line fits its label.
    const QString licence = Label(kLicence)->text();
    // Tries 15 pixels first and goes down, stopping at the first size whose text width fits. If
    // even 8 is too wide, the font stays at 8.
    for (int pixels = 15; pixels >= 8; --pixels) {
        m_font.setPixelSize(pixels);
        if (QFontMetrics(m_font).horizontalAdvance(licence) <=
            Label(kLicence)->contentsRect().width()) {
            break;
        }
    }
    Label(kLicence)->setFont(m_font);
    Label(kLicence)->repaint();

    // The template has no control for this line, so it is made by hand and placed in dialog units
    // like the others.
    m_mode = new CColorLabel(this);
    m_mode->SetBackColor(CColorLabel::kPanel);
    m_mode->SetForeColor(QColor(100, 100, 100));
    m_mode->setAlignment(Qt::AlignCenter);
    m_mode->setGeometry(DialogUnits::ToPixels(29, 106, 242, 9));

    auto* logo = static_cast<QLabel*>(m_controls.at(about::kLogo));
    logo->setPixmap(QPixmap::fromImage(ResourceLibrary::Bitmap(kLogoPicture)));
    logo->setAutoFillBackground(false);
}

void CInfoPage::ShowMode(const QString& mode) {
    m_mode->setText(mode);
}

QString CInfoPage::Mode() const {
    return m_mode->text();
}

void CInfoPage::ApplyDisplay(const DisplayModel& model) {
    // "VER" stays until the module has told its version.
    if (!model.firmware.empty()) {
        Label(kFirmware)->setText(QString::fromStdString(model.firmware));
    }
}

}  // namespace korvel
