#pragma once

#include <pthread.h>

namespace korvel {

// Names the calling thread as ps -L, top -H, gdb and /proc/PID/task/TID/comm show it: at
// most 15 characters. The daemon's threads are named after what they own.
inline void NameThisThread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

}  // namespace korvel
