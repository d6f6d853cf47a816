#pragma once

#include <QFont>

#include "controls/color_label.h"
#include "controls/dialog_builder.h"
#include "monitor/control_ids.h"
#include "pages/sheet_page.h"

namespace korvel {

// The ABOUT page: the program's title and version, the module's firmware version, the
// rights and licence notices and the maker's logo, all grey on the page panel.
class CInfoPage : public SheetPage {
    Q_OBJECT

public:
    static constexpr int kKind = static_cast<int>(TabKind::kAbout);
    static constexpr int kFirmware = control::about::kFirmware;
    static constexpr int kLicence = control::about::kLicenceCaption;
    static constexpr int kLogoPicture = 184;

    explicit CInfoPage(QWidget* parent = nullptr);

    void ApplyDisplay(const DisplayModel& model) override;
    // Who watches the module: this program itself, or the system service it shows.
    void ShowMode(const QString& mode);
    QString Mode() const;

    CColorLabel* Label(int id) const { return static_cast<CColorLabel*>(m_controls.at(id)); }

private:
    void OnInitDialog();

    DialogBuilder::Controls m_controls;
    QFont m_font;
    CColorLabel* m_mode = nullptr;
};

}  // namespace korvel
