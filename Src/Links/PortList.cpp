// What the port lists of both platforms share.
#include "Links/PortList.h"

#include <cstdio>

std::string printUsbId(const PortInfo& port)
{
    if (!port.usbVendor || !port.usbProduct)
        return std::string();
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", *port.usbVendor & 0xFFFFu, *port.usbProduct & 0xFFFFu);
    return text;
}

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

bool portNameLess(const std::string& a, const std::string& b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Leading zeros do not make a number larger; then the longer
            // run of digits is the larger number.
            while (i < a.size() && a[i] == '0')
                ++i;
            while (j < b.size() && b[j] == '0')
                ++j;
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && isDigit(a[endA]))
                ++endA;
            while (endB < b.size() && isDigit(b[endB]))
                ++endB;
            if (endA - i != endB - j)
                return endA - i < endB - j;
            const int order = a.compare(i, endA - i, b, j, endB - j);
            if (order != 0)
                return order < 0;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return j < b.size();
    // Equal as numbers ("COM01", "COM1"): the bytes decide, so that the
    // order is total.
    return a < b;
}
