#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "link/serial_port.h"
#include "monitor/monitor_view.h"
#include "monitor/port_candidates.h"
#include "monitor/tray_view.h"
#include "platform/device_list.h"
#include "platform/power_off.h"
#include "platform/users_warning.h"

namespace korvel::test {

// Records what the monitor shows.
class RecordingMonitorView final : public MonitorView {
public:
    void SelectPortItem(int index) override { portItems.push_back(index); }
    // The colour is dropped; only the text can be checked.
    void SetPortStatus(const std::string& text, Rgb) override { portStatus.push_back(text); }
    void ApplyLayout(const SheetLayout& l) override { layouts.push_back(l); }
    void ShowPortSelection(bool show) override { portSelection.push_back(show); }
    void SetPortIndicatorPicture(int picture) override { indicatorPictures.push_back(picture); }
    void ApplyDisplay(const DisplayModel& model) override { displays.push_back(model); }
    void ShowNotice(const std::string& text, Notice kind) override {
        notices.emplace_back(text, kind);
    }
    // The notices of `kind`'s texts.
    std::vector<std::string> Notices(Notice kind) const {
        // Copies the matching texts in the order they were shown, repeats included, so a test can
        // also check that a notice came only once.
        std::vector<std::string> texts;
        for (const auto& [text, k] : notices) {
            if (k == kind) {
                texts.push_back(text);
            }
        }
        return texts;
    }
    // The module lost (false) or back (true).
    std::vector<std::pair<std::string, bool>> Reachability() const {
        std::vector<std::pair<std::string, bool>> said;
        // Both kinds go into one list, so the order of losses and returns can be checked, which
        // two separate Notices calls would lose.
        for (const auto& [text, k] : notices) {
            if (k == Notice::kModuleLost || k == Notice::kModuleBack) {
                said.emplace_back(text, k == Notice::kModuleBack);
            }
        }
        return said;
    }

    std::vector<std::pair<std::string, Notice>> notices;
    std::vector<int> portItems;
    std::vector<std::string> portStatus;
    std::vector<SheetLayout> layouts;
    std::vector<bool> portSelection;
    std::vector<int> indicatorPictures;
    std::vector<DisplayModel> displays;
};

// Answers with `devices`, or fails with `failWith` when that is not 0. An empty `devices` is a
// successful answer that found nothing, which is different from a failure.
class FakeDeviceList final : public DeviceList {
public:
    std::optional<std::vector<SerialDevice>> PresentDevices(int* error) override {
        // `error` is written on failure only and must then point to an int.
        if (failWith != 0) {
            *error = failWith;
            return std::nullopt;
        }
        return devices;
    }
    std::vector<SerialDevice> devices;
    int failWith = 0;
};

// The in-memory port's candidates: a scan of ports 1 to 16, and any port by name.
class ScanPorts final : public PortCandidates {
public:
    std::vector<int> Ports() override { return ports; }
    // Wider than the scan: port 20 is not in `ports` by default, yet may be probed when asked for
    // by number.
    bool MayProbe(int port) override { return port >= 1 && port <= 256; }
    std::string WhyNone() override { return "nothing to search"; }

    std::vector<int> ports{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
};

// Never powers anything off: answers each request with the next of `answers` (taken by
// "stand-in" once they run out) and records what the port looked like then.
class RecordingPowerOff final : public PowerOff {
public:
    explicit RecordingPowerOff(const SerialPort& port) : m_port(port) {}
    PowerOffAnswer Request() override {
        ++powerOffRequests;
        // Taken at the moment of the request, since the port may be opened or closed again before
        // the test looks.
        portOpenAtPowerOff = m_port.IsOpen();
        if (answers.empty()) {
            return PowerOffAnswer::Taken("stand-in");
        }
        // Each prepared answer serves one request, so a refusal followed by an acceptance can be
        // played by queueing both.
        PowerOffAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<PowerOffAnswer> answers;
    int powerOffRequests = 0;
    // Starts as true, so false can only come from a request made while the port was closed.
    bool portOpenAtPowerOff = true;

private:
    // Held by reference: the port must outlive this object.
    const SerialPort& m_port;
};

// What the logged-in users' terminals were told.
class RecordingUsersWarning final : public UsersWarning {
public:
    Failure Warn(const std::string& text, std::chrono::seconds in) override {
        // Recorded before the answer, so a warning that is made to fail still shows up in
        // `warnings`.
        warnings.emplace_back(text, in);
        return {.reason = problem};
    }
    void Cancel() override { ++cancels; }

    std::vector<std::pair<std::string, std::chrono::seconds>> warnings;
    int cancels = 0;
    std::string problem;  // what Warn answers
};

// One call on the tray, with fields that a kind has no use for left at their defaults. The
// defaulted equality compares all three fields, so whole sequences can be compared at once.
struct TrayCall {
    std::string kind;  // "icon", "balloon", "hide"
    int icon = 0;
    std::string text;
    friend bool operator==(const TrayCall&, const TrayCall&) = default;
};

// Serves as tray and sheet in one object. Icon, balloon and hide calls share `calls`, which keeps
// their order among each other; pop-ups are only counted, so their place in that order is not
// known.
class RecordingTray final : public TrayView, public SheetView {
public:
    void SetTrayIcon(int icon, const std::string& tooltip) override {
        calls.push_back({.kind = "icon", .icon = icon, .text = tooltip});
    }
    void ShowBalloon(const std::string&, const std::string& text, int iconKind,
                     int timeoutMs) override {
        // The balloon's title is not kept. Its time-out goes to a list of its own, where entry n
        // belongs to the nth "balloon" call, not to the nth entry of `calls`.
        calls.push_back({.kind = "balloon", .icon = iconKind, .text = text});
        balloonTimeouts.push_back(timeoutMs);
    }
    void HideBalloon() override { calls.push_back({.kind = "hide", .icon = 0, .text = {}}); }
    void PopUp() override { ++popUps; }

    std::vector<int> balloonTimeouts;

    std::vector<TrayCall> Of(const std::string& kind) const {
        std::vector<TrayCall> out;
        for (const auto& c : calls) {
            if (c.kind == kind) {
                out.push_back(c);
            }
        }
        return out;
    }

    std::vector<TrayCall> calls;
    int popUps = 0;
};

}  // namespace korvel::test
