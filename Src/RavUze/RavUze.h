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

    RavUze();
    ~RavUze();
    RavUze(const RavUze&) = delete;
    RavUze& operator=(const RavUze&) = delete;

    // The timeouts of the links that later opens create (the defaults
    // until set).
    void setTimeouts(const LinkTimeouts& timeouts) { linkTimeouts = timeouts; }

    // Opens a TcpPort when the name holds a colon, else a SerialPort.
    // True when the link is usable; after a failure name() is empty. While
    // the link is open, SIGINT, SIGTERM and SIGHUP end the program only
    // between two exchanges, after the link was closed (Interrupt.h).
    bool open(const char* name);
    bool open(const std::string& name);
    // Takes over a link that is already open, under the given interface
    // name: for tests and fuzzing that play the gateway in-process.
    bool open(std::unique_ptr<IODevice> link, const std::string& name);
    // Closes and destroys the link; clears the name.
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
    PlateAnswer askTypePlate(const PexAddress& address);
    // The device's label up to its first zero byte (all 61 bytes without one);
    // empty when there is none or no answer. An identity read.
    std::string queryLabel(const PexAddress& address);
    // The label of the device whose plate was just read: none for a
    // program loader, which has no label to offer (no exchange then), else
    // queryLabel.
    std::string labelOf(const PexAddress& address, const PexTypePlate& plate);
    // The gateway's own record from the query "*", with its label unless it
    // runs its program loader; invalid when it does not answer properly.
    // Both are identity reads.
    PexDevice gateway();
    // The query "*" alone (an identity read), no label read: true when the
    // gateway identified itself.
    bool gatewayAnswers();
    // True when the device acknowledged the start; then returns only after a
    // one-second pause that lets the device come up.
    bool enterApplication(const PexAddress& address);
    bool enterProgramLoader(const PexAddress& address);
    // True when the device acknowledged its new address, or when both are the
    // same (nothing sent). False without traffic for invalid or broadcast
    // addresses, and when a device already answers at the new address.
    bool changePexAddress(const PexAddress& address, const PexAddress& newAddress);

private:
    bool enter(const PexAddress& address, int location);
    // Sends the line and returns the reply line, empty when none came.
    std::string exchange(const std::string& line);
    // The gateway's record from the query alone.
    PexDevice identifyGateway();
    // An identity read of a device: the decoded reply, from a second
    // exchange when the first reply was a damaged frame.
    RavUzeFrame::Reply readIdentity(const PexMessage& request);

    std::string interfaceName;
    std::unique_ptr<IODevice> port;
    // How the link's last read ended: a link that a timeout closed is
    // opened again before the next exchange.
    LinkRead lastEnd = LinkRead::Byte;
    LinkTimeouts linkTimeouts;
    RunOutcome firstLinkFailure = RunOutcome::Ok;
    std::optional<Interrupt::Guard> interruptGuard;
    void noteLinkFailure();
};
