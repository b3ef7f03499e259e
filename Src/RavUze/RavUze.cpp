// The bus client: picks the link from the interface name and builds the
// service calls from single request/reply exchanges.
#include "RavUze/RavUze.h"

#include "Ground/RunLog.h"
#include "Ground/Trace.h"
#include "Links/IODevice.h"
#include "Links/SerialPort.h"
#include "Links/TcpPort.h"
#include "RavUze/Frame.h"

#include <chrono>
#include <thread>

using RavUzeFrame::ReplyCheck;

namespace {

// The gateway answers this line with the reply to a type-plate read from
// its own address: C1, net, device, FFFFF0, 07, seven bytes, CRC.
constexpr const char* GatewayQuery = "*";
constexpr std::size_t GatewayReplyLength = 30;

// A device that acknowledged a start needs a moment before it answers
// again; the callers send their next request right away.
constexpr std::chrono::seconds StartPause{1};

// An identity read: exchangeOnce sends the request and returns the reply
// line, decode turns a line into the result and its check. A reply that
// looks like a frame but fails the checks was damaged on its way (one wrong
// character on a noisy line), so the request goes out once more and that
// reply decides. Anything else, a line that is no frame or silence, is the
// answer as it is: an absent device must not cost two exchanges.
template <typename Exchange, typename Decode>
auto readOnceMoreIfDamaged(Exchange exchangeOnce, Decode decode)
{
    auto result = decode(exchangeOnce());
    if (RavUzeFrame::isDamaged(result.check)) {
        ++RunLog::counters().readAgain;
        result = decode(exchangeOnce());
    }
    return result;
}

// The link gave up waiting: the peer may have lost no more than that one
// reply.
bool endedByTimeout(LinkRead end)
{
    return end == LinkRead::Silence || end == LinkRead::Deadline;
}

// Why a line that came was not taken, for whoever reads the trace later.
void traceRefusal(ReplyCheck check)
{
    if (check != ReplyCheck::Valid && check != ReplyCheck::NoLine && Trace::active())
        Trace::event(std::string("reply refused (") + RavUzeFrame::printReplyCheck(check) + ")");
}

RavUzeFrame::Reply decodeReply(const std::string& line, const PexMessage& request)
{
    RavUzeFrame::Reply reply = RavUzeFrame::checkReply(line, request);
    traceRefusal(reply.check);
    return reply;
}

struct GatewayReply {
    ReplyCheck check = ReplyCheck::NoLine;
    PexDevice device;
};

// The gateway's record from its answer to the query; invalid unless the
// line is exactly a plate read reply from the address it names.
GatewayReply checkGatewayReply(const std::string& line)
{
    const auto shapeFault = [&line](ReplyCheck fault) {
        return line.empty() ? ReplyCheck::NoLine : !RavUzeFrame::beginsLikeReply(line) ? ReplyCheck::NoFrame : fault;
    };
    if (line.size() != GatewayReplyLength)
        return {shapeFault(ReplyCheck::Length), PexDevice()};
    const char* netText = line.c_str() + 2;
    const char* devText = line.c_str() + 4;
    UInt08 net = 0;
    UInt08 dev = 0;
    if (!RavUzeFrame::parseHex08(netText, net) || !RavUzeFrame::parseHex08(devText, dev))
        return {shapeFault(ReplyCheck::NotHex), PexDevice()};
    const PexAddress address(net, dev);

    const RavUzeFrame::Reply reply =
        RavUzeFrame::checkReply(line, PexMessage(address, RavUze::LocTypePlate, PexTypePlate::Size));
    if (reply.check != ReplyCheck::Valid)
        return {reply.check, PexDevice()};
    return {ReplyCheck::Valid, PexDevice(address, PexTypePlate(reply.message))};
}

GatewayReply decodeGatewayReply(const std::string& line)
{
    GatewayReply reply = checkGatewayReply(line);
    traceRefusal(reply.check);
    return reply;
}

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
        port = std::make_unique<TcpPort>(linkTimeouts);
    else
        port = std::make_unique<SerialPort>(linkTimeouts);
    if (!openPort(*port, interfaceName)) {
        noteLinkFailure();
        close();
    }
    else
        interruptGuard.emplace([this] { close(); });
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
    interruptGuard.emplace([this] { close(); });
    return true;
}

void RavUze::close()
{
    interruptGuard.reset();
    if (!port)
        return;
    const bool wasOpen = port->isOpen();
    port->close();
    if (wasOpen)
        Trace::event("closed by durevu");
    port.reset();
    interfaceName.clear();
    lastEnd = LinkRead::Byte;
}

void RavUze::noteLinkFailure()
{
    if (port && firstLinkFailure == RunOutcome::Ok)
        firstLinkFailure = port->failure();
}

bool RavUze::isOpen() const
{
    return port && port->isOpen();
}

std::string RavUze::exchange(const std::string& line)
{
    if (!port)
        return std::string();
    // A signal that came between two exchanges ends the run before the
    // next one; one that came during an exchange, once it is over.
    Interrupt::endIfRequested();
    // A timeout may have cost no more than the one reply (a device that
    // stays silent, a lost acknowledgement), so the gateway gets a new
    // connection. A link lost any other way stays lost, and so does one that
    // cannot be opened again: its connect message is printed once.
    if (!port->isOpen() && endedByTimeout(lastEnd)) {
        ++RunLog::counters().reopens;
        openPort(*port, interfaceName);
        noteLinkFailure();
    }
    ++RunLog::counters().exchanges;
    RavUzeFrame::sendRequest(*port, line);
    RavUzeFrame::ReplyLine reply = RavUzeFrame::readReply(*port);
    lastEnd = reply.end;
    noteLinkFailure();
    if (endedByTimeout(lastEnd))
        ++RunLog::counters().timeouts;
    Interrupt::endIfRequested();
    return reply.text;
}

PexMessage RavUze::transceive(const PexMessage& request)
{
    // No port: the empty line fails the decoding without any exchange.
    return decodeReply(exchange(RavUzeFrame::encodeRequest(request)), request).message;
}

PexTypePlate RavUze::callTypePlate(const PexAddress& address)
{
    return askTypePlate(address).plate;
}

PlateAnswer RavUze::askTypePlate(const PexAddress& address)
{
    const RavUzeFrame::Reply reply = readIdentity(PexMessage(address, LocTypePlate, PexTypePlate::Size));
    return {PexTypePlate(reply.message), reply.check};
}

std::string RavUze::queryLabel(const PexAddress& address)
{
    const PexMessage reply = readIdentity(PexMessage(address, LocLabel, LabelSize)).message;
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

std::string RavUze::labelOf(const PexAddress& address, const PexTypePlate& plate)
{
    return plate.isProgramLoader() ? std::string() : queryLabel(address);
}

PexDevice RavUze::gateway()
{
    PexDevice device = identifyGateway();
    if (device.isValid())
        device.setLabel(labelOf(device.address(), device.typePlate()));
    return device;
}

bool RavUze::gatewayAnswers()
{
    return identifyGateway().isValid();
}

PexDevice RavUze::identifyGateway()
{
    if (!port)
        return PexDevice();
    return readOnceMoreIfDamaged([this] { return exchange(GatewayQuery); }, decodeGatewayReply).device;
}

RavUzeFrame::Reply RavUze::readIdentity(const PexMessage& request)
{
    const std::string line = RavUzeFrame::encodeRequest(request);
    return readOnceMoreIfDamaged([&] { return exchange(line); },
                                 [&](const std::string& reply) { return decodeReply(reply, request); });
}

bool RavUze::enterApplication(const PexAddress& address)
{
    return enter(address, LocStartApplication);
}

bool RavUze::enterProgramLoader(const PexAddress& address)
{
    return enter(address, LocStartLoader);
}

bool RavUze::enter(const PexAddress& address, int location)
{
    const PexMessage reply = transceive(PexMessage(address, location, ByteVector{StartCode}));
    if (!reply.isValid())
        return false;
    // The device gets its second whatever else happens; a signal ends the
    // run only once it is over, as between two exchanges.
    Trace::event("pause 1 s");
    Interrupt::pause(static_cast<int>(std::chrono::milliseconds(StartPause).count()));
    Interrupt::endIfRequested();
    return true;
}

bool RavUze::changePexAddress(const PexAddress& address, const PexAddress& newAddress)
{
    if (!address.isValid() || !newAddress.isValid() || address.isBroadcast()
        || newAddress.isBroadcast())
        return false;
    if (address == newAddress)
        return true;
    // Two devices on one address could never be told apart again.
    if (callTypePlate(newAddress).isValid())
        return false;
    const ByteVector data{static_cast<UInt08>(newAddress.net()),
                          static_cast<UInt08>(newAddress.dev())};
    return transceive(PexMessage(address, LocAddress, data)).isValid();
}
