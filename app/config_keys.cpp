/*
 * Ties each key of the configuration file to a command-line option and to a member of
 * FrontOptions, in one table that the parser, the loader, the printout and the template all go by.
 * A row holds a pointer to its member, and the type of that pointer decides how a value is shown,
 * which arguments it turns into and how it is copied. A value from the file thus travels as text
 * to arguments, through FrontOptions::Parse, and then by Copy into the options that count.
 */
#include "app/config_keys.h"

#include <algorithm>

#include "monitor/settings_keys.h"
#include "platform/small_file.h"

namespace korvel {
namespace {

// Joins several lambdas into one object whose call operator is overloaded on the member pointer's
// type, which is what std::visit needs. Every type in ConfigKey::Field must have its lambda in
// Show, or the visit does not compile.
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace

// DaemonConfig prints the settings and writes the template in this order. An option named here
// must be one that FrontOptions::Parse knows and takes with only `network` accepted, because that
// is how the file's lines are parsed. The count stands in the header too; with fewer rows than it
// says, the code still compiles and the rest of the array is keys with empty names and null
// members.
const std::array<ConfigKey, 15> kConfigKeys{{
    {.name = "port-dir",
     .option = "port-dir",
     .field = &FrontOptions::portDir,
     .example = "/srv/korvel/ports",
     .help = "A folder of comN links naming serial devices, for a module on a port that is\n"
             "not found by itself. Default: $KORVEL_PORT_DIR, else /etc/korvel-monitor/ports."},
    {.name = "nut-listen",
     .option = "nut-listen",
     .field = &FrontOptions::nutListen,
     .example = "127.0.0.1 [::1]",
     .help = "Serve the module to NUT clients (upsc, upsmon, Home Assistant) on these\n"
             "addresses, separated by blanks: ADDRESS, ADDRESS:PORT or [IPV6]:PORT, port 3493\n"
             "unless given. Empty: no NUT server."},
    {.name = "nut-users",
     .option = "nut-users",
     .field = &FrontOptions::nutUsers,
     .example = "/etc/korvel-monitor/nut.users",
     .help = "The NUT clients' users, in the format of upsd.users. Only root may change it\n"
             "or its folders; no one but root and the file's group may read it."},
    {.name = "host-sync",
     .option = "host-sync",
     .field = &FrontOptions::hostSyncSeconds,
     .example = "15",
     .help = "Before the power-off, wait at most this many seconds for the logged-in NUT\n"
             "clients to log out."},
    {.name = "on-battery-minutes",
     .option = "on-battery-minutes",
     .field = &FrontOptions::onBatteryMinutes,
     .stateKey = settings_key::kOnBatteryMinutes,
     .example = "10",
     .help = "Power off after this many minutes on battery; 0: never. Set here, it cannot be\n"
             "changed at run time; unset, the value users last chose applies (default 0)."},
    {.name = "runtime-minutes",
     .option = "runtime-minutes",
     .field = &FrontOptions::runtimeMinutes,
     .stateKey = settings_key::kRuntimeMinutes,
     .example = "5",
     .help = "Power off when the packs' run time falls under this many minutes; 0: never.\n"
             "Set here, it cannot be changed at run time (default 0)."},
    {.name = "wake-minutes",
     .option = "wake-minutes",
     .field = &FrontOptions::wakeMinutes,
     .example = "30",
     .help = "After a power-off the monitor decided, set the RTC to start the machine again\n"
             "this many minutes later (it does if it still has power: the module kept its\n"
             "output); started so and finding DC input still off, it powers off again with\n"
             "twice the time, up to a day. 0: never."},
    {.name = "wall",
     .option = "no-wall",
     .field = &FrontOptions::noWall,
     .negated = true,
     .example = "yes",
     .help = "Warn the logged-in users with a wall message before the power-off: yes or no."},
    {.name = "http-listen",
     .option = "http-listen",
     .field = &FrontOptions::httpListen,
     .example = "127.0.0.1:9750",
     .help = "Serve the status page, its JSON (/api/status, /api/history, /api/events) and\n"
             "Prometheus metrics (/metrics) on these addresses, read-only, port 9750 unless\n"
             "given. Empty: no web server."},
    {.name = "http-hosts",
     .option = "http-host",
     .field = &FrontOptions::httpHosts,
     .example = "ups.example.org",
     .help = "The web page answers requests for its IP addresses, localhost and this\n"
             "machine's name; these names too, separated by blanks (a request for any other\n"
             "name may come from a page elsewhere, through DNS rebinding)."},
    {.name = "on-event",
     .option = "on-event",
     .field = &FrontOptions::onEvent,
     .example = "/usr/local/sbin/korvel-event",
     .help = "Run this program (an absolute path; no shell) for every event, with the event\n"
             "in KORVEL_* variables. Only root may change it, its interpreter or their\n"
             "folders. It may write in /var/lib/korvel-monitor/hook."},
    {.name = "on-event-timeout",
     .option = "on-event-timeout",
     .field = &FrontOptions::onEventTimeoutSeconds,
     .example = "30",
     .help = "End a run of the event program still going after this many seconds."},
    {.name = "on-event-delay",
     .option = "on-event-delay",
     .field = &FrontOptions::onEventDelaySeconds,
     .example = "0",
     .help = "Hold dc-off this many seconds: a cut shorter than this runs neither dc-off\n"
             "nor dc-on."},
    {.name = "history-days",
     .option = "history-days",
     .field = &FrontOptions::historyDays,
     .example = "365",
     .help = "Keep this many days of history in /var/lib/korvel-monitor/history.db; 0 keeps\n"
             "none."},
    {.name = "history-max-mb",
     .option = "history-max-mb",
     .field = &FrontOptions::historyMaxMb,
     .example = "128",
     .help = "And at most this many megabytes of it, the oldest notes going first, then\n"
             "the oldest events."},
}};

std::string ConfigKey::Show(const FrontOptions& options) const {
    return std::visit(
        Overloaded{
            [&](std::vector<std::string> FrontOptions::*list) {
                // Joined by single blanks, the form in which Arguments takes a list: "a" and "b"
                // give "a b".
                std::string text;
                for (const std::string& item : options.*list) {
                    text += (text.empty() ? "" : " ") + item;
                }
                return text;
            },
            [&](std::optional<std::string> FrontOptions::*text) {
                return (options.*text).value_or("");
            },
            [&](int FrontOptions::*number) { return std::to_string(options.*number); },
            [&](std::optional<int> FrontOptions::*number) {
                // An unset number shows as empty and a zero as "0", so DaemonConfig::Print can
                // tell them apart.
                return options.*number ? std::to_string(*(options.*number)) : std::string();
            },
            [&](bool FrontOptions::*flag) {
                // For "wall", which is negated, noWall = false gives false != true, so "yes";
                // noWall = true gives "no".
                return std::string((options.*flag) != negated ? "yes" : "no");
            },
        },
        field);
}

std::optional<std::vector<std::string>> ConfigKey::Arguments(std::string_view value) const {
    const std::string flag = "--" + std::string(option);
    // "wall = no" has yes = false and negated = true, which differ, so it becomes --no-wall. "wall
    // = yes" becomes an empty list: a good value that needs no argument, unlike nullopt, which
    // marks a bad one. Only these two lower-case words are taken.
    if (std::holds_alternative<bool FrontOptions::*>(field)) {
        const bool yes = value == "yes";
        if (!yes && value != "no") {
            return std::nullopt;
        }
        return yes != negated ? std::vector<std::string>{flag} : std::vector<std::string>{};
    }
    // The option is repeated for each word, since the parser adds one element per occurrence:
    // "nut-listen = A B" becomes --nut-listen A --nut-listen B.
    if (std::holds_alternative<std::vector<std::string> FrontOptions::*>(field)) {
        std::vector<std::string> arguments;
        for (const std::string& word : SmallFile::Words(value)) {
            arguments.push_back(flag);
            arguments.push_back(word);
        }
        return arguments;
    }
    // An empty value of a key with no default is the key left unset, as if it were not there.
    if (value.empty() &&
        (std::holds_alternative<std::optional<std::string> FrontOptions::*>(field) ||
         std::holds_alternative<std::optional<int> FrontOptions::*>(field))) {
        return std::vector<std::string>{};
    }
    // As two words, the value is taken as the option's argument even if it begins with '-'. A
    // plain number left empty gets this far as "" and is refused by the parser, so "history-days
    // =" is a problem and does not mean the default.
    return std::vector<std::string>{flag, std::string(value)};
}

void ConfigKey::Copy(const FrontOptions& from, FrontOptions& to) const {
    // The same member pointer is used on both sides, so one generic lambda serves every type in
    // Field, and the other settings in `to` are left alone.
    std::visit([&](auto member) { to.*member = from.*member; }, field);
}

// Not interchangeable with Named: the option "no-wall" belongs to the key "wall", and "http-host"
// to "http-hosts". Both return a pointer into kConfigKeys, which callers need not free.
const ConfigKey* ConfigKey::ForOption(std::string_view option) {
    const auto found = std::find_if(kConfigKeys.begin(), kConfigKeys.end(),
                                    [&](const ConfigKey& key) { return key.option == option; });
    return found == kConfigKeys.end() ? nullptr : &*found;
}

const ConfigKey* ConfigKey::Named(std::string_view name) {
    const auto found = std::find_if(kConfigKeys.begin(), kConfigKeys.end(),
                                    [&](const ConfigKey& key) { return key.name == name; });
    return found == kConfigKeys.end() ? nullptr : &*found;
}

}  // namespace korvel
