/*
 * Executes one-line text commands against a simulated module, its fault injector and the plugged
 * flag, and answers in text. Execute splits the line into words, picks a branch by the verb and
 * usually the word count, parses the values through helpers that return an empty optional on bad
 * input, and then assigns them. Changes answer "ok", queries answer with their data, and refusals
 * start with "error", a prefix that the scenario reader tests for. The effects of the stored
 * values come from the module and the injector, not from here.
 */
#include "sim/sim_control.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

namespace korvel::sim {
namespace {

// This text is written by hand and nothing ties it to Execute, so a command or range changed there
// has to be changed here too.
constexpr std::string_view kHelp =
    "dc on|off                      DC input connected or not\n"
    "pack A|B in|out                insert or pull a pack\n"
    "set A|B capacity PERCENT       remaining charge, 0 to 100\n"
    "set A|B temperature CELSIUS    pack temperature\n"
    "set A|B voltage MV|auto        pin the pack voltage, or let it follow the charge\n"
    "set A|B current MA|auto        pin the current (+ charging), or let it follow\n"
    "set A|B runtime MIN|auto       pin the run time to empty, or let it follow\n"
    "set A|B chemistry BYTE         chemistry byte (76 = 'L', 0 = none)\n"
    "set A|B class 0|1|2|none       voltage class\n"
    "set A|B design MAH             the charge of the pack when new (cell model)\n"
    "set A|B cycles N               its equivalent full cycles so far\n"
    "set A|B age DAYS               its age\n"
    "set A|B resistance MOHM        its internal resistance\n"
    "set A|B optimism FACTOR        its run-time register's factor (1 = true)\n"
    "load WATTS|off                 the packs as cells carrying this load, or not\n"
    "noise MA MV                    spread of the current and voltage readings\n"
    "drain PERCENT_PER_MIN          discharge rate without DC input\n"
    "charge PERCENT_PER_MIN         charge rate with DC input\n"
    "type BYTE                      module type (0 none, 1 LAN+power, other LAN)\n"
    "firmware BYTE                  firmware version (0x21 = 2.1)\n"
    "option buzzer|power|lan on|off the module's options\n"
    "shutdown request [HOLD_S]      ask the host to shut down; the request is withdrawn\n"
    "                               HOLD_S seconds after the host's acknowledgement\n"
    "shutdown clear                 withdraw the request\n"
    "lan savefail on|off            answer the save-result query with failure\n"
    "fault silence on|off           the MCU neither hears nor answers\n"
    "fault drop N [CODE]            drop the next N replies (only those to CODE if given)\n"
    "fault deaf N [CODE]            lose the next N requests on the way to the MCU\n"
    "fault badchk|echo|ff N         corrupt the checksum of, mis-echo, or put a 0xFF\n"
    "                               before the next N replies\n"
    "fault stray N [COUNT]          put COUNT stray bytes (0x55) before the next N replies\n"
    "fault value N CODE WORD        the next N two-byte replies to CODE carry WORD\n"
    "fault slow MS                  delay every reply by MS milliseconds (0 = off)\n"
    "fault clear                    end all faults\n"
    "unplug | plug                  remove the device or bring it back\n"
    "status                         print the module's state\n"
    "requests CODE                  how many requests with this command code arrived\n"
    "help                           this list\n";

// The words are views into the line and are valid only while its text lives. Runs of blanks yield
// no empty words, so "set  A capacity 30" with two spaces still has four words, which matters
// because Execute matches on the count. There is no quoting: a word cannot contain a blank.
std::vector<std::string_view> Split(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const auto start = line.find_first_not_of(" \t\r\n", pos);
        if (start == std::string_view::npos) {
            break;
        }
        const auto end = line.find_first_of(" \t\r\n", start);
        // When the last word runs to the end of the line, end is npos and is passed on as the
        // length, which takes the rest.
        words.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        pos = end == std::string_view::npos ? line.size() : end;
    }
    return words;
}

// Reads decimal or 0x-prefixed hexadecimal, so "0x44" and "68" give the same number; a leading
// zero alone does not mean octal. Both bounds are inclusive. An empty result covers bad text, a
// number too large for long and one out of range alike, so the caller words the error.
std::optional<long> ParseInt(std::string_view text, long min, long max) {
    int base = 10;
    // from_chars does not accept the 0x prefix itself, so it is cut off here. A bare "0x" is left
    // alone and then fails, because the decimal parse stops at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole word has to be used up, or "12abc" would pass as 12.
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// Like ParseInt the whole word has to be a number, so "50%" is refused, but fractions and
// exponents are allowed: "1e2" reads as 100.
std::optional<double> ParseDouble(std::string_view text, double min, double max) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// Three outcomes: callers must test that the optional holds a value before they look at the value,
// since "off" is a valid answer that holds false.
std::optional<bool> ParseOnOff(std::string_view text) {
    if (text == "on") {
        return true;
    }
    if (text == "off") {
        return false;
    }
    return std::nullopt;
}

// The result indexes SimModule::packs. Pack A is 0, so callers test for presence and not for a
// non-zero number.
std::optional<int> ParsePack(std::string_view text) {
    if (text == "A" || text == "a") {
        return 0;
    }
    if (text == "B" || text == "b") {
        return 1;
    }
    return std::nullopt;
}

// CheckCommand in the scenario reader recognises a refusal by this prefix. Without it, a bad step
// would pass when the file is read.
std::string Error(std::string_view what) {
    return "error: " + std::string(what);
}

}  // namespace

// Keeps references, so the module, the injector and the flag must outlive this object. The flag is
// atomic; around the other two Execute takes no lock of its own.
SimControl::SimControl(SimModule& module, FaultInjector& faults, std::atomic<bool>& plugged)
    : m_module(module), m_faults(faults), m_plugged(plugged) {}

std::string_view SimControl::Help() {
    return kHelp;
}

// Most branches require an exact word count, so a known verb with too few or too many words
// usually falls through to "unknown command" at the end: "dc" alone does, while "dc maybe" gets
// the message about on and off.
std::string SimControl::Execute(std::string_view line) {
    const auto w = Split(line);
    // A blank line gives no words, and w[0] below needs one.
    if (w.empty()) {
        return Error("empty command");
    }
    const std::string_view verb = w[0];
    SimModule& m = m_module;

    if (verb == "help") {
        return std::string(kHelp);
    }
    if (verb == "requests" && w.size() == 2) {
        const auto code = ParseInt(w[1], 0, 255);
        if (!code) {
            return Error("a command code is a byte (0x44 or 68)");
        }
        // find and not operator[], so that asking about a code does not add an entry for it. A
        // code that never arrived is answered with 0.
        const auto found = m.requests.find(static_cast<std::uint8_t>(*code));
        return std::to_string(found == m.requests.end() ? 0 : found->second);
    }
    if (verb == "status" && w.size() == 1) {
        return Status();
    }
    // Only the flag is stored here; "ok" does not mean that a terminal has been closed already.
    if (verb == "unplug" && w.size() == 1) {
        m_plugged.store(false);
        return "ok";
    }
    if (verb == "plug" && w.size() == 1) {
        m_plugged.store(true);
        return "ok";
    }
    if (verb == "dc" && w.size() == 2) {
        // The condition tests whether the word was understood, not what it says: "off" enters the
        // branch too, with *on false.
        if (const auto on = ParseOnOff(w[1])) {
            m.dcInput = *on;
            return "ok";
        }
        return Error("dc takes on or off");
    }
    if (verb == "pack" && w.size() == 3) {
        const auto pack = ParsePack(w[1]);
        if (!pack || (w[2] != "in" && w[2] != "out")) {
            return Error("usage: pack A|B in|out");
        }
        // Only the presence changes. This command leaves the slot's charge, temperature and pinned
        // values alone, so they need not be set again when the pack goes back in.
        m.packs[*pack].present = w[2] == "in";
        return "ok";
    }
    if (verb == "set" && w.size() == 4) {
        const auto pack = ParsePack(w[1]);
        if (!pack) {
            return Error("set takes pack A or B");
        }
        SimPack& p = m.packs[*pack];
        const std::string_view field = w[2];
        const std::string_view value = w[3];
        // Shared by the readings that can be pinned. An empty slot means that the reading follows
        // the model, so "auto" empties it and a number fills it: "set A voltage 24000" pins 24000
        // mV until "set A voltage auto". A refused value leaves the slot as it was.
        auto pinned = [&value](std::optional<int>& slot, long min, long max) -> std::string {
            if (value == "auto") {
                slot.reset();
                return "ok";
            }
            const auto number = ParseInt(value, min, max);
            if (!number) {
                return Error("value out of range or not a number: " + std::string(value));
            }
            slot = static_cast<int>(*number);
            return "ok";
        };
        if (field == "capacity") {
            const auto number = ParseDouble(value, 0.0, 100.0);
            if (!number) {
                return Error("capacity is a percentage from 0 to 100");
            }
            p.capacity = *number;
            return "ok";
        }
        if (field == "temperature") {
            const auto number = ParseDouble(value, -273.0, 3000.0);
            if (!number) {
                return Error("temperature is in degrees Celsius");
            }
            p.temperature = *number;
            return "ok";
        }
        if (field == "voltage") {
            // The bounds here and for the run time are those of an unsigned 16-bit word; the
            // current, which is negative while discharging, has those of a signed one.
            return pinned(p.voltage, 0, 65535);
        }
        if (field == "current") {
            return pinned(p.current, -32768, 32767);
        }
        if (field == "runtime") {
            return pinned(p.runTime, 0, 65535);
        }
        // The slots point into the pack chosen by this command, so the table is built anew on each
        // call. A further plain number of the cell model needs just one more row with its name,
        // member and bounds.
        const struct {
            std::string_view name;
            double* slot;
            double min;
            double max;
        } cellFields[] = {
            {"design", &p.cell.designMah, 1, 100000},
            {"cycles", &p.cell.cycles, 0, 100000},
            {"age", &p.cell.ageDays, 0, 36500},
            {"resistance", &p.cell.resistanceMohm, 0, 10000},
            {"optimism", &p.cell.runTimeOptimism, 0.1, 10},
        };
        for (const auto& cellField : cellFields) {
            if (field == cellField.name) {
                const auto number = ParseDouble(value, cellField.min, cellField.max);
                if (!number) {
                    return Error(std::string(field) + " is a number from " +
                                 std::to_string(static_cast<long>(cellField.min)) + " to " +
                                 std::to_string(static_cast<long>(cellField.max)));
                }
                *cellField.slot = *number;
                return "ok";
            }
        }
        if (field == "chemistry") {
            const auto number = ParseInt(value, 0, 255);
            if (!number) {
                return Error("chemistry is a byte");
            }
            p.chemistry = static_cast<std::uint8_t>(*number);
            return "ok";
        }
        if (field == "class") {
            if (value == "none") {
                // -1 stands for no class because 0 is a class of its own; Status prints it as -1.
                p.voltageClass = -1;
                return "ok";
            }
            const auto number = ParseInt(value, 0, 2);
            if (!number) {
                return Error("class is 0, 1, 2 or none");
            }
            p.voltageClass = static_cast<int>(*number);
            return "ok";
        }
        return Error("unknown field: " + std::string(field));
    }
    if (verb == "load" && w.size() == 2) {
        // "off" and "0" differ: "off" empties the optional and ends the cell model, while "0"
        // stores a load of 0 W and keeps the packs modelled as cells.
        if (w[1] == "off") {
            m.loadW.reset();
            return "ok";
        }
        const auto watts = ParseDouble(w[1], 0.0, 10000.0);
        if (!watts) {
            return Error("load is a number of watts, or off");
        }
        m.loadW = *watts;
        return "ok";
    }
    if (verb == "noise" && w.size() == 3) {
        const auto ma = ParseDouble(w[1], 0.0, 10000.0);
        const auto mv = ParseDouble(w[2], 0.0, 10000.0);
        // Both numbers are checked before either is stored, so a bad second one does not leave
        // half of the setting changed.
        if (!ma || !mv) {
            return Error("usage: noise MA MV");
        }
        m.noiseMa = *ma;
        m.noiseMv = *mv;
        return "ok";
    }
    // Both rates have the same range and share one branch; the conditional below yields the member
    // itself, so the assignment reaches the one that the verb names.
    if ((verb == "drain" || verb == "charge") && w.size() == 2) {
        const auto rate = ParseDouble(w[1], 0.0, 10000.0);
        if (!rate) {
            return Error("rate is a non-negative number of percent per minute");
        }
        (verb == "drain" ? m.drainRate : m.chargeRate) = *rate;
        return "ok";
    }
    if ((verb == "type" || verb == "firmware") && w.size() == 2) {
        const auto number = ParseInt(w[1], 0, 255);
        if (!number) {
            return Error(std::string(verb) + " is a byte");
        }
        (verb == "type" ? m.moduleType : m.firmwareVersion) = static_cast<std::uint8_t>(*number);
        return "ok";
    }
    if (verb == "option" && w.size() == 3) {
        const auto on = ParseOnOff(w[2]);
        // An unknown option gives a null pointer, so that one test below covers both a bad name
        // and a bad on/off word before the pointer is used.
        bool* option = w[1] == "buzzer"  ? &m.buzzerEnabled
                       : w[1] == "power" ? &m.powerOption
                       : w[1] == "lan"   ? &m.lanEnabled
                                         : nullptr;
        if (!on || option == nullptr) {
            return Error("usage: option buzzer|power|lan on|off");
        }
        *option = *on;
        return "ok";
    }
    if (verb == "shutdown" && (w.size() == 2 || w.size() == 3)) {
        if (w[1] == "clear" && w.size() == 2) {
            m.shutdownRequested = false;
            return "ok";
        }
        if (w[1] == "request") {
            // Without HOLD_S the hold is 0, and it is stored all the same, so a plain "shutdown
            // request" does not inherit the hold of an earlier one.
            double hold = 0.0;
            if (w.size() == 3) {
                const auto seconds = ParseDouble(w[2], 0.0, 86400.0);
                if (!seconds) {
                    return Error("hold is a number of seconds");
                }
                hold = *seconds;
            }
            m.shutdownRequested = true;
            m.shutdownHold =
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(hold));
            return "ok";
        }
        return Error("usage: shutdown request [HOLD_S] | shutdown clear");
    }
    if (verb == "lan" && w.size() == 3 && w[1] == "savefail") {
        if (const auto on = ParseOnOff(w[2])) {
            m.lanSaveFails = *on;
            return "ok";
        }
        return Error("usage: lan savefail on|off");
    }
    // The kinds whose third word is not a count, or that have none, are handled first. What
    // follows the length test may rely on w[2] being there and on its being a number of replies or
    // requests.
    if (verb == "fault" && w.size() >= 2) {
        const std::string_view kind = w[1];
        if (kind == "clear" && w.size() == 2) {
            m_faults.Clear();
            return "ok";
        }
        if (kind == "silence" && w.size() == 3) {
            if (const auto on = ParseOnOff(w[2])) {
                m_faults.silent = *on;
                return "ok";
            }
            return Error("usage: fault silence on|off");
        }
        if (kind == "slow" && w.size() == 3) {
            if (const auto ms = ParseInt(w[2], 0, 60000)) {
                m_faults.slow = std::chrono::milliseconds(*ms);
                return "ok";
            }
            return Error("slow takes milliseconds, 0 to 60000");
        }
        if (w.size() < 3) {
            return Error("usage: fault silence|drop|deaf|badchk|echo|ff|stray|slow|clear ...");
        }
        // The count replaces the old one and does not add to it: "fault drop 2" and then "fault
        // drop 3" leaves 3 to drop, and "fault drop 0" cancels what is pending. Its upper bound
        // fits an int, so the casts below keep the value.
        const std::optional<long> count = ParseInt(w[2], 0, 1000000);
        if (!count) {
            return Error("the count is a number from 0 to 1000000");
        }
        if (kind == "stray" && (w.size() == 3 || w.size() == 4)) {
            // COUNT is the number of stray bytes before each reply, not the number of replies:
            // "fault stray 2 5" puts five bytes before each of the next two. Left out, it is 1.
            const auto bytes = w.size() == 4 ? ParseInt(w[3], 1, 200) : std::optional<long>(1);
            if (!bytes) {
                return Error("stray COUNT is 1 to 200");
            }
            m_faults.strayNext = static_cast<int>(count.value_or(0));
            m_faults.strayCount = static_cast<int>(*bytes);
            return "ok";
        }
        if (kind == "value" && w.size() == 5) {
            // CODE and WORD are both parsed before the three fields are set, as they belong
            // together: "fault value 3 0x10 500" makes the next three two-byte replies to command
            // 0x10 carry 500.
            const auto code = ParseInt(w[3], 0, 255);
            const auto word = ParseInt(w[4], 0, 65535);
            if (!code || !word) {
                return Error("usage: fault value N CODE WORD (a command byte, 0 to 65535)");
            }
            m_faults.valueNext = static_cast<int>(count.value_or(0));
            m_faults.valueCode = static_cast<int>(*code);
            m_faults.valueWord = static_cast<std::uint16_t>(*word);
            return "ok";
        }
        // With a CODE, the count and the filter are set together, in the pair of fields that
        // belongs to the kind.
        if ((kind == "drop" || kind == "deaf") && w.size() == 4) {
            const auto code = ParseInt(w[3], 0, 255);
            if (!code) {
                return Error(std::string(kind) + " CODE is a command byte");
            }
            (kind == "drop" ? m_faults.dropNext : m_faults.deafNext) =
                static_cast<int>(count.value_or(0));
            (kind == "drop" ? m_faults.dropCode : m_faults.deafCode) = static_cast<int>(*code);
            return "ok";
        }
        // Without a CODE the filter of an earlier command has to go, or "fault drop 3" after
        // "fault drop 2 0x44" would still apply to 0x44 alone. -1 lies outside the 0 to 255 that a
        // CODE can have.
        if (kind == "drop") {
            m_faults.dropCode = -1;
        }
        if (kind == "deaf") {
            m_faults.deafCode = -1;
        }
        // The kinds left here need nothing but a count. "stray" and "value" arrive here only with
        // a wrong number of words; they have no entry, so the null pointer leads to the usage
        // text, as it does for an unknown kind.
        int* counter = kind == "drop"     ? &m_faults.dropNext
                       : kind == "deaf"   ? &m_faults.deafNext
                       : kind == "badchk" ? &m_faults.badChecksumNext
                       : kind == "echo"   ? &m_faults.wrongEchoNext
                       : kind == "ff"     ? &m_faults.strayFfNext
                                          : nullptr;
        if (counter != nullptr && w.size() == 3) {
            *counter = static_cast<int>(count.value_or(0));
            return "ok";
        }
        return Error("usage: fault silence|drop|deaf|badchk|echo|ff|stray|slow|clear ...");
    }
    return Error("unknown command: " + std::string(line) + " (try help)");
}

// Prints several lines for people to read, one topic a line. The module is not changed through
// this reference, which is const.
std::string SimControl::Status() const {
    const SimModule& m = m_module;
    std::ostringstream out;
    char word[16];
    std::snprintf(word, sizeof word, "0x%04X", m.AlarmWord());
    out << "plugged: " << (m_plugged.load() ? "yes" : "no") << "\n"
        << "dc: " << (m.dcInput ? "on" : "off") << "\n"
        << "options: buzzer " << (m.buzzerEnabled ? "on" : "off") << " power "
        << (m.powerOption ? "on" : "off") << " lan " << (m.lanEnabled ? "on" : "off") << "\n"
        << "alarm: " << word << "\n";
    // The buffer is used three times. Each text must be in the stream before the next snprintf
    // overwrites it, so the order of these statements matters.
    std::snprintf(word, sizeof word, "0x%04X", m.StatusWord());
    out << "status: " << word << "\n";
    for (int i = 0; i < 2; ++i) {
        const SimPack& p = m.packs[i];
        // Voltage, current and run time come from the module's functions and not from the pack's
        // own fields, since those are optionals that are empty unless a value was pinned.
        out << "pack " << (i == 0 ? 'A' : 'B') << ": " << (p.present ? "in" : "out") << " capacity "
            << p.capacity << " % voltage " << m.VoltageOf(i) << " mV current " << m.CurrentOf(i)
            << " mA runtime " << m.RunTimeOf(i) << " min temperature " << p.temperature
            << " C class " << p.voltageClass << "\n";
    }
    // The cast makes the byte print as a number; a stream would write a std::uint8_t of 65 as the
    // letter A. The DHCP field below is cast as well.
    out << "type: " << static_cast<int>(m.moduleType) << "\n";
    std::snprintf(word, sizeof word, "0x%02X", m.firmwareVersion);
    out << "firmware: " << word << "\n"
        << "shutdown request: " << (m.shutdownRequested ? "yes" : "no") << ", acknowledged "
        << m.shutdownAcks << " times\n"
        << "polls: " << m.polls << "\n"
        << "lan host: " << m.lan.hostName << " dhcp " << static_cast<int>(m.lan.dhcp) << " user "
        << m.lan.userName
        // The password is never shown, only whether one is set.
        << " password " << (m.lan.password.empty() ? "unset" : "set") << "\n";
    return out.str();
}

}  // namespace korvel::sim
