// A COM port's name and the refusal of another program's port.
#include "Links/SerialPortNamesWin32.h"

namespace {

constexpr int HighestComPort = 256;
// The values of winerror.h, which this file does not include.
constexpr unsigned long ErrorAccessDenied = 5;
constexpr unsigned long ErrorSharingViolation = 32;

bool isComPrefix(const std::string& name)
{
    return name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o')
           && (name[2] == 'M' || name[2] == 'm');
}

// The port number of "COMn" as a user writes it: decimal, no leading zero,
// 1 to 256; 0 for anything else.
int comNumber(const std::string& name)
{
    if (!isComPrefix(name) || name[3] == '0' || name.size() > 6)
        return 0;
    int number = 0;
    for (std::size_t at = 3; at < name.size(); ++at) {
        if (name[at] < '0' || name[at] > '9')
            return 0;
        number = number * 10 + (name[at] - '0');
    }
    return number <= HighestComPort ? number : 0;
}

}  // namespace

namespace SerialPortNames {

std::string devicePath(const std::string& name)
{
    const int number = comNumber(name);
    if (number == 0)
        return name;
    return "\\\\.\\COM" + std::to_string(number);
}

bool isHeldElsewhere(unsigned long error)
{
    return error == ErrorAccessDenied || error == ErrorSharingViolation;
}

}  // namespace SerialPortNames
