// How the Windows port list reads the ids that Plug and Play gives a port:
// plain functions, tested on every platform.
#include "Links/PortIdsWin32.h"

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

}  // namespace
