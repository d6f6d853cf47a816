#pragma once

#include <array>
#include <map>

#include "link/battery_snapshot.h"
#include "monitor/display_model.h"

namespace korvel {

// The STATUS page's picture buttons and the memories that keep them from being re-set
// while nothing changes.
//
//   indicator        battery A  battery B      pictures
//   connected badge  1002       1011           278 on, 277 off
//   full             1004       1013           275 lit, 142 unlit
//   capacity low     1005       1014
//   using            1006       1015
//   charging         1007       1016
//   standby          1008       1017
//   over 60 C        1009       1018
//   under 60 C       1010       1019
//   DC on / off      1000 / 1001
class StatusIndicators {
public:
    static constexpr int kLit = 275;
    static constexpr int kUnlit = 142;
    static constexpr int kBadgeOn = 278;
    static constexpr int kBadgeOff = 277;
    static constexpr int kBadgeUnknown = 299;  // nobody knows: a viewer without its service

    StatusIndicators();

    // Starts the page's part of one update: no picture set yet.
    void BeginUpdate();
    void UpdateDc(bool dcInput);
    void UpdateBattery(int index, const BatterySnapshot& s, bool portOpen);
    // The page as it stands after this update's changes.
    StatusPageModel Model(std::string totalTime) const;
    // The page while nobody knows the module's state (a viewer whose service stopped):
    // nothing lit, each badge neither On nor Off, every tooltip saying `why`.
    static StatusPageModel Unknown(const std::string& why);

private:
    struct Memories {
        bool shownPresent = false;
        bool shownFull = false;
        bool shownLow = false;
        bool shownCharging = false;
        bool shownStandby = false;
        bool shownUsing = false;
    };

    void Connected(int index, const BatterySnapshot& s);
    void NotConnected(int index, const BatterySnapshot& s);
    void SetPicture(int id, int picture);
    void SetTooltip(int id, const std::string& text);
    void Deactivate(int id);

    std::array<Memories, 2> m_memories{};
    std::map<int, IndicatorModel> m_indicators;
    std::vector<int> m_pictureSet;
};

}  // namespace korvel
