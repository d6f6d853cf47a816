#pragma once

#include <signal.h>
#include <spawn.h>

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

    // After the actions for descriptors 0 to 2.
    void CloseTheRest() { ::posix_spawn_file_actions_addclosefrom_np(&actions, 3); }

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
};

}  // namespace korvel
