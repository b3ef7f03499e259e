// How the Windows serial link reads a COM port's name and a refused open:
// plain functions, tested on every platform, since Wine keeps no COM port
// exclusive and so never shows the refusal itself.
#include "Links/SerialPortNamesWin32.h"

#include <gtest/gtest.h>

#include <string>

TEST(SerialPortNames, ComPortsOneTo256InAnyCaseOpenThroughTheDevicePrefix)
{
    struct Case {
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"COM1", "\\\\.\\COM1"},     {"com1", "\\\\.\\COM1"},       {"Com4", "\\\\.\\COM4"},
        {"cOM10", "\\\\.\\COM10"},   {"COM99", "\\\\.\\COM99"},     {"COM256", "\\\\.\\COM256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SerialPortNames::devicePath(c.name), c.path);
    }
}

TEST(SerialPortNames, EveryOtherNameIsUsedAsItIs)
{
    const char* names[] = {
        "\\\\.\\COM5",  "\\\\.\\com300", "\\\\.\\CNCA0", "COM0", "COM257", "COM1000", "COM01",
        "COM",          "COM1x",         "COM-1",        "COM 1", "CON",   "LPT1",    "/dev/ttyS0",
        "A90170.hex",   "",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SerialPortNames::devicePath(name), name);
    }
}

TEST(SerialPortNames, OnlyAccessDeniedAndSharingViolationMeanAnotherProgramHoldsThePort)
{
    struct Case {
        unsigned long error;
        bool heldElsewhere;
    };
    const Case cases[] = {
        {5, true},    // ERROR_ACCESS_DENIED: Windows's answer for a COM port open elsewhere
        {32, true},   // ERROR_SHARING_VIOLATION
        {0, false},   {2, false},    // ERROR_FILE_NOT_FOUND: no such port
        {3, false},   {21, false},   // ERROR_PATH_NOT_FOUND, ERROR_NOT_READY
        {31, false},  {87, false},   // ERROR_GEN_FAILURE, ERROR_INVALID_PARAMETER
        {1167, false},               // ERROR_DEVICE_NOT_CONNECTED
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(SerialPortNames::isHeldElsewhere(c.error), c.heldElsewhere);
    }
}
