// The gateway's line protocol: request and reply frames as upper-case
// hexadecimal text with a CRC-8, and the exchange of one line over a link.
// The bus client RavUze is its only user in the program.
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
void sendRequest(IODevice& device, const std::string& request);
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
ReplyLine readReply(IODevice& device);
// sendRequest, then readReply's line: empty when none came within the
// link's timeout or the line grew beyond MaxReplyLine.
std::string transceive(IODevice& device, const std::string& request);
// The reply line decoded and checked against its request (function code,
// address, location, count, CRC, nothing behind it). A copy of the request
// marked invalid on any mismatch.
PexMessage parseResponsePdu(const std::string& line, const PexMessage& request);
// True when the line, behind the white space parseResponsePdu skips, starts
// with the function code of a reply (C0 or C1, either case): a reply that
// failed the checks is then a damaged frame, not some other line such as a
// gateway's refusal.
bool beginsLikeReply(const std::string& line);
}  // namespace RavUzeFrame
