// The gateway's line protocol: request and reply frames as upper-case
// hexadecimal text with a CRC-8, and the exchange of one line over a link.
// The bus client RavUze is its only caller in the program; the commands
// meet its reply checks only through RavUze.
#pragma once

#include "Links/IODevice.h"
#include "Values/PexTypes.h"

#include <string>


namespace RavUzeFrame {
// Longest reply line accepted; a longer one is dropped as garbage.
inline constexpr std::size_t MaxReplyLine = 1000;

// One CRC-8 step: polynomial 31h processed LSB first (8Ch), start value FFh.
void updateCRC(UInt08 byte, UInt08& crc);
// Reads two hex digits (either case) at text and advances it by 2; false
// and text unchanged when either is no hex digit.
bool parseHex08(const char*& text, UInt08& byte);
// The request line of a message (upper-case hex, no line end); empty for an
// invalid message.
std::string encodeRequest(const PexMessage& request);
// Purges the link, sends the request and CR LF in one piece and starts the
// reply's deadline.
void sendRequest(IODevice& link, const std::string& request);
// One reply line as read, and how the reading ended.
struct ReplyLine {
    // The line with its white space normalised; empty when no line came.
    std::string text;
    // The link's last result: Byte when a line came or the traffic was
    // dropped as too long, else why the link gave nothing more.
    LinkRead end = LinkRead::Byte;
};
// Reads one reply line; no line when the link gives up first or the line
// grows beyond MaxReplyLine.
ReplyLine readReply(IODevice& link);
// What a reply line was found to be, checked against its request.
enum class ReplyCheck {
    Valid,       // the reply to the request
    NoLine,      // no line came (silence, a failed link, a line too long)
    NoFrame,     // a line that does not begin like a reply frame (C0 or C1
                 // behind white space, either case): a gateway's refusal
    // A frame refused, as one character changed by noise on a long line
    // gives; asking once more may bring the sound reply:
    NotHex,      // a character where a hex digit belongs
    Length,      // the line ends inside the frame or goes on behind it
    CheckValue,  // the CRC does not fit
    Plate,       // the gateway's answer holds no valid type plate (one
                 // damaged line in 256 passes an 8-bit check value)
    // A sound frame that is not this request's answer (another device's,
    // another location's, a late reply to an earlier request): refused like
    // the ones above, unless it answers an earlier request of the run that
    // is still unanswered, which makes it a stray that is read past:
    Function,    // a read answered by a write reply or the other way round
    Address,     // from another device
    Location,    // about another location
    Count,       // with another byte count
    NotAsked,    // the request was invalid and never went out as a frame
};
// True for every refusal of a line that began like a reply frame: one
// spoilt on its way (NotHex, Length, CheckValue, Plate), a sound one that
// is not this request's answer (Function, Address, Location, Count), and
// any line read for a request that never went out (NotAsked).
bool isDamaged(ReplyCheck check);
// True for a sound frame that is not this request's answer (Function,
// Address, Location, Count): the frames that may be strays.
bool isMismatch(ReplyCheck check);
// The check as the trace words it: "check value", "no frame", ...
const char* printReplyCheck(ReplyCheck check);

// The header of a sound reply frame: one whose digits, length and check
// value are all right, whatever request it answers.
struct FrameHeader {
    bool write = false;  // C0h, the answer to a write; else C1h with data
    PexAddress address;
    int location = 0;
    int count = 0;
};
// Reads the line as a reply frame on its own: NotHex, Length or
// CheckValue when it was spoilt, NoLine or NoFrame when it is none, Valid
// with the header (and the data of a read reply) when it is sound.
ReplyCheck readFrame(const std::string& line, FrameHeader& header, ByteVector& data);

// A reply line decoded: the check and, for a valid one, the message; else a
// copy of the request marked invalid.
struct Reply {
    ReplyCheck check = ReplyCheck::NoLine;
    PexMessage message;
};
// The reply line decoded and checked against its request (function code,
// address, location, count, CRC, nothing behind it).
Reply checkReply(const std::string& line, const PexMessage& request);
// checkReply's message alone. The client needs the check as well and calls
// checkReply; this short form stays for callers that want the message
// only (the tests and the fuzz target).
PexMessage parseResponsePdu(const std::string& line, const PexMessage& request);
// True when the line, behind the white space checkReply skips, starts with
// the function code of a reply (C0 or C1, either case).
bool beginsLikeReply(const std::string& line);
}  // namespace RavUzeFrame
