// korvel-monitord: the monitor for servers, without a desktop and without Qt. It watches
// the Korvel module, logs and warns on standard output and standard error (the journal
// under systemd), and powers the machine off before the packs run flat.

#include "app/front_options.h"
#include "app/headless_front.h"
#include "app/termination_signals.h"
#include "platform/guarded_main.h"

namespace {

// The two KORVEL_ help macros are joined to the literals around them at compile time, so they have
// to expand to string literals, and each must end its own last line or the next option runs on
// behind it.
constexpr const char* kUsage =
    "Usage: korvel-monitord [OPTION]...\n"
    "Watch the Korvel battery backup module without a desktop: find its port, poll both\n"
    "packs, log what happens, warn, and power the machine off before the packs run flat.\n"
    "Log lines, tray changes and notices go to standard output, message boxes to standard\n"
    "error.\n"
    "\n"
    "Options:\n"
    "  --port-dir DIR       directory of comN links naming port devices (default\n"
    "                       $KORVEL_PORT_DIR, else /etc/korvel-monitor/ports)\n"
    "  --simulate           watch the built-in module simulator on a pseudo-terminal\n"
    "                       (implies --dry-run-poweroff)\n"
    "  --scenario NAME|FILE the simulator's scenario (see korvel-sim --list-scenarios)\n"
    "  --dry-run-poweroff   print the power-off request instead of making it\n"
    "  --debug              print the debug traces on standard error\n" KORVEL_NETWORK_OPTIONS_HELP
        KORVEL_EVENT_OPTIONS_HELP
    "  --headless           accepted for korvel-monitor's command line; always so here\n"
    "  --help               print this help and exit\n"
    "  --version            print the version and exit\n"
    "\n"
    "Settings (the module's last port, the shutdown threshold) live in\n"
    "$KORVEL_STATE_DIR, else /var/lib/korvel-monitor for root, else\n"
    "$XDG_STATE_HOME/korvel-monitor.\n";

int Main(int argc, char** argv) {
    using namespace korvel;
    // The result holds either the parsed options or an int, the exit status of a run that is
    // already over. The int has to be ruled out first, because std::get<FrontOptions> throws on a
    // variant that holds the other type.
    const auto start = FrontOptions::Start(
        argc, argv, {.port = false, .headless = true, .network = true}, "korvel-monitord", kUsage);
    if (const int* status = std::get_if<int>(&start)) {
        return *status;
    }
    // Block() is evaluated before RunHeadless is entered, and so before RunHeadless can start a
    // thread. A new thread inherits its creator's signal mask, so signals blocked later would stay
    // open in threads already running.
    return RunHeadless(std::get<FrontOptions>(start), TerminationSignals::Block());
}

}  // namespace

int main(int argc, char** argv) {
    return korvel::GuardedMain("korvel-monitord", [&] { return Main(argc, argv); });
}
