#include "pages/lan_setting_page.h"

#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>

#include "controls/dialog_builder.h"
#include "monitor/control_ids.h"
#include "monitor/product.h"
#include "platform/message_box.h"
#include "resources/dialog_templates.h"

namespace korvel {

namespace {

namespace lan = control::lan;
constexpr int kShowFace = 255;
constexpr int kHideFace = 256;

// The five addresses in the order of their controls.
std::array<std::uint32_t*, 5> Addresses(LanConfig& c) {
    // The pointers lead into `c` and are valid only as long as it lives. Entry i belongs to the
    // edit lan::kFirstAddress + i and the caption lan::kFirstAddressCaption + i.
    return {&c.ip, &c.gateway, &c.subnetMask, &c.primaryDns, &c.secondaryDns};
}

}  // namespace

CLANSettingPage::CLANSettingPage(QWidget* parent)
    : SheetPage(kKind, TabPageName(TabKind::kLan), parent) {
    m_controls = DialogBuilder::Build(*DialogTemplates::Find(DialogTemplates::kLanPage), this);
    m_question = [this](const QString& text, const QString& caption) {
        return QMessageBox::question(this, caption, text, QMessageBox::Ok | QMessageBox::Cancel) ==
               QMessageBox::Ok;
    };
    OnInitDialog();
}

QLineEdit* CLANSettingPage::Edit(int id) const {
    return static_cast<QLineEdit*>(m_controls.at(id));
}

QCheckBox* CLANSettingPage::DhcpBox() const {
    return static_cast<QCheckBox*>(m_controls.at(lan::kDhcpBox));
}

void CLANSettingPage::OnInitDialog() {
    Edit(lan::kHostName)->setMaxLength(LanConfig::kHostNameLength);
    Edit(lan::kPassword)->setEchoMode(QLineEdit::Password);
    for (int id : {lan::kMacCaption, lan::kHostNameCaption, lan::kFirstAddressCaption,
                   lan::kFirstAddressCaption + 1, lan::kFirstAddressCaption + 2,
                   lan::kFirstAddressCaption + 3, lan::kFirstAddressCaption + 4,
                   lan::kUserNameCaption, lan::kPasswordCaption, lan::kDhcpLabel}) {
        auto* label = static_cast<CColorLabel*>(m_controls.at(id));
        label->SetBackColor(CColorLabel::kPanel);
        label->SetForeColor(Qt::black);
    }
    for (int id = lan::kFirstMacSeparator; id < lan::kFirstMacSeparator + 5; ++id) {
        static_cast<CColorLabel*>(m_controls.at(id))->SetBackColor(CColorLabel::kPanel);
    }
    // A label sends no click signal; the filter lets a click on the text switch the box as a click
    // on the box does.
    Control(lan::kDhcpLabel)->installEventFilter(this);
    const struct {
        int id;
        int face;
    } faces[] = {
        {lan::kSaveButton, 257}, {lan::kLoadButton, 253}, {lan::kShowChangeButton, kShowFace}};
    for (const auto& f : faces) {
        auto* button = static_cast<CImageButton*>(m_controls.at(f.id));
        button->SetBitmapPictures(f.face, CColorLabel::kPanel);
        button->SizeToPicture();
    }
    connect(static_cast<CImageButton*>(m_controls.at(lan::kSaveButton)), &QAbstractButton::clicked,
            this, &CLANSettingPage::OnSaveConfig);
    connect(static_cast<CImageButton*>(m_controls.at(lan::kLoadButton)), &QAbstractButton::clicked,
            this, &CLANSettingPage::OnLoadDefault);
    connect(static_cast<CImageButton*>(m_controls.at(lan::kShowChangeButton)),
            &QAbstractButton::clicked, this, &CLANSettingPage::OnShowChange);
    // `clicked` comes from the user's clicks and not from setChecked, so code that sets the box
    // must call ApplyDhcpRule itself, as ShowValues and OnDhcpLabelClicked do.
    connect(DhcpBox(), &QCheckBox::clicked, this, &CLANSettingPage::ApplyDhcpRule);
    auto* saving = new CColorLabel(this);
    saving->setText(kSaving);
    saving->SetBackColor(CColorLabel::kPanel);
    saving->SetForeColor(Qt::black);
    saving->setGeometry(DialogUnits::ToPixels(223, 129, 60, 14));
    saving->hide();
    m_saving = saving;
    // Puts the default values in the fields and brings the address fields in line with the DHCP
    // box. The MAC edits are cleared after it, since ShowValues writes them too.
    ShowValues(LanConfig{});
    for (int i = 0; i < 6; ++i) {
        Edit(lan::kFirstMacByte + i)->clear();  // empty until the first read
    }
}

void CLANSettingPage::Connect(ModuleSteering& steering) {
    m_steering = &steering;
}

void CLANSettingPage::ApplyLayout(const SheetLayout& layout) {
    if (m_steering == nullptr || m_settingsAsked || !layout.Shows(TabKind::kLan)) {
        return;
    }
    m_settingsAsked = true;
    m_steering->ReadNetworkSettings(
        [page = QPointer<CLANSettingPage>(this)](const Expected<LanConfig>& settings) {
            if (page == nullptr) {
                return;
            }
            // Nobody asked for this read: a failure is told where the fields are, not in a
            // box.
            page->setToolTip(settings ? QString()
                                      : QString::fromStdString(std::string(kReadFailed) + ": " +
                                                               settings.Error().Describe()));
            if (settings) {
                page->ShowValues(*settings);
            }
        });
}

void CLANSettingPage::ShowWork(bool working) {
    // Touches widgets, so it belongs on the user-interface thread; the worker reaches it through a
    // queued call.
    m_saving->setVisible(working);
    Control(lan::kSaveButton)->setEnabled(!working);
    Control(lan::kLoadButton)->setEnabled(!working);
}

void CLANSettingPage::ShowFailure(const std::string& failure) {
    MessageBox::Show(failure, kAppTitle);
}

bool CLANSettingPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Control(lan::kDhcpLabel) && event->type() == QEvent::MouseButtonRelease) {
        OnDhcpLabelClicked();
        // The release is used up here and does not go on to the label.
        return true;
    }
    return SheetPage::eventFilter(watched, event);
}

void CLANSettingPage::OnDhcpLabelClicked() {
    DhcpBox()->setChecked(!DhcpBox()->isChecked());
    ApplyDhcpRule();
}

void CLANSettingPage::ApplyDhcpRule() {
    // With DHCP on, the five addresses and their captions are greyed out; their texts stay.
    const bool addresses = !DhcpBox()->isChecked();
    for (int i = 0; i < 5; ++i) {
        Control(lan::kFirstAddress + i)->setEnabled(addresses);
        Control(lan::kFirstAddressCaption + i)->setEnabled(addresses);
    }
}

void CLANSettingPage::OnShowChange() {
    const bool show = !m_showChange;
    auto* button = static_cast<CImageButton*>(m_controls.at(lan::kShowChangeButton));
    button->SetBitmapPictures(show ? kHideFace : kShowFace, CColorLabel::kPanel);
    button->SizeToPicture();
    m_showChange = show;
    for (int id = lan::kUserNameCaption; id <= lan::kPassword; ++id) {
        Control(id)->setVisible(show);
    }
}

void CLANSettingPage::ShowValues(const LanConfig& config) {
    Edit(lan::kHostName)->setText(QString::fromStdString(config.hostName));
    DhcpBox()->setChecked(config.dhcp);
    // Addresses hands out writable pointers and so needs a config that is not const. User name and
    // password are not filled in here; those fields keep what the user typed.
    LanConfig copy = config;
    const auto addresses = Addresses(copy);
    for (int i = 0; i < 5; ++i) {
        Edit(lan::kFirstAddress + i)
            ->setText(QString::fromStdString(
                LanConfigExchange::FormatIpv4(*addresses[static_cast<std::size_t>(i)])));
    }
    for (int i = 0; i < 6; ++i) {
        Edit(lan::kFirstMacByte + i)
            ->setText(QString::fromStdString(
                LanConfigExchange::FormatMacByte(config.mac[static_cast<std::size_t>(i)])));
    }
    // Must come after the box is set, which by itself does not enable or disable the address
    // fields.
    ApplyDhcpRule();
}

std::optional<LanConfig> CLANSettingPage::ValuesFromControls(QString* error) const {
    LanConfig config;
    config.hostName = Edit(lan::kHostName)->text().toStdString();
    config.dhcp = DhcpBox()->isChecked();
    const auto addresses = Addresses(config);
    for (int i = 0; i < 5; ++i) {
        const QString text = Edit(lan::kFirstAddress + i)->text().trimmed();
        const auto address = LanConfigExchange::ParseIpv4(text.toStdString());
        if (!address) {
            // An unreadable address stops the save only with DHCP off. With DHCP on it is passed
            // over and the config keeps its default for that address.
            if (!config.dhcp) {
                // The caption names the field in the message, without its colon: "Gateway:" would
                // become "Gateway". Both texts go into one arg call, so a "%2" inside the first is
                // not taken for a place to fill.
                const QString label =
                    static_cast<QLabel*>(m_controls.at(lan::kFirstAddressCaption + i))
                        ->text()
                        .remove(':')
                        .trimmed();
                *error = QString("%1 \"%2\" is not an address like 192.168.1.10, can't save config")
                             .arg(label, text);
                return std::nullopt;
            }
            continue;  // not sent with DHCP on
        }
        *addresses[static_cast<std::size_t>(i)] = *address;
    }
    // The MAC is checked whether DHCP is on or off. The first bad byte ends the check, and the
    // message counts from 1, so index 0 is told as byte 1.
    for (int i = 0; i < 6; ++i) {
        const QString text = Edit(lan::kFirstMacByte + i)->text();
        const auto byte = LanConfigExchange::ParseMacByte(text.toStdString());
        if (!byte) {
            *error = QString("MAC byte %1 \"%2\" is not one or two hex digits, can't save config")
                         .arg(i + 1)
                         .arg(text);
            return std::nullopt;
        }
        config.mac[static_cast<std::size_t>(i)] = *byte;
    }
    config.userName = Edit(lan::kUserName)->text().toStdString();
    config.password = Edit(lan::kPassword)->text().toStdString();
    return config;
}

void CLANSettingPage::OnSaveConfig() {
    if (m_busy) {
        MessageBox::Show(kBusy, kAppTitle);
        return;
    }
    if (m_steering == nullptr) {
        return;
    }
    // Nothing could be sent: said at once, not after the save's half minute.
    if (!m_steering->ModuleAnswering()) {
        MessageBox::Show(kNoModule, kAppTitle);
        return;
    }
    QString error;
    const std::optional<LanConfig> config = ValuesFromControls(&error);
    if (!config) {
        MessageBox::Show(error.toStdString(), kAppTitle);
        return;
    }
    m_busy = true;
    ShowWork(true);
    m_steering->SaveNetworkSettings(
        *config, [page = QPointer<CLANSettingPage>(this)](const Failure& failure) {
            if (page == nullptr) {
                return;
            }
            page->m_busy = false;
            page->ShowWork(false);
            page->ShowFailure(failure ? failure.Describe() : kSaved);
        });
}

void CLANSettingPage::OnLoadDefault() {
    if (m_busy) {
        MessageBox::Show(kBusy, kAppTitle);
        return;
    }
    if (m_steering == nullptr) {
        return;
    }
    m_busy = true;
    if (!m_question(kLoadQuestion, "inform")) {
        m_busy = false;
        return;
    }
    ShowWork(true);
    m_steering->LoadNetworkDefaults(
        [page = QPointer<CLANSettingPage>(this)](const Expected<LanConfig>& settings) {
            if (page == nullptr) {
                return;
            }
            page->m_busy = false;
            page->ShowWork(false);
            if (!settings) {
                page->ShowFailure(settings.Error().Describe());
                return;
            }
            // The module forgot the credentials: their fields go away with the state, so
            // face, fields and state stay in step.
            if (page->m_showChange) {
                page->OnShowChange();
            }
            page->ShowValues(*settings);
        });
}

}  // namespace korvel
