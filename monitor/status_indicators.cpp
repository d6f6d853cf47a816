#include "monitor/status_indicators.h"

namespace korvel {
namespace {

struct Buttons {
    int badge, full, low, using_, charging, standby, over60, under60;
};

constexpr std::array<Buttons, 2> kButtons{{
    {.badge = 1002,
     .full = 1004,
     .low = 1005,
     .using_ = 1006,
     .charging = 1007,
     .standby = 1008,
     .over60 = 1009,
     .under60 = 1010},
    {.badge = 1011,
     .full = 1013,
     .low = 1014,
     .using_ = 1015,
     .charging = 1016,
     .standby = 1017,
     .over60 = 1018,
     .under60 = 1019},
}};

constexpr int kDcOn = 1000;
constexpr int kDcOff = 1001;

}  // namespace

StatusIndicators::StatusIndicators() {
    for (int id = 1000; id <= 1019; ++id) {
        m_indicators[id] = IndicatorModel{};
    }
}

void StatusIndicators::BeginUpdate() {
    m_pictureSet.clear();
}

void StatusIndicators::SetPicture(int id, int picture) {
    m_indicators[id].picture = picture;
    m_pictureSet.push_back(id);
}

void StatusIndicators::SetTooltip(int id, const std::string& text) {
    m_indicators[id].tooltip = text;
    m_indicators[id].tooltipActive = true;
}

void StatusIndicators::Deactivate(int id) {
    m_indicators[id].tooltipActive = false;
}

void StatusIndicators::UpdateDc(bool dcInput) {
    if (dcInput) {
        SetPicture(kDcOn, kLit);
        SetPicture(kDcOff, kUnlit);
        SetTooltip(kDcOn, "DC Power is connected");
        Deactivate(kDcOff);
    } else {
        SetPicture(kDcOff, kLit);
        SetPicture(kDcOn, kUnlit);
        SetTooltip(kDcOff, "DC Power is not connected");
        Deactivate(kDcOn);
    }
}

void StatusIndicators::UpdateBattery(int index, const BatterySnapshot& s, bool portOpen) {
    if (s.present[index] && portOpen) {
        Connected(index, s);
    } else {
        NotConnected(index, s);
    }
}

void StatusIndicators::Connected(int i, const BatterySnapshot& s) {
    Memories& m = m_memories[i];
    const Buttons& b = kButtons[i];
    if (!m.shownPresent) {
        m.shownPresent = true;
        SetPicture(b.badge, kBadgeOn);
        SetTooltip(b.badge, i == 0 ? "Battery A on" : "Battery B on");
    }
    auto lamp = [this](bool on, bool& shown, int id, const char* tooltip) {
        if (on) {
            if (!shown) {
                shown = true;
                SetPicture(id, kLit);
                SetTooltip(id, tooltip);
            }
        } else if (shown) {
            shown = false;
            SetPicture(id, kUnlit);
            Deactivate(id);
        }
    };
    lamp(s.full[i], m.shownFull, b.full, "Battery capacity is full");
    lamp(s.capacityLow[i], m.shownLow, b.low, "Battery capacity low");

    // Exactly one of using, charging and standby is lit.
    auto mode = [&](bool& shown, int lit, const char* tooltip) {
        if (shown) {
            return;
        }
        m.shownCharging = m.shownStandby = m.shownUsing = false;
        shown = true;
        for (int id : {b.using_, b.charging, b.standby}) {
            SetPicture(id, id == lit ? kLit : kUnlit);
        }
        for (int id : {b.using_, b.charging, b.standby}) {
            if (id == lit) {
                SetTooltip(id, tooltip);
            } else {
                Deactivate(id);
            }
        }
    };
    if (s.charging[i]) {
        mode(m.shownCharging, b.charging, "Battery is charging");
    } else if (s.dcInput) {
        mode(m.shownStandby, b.standby, "Battery is standby");
    } else {
        mode(m.shownUsing, b.using_, "Battery is using");
    }

    if (s.over60[i]) {
        SetPicture(b.over60, kLit);
        SetTooltip(b.over60, "Battery temperature is over 60C");
        SetPicture(b.under60, kUnlit);
        Deactivate(b.under60);
    } else {
        SetPicture(b.over60, kUnlit);
        Deactivate(b.over60);
        SetPicture(b.under60, kLit);
        SetTooltip(b.under60, "Battery temperature is under 60C");
    }
}

void StatusIndicators::NotConnected(int i, const BatterySnapshot& s) {
    m_memories[i] = Memories{};
    const Buttons& b = kButtons[i];
    SetPicture(b.badge, kBadgeOff);
    const std::array<int, 7> others{b.full,    b.low,    b.using_, b.charging,
                                    b.standby, b.over60, b.under60};
    for (int id : others) {
        SetPicture(id, kUnlit);
    }
    // Each pack's badge tooltip goes only while that pack is absent.
    if (!s.present[0]) {
        Deactivate(kButtons[0].badge);
    }
    if (!s.present[1]) {
        Deactivate(kButtons[1].badge);
    }
    for (int id : others) {
        Deactivate(id);
    }
}

StatusPageModel StatusIndicators::Model(std::string totalTime) const {
    return StatusPageModel{
        .indicators = m_indicators, .pictureSet = m_pictureSet, .totalTime = std::move(totalTime)};
}

}  // namespace korvel
