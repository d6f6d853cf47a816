// korvel-monitor: watches the Korvel module, logs and warns, and powers the machine off
// before the packs run flat. --headless runs it without a desktop, as text.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/front_options.h"
#include "app/headless_front.h"
#include "app/pellam_app.h"
#include "app/termination_signals.h"
#include "platform/guarded_main.h"

namespace {

// One literal, joined at compile time from these lines and the two help macros. Start prints it
// with fputs, so a percent sign in it would need no doubling.
constexpr const char* kUsage =
    "Usage: korvel-monitor [OPTION]...\n"
    "Watch the Korvel battery backup module: find its port, poll both packs, log what\n"
    "happens, warn, and power the machine off before the packs run flat.\n"
    "\n"
    "Options:\n"
    "  --headless           run without a desktop: log lines, tray changes and notices go\n"
    "                       to standard output, message boxes to standard error (also\n"
    "                       when no display is found)\n"
    "  --port-dir DIR       directory of comN links naming port devices (default\n"
    "                       $KORVEL_PORT_DIR, else /etc/korvel-monitor/ports)\n"
    "  --simulate           watch the built-in module simulator on a pseudo-terminal\n"
    "                       (implies --dry-run-poweroff)\n"
    "  --scenario NAME|FILE the simulator's scenario (see korvel-sim --list-scenarios)\n"
    "  --dry-run-poweroff   print the power-off request instead of making it\n"
    "  --debug              print the debug traces on standard error\n" KORVEL_NETWORK_OPTIONS_HELP
        KORVEL_EVENT_OPTIONS_HELP
    "  --help               print this help and exit\n"
    "  --version            print the version and exit\n"
    "\n"
    "Settings (the module's last port, the shutdown threshold) live in\n"
    "$KORVEL_STATE_DIR, else /var/lib/korvel-monitor for root, else\n"
    "$XDG_STATE_HOME/korvel-monitor.\n";

// A window needs a display; Qt would otherwise end the program on its first call.
bool DisplayPresent() {
    // One of the three being set is enough. This looks at the environment alone and does not try
    // to connect.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as missing, so DISPLAY="" alone leads to the
        // headless run.
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

int Main(int argc, char** argv) {
    using namespace korvel;
    // --port and the options that read the history are refused here, the latter because Accepts
    // leaves `history` false unless told otherwise.
    const auto start = FrontOptions::Start(
        argc, argv, {.port = false, .headless = true, .network = true}, "korvel-monitor", kUsage);
    // An int means Start has printed all there is to say, so the program ends with that status.
    if (const int* status = std::get_if<int>(&start)) {
        return *status;
    }
    const FrontOptions& o = std::get<FrontOptions>(start);
    // Comes before either front starts a thread, since a new thread inherits the signal mask of
    // the one that creates it. Both fronts are handed the resulting set.
    const sigset_t stopSignals = TerminationSignals::Block();
    if (o.headless) {
        return RunHeadless(o, stopSignals);
    }
    // Has to be asked before CPellamApp is constructed. A missing display is no failure: the
    // monitor still runs, as text.
    if (!DisplayPresent()) {
        std::fputs("korvel-monitor: no display found; running headless\n", stderr);
        return RunHeadless(o, stopSignals);
    }
    CPellamApp app(argc, argv);
    // Handing over to a running window ends with status 0, whereas RunHeadless returns 1 when it
    // finds another instance.
    if (!app.InitInstance()) {
        std::puts("korvel-monitor: already running; asked it to come to the front");
        return 0;
    }
    return app.Run(o, stopSignals);
}

}  // namespace

int main(int argc, char** argv) {
    return korvel::GuardedMain("korvel-monitor", [&] { return Main(argc, argv); });
}
