/*
 * Sends one readiness message; the 0 keeps NOTIFY_SOCKET in the environment.
 */
#include "platform/service_manager.h"

#include <systemd/sd-daemon.h>

namespace korvel {

void ServiceManager::NotifyReady() {
    sd_notify(0, "READY=1");
}

}  // namespace korvel
