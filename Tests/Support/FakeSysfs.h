// A computer's serial ports as the Linux kernel shows them, laid out in a
// temporary folder: sysfs with its device links and USB parents, and /dev
// with the ports' nodes and their stable by-id names. The nodes are plain
// files until a test puts a pseudo-terminal (or a link to one) in their place.
#pragma once

#include "Support/Process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fakesysfs {

namespace fs = std::filesystem;

class FakeTree {
public:
    FakeTree()
    {
        fs::create_directories(sys() + "/class/tty");
        fs::create_directories(dev() + "/serial/by-id");
    }
    std::string sys() const { return dir.file("sys"); }
    std::string dev() const { return dir.file("dev"); }
    std::string node(const std::string& name) const { return dev() + "/" + name; }

    // A USB device at devices/<path> with its identity; empty texts are left out.
    void usbDevice(const std::string& path, const std::string& vendor, const std::string& product,
                   const std::string& serial, const std::string& manufacturer,
                   const std::string& productText) const
    {
        const std::string at = sys() + "/devices/" + path;
        fs::create_directories(at);
        fs::create_directories(sys() + "/bus/usb");
        attribute(at, "idVendor", vendor);
        attribute(at, "idProduct", product);
        attribute(at, "serial", serial);
        attribute(at, "manufacturer", manufacturer);
        attribute(at, "product", productText);
        link(fs::relative(sys() + "/bus/usb", at), at + "/subsystem");
    }
    // A USB interface below a USB device.
    void usbInterface(const std::string& path, int number) const
    {
        const std::string at = sys() + "/devices/" + path;
        fs::create_directories(at);
        char text[3];
        std::snprintf(text, sizeof text, "%02x", number);
        attribute(at, "bInterfaceNumber", text);
    }
    // The tty <name> of the device at devices/<devicePath> (its class entry,
    // its device link), with the port type attribute when type is not
    // empty, and a plain file as its node in /dev.
    void tty(const std::string& devicePath, const std::string& name, const std::string& type = "") const
    {
        const std::string device = sys() + "/devices/" + devicePath;
        const std::string ttyDir = device + "/tty/" + name;
        fs::create_directories(ttyDir);
        link(fs::relative(device, ttyDir), ttyDir + "/device");
        link(fs::relative(ttyDir, sys() + "/class/tty"), sys() + "/class/tty/" + name);
        attribute(ttyDir, "type", type);
        attribute(ttyDir, "dev", "188:0");
        std::ofstream(node(name)).put('\n');
    }
    // A tty without a device behind it (a virtual console).
    void virtualTty(const std::string& name) const
    {
        const std::string ttyDir = sys() + "/devices/virtual/tty/" + name;
        fs::create_directories(ttyDir);
        link(fs::relative(ttyDir, sys() + "/class/tty"), sys() + "/class/tty/" + name);
    }
    // /dev/serial/by-id/<name> -> ../../<target>
    void byId(const std::string& name, const std::string& target) const
    {
        link("../../" + target, dev() + "/serial/by-id/" + name);
    }

    static void attribute(const std::string& dirPath, const std::string& name, const std::string& value)
    {
        if (!value.empty())
            std::ofstream(dirPath + "/" + name, std::ios::binary) << value << '\n';
    }
    static void link(const fs::path& target, const std::string& at) { fs::create_symlink(target, at); }

private:
    TempDir dir;
};

// The paths of the adapters that the tests lay out.
inline const std::string UsbHub = "pci0000:00/0000:00:14.0/usb1";
inline const std::string Single = UsbHub + "/1-1";
inline const std::string Acm = UsbHub + "/1-2";
inline const std::string Dual = UsbHub + "/1-3";
inline const std::string SingleById = "usb-Hall_Tools_USB_UART_A50285BI-if00-port0";

// A computer with a single-port USB adapter 0403:6001 behind ttyUSB0 with
// its by-id link, a CDC ACM device, a two-port adapter, a UART at ttyS0, an
// empty UART slot at ttyS1, an on-board UART at ttyAMA0 and a virtual
// console.
inline void layOutComputer(const FakeTree& tree)
{
    tree.usbDevice(Single, "0403", "6001", "A50285BI", "Hall Tools", "USB UART");
    tree.usbInterface(Single + "/1-1:1.0", 0);
    tree.tty(Single + "/1-1:1.0/ttyUSB0", "ttyUSB0");
    tree.byId(SingleById, "ttyUSB0");

    tree.usbDevice(Acm, "1209", "7a01", "0042", "Bench Labs", "Gateway Link");
    tree.usbInterface(Acm + "/1-2:1.0", 0);
    tree.usbInterface(Acm + "/1-2:1.1", 1);
    tree.tty(Acm + "/1-2:1.0", "ttyACM0");
    tree.byId("usb-Bench_Labs_Gateway_Link_0042-if00", "ttyACM0");

    tree.usbDevice(Dual, "0403", "6010", "", "Hall Tools", "Dual RS485");
    tree.usbInterface(Dual + "/1-3:1.0", 0);
    tree.usbInterface(Dual + "/1-3:1.1", 1);
    tree.tty(Dual + "/1-3:1.0/ttyUSB1", "ttyUSB1");
    tree.tty(Dual + "/1-3:1.1/ttyUSB2", "ttyUSB2");

    tree.tty("pnp0/00:04", "ttyS0", "4");
    tree.tty("platform/serial8250", "ttyS1", "0");
    tree.tty("platform/fe201000.serial", "ttyAMA0");
    tree.virtualTty("tty0");
}

}  // namespace fakesysfs
