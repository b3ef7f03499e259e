// The byte link to the gateway: an abstract, blocking, byte-at-a-time
// channel, with a serial-line (SerialPort.h) and a TCP implementation
// (TcpPort.h).
#pragma once

#include "Ground/Ground.h"
#include "Ground/Outcome.h"

#include <chrono>
#include <cstddef>
#include <string>

// What one read of the link gave. The link prints its own message for the
// failures that have one; the caller decides from the name what to do next
// (a link closed by a timeout is worth opening again, a lost one is not).
enum class LinkRead {
    Byte,          // a byte came; the only result that sets it
    Silence,       // the link's silence timeout passed with no byte (the
                   // serial line's gap, TCP's timeout outside an exchange)
    Deadline,      // the deadline of the reply (begun by beginReply) passed
    PeerClosed,    // the TCP peer closed the connection
    LineLost,      // the serial adapter or line went away
    ReceiveError,  // any other failing receive, a read of a closed link too
};

class IODevice {
public:
    virtual ~IODevice() = default;
    // Closes whatever is open, then opens the link named name. Prints its own
    // failure message; true when the link is usable.
    virtual bool open(const char* name) = 0;
    // Ends the link if it is open; harmless when closed.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The name given to the last successful open (kept after close).
    virtual std::string name() const = 0;
    // Sends one byte; a failure closes the link. Every link has it even
    // though both real links send whole lines through writeBytes: it is the
    // least a new kind of link must give, and writeBytes falls back on it.
    virtual void writeByte(UInt08 byte) = 0;
    // Sends count bytes as one piece where the link can (a whole request
    // line); a failure closes the link. The base sends them byte by byte.
    virtual void writeBytes(const UInt08* bytes, std::size_t count);
    // Starts the deadline of the reply to the request just sent: until the
    // next purge, reads give up once it has passed, however the peer
    // dribbles. Reads outside an exchange know only the link's timeout.
    virtual void beginReply() {}
    // The line just read answered some other request (a late reply, a
    // stray): the peer has not begun this request's answer yet, so the next
    // read's silence counts from the request again, and a stray cannot
    // lengthen the wait for the own reply. A link that closes itself when
    // a reply's time runs out keeps itself open once a stray came: the
    // exchange then ends as a refused reply, not as a lost link.
    virtual void replyRefused() {}
    // Until the next purge, reads give up at until (as at a reply's
    // deadline, and reported so), with no request sent: for the reply that
    // may still come to a request that went unanswered. Nothing is traced
    // for the end of such a wait, and the link stays open: it is asked only
    // on a link whose late reply may still come.
    virtual void beginLateWait(std::chrono::steady_clock::time_point until) { (void)until; }
    // Receives one byte within the link's timeout. byte is set only for
    // LinkRead::Byte. A closed link gives ReceiveError at once and prints
    // nothing.
    virtual LinkRead readByte(UInt08& byte) = 0;
    // Consumes the next byte when it is expected and arrives at once (it was
    // received already, or follows within a few character times); leaves
    // any other byte, and a link that has ended, to the next read. Never
    // waits out a timeout and reports nothing. For the LF behind a reply's
    // CR, which would otherwise be left behind and purged as stale.
    virtual bool takeIfNext(UInt08 expected) { (void)expected; return false; }
    // Throws away whatever the link holds unsent or unread.
    virtual void purge() = 0;
    // The outcome that the link's last failure message named (a refused
    // port, an open that failed, a line lost); Ok while it printed none.
    RunOutcome failure() const { return namedFailure; }

protected:
    RunOutcome namedFailure = RunOutcome::Ok;
};
