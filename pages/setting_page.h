#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "controls/color_label.h"
#include "controls/dialog_builder.h"
#include "controls/image_button.h"
#include "monitor/control_ids.h"
#include "monitor/module_steering.h"
#include "monitor/option_view.h"
#include "pages/sheet_page.h"
#include "platform/rgb.h"

class QComboBox;
class QLineEdit;

namespace korvel {

// The SETTING page: the port chosen, opened and closed by hand, the three module options
// (buzzer silence, LAN, power on/off) and the shutdown threshold.
//
// Every change is asked of the monitor that owns the module through ModuleSteering (this
// program's own, or the service's over the bus); a refusal is shown in words and the page
// then shows the module's state as that monitor reports it. The module's own state of an
// option comes back through OptionView, on this thread.
class CSettingPage : public SheetPage, public OptionView {
    Q_OBJECT

public:
    static constexpr int kKind = static_cast<int>(TabKind::kSetting);
    static constexpr int kPorts = 256;
    static constexpr const char* kThresholdTooLow = "capacity can't lower than 5%";

    explicit CSettingPage(QWidget* parent = nullptr);
    ~CSettingPage() override;

    // Enables the port buttons: from now on every change goes to `steering`.
    void Connect(ModuleSteering& steering);
    // The threshold as the monitor that owns the module has it: shown unless being typed,
    // and shown again when the monitor refuses another.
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

    void ShowOptionState(ModuleOption option, bool on) override;

    QWidget* Control(int id) const { return m_controls.at(id); }
    CImageButton* Button(int id) const { return static_cast<CImageButton*>(m_controls.at(id)); }
    CColorLabel* Label(int id) const { return static_cast<CColorLabel*>(m_controls.at(id)); }
    QComboBox* PortList() const;
    QLineEdit* ThresholdEdit() const;
    // The toggle as shown: 1 on (for the buzzer, silenced), 0 off.
    int PictureState(ModuleOption option) const { return Option(option).pictureState; }

private:
    struct OptionState {
        int toggle;  // the toggle button's control number
        int box;     // the hidden check box, 0 for none
        int value;   // m_check (1: the buzzer silenced), m_checkLan, m_power
        int pictureState = 0;
        int reported = -1;  // the module's value as last shown; -1: none yet
    };

    void OnInitDialog();
    void Toggle(ModuleOption option);
    void ShowToggle(ModuleOption option, int state);
    // `value` as the page counts it (for the buzzer, 1 is silenced).
    void ShowOptionValue(ModuleOption option, int value);
    // Open and Close of the selected port: the port group shows the outcome, and a
    // failure is said.
    void AskPort(bool open);
    void ShowRefusal(const Failure& failure);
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
    ModuleSteering* m_steering = nullptr;
    int m_chosenRow = 0;       // the port list's row as last chosen, by the user or the search
    bool m_chosenOpen = true;  // whether the chosen row's port opened
    // The threshold the monitor works with, once known.
    std::optional<std::int32_t> m_thresholdInForce;
};

}  // namespace korvel
