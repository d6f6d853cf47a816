/*
 * Builds the metrics page as one string, appended to from top to bottom. A Family writes its
 * header lines on construction and its samples afterwards, straight into the shared string, so one
 * family must be finished before the next is constructed. Of writes the fixed families itself and
 * leaves the readings to TableValues, which walks the status table. Module and pack families
 * appear only while the module answers; the monitor's own state follows in either case.
 */
#include "web/metrics_text.h"

#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

#include "monitor/status_values.h"

namespace korvel::web {
namespace {

// One family: its help and type lines, then its samples.
class Family {
public:
    // Keeps a reference to `out`, which must outlive the object. The header is written here, so a
    // family that then gets no sample still shows its two lines.
    Family(std::string& out, const char* name, const char* type, const char* help)
        : m_out(out), m_name(name) {
        m_out += std::string("# HELP ") + name + " " + help + "\n";
        m_out += std::string("# TYPE ") + name + " " + type + "\n";
    }
    void Sample(double value, const std::string& labels = {}) {
        char number[32];
        // Ten significant digits keep a present-day epoch time such as 1800000000 whole, where the
        // default six would round it.
        std::snprintf(number, sizeof number, "%.10g", value);
        m_out += m_name + (labels.empty() ? "" : "{" + labels + "}") + " " + number + "\n";
    }

private:
    std::string& m_out;
    std::string m_name;
};

// A label value as the format has it: backslash, quote and line break escaped.
std::string LabelValue(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            escaped += '\\';
            escaped += c;
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return "\"" + escaped + "\"";
}

// The packs' flags; their values come from the table's rows that are metrics.
struct PackFlag {
    const char* name;
    const char* help;
    std::function<bool(const BatterySnapshot&, int)> set;
};

// The functions index the snapshot's arrays directly, so the pack number must be below
// BatterySnapshot::kPacks.
const PackFlag kPackFlags[] = {
    {"korvel_battery_charging", "1 while the pack charges.",
     [](const BatterySnapshot& s, int i) { return s.charging[i]; }},
    {"korvel_battery_full", "1 when the pack reports itself full.",
     [](const BatterySnapshot& s, int i) { return s.full[i]; }},
};

// Every index but 0 is labelled "b", so two packs are the most that keep distinct labels.
const char* PackLabel(int pack) {
    return pack == 0 ? "pack=\"a\"" : "pack=\"b\"";
}

// The families of the table's values: the module's with one sample, the packs' with a
// sample per pack present, at the readings' full precision; a value not known now has none.
void TableValues(std::string& out, const ModuleStatus& status) {
    for (const StatusValues::Row& row : StatusValues::Rows()) {
        // A negative pack number marks a value of the module itself. It is read before its Family
        // is constructed, so an unknown one leaves no header either.
        if (row.metric && row.pack < 0) {
            if (const auto reading = row.read(status)) {
                // A metric row's reading must hold a double, or std::get throws. `per` scales it
                // to the family's unit: with a `per` of 100, a reading of 64 is written as 0.64.
                Family(out, row.metric->family, "gauge", row.metric->help)
                    .Sample(std::get<double>(*reading) / row.metric->per);
            }
            continue;
        }
        // Pack 0's row opens the family for all packs. The other packs' rows are skipped here,
        // since the inner loop picks them up; otherwise the header would come twice.
        if (!row.metric || row.pack != 0) {
            continue;
        }
        Family family(out, row.metric->family, "gauge", row.metric->help);
        // The format wants a family's samples together under one header, so the whole table is
        // searched for rows of the same family, this one included. The string_view makes the
        // comparison one of text, not of pointers.
        for (const StatusValues::Row& pack : StatusValues::Rows()) {
            if (!pack.metric || std::string_view(pack.metric->family) != row.metric->family) {
                continue;
            }
            if (const auto reading = pack.read(status)) {
                family.Sample(std::get<double>(*reading) / pack.metric->per, PackLabel(pack.pack));
            }
        }
    }
}

}  // namespace

std::string MetricsText::Of(const ModuleStatus& status) {
    std::string out;
    const BatterySnapshot& packs = status.snapshot;
    Family(out, "korvel_module_answering", "gauge",
           "1 while the module answers the monitor's polls.")
        .Sample(status.answering ? 1 : 0);
    if (status.answering) {
        Family(out, "korvel_dc_input", "gauge", "1 while the module has DC input (mains).")
            .Sample(packs.dcInput ? 1 : 0);
        Family present(out, "korvel_battery_present", "gauge",
                       "1 while the pack is in the module.");
        for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
            present.Sample(packs.present[i] ? 1 : 0, PackLabel(i));
        }
        TableValues(out, status);
        for (const PackFlag& flag : kPackFlags) {
            Family family(out, flag.name, "gauge", flag.help);
            for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
                // A pack that is out gets no sample, so a flag of 0 means the pack is present and
                // the condition does not hold.
                if (packs.present[i]) {
                    family.Sample(flag.set(packs, i) ? 1 : 0, PackLabel(i));
                }
            }
        }
    }
    Family(out, "korvel_low_battery", "gauge", "1 while the low-capacity rule's condition holds.")
        .Sample(status.lowBattery ? 1 : 0);
    Family(out, "korvel_shutdown_pending", "gauge",
           "1 once the monitor has decided to power the computer off.")
        .Sample(status.shuttingDown ? 1 : 0);
    // A threshold of 0 or less leaves the family out; 20 percent is written as 0.2.
    if (status.lowThreshold > 0) {
        Family(out, "korvel_low_capacity_threshold_ratio", "gauge",
               "The charge, 0 to 1, under which the monitor powers off.")
            .Sample(status.lowThreshold / 100.0);
    }
    Family(out, "korvel_monitor_cycles_total", "counter",
           "Poll cycles the monitor has completed since it started.")
        .Sample(static_cast<double>(status.cycle));
    // A zero would be graphed as a poll answered in 1970.
    if (status.lastAnswered != 0) {
        Family(out, "korvel_last_good_poll_timestamp_seconds", "gauge",
               "When the module last answered a poll, in seconds since the epoch.")
            .Sample(static_cast<double>(status.lastAnswered));
    }
    // The version always comes first, so each optional label can begin with its comma.
    std::string info = "version=" + LabelValue(KORVEL_VERSION);
    if (!status.firmware.empty()) {
        info += ",firmware=" + LabelValue(status.firmware);
    }
    if (!status.port.empty()) {
        info += ",port=" + LabelValue(status.port);
    }
    // The value is a constant 1; the information is in the labels.
    Family(out, "korvel_monitor_info", "gauge",
           "The monitor's version and the module's port and firmware.")
        .Sample(1, info);
    return out;
}

}  // namespace korvel::web
