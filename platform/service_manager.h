#pragma once

namespace korvel {

// What systemd hears from its service: that the monitor is up (Type=notify). Outside a
// service it does nothing.
class ServiceManager {
public:
    static void NotifyReady();
};

}  // namespace korvel
