/*
 * Enumerates udev's tty subsystem and keeps the entries that have a device node and a USB device
 * above them, so built-in ports and virtual terminals drop out. The display name and the ids come
 * from that USB parent, with a port name added where m_portMap knows the node. A failure of the
 * enumeration itself gives no list and a nonzero `error`; a single device that cannot be opened is
 * just left out.
 */
#include "platform/udev_device_list.h"

#include <libudev.h>

#include <cerrno>
#include <memory>

namespace korvel {
namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

// A missing attribute becomes an empty string; the copy outlives the device that owns `value`.
std::string Attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    return value != nullptr ? value : "";
}

}  // namespace

std::optional<std::vector<SerialDevice>> UdevDeviceList::PresentDevices(int* error) {
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context) {
        *error = errno != 0 ? errno : ENOSYS;
        return std::nullopt;
    }
    std::unique_ptr<udev_enumerate, UdevDeleter> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        *error = errno != 0 ? errno : EIO;
        return std::nullopt;
    }
    // An empty list is a valid answer, distinct from nullopt: the scan worked and found no USB
    // serial device.
    std::vector<SerialDevice> devices;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        std::unique_ptr<udev_device, UdevDeleter> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        // A device can be unplugged between the scan and this lookup.
        if (!device) {
            continue;
        }
        const char* node = udev_device_get_devnode(device.get());
        // Not owned: a parent lives as long as its child.
        udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device");
        if (node == nullptr || usb == nullptr) {
            continue;
        }
        std::string name = Attribute(usb, "manufacturer");
        const std::string product = Attribute(usb, "product");
        if (!product.empty()) {
            // The space goes only between two parts: "Maker" and "Cable" give "Maker Cable", while
            // no manufacturer gives "Cable".
            name += (name.empty() ? "" : " ") + product;
        }
        if (const int port = m_portMap.PortNumber(node); port != 0) {
            name += " (" + PortMap::PortName(port) + ")";
        }
        devices.push_back({.devnode = node,
                           .friendlyName = name,
                           .vendorId = Attribute(usb, "idVendor"),
                           .productId = Attribute(usb, "idProduct")});
    }
    return devices;
}

}  // namespace korvel
