// ports: the serial ports of this computer, one line each, and with probe
// the gateway behind each port that nobody holds, or behind the ports named.
#include "Commands/CmdPorts.h"

#include "Commands/Commands.h"
#include "Commands/ParamReader.h"
#include "Commands/RunFacts.h"
#include "Formats/Formats.h"
#include "Ground/EscapedText.h"
#include "Links/LinkTimeouts.h"
#include "Links/UsbPortName.h"

#include <chrono>
#include <cstdio>

namespace {

// Nothing is known of the ports yet, and a gateway answers within a few
// characters' time: a short wait keeps a probe of several silent ports
// quick. DUREVU_TIMEOUT sets another.
constexpr std::chrono::milliseconds ProbeTimeout{300};

// A device text, or "-" when the port does not report it.
std::string printPortText(const std::optional<std::string>& text)
{
    return text ? "\"" + printEscaped(*text) + "\"" : std::string("-");
}

// What keeps a port from being asked, as its line ends; nothing for a free port.
const char* printUse(PortUse use)
{
    switch (use) {
    case PortUse::Free:
        return "";
    case PortUse::InUse:
        return " in use";
    case PortUse::NoAccess:
        return " no access";
    case PortUse::Gone:
        return " gone";
    case PortUse::Failed:
        return " open failure";
    }
    return "";
}

// "<interface> <name> <vid:pid> <serial> <manufacturer> <product>", each
// unknown one "-", then the USB interface number of a port of a many-port
// adapter ("if01"), the "usb:" name that picks the port where it has a
// serial number, and what keeps it from being asked.
void coutPortLine(const PortInfo& port)
{
    const std::string usb = printUsbId(port);
    std::string line = printEscaped(port.interfaceName) + " "
                       + (port.name.empty() ? "-" : printEscaped(port.name)) + " " + (usb.empty() ? "-" : usb)
                       + " " + printPortText(port.serial) + " " + printPortText(port.manufacturer) + " "
                       + printPortText(port.product);
    if (port.usbInterface) {
        // Two hex digits, as the kernel writes the number and the by-id names show it.
        char number[8];
        std::snprintf(number, sizeof number, " if%02x", static_cast<unsigned>(*port.usbInterface) & 0xFFu);
        line += number;
    }
    if (const std::string usbName = UsbPortName::printUsbName(port); !usbName.empty())
        line += " " + printEscaped(usbName);
    coutLine(line + printUse(port.use));
}

// Asks the gateway behind a free port and prints its answer under the
// port's line. The port is looked at once more first: it may have gone, or
// another program may have taken it since the list was made.
void probe(const PortInfo& port, std::size_t index, const LinkTimeouts& timeouts, RunFacts::Notes& notes)
{
    // A TCP gateway named for the probe has no holders to look for.
    const bool tcp = port.interfaceName.find(':') != std::string::npos;
    const PortUse now = tcp ? PortUse::Free : lookAtPort(port.interfaceName);
    if (now == PortUse::Gone) {
        notes.portProbed(index, RunFacts::PortFacts::Probe::Gone);
        coutLine("  Gone.");
        return;
    }
    if (now != PortUse::Free) {
        coutLine(std::string("  Not asked:") + printUse(now) + ".");
        return;
    }
    RavUze client;
    client.setTimeouts(timeouts);
    if (!client.open(port.interfaceName))
        return;  // the link said why
    const PexDevice gateway = client.gateway();
    client.close();
    if (!gateway.isValid()) {
        notes.portProbed(index, RunFacts::PortFacts::Probe::NoAnswer);
        coutLine("  No gateway answered.");
        return;
    }
    notes.portProbed(index, RunFacts::PortFacts::Probe::Answered, gateway);
    coutText("  ");
    coutPexDevice(gateway);
}

// The ports the probe names, in the order named, each once: the list's
// entry where the name is listed (a "usb:" name always is), else the name
// alone. Nothing, after the message, when a "usb:" name picks no port or
// several.
std::optional<std::vector<PortInfo>> namedPorts(const std::vector<std::string>& names,
                                                const std::vector<PortInfo>& listed, RunOutcome& failure)
{
    std::vector<PortInfo> ports;
    for (const std::string& name : names) {
        PortInfo port;
        if (UsbPortName::isUsbName(name)) {
            UsbPortName::Choice choice = UsbPortName::resolve(name, listed);
            if (!choice.port) {
                failure = choice.failure;
                return std::nullopt;
            }
            port = std::move(*choice.port);
        } else {
            port.interfaceName = name;
            for (const PortInfo& candidate : listed)
                if (namesPort(name, candidate)) {
                    port = candidate;
                    break;
                }
        }
        bool seen = false;
        for (const PortInfo& earlier : ports)
            seen = seen || earlier.interfaceName == port.interfaceName;
        if (!seen)
            ports.push_back(std::move(port));
    }
    return ports;
}

}  // namespace

RunOutcome runPorts(const ArgList& args, RunFacts::Notes& notes,
                    const std::function<std::vector<PortInfo>()>& list)
{
    ParamReader params(args, notes);
    bool probing = false;
    if (!params.atEnd() && params.word() == "probe") {
        probing = true;
        params.skip();
    }
    std::vector<std::string> names;
    for (; probing && !params.atEnd(); params.skip())
        names.push_back(params.word());
    if (!params.expectEnd())
        return params.failure();
    LinkTimeouts timeouts = LinkTimeouts::forAnswerTimeout(ProbeTimeout);
    if (probing)
        if (const RunOutcome read = readTimeoutSetting(timeouts); read != RunOutcome::Ok)
            return read;

    std::vector<PortInfo> ports = list();
    if (!names.empty()) {
        RunOutcome failure = RunOutcome::Failed;
        std::optional<std::vector<PortInfo>> named = namedPorts(names, ports, failure);
        if (!named)
            return failure;
        ports = std::move(*named);
    }
    notes.ports(ports);
    if (ports.empty()) {
        coutMessage("No serial ports found.");
        return RunOutcome::Ok;
    }
    for (std::size_t index = 0; index < ports.size(); ++index) {
        const PortInfo& port = ports[index];
        coutPortLine(port);
        // What this command asks is only worth asking while it can be printed.
        if (coutFailed())
            return RunOutcome::OutputFailure;
        if (!probing)
            continue;
        if (port.use == PortUse::Gone) {
            notes.portProbed(index, RunFacts::PortFacts::Probe::Gone);
            coutLine("  Gone.");
        } else if (port.use == PortUse::Free) {
            probe(port, index, timeouts, notes);
        }
    }
    return RunOutcome::Ok;
}

RunOutcome cmdPorts(const ArgList& args, RunFacts::Notes& notes)
{
    return runPorts(args, notes, listPorts);
}
