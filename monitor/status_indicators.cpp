/*
 * Holds the picture and tooltip of the STATUS page's indicators and lists those whose picture was
 * set in the current update. An update runs from BeginUpdate through UpdateDc and UpdateBattery to
 * Model, which hands out a copy. Each pack has memories of what is shown, so most of its lamps are
 * touched only on a change; the DC and temperature pairs are set every time.
 */
#include "monitor/status_indicators.h"

#include "monitor/control_ids.h"

namespace korvel {
namespace {

namespace status = control::status;

constexpr const std::array<status::PackBlock, 2>& kButtons = status::kPacks;
constexpr int kDcOn = status::kDcYes;
constexpr int kDcOff = status::kDcNo;

}  // namespace

StatusIndicators::StatusIndicators() {
    // Gives every indicator an entry up front, so that Model covers the whole range even before
    // the first update.
    for (int id = status::kFirstIndicator; id <= status::kLastIndicator; ++id) {
        m_indicators[id] = IndicatorModel{};
    }
}

// Builds a page of its own for when nothing is known: badges get the unknown picture, the rest are
// unlit, and each carries `why` as its tooltip. The kept state plays no part in it.
StatusPageModel StatusIndicators::Unknown(const std::string& why) {
    StatusPageModel page;
    for (int id = status::kFirstIndicator; id <= status::kLastIndicator; ++id) {
        const bool badge = id == kButtons[0].badge || id == kButtons[1].badge;
        page.indicators[id] = {badge ? kBadgeUnknown : kUnlit, why, true};
        page.pictureSet.push_back(id);
    }
    return page;
}

void StatusIndicators::BeginUpdate() {
    // Only the list goes. Pictures and tooltips stay, so an indicator that is not set in this
    // update keeps its last state without being listed.
    m_pictureSet.clear();
}

void StatusIndicators::SetPicture(int id, int picture) {
    m_indicators[id].picture = picture;
    // Listed even when the picture is the same as before, so callers that want a change only have
    // to check first.
    m_pictureSet.push_back(id);
}

void StatusIndicators::SetTooltip(int id, const std::string& text) {
    m_indicators[id].tooltip = text;
    m_indicators[id].tooltipActive = true;
}

void StatusIndicators::Deactivate(int id) {
    // The text stays stored; SetTooltip switches the tooltip on again.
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
    // With the port closed a pack counts as not connected, even if the snapshot still has it
    // present.
    if (s.present[index] && portOpen) {
        Connected(index, s);
    } else {
        NotConnected(index, s);
    }
}

void StatusIndicators::Connected(int i, const BatterySnapshot& s) {
    Memories& m = m_memories[i];
    const status::PackBlock& b = kButtons[i];
    if (!m.shownPresent) {
        m.shownPresent = true;
        SetPicture(b.badge, kBadgeOn);
        SetTooltip(b.badge, i == 0 ? "Battery A on" : "Battery B on");
    }
    // Acts only on a change: a pack that is full for three updates has its lamp set in the first.
    // `shown` refers to the pack's own memory, so the change is remembered for the next update.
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
        // `shown` is one of these three flags, so it has to be set after they are cleared; the
        // other way round it would be wiped and the lamps set again at every update.
        m.shownCharging = m.shownStandby = m.shownUsing = false;
        shown = true;
        for (int id : {b.use, b.charge, b.standby}) {
            SetPicture(id, id == lit ? kLit : kUnlit);
        }
        for (int id : {b.use, b.charge, b.standby}) {
            if (id == lit) {
                SetTooltip(id, tooltip);
            } else {
                Deactivate(id);
            }
        }
    };
    // Charging wins over DC input, so standby means DC input without charging, and using means
    // neither of the two.
    if (s.charging[i]) {
        mode(m.shownCharging, b.charge, "Battery is charging");
    } else if (s.dcInput) {
        mode(m.shownStandby, b.standby, "Battery is standby");
    } else {
        mode(m.shownUsing, b.use, "Battery is using");
    }

    // No memory is kept for this pair: both lamps are set and listed at every update, with exactly
    // one of them lit.
    if (s.over60[i]) {
        SetPicture(b.over, kLit);
        SetTooltip(b.over, "Battery temperature is over 60C");
        SetPicture(b.under, kUnlit);
        Deactivate(b.under);
    } else {
        SetPicture(b.over, kUnlit);
        Deactivate(b.over);
        SetPicture(b.under, kLit);
        SetTooltip(b.under, "Battery temperature is under 60C");
    }
}

void StatusIndicators::NotConnected(int i, const BatterySnapshot& s) {
    // Forgets what was shown, so that a returning pack is drawn in full. If shownFull stayed true,
    // a pack that came back full would keep the lamp unlit below.
    m_memories[i] = Memories{};
    const status::PackBlock& b = kButtons[i];
    SetPicture(b.badge, kBadgeOff);
    const std::array<int, 7> others{b.full, b.low, b.use, b.charge, b.standby, b.over, b.under};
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
