// How the Windows port list reads the ids that Plug and Play gives a port,
// and how a "usb:" name picks a port from such a list: plain functions,
// tested on every platform (under Wine too).
#include "Links/PortIdsWin32.h"
#include "Links/UsbPortName.h"
#include "Support/Capture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(PortIds, VendorAndProductComeFromEitherFormOfId)
{
    struct Case {
        std::string id;
        std::optional<unsigned> vendor;  // nothing: no ids found
        unsigned product;
    };
    const std::vector<Case> cases = {
        {"USB\\VID_0403&PID_6001&REV_0600", 0x0403, 0x6001},
        {"USB\\VID_0403&PID_6001\\A50285BI", 0x0403, 0x6001},
        {"usb\\vid_1209&pid_7a01&mi_00", 0x1209, 0x7A01},
        {"BUS\\VID_0403+PID_6010+TWOPORTA\\0000", 0x0403, 0x6010},
        {"USB\\PID_6001&VID_0403", 0x0403, 0x6001},
        {"ACPI\\PNP0501", std::nullopt, 0},
        {"USB\\VID_0403", std::nullopt, 0},
        {"USB\\VID_040&PID_6001", std::nullopt, 0},    // three digits
        {"USB\\VID_04031&PID_6001", std::nullopt, 0},  // five digits
        {"USB\\VID_04G3&PID_6001", std::nullopt, 0},
        {"USB\\XVID_0403&PID_6001", std::nullopt, 0},  // not at the start of a part
        {"", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::optional<PortIds::UsbIds> ids = PortIds::parseUsbIds(c.id);
        ASSERT_EQ(ids.has_value(), c.vendor.has_value());
        if (ids) {
            EXPECT_EQ(ids->vendor, *c.vendor);
            EXPECT_EQ(ids->product, c.product);
        }
    }
}

TEST(PortIds, TheSerialNumberIsTheInstancePartWindowsDidNotMakeUp)
{
    struct Case {
        std::string instanceId;
        std::optional<std::string> serial;
    };
    const std::vector<Case> cases = {
        {"USB\\VID_0403&PID_6001\\A50285BI", "A50285BI"},
        {"BUS\\VID_0403+PID_6010+TWOPORTA\\0000", "TWOPORTA"},
        // Made up by Windows: no serial number, or a function of a composite device.
        {"USB\\VID_1209&PID_7A01\\5&2C8A1E3B&0&2", std::nullopt},
        {"USB\\VID_1209&PID_7A01&MI_00\\6&1A2B3C4D&0&0000", std::nullopt},
        {"ACPI\\PNP0501\\1", "1"},
        {"USB\\VID_0403&PID_6001\\", std::nullopt},
        {"USB\\VID_0403&PID_6001", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instanceId);
        EXPECT_EQ(PortIds::serialOfInstanceId(c.instanceId), c.serial);
    }
}

TEST(PortIds, TheFriendlyNameLosesOnlyItsOwnPortName)
{
    struct Case {
        std::string friendly;
        std::string port;
        std::string product;
    };
    const std::vector<Case> cases = {
        {"USB Serial Port (COM3)", "COM3", "USB Serial Port"},
        {"USB Serial Port (COM3)", "COM13", "USB Serial Port (COM3)"},
        {"Communications Port (COM1)", "COM1", "Communications Port"},
        {"Adapter", "COM3", "Adapter"},
        {" (COM3)", "COM3", " (COM3)"},
        {"USB Serial Port (COM3)", "", "USB Serial Port (COM3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.friendly + " / " + c.port);
        EXPECT_EQ(PortIds::withoutPortName(c.friendly, c.port), c.product);
    }
}

TEST(PortIds, TheInterfaceNumberOfAFunctionOfACompositeDevice)
{
    struct Case {
        std::string id;
        std::optional<int> number;
    };
    const std::vector<Case> cases = {
        {"USB\\VID_1209&PID_7A02&MI_00", 0},
        {"USB\\VID_1209&PID_7A02&REV_0100&MI_0A", 10},
        {"usb\\vid_1209&pid_7a02&mi_02\\6&1A2B3C4D&0&0002", 2},
        {"USB\\VID_1209&PID_7A02", std::nullopt},
        {"USB\\VID_1209&PID_7A02&MI_0", std::nullopt},
        {"USB\\VID_1209&PID_7A02&MI_001", std::nullopt},
        {"USB\\VID_1209&XMI_00", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(PortIds::parseInterfaceNumber(c.id), c.number);
    }
}

// A computer's ports as SetupAPI would list them: an FTDI adapter with its
// driver's own bus, a gateway with two ports as functions of one composite
// device, a board with one such function, a PC's UART and an adapter
// without a serial number.
std::vector<PortInfo> fakeSetupApiList()
{
    std::vector<PortIds::PlugAndPlayPort> devices(6);
    devices[0].portName = "COM3";
    devices[0].deviceName = "\\Device\\VCP0";
    devices[0].hardwareId = "FTDIBUS\\COMPORT&VID_0403&PID_6001";
    devices[0].instanceId = "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000";
    devices[0].parentInstanceId = "USB\\VID_0403&PID_6001\\A50285BI";
    devices[0].manufacturer = "FTDI";
    devices[0].friendlyName = "USB Serial Port (COM3)";
    for (int k : {1, 2}) {
        const std::string function = k == 1 ? "00" : "02";
        devices[k].portName = k == 1 ? "COM4" : "COM5";
        devices[k].deviceName = "\\Device\\USBSER00" + std::to_string(k);
        devices[k].hardwareId = "USB\\VID_1209&PID_7A02&REV_0100&MI_" + function;
        devices[k].instanceId = "USB\\VID_1209&PID_7A02&MI_" + function + "\\6&1A2B3C4D&0&00" + function;
        devices[k].parentInstanceId = "USB\\VID_1209&PID_7A02\\GW0042";
        devices[k].description = "USB Serial Device";
    }
    devices[3].portName = "COM7";
    devices[3].hardwareId = "USB\\VID_2341&PID_0043&MI_00";
    devices[3].instanceId = "USB\\VID_2341&PID_0043&MI_00\\7&11&0&0000";
    devices[3].parentInstanceId = "USB\\VID_2341&PID_0043\\Ab12";
    devices[4].portName = "COM1";
    devices[4].hardwareId = "ACPI\\PNP0501";
    devices[4].instanceId = "ACPI\\PNP0501\\1";
    devices[4].friendlyName = "Communications Port (COM1)";
    devices[5].portName = "COM9";
    devices[5].hardwareId = "USB\\VID_067B&PID_2303&REV_0300";
    devices[5].instanceId = "USB\\VID_067B&PID_2303\\5&2C8A1E3B&0&2";
    std::vector<PortInfo> ports;
    for (const PortIds::PlugAndPlayPort& device : devices)
        ports.push_back(PortIds::portOf(device));
    PortIds::keepInterfacesOfManyPortAdapters(ports);
    return ports;
}

TEST(PortIds, APortIsNamedByItsAdaptersSerialNumber)
{
    const std::vector<PortInfo> ports = fakeSetupApiList();
    std::vector<std::string> names;
    for (const PortInfo& port : ports)
        names.push_back(port.interfaceName + " " + UsbPortName::printUsbName(port));
    // A function of a composite device has its parent's number; the
    // interface is shown only where one adapter has several ports.
    EXPECT_EQ(names, (std::vector<std::string>{"COM3 usb:A50285BIA", "COM4 usb:GW0042:if00",
                                               "COM5 usb:GW0042:if02", "COM7 usb:Ab12", "COM1 ", "COM9 "}));
    ASSERT_EQ(ports[0].product, std::optional<std::string>("USB Serial Port"));
    EXPECT_EQ(ports[1].product, std::optional<std::string>("USB Serial Device"));
}

TEST(PortIds, AUsbNamePicksOnePortOrSaysWhyNot)
{
    const std::vector<PortInfo> ports = fakeSetupApiList();
    struct Case {
        std::string name;
        std::string port;     // empty: none picked
        std::string message;  // what is printed
    };
    const std::vector<Case> cases = {
        {"usb:A50285BIA", "COM3", ""},
        {"usb:GW0042:if02", "COM5", ""},
        {"usb:GW0042:if00", "COM4", ""},
        {"usb:Ab12", "COM7", ""},
        {"usb:GW0042", "",
         "durevu: Several serial ports with USB serial number \"GW0042\": usb:GW0042:if00 (COM4), "
         "usb:GW0042:if02 (COM5).\n"},
        // The number as the adapter reports it, letter case kept.
        {"usb:ab12", "", "durevu: No serial port with USB serial number \"ab12\".\n"},
        {"usb:A50285BI", "", "durevu: No serial port with USB serial number \"A50285BI\".\n"},
        {"usb:GW0042:if01", "", "durevu: No serial port with USB serial number \"GW0042\" at interface if01.\n"},
        // A single port shows no interface, so none picks it.
        {"usb:Ab12:if00", "", "durevu: No serial port with USB serial number \"Ab12\" at interface if00.\n"},
        {"usb:", "", "durevu: No serial port with USB serial number \"\".\n"},
        {"usb:A\x1b[2J", "", "durevu: No serial port with USB serial number \"A\\x1B[2J\".\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(UsbPortName::isUsbName(c.name));
        CoutCapture capture;
        const UsbPortName::Choice choice = UsbPortName::resolve(c.name, ports);
        EXPECT_EQ(capture.text(), c.message);
        EXPECT_EQ(choice.port ? choice.port->interfaceName : std::string(), c.port);
        EXPECT_EQ(choice.failure, c.port.empty() ? RunOutcome::LinkFailure : RunOutcome::Ok);
    }
    for (const char* other : {"COM3", "USB:A50285BIA", "127.0.0.1:502", "/dev/serial/by-id/usb-x"})
        EXPECT_FALSE(UsbPortName::isUsbName(other)) << other;
}

}  // namespace
