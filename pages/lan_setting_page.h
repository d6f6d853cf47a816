#pragma once

#include <functional>
#include <optional>

#include "controls/color_label.h"
#include "controls/dialog_builder.h"
#include "controls/image_button.h"
#include "link/lan_config_exchange.h"
#include "monitor/module_steering.h"
#include "monitor/monitor_view.h"
#include "pages/sheet_page.h"

class QCheckBox;
class QLineEdit;

namespace korvel {

// The LAN page: the module's own network settings, read once the module shows a LAN page
// and on Load Default, written by Save Config. Every exchange is asked of the monitor
// that owns the module through ModuleSteering, which answers on this thread; polling
// never waits on the user.
class CLANSettingPage : public SheetPage {
    Q_OBJECT

public:
    static constexpr int kKind = static_cast<int>(TabKind::kLan);
    static constexpr const char* kBusy = "MCU is busy now, please load default later";
    static constexpr const char* kReadFailed =
        "Can't read the module's LAN settings; the page shows what it showed before";
    static constexpr const char* kNoModule =
        "No module is connected: there is nothing to save the config to";
    static constexpr const char* kSaving = "Saving...";
    static constexpr const char* kSaved = "Save config success";
    static constexpr const char* kLoadQuestion =
        "It will load default settings, are sure you want to do this?";

    // Asks an OK/Cancel question; true for OK.
    using Question = std::function<bool(const QString& text, const QString& caption)>;

    explicit CLANSettingPage(QWidget* parent = nullptr);

    // The settings are read, saved and reset by the monitor that owns the module.
    void Connect(ModuleSteering& steering);
    void ApplyLayout(const SheetLayout& layout) override;
    void SetQuestion(Question question) { m_question = std::move(question); }

    // User-interface thread.
    void OnSaveConfig();
    void OnLoadDefault();
    void OnShowChange();
    void OnDhcpLabelClicked();
    void ApplyDhcpRule();
    // The values as the controls show them; nothing, with `error` set, for an address that
    // is not one.
    std::optional<LanConfig> ValuesFromControls(QString* error) const;
    void ShowValues(const LanConfig& config);

    bool Busy() const { return m_busy; }
    // Shown while a save waits for the module's answer.
    QWidget* SavingSign() const { return m_saving; }
    QLineEdit* Edit(int id) const;
    QWidget* Control(int id) const { return m_controls.at(id); }
    QCheckBox* DhcpBox() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    // While a save or a reset runs: the sign shown and the buttons kept from a second click.
    void ShowWork(bool working);
    void ShowFailure(const std::string& failure);

    DialogBuilder::Controls m_controls;
    ModuleSteering* m_steering = nullptr;
    bool m_settingsAsked = false;  // the one read of the settings once the page shows
    QWidget* m_saving = nullptr;
    Question m_question;
    bool m_busy = false;
    bool m_showChange = false;
};

}  // namespace korvel
