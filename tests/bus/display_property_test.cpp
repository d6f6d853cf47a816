// The Display property's a{sv}: what a service writes, a viewer reads back as it was, and
// a viewer skips what it does not know instead of failing.

#include "bus/display_property.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvel::bus {
namespace {

// A message written and then read, on a connection to nobody (one end of a socket pair).
class Message {
public:
    Message() {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_ends);
        sd_bus_new(&m_bus);
        // One descriptor serves for both reading and writing. The bus owns it from here on, which
        // is why the destructor closes only the other end.
        sd_bus_set_fd(m_bus, m_ends[0], m_ends[0]);
        sd_bus_start(m_bus);
        sd_bus_message_new_signal(m_bus, &m_message, "/t", "t.T", "S");
    }
    ~Message() {
        sd_bus_message_unref(m_message);
        sd_bus_close_unref(m_bus);
        close(m_ends[1]);
    }
    sd_bus_message* Get() const { return m_message; }
    // Call this after the last append and before the first read: sd-bus reads only a sealed
    // message, and the rewind puts the read position back at its start.
    void Seal() {
        ASSERT_GE(sd_bus_message_seal(m_message, 1, 0), 0);
        ASSERT_GE(sd_bus_message_rewind(m_message, 1), 0);
    }

private:
    int m_ends[2] = {-1, -1};
    sd_bus* m_bus = nullptr;
    sd_bus_message* m_message = nullptr;
};

// A sheet with both forms of the optional parts: page A is set and page B is not, and the
// temperature has no colour while the voltage has one. An empty indicator text and false flags are
// there as well, so values that equal a default must also survive the trip.
ShownSheet Populated() {
    ShownSheet s;
    s.display.noBattery = false;
    s.display.firmware = "2.1";
    s.display.status.indicators = {{1000, {275, "DC input on", true}},
                                   {1001, {142, "", false}},
                                   {1004, {275, "Pack A full", true}}};
    s.display.status.totalTime = "215 min";
    BatteryPageModel a;
    a.chemistry = "LION";
    a.capacityBar = 97;
    a.voltageBar = 16400;
    a.temperatureBar = 31;
    a.capacity = "97 %";
    a.voltage = {"16.40 V", Rgb{0, 0, 255}};
    a.temperature = {"31.0 C", std::nullopt};
    a.chargeBar = 12;
    a.chargeCurrent = {"120 mA", Rgb{0, 128, 0}};
    a.dischargeBar = 0;
    a.dischargeCurrent = {"0 mA", Rgb{255, 0, 0}};
    a.caption = "Battery A";
    a.state = {"Charging", Rgb{1, 2, 3}};
    s.display.pageA = a;
    s.portPanel = {.row = 2,
                   .status = {"COM3 Connect", Rgb{0, 0, 128}},
                   .indicator = 288,
                   .selectable = false};
    return s;
}

TEST(DisplayProperty, WhatIsWrittenIsReadBackAsItWas) {
    // The default sheet is the other extreme, with no page at all.
    for (const ShownSheet& sent : {Populated(), ShownSheet{}}) {
        Message m;
        ASSERT_GE(DisplayProperty::Append(m.Get(), sent), 0);
        m.Seal();
        ShownSheet read;
        read.display.pageB = BatteryPageModel{};  // a stale page is not kept
        ASSERT_GE(DisplayProperty::Read(m.Get(), &read), 0);
        EXPECT_EQ(read, sent);
        EXPECT_FALSE(read.display.pageB.has_value());
    }
}

TEST(DisplayProperty, KeysUnknownOrOfAnotherTypeAreSkipped) {
    Message m;
    // Four entries, each a key, the signature of its variant and the value. The unknown key holds
    // a structure and port-row holds a text, and a good key follows them: the reader must step
    // over a skipped value completely to reach port-indicator.
    ASSERT_GE(
        sd_bus_message_append(m.Get(), "a{sv}", 4, "total-time", "s", "99 min", "future", "(ii)", 1,
                              2, "port-row", "s", "three", "port-indicator", "i", 288),
        0);
    m.Seal();
    ShownSheet read;
    ASSERT_GE(DisplayProperty::Read(m.Get(), &read), 0);
    EXPECT_EQ(read.display.status.totalTime, "99 min");
    EXPECT_EQ(read.portPanel.indicator, 288);
    // The text "three" is not taken for a number, so the row keeps the 0 it had before the read.
    EXPECT_EQ(read.portPanel.row, 0);
}

// Skipping is for single entries only. A message whose body is no dictionary must give a negative
// result, so a caller can tell it from an empty sheet.
TEST(DisplayProperty, SomethingElseThanADictionaryIsAnError) {
    Message m;
    ASSERT_GE(sd_bus_message_append(m.Get(), "s", "no"), 0);
    m.Seal();
    ShownSheet read;
    EXPECT_LT(DisplayProperty::Read(m.Get(), &read), 0);
}

}  // namespace
}  // namespace korvel::bus
