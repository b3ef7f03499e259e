// The bus client: picks the link from the interface name and builds the
// service calls from single request/reply exchanges.
#include "RavUze/RavUze.h"

#include "Ground/RunLog.h"
#include "Ground/Trace.h"
#include "Links/IODevice.h"
#include "Links/SerialPort.h"
#include "Links/TcpPort.h"
#include "RavUze/Frame.h"

#include <algorithm>
#include <chrono>
#include <thread>

using RavUzeFrame::ReplyCheck;

namespace {

// The gateway answers this line with the reply to a type-plate read from
// its own address: C1, net, device, FFFFF0, 07, seven bytes, CRC.
constexpr const char* GatewayQuery = "*";
constexpr std::size_t GatewayReplyLength = 30;

// The requests remembered for recognising late replies: more than a run
// ever has outstanding at once, few enough to look through on every stray.
constexpr std::size_t RememberedRequests = 8;
// Strays read past in one exchange before it gives up on its own reply:
// the link's deadline ends a serial or TCP exchange long before this.
constexpr int MaxStrays = 64;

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
    // A sound frame whose plate is no plate was spoilt all the same: an
    // 8-bit check value lets one damaged line in 256 through.
    const PexTypePlate plate(reply.message);
    if (!plate.isValid())
        return {ReplyCheck::Plate, PexDevice()};
    return {ReplyCheck::Valid, PexDevice(address, plate)};
}

GatewayReply decodeGatewayReply(const std::string& line)
{
    GatewayReply reply = checkGatewayReply(line);
    traceRefusal(reply.check);
    return reply;
}

// Opens the link and notes the outcome in the trace.
bool openLink(IODevice& link, const std::string& name)
{
    const bool opened = link.open(name.c_str()) && link.isOpen();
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
    if (!openLink(*port, interfaceName)) {
        noteLinkFailure();
        close();
    }
    else
        interruptGuard.emplace([this] { closeLink(false); });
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
    interruptGuard.emplace([this] { closeLink(false); });
    return true;
}

void RavUze::close()
{
    closeLink(true);
}

void RavUze::closeLink(bool waitForLateReply)
{
    // A run that a signal ends goes at once; a normal end first lets the
    // reply to its unanswered last request come, so that the next run's
    // identical request cannot take it for its answer.
    if (waitForLateReply && port && port->isOpen() && !sent.empty() && sent.back().mayStillCome) {
        SentRequest& last = sent.back();
        awaitLateReply(last, std::min(Clock::now() + linkTimeouts.serialSilence,
                                      last.at + linkTimeouts.serialDeadline()));
    }
    interruptGuard.reset();
    sent.clear();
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

RavUze::Taken RavUze::exchange(const std::string& line, const PexMessage& request, const Judge& judge)
{
    requestSent = false;
    if (!port)
        return {};
    // A signal that came between two exchanges, or during the one before,
    // ends the run before the next one. After the last exchange the command
    // comes to its end first, so that the record keeps what it did to the
    // device; the program's end then acts on the signal.
    Interrupt::endIfRequested();
    // A timeout may have cost no more than the one reply (a device that
    // stays silent, a lost acknowledgement), so the gateway gets a new
    // connection. A link lost any other way stays lost, and so does one that
    // cannot be opened again: its connect message is printed once.
    if (!port->isOpen() && endedByTimeout(lastEnd)) {
        ++RunLog::counters().reopens;
        // A new connection carries no reply meant for the old one.
        for (SentRequest& earlier : sent)
            earlier.mayStillCome = false;
        openLink(*port, interfaceName);
        noteLinkFailure();
    }
    // A request that cannot go out is no exchange: the trace and the
    // counters tell only what reached the line.
    if (!port->isOpen()) {
        lastEnd = LinkRead::ReceiveError;
        return {};
    }
    awaitLateReplyBefore(line);

    ++RunLog::counters().exchanges;
    requestSent = true;
    RavUzeFrame::sendRequest(*port, line);
    if (sent.size() == RememberedRequests)
        sent.pop_front();
    sent.push_back({line, request, Clock::now()});
    const std::size_t own = sent.size() - 1;

    Taken taken = readOwnReply(own, judge);
    noteLinkFailure();
    // Only strays came: the own reply has not come, and it may still.
    if (taken.strayOnly) {
        sent[own].mayStillCome = true;
        return taken;
    }
    if (!taken.line.empty()) {
        RunLog::LinkCounters& counters = RunLog::counters();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent[own].at);
        counters.slowestReplyMs = std::max<std::uint64_t>(counters.slowestReplyMs, took.count());
        ++counters.answered;
        sent[own].answered = true;
    } else if (endedByTimeout(lastEnd)) {
        ++RunLog::counters().timeouts;
        sent[own].mayStillCome = port->isOpen();
    }
    return taken;
}

RavUze::Taken RavUze::readOwnReply(std::size_t own, const Judge& judge)
{
    Taken stray;
    for (int strays = 0; strays <= MaxStrays; ++strays) {
        RavUzeFrame::ReplyLine reply = RavUzeFrame::readReply(*port);
        lastEnd = reply.end;
        if (reply.text.empty())
            break;
        const ReplyCheck check = judge(reply.text);
        SentRequest* earlier = RavUzeFrame::isMismatch(check) ? unansweredFit(reply.text, own) : nullptr;
        if (!earlier)
            return {std::move(reply.text), check};
        noteStray(*earlier, RavUzeFrame::printReplyCheck(check));
        stray = {std::move(reply.text), check, true};
        port->replyRefused();
    }
    // Only strays came, and the own reply did not follow within its time:
    // the exchange ends as on a refused reply, on a link that is still
    // there. A link lost meanwhile has said so; its exchange took nothing.
    if (!port->isOpen())
        return {};
    return stray;
}

RavUze::SentRequest* RavUze::unansweredFit(const std::string& line, std::size_t below, bool readsOnly)
{
    below = std::min(below, sent.size());
    for (std::size_t at = below; at-- > 0;) {
        SentRequest& earlier = sent[at];
        if (!earlier.answered && earlier.request.isValid()
            && RavUzeFrame::checkReply(line, earlier.request).check == ReplyCheck::Valid)
            return &earlier;
    }
    for (std::size_t at = readsOnly ? 0 : below; at-- > 0;) {
        SentRequest& earlier = sent[at];
        if (!earlier.answered && !earlier.request.isValid() && earlier.line == GatewayQuery
            && checkGatewayReply(line).check == ReplyCheck::Valid)
            return &earlier;
    }
    return nullptr;
}

void RavUze::noteStray(SentRequest& earlier, const std::string& reason)
{
    RunLog::LinkCounters& counters = RunLog::counters();
    ++counters.stray;
    if (Trace::active())
        Trace::event("stray reply (" + reason + ")");
    // How late it came, from the request it answers: the figure that says
    // how long the answer timeout would have to be.
    counters.lateReplyMs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - earlier.at).count());
    earlier.answered = true;
    earlier.mayStillCome = false;
}

void RavUze::awaitLateReply(SentRequest& late, Clock::time_point until)
{
    late.mayStillCome = false;
    const Clock::time_point now = Clock::now();
    if (until <= now || !port || !port->isOpen())
        return;
    // The times of the trace tell how long it took.
    Trace::event("await late reply");
    port->beginLateWait(until);
    for (int lines = 0; lines < MaxStrays; ++lines) {
        const RavUzeFrame::ReplyLine reply = RavUzeFrame::readReply(*port);
        if (reply.text.empty())
            break;
        // A line that answers nothing of this run is no one's late reply.
        SentRequest* earlier = unansweredFit(reply.text, sent.size());
        if (!earlier)
            continue;
        noteStray(*earlier, "late");
        if (earlier == &late)
            break;
    }
    noteLinkFailure();
    // A wait that ended on a line gone leaves it for the next exchange to
    // find; what else came after the late reply is stale.
    port->purge();
}

void RavUze::awaitLateReplyBefore(const std::string& line)
{
    const Clock::time_point now = Clock::now();
    // Same function, address and location: the request line up to its count.
    const auto sameRequest = [&line](const std::string& earlier) {
        return line == "*" || earlier == "*" ? line == earlier
                                             : line.size() >= 12 && earlier.compare(0, 12, line, 0, 12) == 0;
    };
    for (SentRequest& earlier : sent) {
        if (earlier.mayStillCome && sameRequest(earlier.line)) {
            awaitLateReply(earlier, std::min(now + linkTimeouts.serialSilence,
                                             earlier.at + linkTimeouts.serialDeadline()));
            return;
        }
    }
}

RavUzeFrame::ReplyCheck RavUze::judgeGatewayLine(const std::string& line)
{
    RavUzeFrame::FrameHeader header;
    ByteVector data;
    if (RavUzeFrame::readFrame(line, header, data) == ReplyCheck::Valid && !header.write
        && header.location == LocTypePlate && header.count == PexTypePlate::Size
        && unansweredFit(line, sent.empty() ? 0 : sent.size() - 1, true))
        return ReplyCheck::Address;
    return checkGatewayReply(line).check;
}

PexMessage RavUze::transceive(const PexMessage& request)
{
    // No port: the empty line fails the decoding without any exchange.
    const auto judge = [&request](const std::string& line) { return RavUzeFrame::checkReply(line, request).check; };
    return decodeReply(exchange(RavUzeFrame::encodeRequest(request), request, judge).line, request).message;
}

PexTypePlate RavUze::callTypePlate(const PexAddress& address)
{
    return callTypePlateAnswer(address).plate;
}

PlateAnswer RavUze::callTypePlateAnswer(const PexAddress& address)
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

std::string RavUze::queryLabelOf(const PexAddress& address, const PexTypePlate& plate)
{
    return plate.isProgramLoader() ? std::string() : queryLabel(address);
}

PexDevice RavUze::gateway()
{
    PexDevice device = gatewayWithoutLabel();
    if (device.isValid())
        device.setLabel(queryLabelOf(device.address(), device.typePlate()));
    return device;
}

bool RavUze::gatewayAnswers()
{
    return gatewayWithoutLabel().isValid();
}

PexDevice RavUze::gatewayWithoutLabel()
{
    if (!port)
        return PexDevice();
    const Judge judge = [this](const std::string& line) { return judgeGatewayLine(line); };
    // A plate reply taken though it was a stray is not the gateway's.
    const auto decode = [](const Taken& taken) {
        if (RavUzeFrame::isMismatch(taken.check)) {
            traceRefusal(taken.check);
            return GatewayReply{taken.check, PexDevice()};
        }
        return decodeGatewayReply(taken.line);
    };
    return readOnceMoreIfDamaged([&] { return exchange(GatewayQuery, PexMessage(), judge); }, decode).device;
}

RavUzeFrame::Reply RavUze::readIdentity(const PexMessage& request)
{
    const std::string line = RavUzeFrame::encodeRequest(request);
    const Judge judge = [&request](const std::string& reply) { return RavUzeFrame::checkReply(reply, request).check; };
    return readOnceMoreIfDamaged([&] { return exchange(line, request, judge); },
                                 [&](const Taken& reply) { return decodeReply(reply.line, request); });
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
    Trace::event("pause " + printSeconds(startPause) + " s");
    Interrupt::pause(static_cast<int>(startPause.count()));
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
