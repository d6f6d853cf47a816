/*
 * Turns the latest readings into a tray icon, balloons, log lines and a pop-up of the sheet,
 * driven by timers on the event loop. A rules pass picks a state number and raises notices; two
 * seconds later that state is drawn, and a second after that the next pass runs, so a cycle takes
 * about three seconds. The state number links the steps: it indexes the table of icons and
 * tooltips, and 0 and 1 also serve as the ids of their animation timers. Readings arrive through
 * SetAlarmInputs under a mutex, and each pass works on its own copy.
 */
#include "monitor/alarm_rules.h"

#include <chrono>
#include <cstdio>

namespace korvel {
namespace {

using std::chrono::milliseconds;

// The look of one tray state, whose number is its index in kTrayStates. Where the icon is 0,
// OnAnimationTick supplies the frames and takes just the tooltip from here.
struct TrayLook {
    int icon;  // 0: animated
    const char* tooltip;
};

// The tooltips as the tray shows them.
constexpr std::array<TrayLook, 17> kTrayStates{{
    {0, "Korvel Smart Battery Monitor\nBattery A is charging"},
    {0, "Korvel Smart Battery Monitor\nBattery B is charging"},
    {208, "Korvel Smart Battery Monitor\nBattery is using\nCapacity > 90%"},
    {217, "Korvel Smart Battery Monitor\nBattery is using\nCapacity < 90%"},
    {216, "Korvel Smart Battery Monitor\nBattery is using\nCapacity < 80%"},
    {215, "Korvel Smart Battery Monitor\nBattery is using\nCapacity < 70%"},
    {214, "Korvel Smart Battery Monitor\nBattery is using\nCapacity < 60%"},
    {213, "Korvel Smart Battery Monitor\nBattery is using\nCapacity < 50%"},
    {212, "Korvel Smart Battery Monitor\nBattery is using\nCapacity < 40%"},
    {211, "Korvel Smart Battery Monitor\nBattery is using\nCapacity < 30%"},
    {210, "Korvel Smart Battery Monitor\nBattery is using\nCapacity < 20%"},
    {209, "Korvel Smart Battery Monitor\nBattery is using\nCapacity < 10%"},
    {103, "Korvel Smart Battery Monitor\nDC Input: On\nBattery: Full"},
    {230, "Korvel Smart Battery Monitor\nDC Input: On\nBattery: Off"},
    {103, "Korvel Smart Battery Monitor\nDC Input: Off\nBattery: Off"},
    {103, AlarmRules::kStartTooltip},
    {103,
     "Korvel Smart Battery Monitor\nKorvel module not answering: DC input and packs "
     "unknown"},
}};

// Charging animation: an orange level rising from empty to full.
constexpr std::array<int, 10> kAnimationFrames{199, 200, 201, 202, 203, 204, 205, 206, 207, 198};

// `format` must hold exactly one %s, which becomes A for index 0 and B otherwise; a literal
// percent sign is written %%. Text beyond 79 characters is cut off.
std::string Line(const char* format, int battery) {
    char text[80];
    std::snprintf(text, sizeof text, format, battery == 0 ? "A" : "B");
    return text;
}

}  // namespace

AlarmRules::AlarmRules(EventLoop& loop, TrayView& tray, SheetView& sheet, CSysLog& log)
    : m_loop(loop), m_tray(tray), m_sheet(sheet), m_log(log) {}

void AlarmRules::Start() {
    // Equal current and previous states leave ApplyTrayState nothing to draw, so the start icon is
    // set directly below.
    m_trayState = m_previousTrayState = kStartState;
    m_fullNotified = {};
    m_blinkFrame = 0;
    m_popupLatch = true;
    m_tray.SetTrayIcon(kTrayStates[kStartState].icon, kTrayStates[kStartState].tooltip);
    m_loop.StartTimer(kTimerPopup, milliseconds(1000), [this] { OnPopupTick(); });
    m_loop.StartTimer(kTimerRules, milliseconds(1000), [this] { OnRulesTimer(); });
}

void AlarmRules::SetAlarmInputs(const AlarmInputs& inputs) {
    std::lock_guard lock(m_inputsMutex);
    m_inputs = inputs;
}

// Returns a copy, so the lock is already released when the caller goes on to the tray, sheet or
// log.
AlarmInputs AlarmRules::Inputs() const {
    std::lock_guard lock(m_inputsMutex);
    return m_inputs;
}

void AlarmRules::OnRulesTimer() {
    m_previousTrayState = m_trayState;
    RunAlarmRules();
    // RunAlarmRules has stopped the rules timer, and it restarts only when this one fires; a
    // further pass in between would overwrite the previous state before ApplyTrayState had
    // compared it.
    m_loop.StartTimer(kTimerApply, milliseconds(2000), [this] {
        m_loop.StopTimer(kTimerApply);
        m_loop.StartTimer(kTimerRules, milliseconds(1000), [this] { OnRulesTimer(); });
        ApplyTrayState();
    });
}

std::string AlarmRules::ConditionLines(const AlarmInputs& in) const {
    static constexpr std::array<const char*, 3> kOverVoltage{"Battery %s voltage is over 8.4V\n",
                                                             "Battery %s voltage is over 12.6V\n",
                                                             "Battery %s voltage is over 16.8V\n"};
    static constexpr std::array<const char*, 3> kUnderVoltage{"Battery %s voltage is under 6V\n",
                                                              "Battery %s voltage is under 9V\n",
                                                              "Battery %s voltage is under 12V\n"};
    std::string text;
    for (int i = 0; i < 2; ++i) {
        if (!in.present[i]) {
            continue;
        }
        // On DC input a low pack gets no line.
        if (in.capacityLow[i] && !in.dcInput) {
            text += Line("Battery %s Capacity is lower than 10%%\n", i);
        }
        if (in.over60[i]) {
            text += Line("Battery %s Temperature is over 60C\n", i);
        }
        if (in.over45[i]) {
            text += Line("Battery %s Temperature is over 45C\n", i);
        }
        const int cls = in.voltageClass[i];
        // Class -1 (unknown) has no limits to name and would index outside the tables.
        if (cls >= 0 && cls <= 2) {
            if (in.voltageHigh[i]) {
                text += Line(kOverVoltage[cls], i);
            }
            if (in.voltageLow[i]) {
                text += Line(kUnderVoltage[cls], i);
            }
        }
    }
    return text;
}

// Maps the charge to states 2 (fullest) to 11 by comparing the sum with falling thresholds. Two
// packs at 75 and 70 give 145: below 180 and 160 but at least 140, so state 4, "Capacity < 80%". A
// sum below the last threshold gives 11.
int AlarmRules::BatteryPowerState(const AlarmInputs& in) {
    const int sum = in.capacity[0] + in.capacity[1];
    // Both packs: 180, 160, ... 20; one pack: half of that.
    const int step = in.present[0] && in.present[1] ? 20 : 10;
    for (int state = 2; state <= 10; ++state) {
        if (sum >= (11 - state) * step) {
            return state;
        }
    }
    return 11;
}

void AlarmRules::RunAlarmRules() {
    m_previousTrayState = m_trayState;
    m_loop.StopTimer(kTimerRules);
    const AlarmInputs in = Inputs();

    // Between the start and the first cycle's report the start's tooltip stays.
    if (!in.reported) {
        m_trayState = kStartState;
        return;
    }
    // A closed port or a silent module leaves DC input and the packs unknown, not off.
    if (!in.answering) {
        // The early returns leave the full and alarm memories alone, so a module that falls silent
        // and comes back does not repeat notices for unchanged conditions.
        m_trayState = kNotAnsweringState;
        return;
    }
    if (!in.present[0] && !in.present[1]) {
        m_trayState = in.dcInput ? 13 : 14;
        return;
    }
    for (int i = 0; i < 2; ++i) {
        if (in.full[i]) {
            if (!m_fullNotified[i]) {
                m_tray.ShowBalloon(kBalloonTitle,
                                   i == 0 ? "Battery A is full" : "Battery B is full",
                                   TrayView::kInformation, TrayView::kNoticeTimeoutMs);
                m_fullNotified[i] = true;
            }
        } else {
            // A flag that drops rearms the notice, giving one balloon per rise rather than one per
            // pass.
            m_fullNotified[i] = false;
        }
    }
    bool anyCondition = false;
    for (int i = 0; i < 2; ++i) {
        anyCondition = anyCondition || in.capacityLow[i] || in.over60[i] || in.voltageHigh[i] ||
                       in.over45[i] || in.voltageLow[i];
    }
    if (anyCondition) {
        m_alarmText = ConditionLines(in);
        // The text can be empty although a flag is set, for an absent pack or low capacity on DC
        // input. Comparing with the last text keeps a lasting condition from being shown and
        // logged on every pass.
        if (m_alarmText != m_lastAlarmText && !m_alarmText.empty()) {
            m_tray.HideBalloon();
            m_tray.ShowBalloon(kBalloonTitle, m_alarmText, TrayView::kWarning,
                               TrayView::kNoticeTimeoutMs);
            m_log.Write({.kind = EventKind::kAlarm,
                         .text = m_alarmText,
                         .mark = CSysLog::kNotice,
                         .readings = in.readings});
            m_lastAlarmText = m_alarmText;
        }
    }
    if (in.dcInput) {
        // Pack A takes precedence when both are charging.
        m_trayState = in.charging[0] ? 0 : in.charging[1] ? 1 : 12;
    } else {
        m_trayState = BatteryPowerState(in);
    }
}

void AlarmRules::ApplyTrayState() {
    if (m_trayState == m_previousTrayState) {
        return;
    }
    // Left running, the old animation timer would keep painting over the new icon.
    if (m_previousTrayState == 0 || m_previousTrayState == 1) {
        m_loop.StopTimer(m_previousTrayState);
    }
    if (m_trayState == 0 || m_trayState == 1) {
        const int timer = m_trayState;
        m_loop.StartTimer(timer, milliseconds(300), [this, timer] { OnAnimationTick(timer); });
        return;
    }
    if (m_trayState >= 2 && m_trayState < static_cast<int>(kTrayStates.size())) {
        m_tray.SetTrayIcon(kTrayStates[m_trayState].icon, kTrayStates[m_trayState].tooltip);
    }
}

void AlarmRules::OnAnimationTick(int timer) {
    int frame = 0;
    // Ten ticks show frames 0 to 9; the eleventh resets the counter and shows frame 0. Both packs
    // share the counter, so a switch between them carries the level on.
    if (m_blinkFrame >= 10) {
        m_blinkFrame = 0;
    } else {
        frame = m_blinkFrame++;
    }
    m_tray.SetTrayIcon(kAnimationFrames[frame], kTrayStates[timer].tooltip);
}

void AlarmRules::OnPopupTick() {
    const AlarmInputs in = Inputs();
    if (m_popupLatch || in.noBattery) {
        return;
    }
    for (int i = 0; i < 2; ++i) {
        // Low capacity counts here even on DC input, unlike in ConditionLines.
        if (in.capacityLow[i] || in.over60[i]) {
            m_sheet.PopUp();
            // Keeps the following one-second ticks from raising the sheet again while the
            // condition lasts.
            m_popupLatch = true;
            return;
        }
    }
}

}  // namespace korvel
