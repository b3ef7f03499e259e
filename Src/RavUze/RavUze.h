// The client of the RavUZE bus: owns the link to the gateway, exchanges
// request and reply frames, and offers the service calls the commands use.
//
// Nothing here prints; failures come back as invalid values, empty strings
// or false (the link prints its own messages).
//
// The identity reads (the gateway query "*", type plates and labels) are
// sent once more when their reply came but was damaged: a line that begins
// like a reply frame (C0 or C1 behind leading white space, either case) and
// fails any check of the frame codec, as one character changed by noise on a
// long line gives. The second reply decides. A line that is no frame (what a
// gateway may send for an absent device) and silence are not asked again, so
// a scan of empty addresses costs no more. Nothing else is repeated:
// transceive, which the read and write commands and the upload's segments
// use, makes exactly one exchange, because reading a service location may
// have effects in a device and a start or an address change must not happen
// twice (the upload repeats its segments itself).
//
// A sound reply frame that is not the exchange's own reply (another
// address, location, count or function) is refused like a damaged one, at
// once, unless it answers an earlier request of this run that is still
// unanswered: then it is a stray (a reply that came after its request gave
// up), traced and counted, and the exchange reads on for its own reply
// within its own silence and deadline. When the own reply does not come,
// the exchange ends as if the stray had been refused at once, with the link
// kept open (TCP too). For the gateway query a plate reply that answers an
// unanswered plate read is a stray as well: it would otherwise make that
// device the gateway.

// Nothing waits beyond the link's timeouts in the middle of a run, except
// where a late reply could not be told from an answer: before a request
// identical (function, address, location, or the query) to one that went
// unanswered on a link that stayed open, and at close when the last
// request went unanswered, the client reads what comes for at most one
// answer timeout and never past that request's deadline, and stops as soon
// as the late reply came.
//
// Over TCP a reply timeout closes the link. The next exchange opens it again
// under the interface name first; when that fails, the link stays closed and
// every later exchange fails at once. That is why every call that exchanges
// is not const: it may change the link it uses.
#pragma once

#include "Ground/Interrupt.h"
#include "Links/IODevice.h"
#include "Links/LinkTimeouts.h"
#include "Values/PexTypes.h"
#include "RavUze/Frame.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>


// A type plate read and what its deciding reply line was found to be.
struct PlateAnswer {
    PexTypePlate plate;
    RavUzeFrame::ReplyCheck check = RavUzeFrame::ReplyCheck::NoLine;
};

class RavUze {
public:
    // Service locations of every device.
    static constexpr int LocTypePlate = 0xFFFFF0;        // read 7 bytes
    static constexpr int LocLabel = 0xFFFF00;            // read 61 bytes, zero-terminated text
    static constexpr int LocStartApplication = 0xFFFFF8; // write the start code
    static constexpr int LocStartLoader = 0xFFFFFA;      // write the start code
    static constexpr int LocAddress = 0xFFFFFC;          // write new net, new device
    static constexpr int LabelSize = 61;
    // The byte written to a start location as the order to start.
    static constexpr UInt08 StartCode = 0x01;
    // A device that acknowledged a start needs a moment before it answers
    // again: a second. A device that takes longer, or a simulated one that
    // needs none, can be given another (StartPauseVariable).
    static constexpr std::chrono::milliseconds DefaultStartPause{1000};
    static constexpr const char* StartPauseVariable = "DUREVU_START_PAUSE";

    RavUze();
    ~RavUze();
    RavUze(const RavUze&) = delete;
    RavUze& operator=(const RavUze&) = delete;

    // The timeouts of the links that later opens create (the defaults
    // until set).
    void setTimeouts(const LinkTimeouts& timeouts) { linkTimeouts = timeouts; }
    // The pause after an acknowledged start (DefaultStartPause until set).
    void setStartPause(std::chrono::milliseconds pause) { startPause = pause; }

    // Opens a TcpPort when the name holds a colon, else a SerialPort.
    // True when the link is usable; after a failure name() is empty. While
    // the link is open, SIGINT, SIGTERM and SIGHUP end the program only
    // before an exchange or at the run's end, after the link was closed
    // (Interrupt.h).
    bool open(const char* name);
    bool open(const std::string& name);
    // Takes over a link that is already open, under the given interface
    // name: for tests and fuzzing that play the gateway in-process.
    bool open(std::unique_ptr<IODevice> link, const std::string& name);
    // Closes and destroys the link; clears the name. Waits for the reply to
    // an unanswered last request first (see above), so that the next run's
    // identical request is not answered by it.
    void close();
    bool isOpen() const;
    // The first failure a link of this client named in a message (also one
    // that failed to open, or to open again after a timeout); Ok when none.
    RunOutcome linkFailure() const { return firstLinkFailure; }
    // The interface name given to open.
    const std::string& name() const { return interfaceName; }

    // One request/reply exchange, never repeated; the reply, invalid on any
    // failure. An invalid request still exchanges an empty line and yields an
    // invalid reply.
    PexMessage transceive(const PexMessage& request);
    // The device's type plate; invalid when it does not answer properly.
    // An identity read: a damaged reply frame is asked for once more.
    PexTypePlate callTypePlate(const PexAddress& address);
    // The same, with what the deciding reply line was found to be: NoLine
    // when nobody answered or the link failed, as against a reply that was
    // no valid plate.
    PlateAnswer callTypePlateAnswer(const PexAddress& address);
    // The device's label up to its first zero byte (all 61 bytes without one);
    // empty when there is none or no answer. An identity read.
    std::string queryLabel(const PexAddress& address);
    // The label of the device whose plate was just read: none for a
    // program loader, which has no label to offer (no exchange then), else
    // queryLabel.
    std::string queryLabelOf(const PexAddress& address, const PexTypePlate& plate);
    // The gateway's own record from the query "*", with its label unless it
    // runs its program loader; invalid when it does not answer properly.
    // Both are identity reads.
    PexDevice gateway();
    // The query "*" alone (an identity read), no label read: true when the
    // gateway identified itself.
    bool gatewayAnswers();
    // True when the device acknowledged the start; then returns only after
    // the start pause (a second unless set) that lets the device come up.
    bool enterApplication(const PexAddress& address);
    bool enterProgramLoader(const PexAddress& address);
    // True when the device acknowledged its new address, or when both are the
    // same (nothing sent). False without traffic for invalid or broadcast
    // addresses, and when a device already answers at the new address.
    bool changePexAddress(const PexAddress& address, const PexAddress& newAddress);
    // True when the latest call's last request went out; false when it was
    // dropped because the link was closed (it is then neither traced nor
    // counted as an exchange).
    bool lastRequestSent() const { return requestSent; }

private:
    using Clock = std::chrono::steady_clock;
    // A request of this run, remembered so that a late reply to it is
    // recognised and, where it must be, waited for.
    struct SentRequest {
        std::string line;    // as sent; "*" for the gateway query
        PexMessage request;  // invalid for the query
        Clock::time_point at;
        // A reply of its own came, in its exchange or later as a stray:
        // nothing more can answer it.
        bool answered = false;
        // Unanswered on a link that stayed open: its reply may still come.
        bool mayStillCome = false;
    };
    // Judges a line read for a request: Valid when it is the answer, else
    // why not. A mismatch that answers an earlier unanswered request is a
    // stray and is read past; anything else ends the exchange.
    using Judge = std::function<RavUzeFrame::ReplyCheck(const std::string&)>;
    // What an exchange took: the line and its judge's check; NoLine when
    // none came. When only strays came, the last of them, refused.
    struct Taken {
        std::string line;
        RavUzeFrame::ReplyCheck check = RavUzeFrame::ReplyCheck::NoLine;
        bool strayOnly = false;
    };

    void closeLink(bool waitForLateReply);
    // The gateway query's judge: a plate reply that answers an unanswered
    // plate read is not the gateway's, then the checks of its answer.
    RavUzeFrame::ReplyCheck judgeGatewayLine(const std::string& line);
    // The latest remembered request sent before sent[below] that is still
    // unanswered and that the line answers, reads before queries (reads
    // alone if asked); null when there is none.
    SentRequest* unansweredFit(const std::string& line, std::size_t below, bool readsOnly = false);
    // Counts and traces a stray and marks the request it answers answered,
    // with how late it came.
    void noteStray(SentRequest& earlier, const std::string& reason);
    // Reads what comes for a request whose reply may still come, until it
    // came or until, whichever is first; what comes is a stray.
    void awaitLateReply(SentRequest& late, Clock::time_point until);
    // awaitLateReply before a request identical to an unanswered one.
    void awaitLateReplyBefore(const std::string& line);

    bool enter(const PexAddress& address, int location);
    // Sends the line and takes the reply line; strays are read past.
    // request is the message the line encodes (invalid for the query).
    Taken exchange(const std::string& line, const PexMessage& request, const Judge& judge);
    // Reads lines for the exchange of sent[own] until one is taken; strays
    // are noted and read past.
    Taken readOwnReply(std::size_t own, const Judge& judge);
    // The gateway's record from the query alone.
    PexDevice gatewayWithoutLabel();
    // An identity read of a device: the decoded reply, from a second
    // exchange when the first reply was a damaged frame.
    RavUzeFrame::Reply readIdentity(const PexMessage& request);

    std::string interfaceName;
    // The link to the gateway. The field's name, port, was fixed with the
    // client's first design and stays; everywhere else the byte channel is
    // a link.
    std::unique_ptr<IODevice> port;
    // How the link's last read ended: a link that a timeout closed is
    // opened again before the next exchange.
    LinkRead lastEnd = LinkRead::Byte;
    LinkTimeouts linkTimeouts;
    std::chrono::milliseconds startPause = DefaultStartPause;
    RunOutcome firstLinkFailure = RunOutcome::Ok;
    std::optional<Interrupt::Guard> interruptGuard;
    void noteLinkFailure();
    // The latest requests, oldest first.
    std::deque<SentRequest> sent;
    bool requestSent = false;
};
