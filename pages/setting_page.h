#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "controls/color_label.h"
#include "controls/dialog_builder.h"
#include "controls/image_button.h"
#include "link/serial_port.h"
#include "monitor/control_ids.h"
#include "monitor/module_controls.h"
#include "monitor/module_steering.h"
#include "monitor/option_view.h"
#include "pages/sheet_page.h"
#include "platform/rgb.h"
#include "platform/settings_store.h"

class QComboBox;
class QLineEdit;

namespace korvel {

// The SETTING page: the port chosen, opened and closed by hand, the three module options
// (buzzer silence, LAN, power on/off) and the shutdown threshold.
//
// The page records the user's wish for an option (a request flag) and the monitor thread
// sends it at its next poll, through the OptionView the page implements; the module's own
// state of an option comes back the same way, except within 5 s of a click on it.
class CSettingPage : public SheetPage, public OptionView {
    Q_OBJECT

public:
    static constexpr int kKind = static_cast<int>(TabKind::kSetting);
    static constexpr int kPorts = 256;
    static constexpr const char* kThresholdTooLow = "capacity can't lower than 5%";

    // What the page works on; given once the controller exists.
    struct Parts {
        SerialPort& port;
        // Hands the port work to the monitor thread, which owns the port's state and does
        // it at its next cycle's start: never in the middle of a poll or an identification.
        std::function<void(std::function<void()>)> runOnMonitor;
        SettingsStore& settings;
        // Asks the monitor's controls for an option on or off (for the buzzer, on is
        // sounding): the one path every change to the module takes.
        std::function<void(ModuleOption, bool)> requestOption;
        // Checks, stores and applies a threshold of at least 5%; why not, if it was not taken.
        std::function<std::string(std::int32_t)> setThreshold;
    };

    explicit CSettingPage(QWidget* parent = nullptr);
    ~CSettingPage() override;

    // Loads the threshold and enables the port buttons.
    void Connect(const Parts& parts);
    // A viewer's page: every change is asked of the monitor that owns the module, a refusal
    // is shown in words and the page then shows the module's state as that monitor reports
    // it.
    void ConnectToService(ModuleSteering& steering);
    // The threshold as the monitor that owns the module has it (a viewer's page).
    void ShowThreshold(std::int32_t percent);

    // User-interface thread.
    void OnSelectPort(int row);
    void OnOpenPort();
    void OnClosePort();
    void OnBuzzerToggle();
    void OnLanToggle();
    void OnPowerToggle();
    void OnSetThreshold();
    // Parses as the C library's strtol would: white space, a sign, the digits; 0 without.
    static std::int32_t ParseThreshold(const QString& text);

    // From the monitor, on this thread.
    void ApplyLayout(const SheetLayout& layout) override;
    void SelectPortItem(int index);
    void SetPortStatus(const QString& text, QColor colour);
    void ShowPortSelection(bool show);
    void ShowLanOption(bool show);
    void ShowPowerOption(bool show);
    void SetPortIndicatorPicture(int picture);

    // OptionView, from the monitor thread.
    bool TakeChangeRequest(ModuleOption option) override;
    int OptionValue(ModuleOption option) const override;
    void SetBuzzerBox(int check) override;
    void ShowOptionState(ModuleOption option, int value) override;

    QWidget* Control(int id) const { return m_controls.at(id); }
    CImageButton* Button(int id) const { return static_cast<CImageButton*>(m_controls.at(id)); }
    CColorLabel* Label(int id) const { return static_cast<CColorLabel*>(m_controls.at(id)); }
    QComboBox* PortList() const;
    QLineEdit* ThresholdEdit() const;
    int PictureState(ModuleOption option) const { return Option(option).pictureState.load(); }

private:
    struct OptionState {
        int toggle;              // the toggle button's control number
        int box;                 // the hidden check box, 0 for none
        std::atomic<int> value;  // m_check, m_checkLan, m_power
        std::atomic<int> pictureState{0};
        std::atomic<int> reported{-1};  // the module's value as last shown; -1: none yet
    };

    void OnInitDialog();
    void Toggle(ModuleOption option);
    void ShowToggle(ModuleOption option, int state);
    // Runs `work` (given the port and the selected port number) on the monitor thread, then
    // shows the result here.
    using PortResult = ModuleControls::PortResult;
    void RunPortWork(int button, int picture, std::function<PortResult(SerialPort&, int)> work);
    void ShowPortResult(int port, const PortResult& result);
    // A viewer's Open and Close: the port group shows what the service reports; a failure
    // is said here.
    void AskPort(bool open);
    void ShowRefusal(const std::string& failure);
    void RefreshButton(int button, int picture);
    int SelectedPort() const;
    OptionState& Option(ModuleOption option);
    const OptionState& Option(ModuleOption option) const;

    DialogBuilder::Controls m_controls;
    std::array<OptionState, 3> m_options{{
        {.toggle = control::setting::kPowerToggle,
         .box = 0,
         .value = 1},  // power (m_power starts 1)
        {.toggle = control::setting::kBuzzerToggle,
         .box = control::setting::kBuzzerBox,
         .value = 0},  // buzzer
        {.toggle = control::setting::kLanToggle,
         .box = control::setting::kLanBox,
         .value = 0},  // LAN
    }};
    std::optional<Parts> m_parts;
    ModuleSteering* m_steering = nullptr;
    int m_chosenRow = 0;       // the port list's row as last chosen, by the user or the search
    bool m_chosenOpen = true;  // whether the chosen row's port opened
    // Open and Close run here, off the user-interface thread, one at a time.
};

}  // namespace korvel
