#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "monitor/alarm_inputs.h"
#include "monitor/sys_log.h"
#include "monitor/tray_view.h"
#include "platform/event_loop.h"

namespace korvel {

// The tray icon, its tooltip, the balloon notices and the automatic pop-up, decided from
// the alarm inputs that each display update hands over. Runs on the user-interface
// thread's loop:
//
//   timer 101 (1000 ms)  a rules run; it stops timer 101, and 2000 ms later the chosen tray
//                        state is applied and timer 101 is started again, so a run starts
//                        about every 3 s and runs never overlap
//   timer 0 / 1 (300 ms) the charging animation of pack A / B
//   timer 100 (1000 ms)  the automatic pop-up check
class AlarmRules {
public:
    static constexpr int kTimerAnimateA = 0;
    static constexpr int kTimerAnimateB = 1;
    static constexpr int kTimerPopup = 100;
    static constexpr int kTimerRules = 101;
    static constexpr int kTimerApply = 102;  // the 2000 ms pause of a rules run
    static constexpr int kStartState = 15;
    static constexpr int kNotAnsweringState = 16;
    static constexpr const char* kBalloonTitle = "Korvel Special Event";
    static constexpr const char* kStartTooltip =
        "Korvel Smart Battery Monitor\nClick to open the monitor";

    AlarmRules(EventLoop& loop, TrayView& tray, SheetView& sheet, CSysLog& log);

    // The sheet's initialisation: start values, the start icon and timers 100 and 101.
    void Start();
    // Any thread: the display update's copy of the flags.
    void SetAlarmInputs(const AlarmInputs& inputs);
    AlarmInputs Inputs() const;

    void RunAlarmRules();
    void ApplyTrayState();
    void OnAnimationTick(int timer);
    void OnPopupTick();
    // The user minimised the sheet or double-clicked the tray icon.
    void ClearPopupLatch() { m_popupLatch = false; }

    int TrayState() const { return m_trayState; }
    bool PopupLatch() const { return m_popupLatch; }

private:
    void OnRulesTimer();
    std::string ConditionLines(const AlarmInputs& in) const;
    static int BatteryPowerState(const AlarmInputs& in);

    EventLoop& m_loop;
    TrayView& m_tray;
    SheetView& m_sheet;
    CSysLog& m_log;

    mutable std::mutex m_inputsMutex;
    AlarmInputs m_inputs;

    int m_trayState = kStartState;
    int m_previousTrayState = kStartState;
    std::array<bool, 2> m_fullNotified{};
    std::string m_alarmText;
    std::string m_lastAlarmText;
    int m_blinkFrame = 0;
    bool m_popupLatch = true;
};

}  // namespace korvel
