/*
 * Turns one battery snapshot into the strings, colours and bar positions that the pages show. The
 * functions keep no state, so a result depends on the arguments alone. BatteryPage fills a whole
 * page model and takes its state text from StateText, while TotalTime applies a similar order of
 * tests to both packs together. Bars are clamped to their range, but the texts beside them print
 * the unclamped reading.
 */
#include "monitor/display_texts.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "monitor/colours.h"

namespace korvel {
namespace {

// Declared apart from its definition because GCC rejects the attribute on a definition; it lets
// the compiler check arguments against the format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Output beyond 127 characters is cut off, not overrun.
std::string Format(const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Hours do not roll over into days: 1500 minutes gives "25 hr.  0 min.".
std::string HoursMinutes(unsigned minutes) {
    return Format("%u hr.  %u min.", minutes / 60, minutes % 60);
}

constexpr const char* kZeroCurrent = "      0";

}  // namespace

// The order of the tests decides: an absent pack is "None" whatever its other flags say, and the
// remaining time appears only without DC input and while not charging.
std::string DisplayTexts::StateText(const BatterySnapshot& s, int i) {
    if (!s.present[i]) {
        return "None";
    }
    if (s.charging[i]) {
        return "Charging";
    }
    if (!s.dcInput) {
        return HoursMinutes(s.values[i].remainingTime);
    }
    return "Standby";
}

std::string DisplayTexts::TotalTime(const BatterySnapshot& s) {
    if (!s.present[0] && !s.present[1]) {
        return "No Battery Connected";
    }
    if (s.dcInput) {
        return s.charging[0] || s.charging[1] ? "Charging" : "Standby";
    }
    return HoursMinutes(static_cast<unsigned>(s.values[0].remainingTime) +
                        s.values[1].remainingTime);
}

std::string DisplayTexts::Firmware(std::uint8_t version) {
    return "Korvel Battery Monitor Firmware v" + FirmwareNumber(version);
}

// Each half of the byte is printed in decimal, so 0x1A gives "1.10".
std::string DisplayTexts::FirmwareNumber(std::uint8_t version) {
    return std::to_string(version >> 4) + "." + std::to_string(version & 0x0F);
}

BatteryPageModel DisplayTexts::BatteryPage(const BatterySnapshot& s, int i,
                                           bool temperatureReplyOk) {
    const BatteryValues& v = s.values[i];
    BatteryPageModel page;
    page.chemistry = Format("  %s", v.chemistry.c_str());
    page.capacityBar = std::clamp<int>(v.capacity, 0, 100);
    page.voltageBar = std::clamp<int>(v.voltage, 0, 20000);
    // The cast drops the fraction before clamping: 45.7 puts the bar at 45 while the label reads
    // "45.7".
    page.temperatureBar = std::clamp(static_cast<int>(v.temperature), 0, 100);
    page.capacity = Format("    %d", v.capacity);
    page.voltage = {.text = Format("    %d", v.voltage), .colour = colours::kValueText};
    const bool hot = s.over60[i] && (i == 0 || temperatureReplyOk);
    page.temperature = {.text = Format("  %.1f", static_cast<double>(v.temperature)),
                        .colour = hot ? colours::kWarningText : colours::kValueText};

    page.chargeCurrent = {.text = kZeroCurrent, .colour = std::nullopt};
    page.dischargeCurrent = {.text = kZeroCurrent, .colour = std::nullopt};
    // The sign of the current and the charging flag must agree. If they don't, for example 500 mA
    // while not charging, both bars stay at 0 and both labels keep the zero text.
    if (v.current >= 0.0f && s.charging[i]) {
        // 4000 mA fills the charge bar.
        page.chargeBar = std::clamp(static_cast<int>(v.current * 0.025f), 0, 100);
        page.chargeCurrent.text = Format("  %6.0f", static_cast<double>(v.current));
    } else if (v.current < 0.0f && !s.charging[i]) {
        // The bar takes the magnitude and the label keeps the minus sign: -1500 mA gives bar 1500
        // and text "-1500" after padding.
        page.dischargeBar = std::clamp(static_cast<int>(-v.current), 0, 20000);
        page.dischargeCurrent = {.text = Format("  %6.0f", static_cast<double>(v.current)),
                                 .colour = colours::kWarningText};
    }
    page.caption = s.dcInput ? "Battery Status :" : "Remaining Time :";
    // The conditional operator binds last, so red means under 30 minutes or DC input on; without
    // DC input, 29 is red and 30 is violet.
    page.state = {
        .text = StateText(s, i),
        .colour = v.remainingTime < 30 || s.dcInput ? colours::kWarningText : colours::kValueText};
    return page;
}

std::string DisplayTexts::PortStatus(int port, std::string_view state) {
    return "  COM " + std::to_string(port) + "  is  " + std::string(state);
}

std::string DisplayTexts::OneLine(std::string text) {
    // Trailing newlines go first, or the result would end in a separator: "a\nb\n" becomes "a /
    // b".
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) {
        text.replace(at, 1, " / ");
    }
    return text;
}

}  // namespace korvel
