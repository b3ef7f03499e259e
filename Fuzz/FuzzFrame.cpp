// The reply decoder against an independent encoder: a reply is accepted
// exactly when it is, up to letter case and leading white space, the one
// canonical reply to its request. The CRC is checked against a plain
// polynomial division, and the line exchange against its normal form.
#include "Links/IODevice.h"
#include "RavUze/Frame.h"
#include "FuzzSupport.h"
#include "Support/HexText.h"

#include <cctype>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

UInt08 reflect(UInt08 byte)
{
    UInt08 out = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (byte & (1u << bit))
            out = static_cast<UInt08>(out | (0x80u >> bit));
    return out;
}

// CRC-8 with polynomial x^8+x^5+x^4+1 on reflected data, computed the long
// way: MSB-first division of the bit-reversed bytes, reversed back.
UInt08 referenceCrc(const ByteVector& bytes)
{
    unsigned reg = 0xFF;  // the start value reads the same reversed
    for (UInt08 byte : bytes) {
        reg ^= reflect(byte);
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x80) ? ((reg << 1) ^ 0x31) & 0xFF : (reg << 1) & 0xFF;
    }
    return reflect(static_cast<UInt08>(reg));
}

void checkExchange(const std::string& bytes)
{
    FakeLink link(bytes);
    RavUzeFrame::sendRequest(link, "");
    std::string line = RavUzeFrame::readReply(link).text;
    if (line.size() > RavUzeFrame::MaxReplyLine)
        fuzzFail("reply line longer than the limit");
    if (!line.empty() && (line.front() == ' ' || line.back() == ' '))
        fuzzFail("reply line keeps an outer blank");
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\0' || c == '\t' || (c >= 0x0A && c <= 0x0D))
            fuzzFail("reply line keeps a line end or tab");
        if (c == ' ' && i > 0 && line[i - 1] == ' ')
            fuzzFail("reply line keeps a run of blanks");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CoutCapture quiet;
    if (size < 8)
        return 0;
    // The request: access, address, location, count, then write data.
    bool write = data[0] & 1;
    PexAddress address(data[1], data[2]);
    PexLocation location((data[3] << 16) | (data[4] << 8) | data[5]);
    int count = data[6] % 66;
    ByteVector payload(data + 7, data + 7 + std::min<std::size_t>(size - 7, static_cast<std::size_t>(count)));
    PexMessage request = write ? PexMessage(address, location, payload) : PexMessage(address, location, count);
    std::string rest(reinterpret_cast<const char*>(data) + 7, size - 7);

    ByteVector header{static_cast<UInt08>(write ? 0xC3 : 0xC2), data[1], data[2], data[3], data[4], data[5],
                      static_cast<UInt08>(request.count())};
    UInt08 crc = 0xFF;
    for (UInt08 byte : header)
        RavUzeFrame::updateCRC(byte, crc);
    if (!write && crc != referenceCrc(header))
        fuzzFail("CRC differs from the reference");

    // The decoder on arbitrary text, and on the canonical reply with the
    // fuzzer's bytes as read data.
    ByteVector reply{static_cast<UInt08>(write ? 0xC0 : 0xC1), data[1], data[2], data[3], data[4], data[5],
                     static_cast<UInt08>(request.count())};
    if (!write)
        for (int i = 0; i < request.count(); ++i)
            reply.push_back(i < static_cast<int>(rest.size()) ? static_cast<UInt08>(rest[i]) : 0);
    reply.push_back(referenceCrc(reply));
    const std::string canonical = hexOf(reply);

    for (const std::string& line : {rest, canonical}) {
        const RavUzeFrame::Reply checked = RavUzeFrame::checkReply(line, request);
        PexMessage answer = RavUzeFrame::parseResponsePdu(line, request);
        // The check names the outcome the message shows; only a line that
        // began like a reply can have been a damaged frame, and such a line
        // is one; a mismatch (a sound frame for another request) is one kind.
        if ((checked.check == RavUzeFrame::ReplyCheck::Valid) != answer.isValid()
            || checked.message.isValid() != answer.isValid())
            fuzzFail("reply check disagrees with the decoded message for \"" + line + "\"");
        if (!answer.isValid() && RavUzeFrame::isDamaged(checked.check) != RavUzeFrame::beginsLikeReply(line))
            fuzzFail("damaged frame told apart wrongly for \"" + line + "\"");
        if (RavUzeFrame::isMismatch(checked.check) && !RavUzeFrame::isDamaged(checked.check))
            fuzzFail("a mismatch not taken as damage: \"" + line + "\"");
        if ((checked.check == RavUzeFrame::ReplyCheck::NoLine) != line.empty())
            fuzzFail("no line reported for \"" + line + "\"");
        // The reference: after leading white space, exactly the hex digits
        // of the expected header, the data of a read, and their CRC.
        std::size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || (line[i] >= 0x09 && line[i] <= 0x0D)))
            ++i;
        std::string normal;
        for (; i < line.size(); ++i)
            normal += static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
        ByteVector got;
        bool wanted = request.isValid() && normal.size() == canonical.size();
        for (std::size_t k = 0; wanted && k < normal.size(); k += 2) {
            const int high = hexValue(normal[k]);
            const int low = hexValue(normal[k + 1]);
            wanted = high >= 0 && low >= 0;
            if (wanted)
                got.push_back(static_cast<UInt08>(high * 16 + low));
        }
        wanted = wanted && std::equal(reply.begin(), reply.begin() + 7, got.begin()) &&
                 referenceCrc(ByteVector(got.begin(), got.end() - 1)) == got.back();
        if (answer.isValid() != wanted)
            fuzzFail("reply acceptance for \"" + line + "\" (canonical " + canonical + ")");
        if (answer.isValid() && !write && answer.data() != ByteVector(got.begin() + 7, got.end() - 1))
            fuzzFail("read answer data");
        if (answer.isValid() && write && answer.data() != ByteVector(static_cast<std::size_t>(request.count()), 0))
            fuzzFail("write answer data");
        if (answer.address() != request.address() || int(answer.location()) != int(request.location()))
            fuzzFail("answer names another request");
    }
    checkExchange(rest);
    return 0;
}
