/*
 * Starts a dbus-daemon on a configuration written for the test, and gives tests the means to
 * connect to it and read its signals. The constructor writes the configuration, starts the daemon
 * and reads back the address it prints; that address is what ConnectTo takes. ChangedProperties
 * works on a message the caller already holds.
 */
#include "tests/support/private_bus.h"

#include <systemd/sd-bus.h>

#include <fstream>

namespace korvel::test {

namespace {
constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
}

bool PrivateBus::Available() {
    return std::filesystem::exists(kDaemon);
}

PrivateBus::PrivateBus(const std::filesystem::path& folder, Kind kind) {
    const auto config = folder / "bus.conf";
    const bool system = kind == Kind::kSystem;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the daemon reads it. On the system bus the default policy lets programs own just the
    // PolicyKit name, and the included file adds its own rules; on a session bus any name may be
    // owned.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration "
           "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>"
        << (system ? "system" : "session")
        << "</type>\n<listen>unix:path=" << (folder / "bus").string()
        << "</listen><auth>EXTERNAL</auth>\n"
           "<policy context=\"default\"><allow user=\"*\"/>"
        << (system ? "<allow own=\"org.freedesktop.PolicyKit1\"/>" : "<allow own=\"*\"/>")
        << "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy>\n"
        // The project's own policy, as installed; the tests run as root.
        << (system ? "<include>" KORVEL_SOURCE_DIR
                     "/packaging/org.korvel_monitor.Monitor1.conf"
                     "</include>"
                   : "")
        << "</busconfig>\n";
    // With --nofork the daemon stays the child process itself instead of detaching from it. It
    // prints its address on standard output once it listens, so reading that line also waits until
    // clients can connect.
    m_daemon.emplace(std::vector<std::string>{kDaemon, "--config-file=" + config.string(),
                                              "--nofork", "--print-address=1"});
    m_address = m_daemon->ReadLine(10000);
}

std::vector<std::string> ChangedProperties(sd_bus_message* signal) {
    std::vector<std::string> names;
    const char* interface = nullptr;
    // The signal's body is the interface name, a dictionary of changed values, then a list of
    // invalidated names. The first must be read to reach the dictionary; the last is not looked
    // at.
    sd_bus_message_read(signal, "s", &interface);
    sd_bus_message_enter_container(signal, 'a', "{sv}");
    // Entering returns 0 at the end of the array and a negative number on an error; both end the
    // loop.
    while (sd_bus_message_enter_container(signal, 'e', "sv") > 0) {
        const char* name = nullptr;
        sd_bus_message_read(signal, "s", &name);
        names.emplace_back(name);
        // An entry can be left only once it is read to its end, so the unused value has to be
        // skipped.
        sd_bus_message_skip(signal, "v");
        sd_bus_message_exit_container(signal);
    }
    return names;
}

sd_bus* ConnectTo(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        return nullptr;
    }
    // Being a bus client makes the connection say Hello to the daemon and get a unique name; it
    // has to be set before the start.
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    // The caller owns this reference and must release it.
    return bus;
}

}  // namespace korvel::test
