// The bus client: picks the link from the interface name and builds the
// service calls from single request/reply exchanges.
#include "RavUze/RavUze.h"

#include "IODevice.h"
#include "RavUze/Frame.h"
#include "Trace.h"

#include <chrono>
#include <thread>

namespace {

// The gateway answers this line with the reply to a type-plate read from
// its own address: C1, net, device, FFFFF0, 07, seven bytes, CRC.
constexpr const char* GatewayQuery = "*";
constexpr std::size_t GatewayReplyLength = 30;

// A device that acknowledged a start needs a moment before it answers
// again; the callers send their next request right away.
constexpr std::chrono::seconds StartPause{1};

// Opens the link and notes the outcome in the trace.
bool openPort(IODevice& port, const std::string& name)
{
    const bool opened = port.open(name.c_str()) && port.isOpen();
    Trace::event((opened ? "open " : "open failed ") + name);
    return opened;
}

}  // namespace

RavUze::RavUze() = default;

RavUze::~RavUze()
{
    close();
}

bool RavUze::open(const char* name)
{
    close();
    interfaceName = name ? name : "";
    // A colon anywhere means TCP, even in something meant as a file name.
    if (interfaceName.find(':') != std::string::npos)
        port = std::make_unique<TcpPort>();
    else
        port = std::make_unique<SerialPort>();
    if (!openPort(*port, interfaceName))
        close();
    return isOpen();
}

bool RavUze::open(const std::string& name)
{
    return open(name.c_str());
}

bool RavUze::open(std::unique_ptr<IODevice> link, const std::string& name)
{
    close();
    if (!link || !link->isOpen())
        return false;
    interfaceName = name;
    port = std::move(link);
    return true;
}

void RavUze::close()
{
    if (!port)
        return;
    const bool wasOpen = port->isOpen();
    port->close();
    if (wasOpen)
        Trace::event("closed by durevu");
    port.reset();
    interfaceName.clear();
}

bool RavUze::isOpen() const
{
    return port && port->isOpen();
}

PexMessage RavUze::transceive(const PexMessage& request) const
{
    if (!port) {
        PexMessage failed = request;
        failed.invalidate();
        return failed;
    }
    const std::string line = RavUzeFrame::transceive(*port, RavUzeFrame::encodeRequest(request));
    return RavUzeFrame::parseResponsePdu(line, request);
}

PexTypePlate RavUze::callTypePlate(const PexAddress& address) const
{
    return PexTypePlate(transceive(PexMessage(address, LocTypePlate, PexTypePlate::Size)));
}

std::string RavUze::queryLabel(const PexAddress& address) const
{
    const PexMessage reply = transceive(PexMessage(address, LocLabel, LabelSize));
    if (!reply.isValid())
        return std::string();
    std::string label;
    for (UInt08 byte : reply.data()) {
        if (byte == 0)
            break;
        label.push_back(static_cast<char>(byte));
    }
    return label;
}

PexDevice RavUze::gateway() const
{
    PexDevice device;
    if (!isOpen())
        return device;

    const std::string line = RavUzeFrame::transceive(*port, GatewayQuery);
    if (line.size() != GatewayReplyLength)
        return device;
    const char* netText = line.c_str() + 2;
    const char* devText = line.c_str() + 4;
    UInt08 net = 0;
    UInt08 dev = 0;
    if (!RavUzeFrame::parseHex08(netText, net) || !RavUzeFrame::parseHex08(devText, dev))
        return device;
    const PexAddress address(net, dev);

    const PexMessage reply =
        RavUzeFrame::parseResponsePdu(line, PexMessage(address, LocTypePlate, PexTypePlate::Size));
    if (reply.isValid())
        device = PexDevice(address, PexTypePlate(reply));
    // A gateway in its program loader has no label to offer.
    if (device.isValid() && !device.typePlate().isProgramLoader())
        device.setLabel(queryLabel(address));
    return device;
}

bool RavUze::enterApplication(const PexAddress& address) const
{
    return enter(address, LocStartApplication);
}

bool RavUze::enterProgramLoader(const PexAddress& address) const
{
    return enter(address, LocStartLoader);
}

bool RavUze::enter(const PexAddress& address, int location) const
{
    const PexMessage reply = transceive(PexMessage(address, location, ByteVector{StartCode}));
    if (!reply.isValid())
        return false;
    // sleep_for resumes after a signal, so the device always gets its second.
    Trace::event("pause 1 s");
    std::this_thread::sleep_for(StartPause);
    return true;
}

bool RavUze::changePexAddress(const PexAddress& address, const PexAddress& newAddress) const
{
    if (!address.isValid() || !newAddress.isValid() || address.isBroadcast()
        || newAddress.isBroadcast())
        return false;
    if (address == newAddress)
        return true;
    // Two devices on one address could never be told apart again.
    if (callTypePlate(newAddress).isValid())
        return false;
    // Over TCP a silent new address ends the link with its receive timeout,
    // yet silence there is the very answer that allows the change: the link
    // is opened once more for the address write instead of failing it.
    if (port && !port->isOpen() && !openPort(*port, interfaceName))
        return false;
    const ByteVector data{static_cast<UInt08>(newAddress.net()),
                          static_cast<UInt08>(newAddress.dev())};
    return transceive(PexMessage(address, LocAddress, data)).isValid();
}
