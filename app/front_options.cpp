/*
 * Reads argv into a FrontOptions, both for a program's own command line and, through
 * DaemonConfig::Load, for settings in the configuration file, so that one set of ranges and
 * messages serves both. getopt_long walks the words; each option is tested against the groups the
 * caller accepts, then noted in `given` and stored. Rules between options wait until the loop is
 * over, so the order they were typed in makes no difference there. The first fault ends the parse
 * with a Failure and no options. getopt_long keeps its state in globals, so two parses must not
 * run at once.
 */
#include "app/front_options.h"

#include <getopt.h>

#include <charconv>
#include <cstdio>
#include <limits>
#include <string_view>

#include "app/config_keys.h"
#include "monitor/module_controls.h"
#include "monitor/wake_schedule.h"
#include "platform/debug_trace.h"
#include "platform/port_map.h"

namespace korvel {
namespace {

// The order matters: Parse tests the ranges kHistoryMaxMb to kHttpListen, kHistory to kNewPack and
// kConfig to kReload, so an option added inside one of them falls under that group's permission.
// The values run from 1 to 37 and must stay clear of ':' (58) and '?' (63), which getopt_long
// returns for its own errors.
enum : int {
    kHeadless = 1,
    kPort,
    kPortDir,
    kSimulate,
    kScenario,
    kDryRun,
    kDebug,
    kHelp,
    kVersion,
    kNutListen,
    kNutUsers,
    kHostSync,
    kOnEvent,
    kOnEventTimeout,
    kHistoryDays,
    kHistoryMaxMb,
    kOnBatteryMinutes,
    kRuntimeMinutes,
    kNoWall,
    kOnEventDelay,
    kWakeMinutes,
    kHttpListen,
    kHistory,
    kEvents,
    kHealth,
    kSince,
    kUntil,
    kCsv,
    kJson,
    kDrill,
    kSendFsd,
    kNewPack,
    kHttpHost,
    kConfig,
    kCheckConfig,
    kPrintConfig,
    kReload
};

// A whole decimal number from `min` to `max`, or nothing.
std::optional<int> ParseNumber(std::string_view text, int min, int max) {
    int number = 0;
    // from_chars skips no blanks and takes no '+', and it reports a number too large for int as an
    // error. It stops at the first character that is no digit, hence the test of `end`: "30x"
    // stops at 'x' and is refused, as is "".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number < min || number > max) {
        return std::nullopt;
    }
    return number;
}

// Sets `value` from the option's text, or says what the option takes.
Failure ParseSeconds(const char* option, const char* text, int min, int max, int& value) {
    const auto seconds = ParseNumber(text, min, max);
    if (!seconds) {
        // On a failure `value` keeps what it had. The empty Failure returned at the end tests as
        // false, which is how the callers in Parse know that all went well.
        return {.reason = std::string(option) + " takes seconds from " + std::to_string(min) +
                          " to " + std::to_string(max) + ", not \"" + text + "\""};
    }
    value = *seconds;
    return {};
}

}  // namespace

// Gives either the options to run with or an exit status to end with: 2 for a bad command line, 0
// once the help or the version has been printed. Parsing comes first, so --help beside a bad
// option still ends with 2, and --help wins over --version.
std::variant<FrontOptions, int> FrontOptions::Start(int argc, char** argv, Accepts accepts,
                                                    const char* program, const char* usage) {
    Expected<FrontOptions> options = Parse(argc, argv, accepts);
    if (!options) {
        std::fprintf(stderr, "%s: %s (see --help)\n", program, options.Error().Describe().c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (options->version) {
        std::printf("%s %s\n", program, KORVEL_VERSION);
        return 0;
    }
    // Turned on before the options are returned, so whatever the program does next can already be
    // traced.
    if (options->debug) {
        DebugTrace::ToStderr();
    }
    options->program = program;
    return *options;
}

Expected<FrontOptions> FrontOptions::Parse(int argc, char** argv, Accepts accepts) {
    // getopt_long also takes a shortened name when it fits only one row, and `index` then points
    // at that row. Names taken from here are thus whole, as ConfigKey::ForOption needs for its
    // exact match. The row of zeros ends the table.
    const option all[] = {
        {"headless", no_argument, nullptr, kHeadless},
        {"port", required_argument, nullptr, kPort},
        {"port-dir", required_argument, nullptr, kPortDir},
        {"simulate", no_argument, nullptr, kSimulate},
        {"scenario", required_argument, nullptr, kScenario},
        {"dry-run-poweroff", no_argument, nullptr, kDryRun},
        {"debug", no_argument, nullptr, kDebug},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {"nut-listen", required_argument, nullptr, kNutListen},
        {"nut-users", required_argument, nullptr, kNutUsers},
        {"host-sync", required_argument, nullptr, kHostSync},
        {"on-event", required_argument, nullptr, kOnEvent},
        {"on-event-timeout", required_argument, nullptr, kOnEventTimeout},
        {"history-days", required_argument, nullptr, kHistoryDays},
        {"history-max-mb", required_argument, nullptr, kHistoryMaxMb},
        {"on-battery-minutes", required_argument, nullptr, kOnBatteryMinutes},
        {"runtime-minutes", required_argument, nullptr, kRuntimeMinutes},
        {"no-wall", no_argument, nullptr, kNoWall},
        {"on-event-delay", required_argument, nullptr, kOnEventDelay},
        {"wake-minutes", required_argument, nullptr, kWakeMinutes},
        {"http-listen", required_argument, nullptr, kHttpListen},
        {"history", no_argument, nullptr, kHistory},
        {"events", no_argument, nullptr, kEvents},
        {"health", no_argument, nullptr, kHealth},
        {"since", required_argument, nullptr, kSince},
        {"until", required_argument, nullptr, kUntil},
        {"csv", no_argument, nullptr, kCsv},
        {"json", no_argument, nullptr, kJson},
        {"drill", no_argument, nullptr, kDrill},
        {"send-fsd", no_argument, nullptr, kSendFsd},
        {"new-pack", required_argument, nullptr, kNewPack},
        {"http-host", required_argument, nullptr, kHttpHost},
        {"config", required_argument, nullptr, kConfig},
        {"check-config", no_argument, nullptr, kCheckConfig},
        {"print-config", no_argument, nullptr, kPrintConfig},
        {"reload", required_argument, nullptr, kReload},
        {nullptr, 0, nullptr, 0},
    };
    FrontOptions o;
    // Keeps getopt_long from printing its own messages, as the Failure carries the reason. Putting
    // optind back to 1 starts a new scan: Parse runs many times in one process, up to once for
    // every line of the configuration file, and would otherwise go on where the last scan ended.
    opterr = 0;
    optind = 1;
    int opt;
    int index = -1;
    // A leading ':' tells a missing argument (':') from an unknown option ('?').
    while ((opt = getopt_long(argc, argv, ":", all, &index)) != -1) {
        if (opt == ':') {
            return Failure{.reason = std::string("missing argument for ") + argv[optind - 1]};
        }
        // Most of this group is the range from kHistoryMaxMb to kHttpListen; the others lie
        // outside it and are named one by one. Options in none of the groups, such as --port-dir,
        // --debug and --help, are accepted from every caller.
        const bool network = opt == kNutListen || opt == kNutUsers || opt == kHostSync ||
                             opt == kHttpHost || opt == kOnEvent || opt == kOnEventTimeout ||
                             opt == kHistoryDays || (opt >= kHistoryMaxMb && opt <= kHttpListen);
        const bool history = opt >= kHistory && opt <= kNewPack;
        const bool config = opt >= kConfig && opt <= kReload;
        if ((opt == kHeadless && !accepts.headless) || (opt == kPort && !accepts.port) ||
            (network && !accepts.network) || (history && !accepts.history) ||
            (config && !accepts.config)) {
            // Named as given: after an option's value, argv[optind - 1] is the value.
            return Failure{.reason = std::string("bad option: --") + all[index].name};
        }
        // For '?' no row was matched, so `index` cannot be used; the switch reports it under
        // `default`.
        if (opt != '?') {
            o.given.emplace_back(all[index].name);
        }
        switch (opt) {
            case kHeadless:
                o.headless = true;
                break;
            case kPort:
                o.port = ParseNumber(optarg, PortMap::kFirstPort, PortMap::kLastPort);
                // The words repeat PortMap's bounds as plain numbers, so they have to change along
                // with kFirstPort and kLastPort.
                if (!o.port) {
                    return Failure{.reason =
                                       std::string("--port takes a number from 1 to 256, not \"") +
                                       optarg + "\""};
                }
                break;
            case kPortDir:
                o.portDir = optarg;
                break;
            case kSimulate:
                o.simulate = true;
                break;
            case kScenario:
                o.scenario = optarg;
                break;
            case kDryRun:
                o.dryRun = true;
                break;
            case kDebug:
                o.debug = true;
                break;
            case kHelp:
                o.help = true;
                break;
            case kVersion:
                o.version = true;
                break;
            case kNutListen:
                // The three list options add an element each time they are given, which
                // ConfigKey::Arguments relies on. For the options that store a single value, the
                // last one given wins.
                o.nutListen.emplace_back(optarg);
                break;
            case kHttpListen:
                o.httpListen.emplace_back(optarg);
                break;
            case kHttpHost:
                o.httpHosts.emplace_back(optarg);
                break;
            case kNutUsers:
                o.nutUsers = optarg;
                break;
            case kHostSync:
                if (Failure failure =
                        ParseSeconds("--host-sync", optarg, 0, 3600, o.hostSyncSeconds)) {
                    return failure;
                }
                break;
            case kWakeMinutes: {
                const auto minutes = ParseNumber(optarg, 0, WakeSchedule::kMostMinutes);
                if (!minutes) {
                    return Failure{.reason = std::string("--wake-minutes takes minutes from 0 "
                                                         "(never) to ") +
                                             std::to_string(WakeSchedule::kMostMinutes) +
                                             ", not \"" + optarg + "\""};
                }
                o.wakeMinutes = *minutes;
                break;
            }
            case kOnEvent:
                o.onEvent = optarg;
                break;
            case kOnEventTimeout:
                // The least is 1 here, while --host-sync and --on-event-delay also take 0.
                if (Failure failure = ParseSeconds("--on-event-timeout", optarg, 1, 3600,
                                                   o.onEventTimeoutSeconds)) {
                    return failure;
                }
                break;
            case kHistoryDays: {
                const auto days = ParseNumber(optarg, 0, 3650);
                if (!days) {
                    return Failure{
                        .reason = std::string("--history-days takes days from 0 to 3650, not \"") +
                                  optarg + "\""};
                }
                o.historyDays = *days;
                break;
            }
            case kHistoryMaxMb: {
                // 1 << 20 is the 1048576 of the message. 0 is refused here; --history-days 0 is
                // the way to keep no history.
                const auto megabytes = ParseNumber(optarg, 1, 1 << 20);
                if (!megabytes) {
                    return Failure{
                        .reason = std::string("--history-max-mb takes megabytes from 1 to 1048576, "
                                              "not \"") +
                                  optarg + "\""};
                }
                o.historyMaxMb = *megabytes;
                break;
            }
            case kOnBatteryMinutes:
            case kRuntimeMinutes: {
                const char* name =
                    opt == kOnBatteryMinutes ? "--on-battery-minutes" : "--runtime-minutes";
                // Both options share the range and the message; only the name and the member
                // differ. Their members can be unset, and a 0 given here is not the same as that:
                // the key is noted as set, so a value users stored at run time no longer shows
                // through in DaemonConfig::Print.
                const auto minutes = ParseNumber(optarg, 0, ModuleControls::kMaximumPolicyMinutes);
                if (!minutes) {
                    return Failure{.reason = std::string(name) + " takes minutes from 0 (off) to " +
                                             std::to_string(ModuleControls::kMaximumPolicyMinutes) +
                                             ", not \"" + optarg + "\""};
                }
                (opt == kOnBatteryMinutes ? o.onBatteryMinutes : o.runtimeMinutes) = *minutes;
                break;
            }
            case kNoWall:
                o.noWall = true;
                break;
            case kOnEventDelay:
                if (Failure failure =
                        ParseSeconds("--on-event-delay", optarg, 0, 3600, o.onEventDelaySeconds)) {
                    return failure;
                }
                break;
            case kHistory:
                o.history = true;
                break;
            case kEvents:
                o.events = true;
                break;
            case kHealth:
                o.health = true;
                break;
            case kSince:
                o.since = optarg;
                break;
            case kUntil:
                o.until = optarg;
                break;
            case kCsv:
                o.csv = true;
                break;
            case kJson:
                o.json = true;
                break;
            case kDrill:
                o.drill = true;
                break;
            case kSendFsd:
                o.sendFsd = true;
                break;
            case kNewPack:
                // Compared as text: a bare != on optarg would compare addresses. Lower-case
                // letters are refused.
                if (std::string_view(optarg) != "A" && std::string_view(optarg) != "B") {
                    return Failure{.reason = std::string("--new-pack takes A or B, not \"") +
                                             optarg + "\""};
                }
                o.newPack = optarg;
                break;
            case kConfig:
                o.config = optarg;
                break;
            case kCheckConfig:
                o.checkConfig = true;
                break;
            case kPrintConfig:
                o.printConfig = true;
                break;
            case kReload:
                // From 2 up, so the number can be neither 1, the init process, nor 0 or a negative
                // one, which kill(2) takes to mean a group of processes.
                o.reloadPid = ParseNumber(optarg, 2, std::numeric_limits<int>::max());
                if (!o.reloadPid) {
                    return Failure{.reason = std::string("--reload takes the daemon's process "
                                                         "number, not \"") +
                                             optarg + "\""};
                }
                break;
            // Reached for '?': an unknown name, a shortened one that fits several rows, or a value
            // given to an option that takes none, as in --csv=x. For a long option, optind has
            // already moved on, so the word before it is the one at fault.
            default:
                return Failure{.reason = std::string("bad option: ") + argv[optind - 1]};
        }
    }
    // glibc's getopt_long moves words that are no options behind the rest, so after the loop the
    // first of them, if any, stands at optind.
    if (optind < argc) {
        return Failure{.reason = std::string("unexpected argument: ") + argv[optind]};
    }
    const bool reading = o.history || o.events || o.health;
    // Each bool counts as 0 or 1, so a sum of 2 or 3 means that more than one was asked for.
    if (int{o.history} + int{o.events} + int{o.health} > 1) {
        return Failure{.reason = "--history, --events and --health are asked for one at a time"};
    }
    if (o.drill && reading) {
        return Failure{.reason =
                           "--drill is asked for alone, not with --history, --events or "
                           "--health"};
    }
    // Together with the test above, this keeps --send-fsd away from --history, --events and
    // --health too.
    if (o.sendFsd && !o.drill) {
        return Failure{.reason = "--send-fsd goes with --drill"};
    }
    // --csv, --json, --since and --until need no mention here: without one of the three readings,
    // the last check refuses them.
    if (o.newPack && (o.drill || reading)) {
        return Failure{.reason = "--new-pack is asked for alone"};
    }
    // Filed under the key's name, not the option's: --no-wall is noted as "wall", the name
    // DaemonConfig looks up. Options with no key, such as --debug, are passed over. Parsing a line
    // of the configuration file fills this in as well, but DaemonConfig::Load copies only the
    // setting itself from such a parse, so these words do not reach its result.
    for (const std::string& option : o.given) {
        if (const ConfigKey* key = ConfigKey::ForOption(option)) {
            o.setBy[std::string(key->name)] = "on the command line";
        }
    }
    // --reload carries a number, so its being set is what counts, not its value.
    if (int{o.checkConfig} + int{o.printConfig} + int{o.reloadPid.has_value()} > 1) {
        return Failure{.reason =
                           "--check-config, --print-config and --reload are asked for one at a "
                           "time"};
    }
    if (o.csv && o.json) {
        return Failure{.reason = "--csv and --json are asked for one at a time"};
    }
    // --since and --until are kept as text, and the text is not examined here; a malformed time
    // passes this parser.
    if ((o.since || o.until || o.csv || o.json) && !reading) {
        return Failure{.reason =
                           "--since, --until, --csv and --json go with --history, --events "
                           "or --health"};
    }
    return o;
}

}  // namespace korvel
