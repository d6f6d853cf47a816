#pragma once

#include <QThreadPool>
#include <atomic>
#include <functional>
#include <mutex>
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

// The LAN page: the module's own network settings, read once after identification and on
// Load Default, written by Save Config. Every exchange runs on a worker (or the monitor
// thread) under the exchange lock; message boxes come after the lock is released, so
// polling never waits on the user.
class CLANSettingPage : public SheetPage, public LanConfigReader {
    Q_OBJECT

public:
    static constexpr int kKind = static_cast<int>(TabKind::kLan);
    static constexpr const char* kBusy = "MCU is busy now, please load default later";
    static constexpr const char* kNoResult =
        "The module did not tell whether it saved the config; it may not have been saved";
    static constexpr const char* kReadFailed =
        "Can't read the module's LAN settings; the page shows what it showed before";
    static constexpr const char* kNoModule =
        "No module is connected: there is nothing to save the config to";
    static constexpr const char* kSaving = "Saving...";
    static constexpr const char* kSaved = "Save config success";
    static constexpr const char* kLoadQuestion =
        "It will load default settings, are sure you want to do this?";

    struct Parts {
        CMcuLink& link;
        std::mutex& exchangeLock;
        Clock& clock;
        // Whether the module answers now; a save is pointless else.
        std::function<bool()> moduleAnswering;
    };
    // Asks an OK/Cancel question; true for OK.
    using Question = std::function<bool(const QString& text, const QString& caption)>;

    explicit CLANSettingPage(QWidget* parent = nullptr);
    ~CLANSettingPage() override;

    void Connect(const Parts& parts);
    // A viewer's page: the settings are read, saved and reset by the monitor that owns the
    // module, once the module shows a LAN page.
    void ConnectToService(ModuleSteering& steering);
    void ApplyLayout(const SheetLayout& layout) override;
    void SetQuestion(Question question) { m_question = std::move(question); }

    // The monitor thread's one read after identification; takes the exchange lock.
    void ReadLanConfig() override;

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

    bool Busy() const { return m_busy.load(); }
    // Shown while a save waits for the module's answer.
    QWidget* SavingSign() const { return m_saving; }
    // Waits until the worker's operation is over (tests and the end of the run).
    void WaitForWork() { m_work.waitForDone(); }
    QLineEdit* Edit(int id) const;
    QWidget* Control(int id) const { return m_controls.at(id); }
    QCheckBox* DhcpBox() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    // Runs `operation` on the worker under the exchange lock; the message it returns (if any)
    // is shown once the lock is released.
    void StartWorker(std::function<std::optional<QString>(LanConfigExchange&)> operation);
    std::optional<QString> ReadAndShow(LanConfigExchange& exchange);
    static std::optional<QString> SaveMessage(LanConfigExchange::SaveOutcome outcome);
    bool ModuleAnswering() const;
    // While a save or a reset runs: the sign shown and the buttons kept from a second click.
    void ShowWork(bool working);
    void ShowFailure(const std::string& failure);

    DialogBuilder::Controls m_controls;
    std::optional<Parts> m_parts;
    ModuleSteering* m_steering = nullptr;
    bool m_settingsAsked = false;  // a viewer's one read of the settings
    QWidget* m_saving = nullptr;
    std::optional<LanConfigExchange> m_exchange;
    Question m_question;
    std::atomic<bool> m_busy{false};
    std::atomic<int> m_showChange{0};
    QThreadPool m_work;
};

}  // namespace korvel
