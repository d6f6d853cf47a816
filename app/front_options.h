#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The NUT server's options as both monitors' --help lists them.
#define KORVEL_NETWORK_OPTIONS_HELP                                                            \
    "  --nut-listen ADDR[:PORT]  serve the module to NUT clients (upsc, upsmon, Home\n"        \
    "                       Assistant) on ADDR, port 3493 unless given ([IPV6]:PORT);\n"       \
    "                       repeatable. Without it nothing listens\n"                          \
    "  --nut-users FILE     the NUT clients' users, in the format of upsd.users; no other\n"   \
    "                       user may read it, its group only root's or the service's\n"        \
    "  --host-sync SECONDS  before the power-off, wait at most this long for logged-in\n"      \
    "                       NUT clients to log out (default 15)\n"                             \
    "  --on-battery-minutes MINUTES  power off after this long on battery (0: never;\n"        \
    "                       default: the settings file's OnBatteryMinutes, else 0)\n"          \
    "  --runtime-minutes MINUTES  power off when the packs' run time falls under this\n"       \
    "                       (0: never; default: the settings file's RuntimeMinutes, else 0)\n" \
    "  --no-wall            no wall message to the logged-in users before the power-off\n"     \
    "  --wake-minutes MINUTES  the RTC starts the machine this long after a power-off the\n"   \
    "                       monitor decided, longer each time it finds DC input still off\n"   \
    "                       (the service only; 0: never; default 30)\n"                        \
    "  --http-listen ADDR[:PORT]  serve the status page, its JSON (/api/status,\n"             \
    "                       /api/history, /api/events) and Prometheus metrics (/metrics)\n"    \
    "                       on ADDR, port 9750 unless given; read-only; repeatable\n"          \
    "  --http-host NAME     answer requests for this host name too (besides IP\n"              \
    "                       addresses, localhost and this machine's name); repeatable\n"

// What becomes of the events (the hook, the history) as both monitors' --help lists it.
#define KORVEL_EVENT_OPTIONS_HELP                                                             \
    "  --on-event PROGRAM   run PROGRAM (an absolute path; no shell) for every event, with\n" \
    "                       the event in KORVEL_* variables; before the power-off its\n"      \
    "                       shutdown run is waited for\n"                                     \
    "  --on-event-timeout SECONDS  end a run still going after this long (default 30)\n"      \
    "  --on-event-delay SECONDS  hold dc-off this long; a cut shorter than this runs\n"       \
    "                       neither dc-off nor dc-on (default 0)\n"                           \
    "  --history-days DAYS  keep this many days of history in the state folder's\n"           \
    "                       history.db (default 365; 0 keeps none)\n"                         \
    "  --history-max-mb MB  and at most this many megabytes of it, the oldest events\n"       \
    "                       going first (default 128)\n"

#include "platform/expected.h"

namespace korvel {

// The command line common to the fronts: --port-dir, --simulate, --scenario,
// --dry-run-poweroff, --debug, --help and --version, plus --port (korvel-status) and
// --headless (korvel-monitor) where the front takes them.
struct FrontOptions {
    struct Accepts {
        bool port = false;
        bool headless = false;
        bool network = false;  // the NUT server's, the event hook's and the history's options
        bool history = false;  // korvel-status's reading of the history
        bool config = false;   // korvel-monitord's configuration file
    };

    std::string program = "korvel-monitor";  // as Start was told: the name on stderr's lines
    bool headless = false;
    bool serveBus = false;  // publish the monitor on the system bus (the headless fronts)
    bool simulate = false;
    bool dryRun = false;
    bool debug = false;
    bool help = false;
    bool version = false;
    std::optional<int> port;
    std::string scenario = "default";
    std::optional<std::string> portDir;
    std::vector<std::string> nutListen;  // where the NUT server listens; empty: no server
    std::optional<std::string> nutUsers;
    std::vector<std::string> httpListen;  // where the web server listens; empty: no server
    std::vector<std::string> httpHosts;   // the Host names it answers besides its own
    int hostSyncSeconds = 15;
    // The power-off policies from the command line, over the settings file's; 0: off.
    std::optional<int> onBatteryMinutes;
    std::optional<int> runtimeMinutes;
    bool noWall = false;                 // no wall message before the power-off
    int wakeMinutes = 30;                // the RTC's start after a power-off; 0: none
    int onEventDelaySeconds = 0;         // dc-off held this long before the hook hears it
    std::optional<std::string> onEvent;  // the administrator's program for every event
    int onEventTimeoutSeconds = 30;
    int historyDays = 365;  // 0: no history database
    int historyMaxMb = 128;
    // korvel-status: what to read from the history, between when and when, and how.
    bool history = false;
    bool events = false;
    bool health = false;  // each pack's gauge, a point a day
    // korvel-status: a power-off drill by the running monitor, with FSD to its clients.
    bool drill = false;
    bool sendFsd = false;
    // korvel-status: pack "A" or "B" was replaced; the running monitor counts it anew.
    std::optional<std::string> newPack;
    std::optional<std::string> since;
    std::optional<std::string> until;
    bool csv = false;
    bool json = false;
    // korvel-monitord: the configuration file named, and whether to check or print it.
    std::optional<std::string> config;
    bool checkConfig = false;
    bool printConfig = false;
    std::optional<int> reloadPid;  // --reload: the running daemon to send SIGHUP
    // The long options given, in order, without "--".
    std::vector<std::string> given;
    // Who set each configuration key the administrator set, for a refused change: "in
    // FILE:LINE" or "on the command line".
    std::map<std::string, std::string, std::less<>> setBy;

    // The options, or a one-line reason for a bad option or value.
    static Expected<FrontOptions> Parse(int argc, char** argv, Accepts accepts);

    // What every front does first: a bad option gets one line on stderr and status 2,
    // --help the usage and --version "PROGRAM VERSION" with status 0, --debug the traces on
    // stderr. The options, or the exit status when the front is done.
    static std::variant<FrontOptions, int> Start(int argc, char** argv, Accepts accepts,
                                                 const char* program, const char* usage);
};

}  // namespace korvel
