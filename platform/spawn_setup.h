#pragma once

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// Posix spawn's attribute and file action objects, released on every path. The child
// starts clean: the monitor's threads block signals and ignore SIGPIPE, and the child gets
// none of that, in a process group of its own that a time limit can end whole, and with
// no descriptor of the monitor's from 3 on (the serial port, the network server's
// sockets).
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawnattr_init(&attributes);
        ::posix_spawn_file_actions_init(&actions);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal :
             {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
            sigaddset(&defaults, signal);
        }
        ::posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        ::posix_spawnattr_setpgroup(&attributes, 0);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The monitor's environment as a child gets it: without what the service manager gave
    // the monitor alone (its notify socket, its watchdog, the sockets it passed), with
    // which a child would speak for the monitor ("reception only permitted for main PID").
    static std::vector<std::string> ChildEnvironment() {
        static constexpr std::string_view kMonitorsOwn[] = {"NOTIFY_SOCKET", "WATCHDOG_PID",
                                                            "WATCHDOG_USEC", "LISTEN_FDS",
                                                            "LISTEN_PID",    "LISTEN_FDNAMES"};
        std::vector<std::string> inherited;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            const std::string_view name = text.substr(0, text.find('='));
            if (std::find(std::begin(kMonitorsOwn), std::end(kMonitorsOwn), name) ==
                std::end(kMonitorsOwn)) {
                inherited.emplace_back(text);
            }
        }
        return inherited;
    }

    // After the actions for descriptors 0 to 2.
    void CloseTheRest() { ::posix_spawn_file_actions_addclosefrom_np(&actions, 3); }

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
};

}  // namespace korvel
