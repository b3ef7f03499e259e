// The gateway's line protocol: CRC, hex bytes, request encoding, reply
// checking, and the exchange of one line over a scripted in-process link.
#include "RavUze/Frame.h"
#include "Support/FakeLink.h"
#include "Support/HexText.h"
#include "Support/Process.h"
#include "Ground/Trace.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

using namespace RavUzeFrame;

namespace {

const PexAddress Device26_7(26, 7);

PexMessage typePlateRead()
{
    return PexMessage(Device26_7, 0xFFFFF0, 7);
}

PexMessage addressWrite()
{
    return PexMessage(Device26_7, 0xFFFFFC, ByteVector{0x1A, 0x08});
}

// Hex text of the bytes followed by their correct CRC.
std::string frameText(const ByteVector& bytes)
{
    UInt08 crc = 0xFF;
    for (UInt08 byte : bytes)
        updateCRC(byte, crc);
    return hexOf(bytes) + hex2(crc);
}

UInt08 crcOf(const std::string& text)
{
    UInt08 crc = 0xFF;
    for (char c : text)
        updateCRC(static_cast<UInt08>(c), crc);
    return crc;
}

// One exchange as the bus client runs it: the request out, one reply line
// back (empty when none came or it grew beyond MaxReplyLine).
std::string exchangeLine(IODevice& link, const std::string& request)
{
    sendRequest(link, request);
    return readReply(link).text;
}

const std::string PlateReply = "C11A07FFFFF007A9017010B900602E";
const std::string AddressReply = "C01A07FFFFFC02C2";

}  // namespace

TEST(FrameCrc, CheckValueOverTheNineDigitsIs0B)
{
    EXPECT_EQ(crcOf("123456789"), 0x0B);
}

TEST(FrameCrc, WholeFrameIncludingItsCrcGivesZero)
{
    const ByteVector frame = {0xC1, 0x1A, 0x07, 0xFF, 0xFF, 0xF0, 0x07, 0xA9,
                              0x01, 0x70, 0x10, 0xB9, 0x00, 0x60, 0x2E};
    UInt08 crc = 0xFF;
    for (UInt08 byte : frame)
        updateCRC(byte, crc);
    EXPECT_EQ(crc, 0x00);
}

TEST(FrameHex, ParsesTwoDigitsOfEitherCaseAndRejectsOthersWithoutMoving)
{
    struct Case {
        std::string text;
        bool ok;
        UInt08 value;
    };
    const std::vector<Case> cases = {
        {"a5", true, 0xA5}, {"A5", true, 0xA5}, {"00", true, 0x00}, {"fF", true, 0xFF},
        {"9e7", true, 0x9E}, {"G0", false, 0}, {"0G", false, 0}, {"g0", false, 0},
        {"5", false, 0},     {"", false, 0},    {" 5", false, 0}, {"-1", false, 0},
        {"\xC1" "1", false, 0},  // a byte above 7Fh is no digit, even lowered by 20h
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const char* text = c.text.c_str();
        UInt08 byte = 0x5A;
        EXPECT_EQ(parseHex08(text, byte), c.ok);
        if (c.ok) {
            EXPECT_EQ(byte, c.value);
            EXPECT_EQ(text, c.text.c_str() + 2);
        } else {
            EXPECT_EQ(text, c.text.c_str());
        }
    }
}

TEST(FrameEncode, KnownRequestLines)
{
    ByteVector full(64);
    for (std::size_t i = 0; i < full.size(); ++i)
        full[i] = static_cast<UInt08>(0xF0 + i);
    struct Case {
        const char* what;
        PexMessage request;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"type plate read", typePlateRead(), "C21A07FFFFF007CA"},
        {"address write", addressWrite(), "C31A07FFFFFC021A0819"},
        {"invalid read", PexMessage(Device26_7, 0xFFFFF0, 0), ""},
        {"invalid address", PexMessage(PexAddress(), 0xFFFFF0, 7), ""},
        {"invalid location", PexMessage(Device26_7, PexLocation(), 7), ""},
        {"longest write", PexMessage(PexAddress(1, 2), 0x000010, full),
         frameText([&] {
             ByteVector bytes = {0xC3, 0x01, 0x02, 0x00, 0x00, 0x10, 0x40};
             bytes.insert(bytes.end(), full.begin(), full.end());
             return bytes;
         }())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encodeRequest(c.request), c.line);
    }
    EXPECT_EQ(encodeRequest(cases.back().request).size(), 144u);
}

TEST(FrameDecode, TypePlateReplyCarriesItsSevenBytesInEitherCase)
{
    const ByteVector plate = {0xA9, 0x01, 0x70, 0x10, 0xB9, 0x00, 0x60};
    std::string lower = PlateReply;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& line : {PlateReply, lower, std::string(" \t\r\n\v\f") + PlateReply}) {
        SCOPED_TRACE(line);
        const PexMessage reply = parseResponsePdu(line, typePlateRead());
        ASSERT_TRUE(reply.isValid());
        EXPECT_EQ(reply.access(), PexService::Read);
        EXPECT_EQ(reply.address(), Device26_7);
        EXPECT_EQ(int(reply.location()), 0xFFFFF0);
        EXPECT_EQ(reply.data(), plate);
    }
}

TEST(FrameDecode, WriteReplyBecomesWriteMessageWithZeroBytes)
{
    const PexMessage reply = parseResponsePdu(AddressReply, addressWrite());
    ASSERT_TRUE(reply.isValid());
    EXPECT_EQ(reply.access(), PexService::Write);
    EXPECT_EQ(reply.address(), Device26_7);
    EXPECT_EQ(int(reply.location()), 0xFFFFFC);
    EXPECT_EQ(reply.data(), (ByteVector{0, 0}));
}

TEST(FrameDecode, EverySingleCharacterChangeIsRejected)
{
    struct Case {
        std::string line;
        PexMessage request;
    };
    const std::vector<Case> cases = {{PlateReply, typePlateRead()}, {AddressReply, addressWrite()}};
    for (const Case& c : cases) {
        ASSERT_TRUE(parseResponsePdu(c.line, c.request).isValid());
        for (std::size_t at = 0; at < c.line.size(); ++at) {
            for (int code = 0; code < 256; ++code) {
                const char replacement = static_cast<char>(code);
                // A hex letter in the other case is the same byte.
                if (std::toupper(static_cast<unsigned char>(replacement))
                    == std::toupper(static_cast<unsigned char>(c.line[at])))
                    continue;
                std::string changed = c.line;
                changed[at] = replacement;
                const PexMessage reply = parseResponsePdu(changed, c.request);
                if (reply.isValid())
                    ADD_FAILURE() << "accepted " << changed << " (position " << at << ", code "
                                  << code << ")";
                EXPECT_EQ(reply.data(), c.request.data());
            }
        }
    }
}

TEST(FrameDecode, MismatchesAndForeignTextAreRejectedWithTheirReason)
{
    struct Case {
        const char* what;
        std::string line;
        PexMessage request;
        ReplyCheck check;
    };
    const std::vector<Case> cases = {
        {"empty line", "", typePlateRead(), ReplyCheck::NoLine},
        {"refusal", "NAK", typePlateRead(), ReplyCheck::NoFrame},
        {"request echoed", "C21A07FFFFF007CA", typePlateRead(), ReplyCheck::NoFrame},
        {"blank between bytes", "C01A07 FFFFFC02C2", addressWrite(), ReplyCheck::NotHex},
        {"noise in the data", "C11A07FFFFF007A9017#?!010B900602E", typePlateRead(), ReplyCheck::NotHex},
        {"character after the CRC", AddressReply + "0", addressWrite(), ReplyCheck::Length},
        {"blank after the CRC", AddressReply + " ", addressWrite(), ReplyCheck::Length},
        {"NUL and text after the CRC", AddressReply + std::string(1, '\0') + "00", addressWrite(),
         ReplyCheck::Length},
        {"CRC missing", "C01A07FFFFFC02", addressWrite(), ReplyCheck::Length},
        {"header cut short", "C01A07FF", addressWrite(), ReplyCheck::Length},
        {"CRC wrong", "C01A07FFFFFC02C3", addressWrite(), ReplyCheck::CheckValue},
        {"read answer to a write", frameText({0xC1, 0x1A, 0x07, 0xFF, 0xFF, 0xFC, 0x02, 0, 0}),
         addressWrite(), ReplyCheck::Function},
        {"write answer to a read", frameText({0xC0, 0x1A, 0x07, 0xFF, 0xFF, 0xF0, 0x07}),
         typePlateRead(), ReplyCheck::Function},
        {"request function code echoed", frameText({0xC3, 0x1A, 0x07, 0xFF, 0xFF, 0xFC, 0x02}),
         addressWrite(), ReplyCheck::NoFrame},
        {"other net", frameText({0xC0, 0x1B, 0x07, 0xFF, 0xFF, 0xFC, 0x02}), addressWrite(),
         ReplyCheck::Address},
        {"other device", frameText({0xC0, 0x1A, 0x08, 0xFF, 0xFF, 0xFC, 0x02}), addressWrite(),
         ReplyCheck::Address},
        {"other location", frameText({0xC0, 0x1A, 0x07, 0xFF, 0xFF, 0xFA, 0x02}), addressWrite(),
         ReplyCheck::Location},
        {"other count", frameText({0xC0, 0x1A, 0x07, 0xFF, 0xFF, 0xFC, 0x01}), addressWrite(),
         ReplyCheck::Count},
        // A stray is told from damage by the frame's own soundness: another
        // request's answer carries its own count of data and a fitting CRC.
        {"sound label reply for a plate read",
         frameText([] {
             ByteVector label = {0xC1, 0x1A, 0x07, 0xFF, 0xFF, 0x00, 0x3D};
             label.resize(7 + 61, 0x41);
             return label;
         }()),
         typePlateRead(), ReplyCheck::Location},
        {"sound reply to a read of one byte",
         frameText({0xC1, 0x1A, 0x07, 0xFF, 0xFF, 0xF0, 0x01, 0xA9}), typePlateRead(), ReplyCheck::Count},
        {"other device, CRC wrong", "C01A08FFFFFC02C2", addressWrite(), ReplyCheck::CheckValue},
        {"other location, one digit short", "C01A07FFFFFA02C", addressWrite(), ReplyCheck::Length},
        {"read answer one byte short",
         frameText({0xC1, 0x1A, 0x07, 0xFF, 0xFF, 0xF0, 0x07, 0xA9, 0x01, 0x70, 0x10, 0xB9, 0x00}),
         typePlateRead(), ReplyCheck::Length},
        {"read answer one byte long",
         frameText({0xC1, 0x1A, 0x07, 0xFF, 0xFF, 0xF0, 0x07, 0xA9, 0x01, 0x70, 0x10, 0xB9, 0x00,
                    0x60, 0x00}),
         typePlateRead(), ReplyCheck::Length},
        {"answer to an invalid address", frameText({0xC1, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0x07, 1, 2,
                                                    3, 4, 5, 6, 7}),
         PexMessage(PexAddress(255, 255), 0xFFFFF0, 7), ReplyCheck::NotAsked},
        {"answer to a read of no bytes", frameText({0xC1, 0x1A, 0x07, 0xFF, 0xFF, 0xF0, 0x00}),
         PexMessage(Device26_7, 0xFFFFF0, 0), ReplyCheck::NotAsked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply checked = checkReply(c.line, c.request);
        EXPECT_EQ(printReplyCheck(checked.check), std::string(printReplyCheck(c.check)));
        const PexMessage& reply = checked.message;
        EXPECT_FALSE(reply.isValid());
        EXPECT_EQ(parseResponsePdu(c.line, c.request).isValid(), false);
        // The failed result is the request itself, marked invalid.
        EXPECT_EQ(reply.access(), c.request.access());
        EXPECT_EQ(reply.address(), c.request.address());
        if (c.request.isValid()) {
            EXPECT_EQ(reply.data(), c.request.data());
        }
    }
}

// Only a frame that began like a reply can have been damaged on its way:
// spoilt, or sound but not the request's answer (a mismatch, which the
// client reads past only when it answers an earlier request); silence and a
// line that is no frame are answers as they are.
TEST(FrameDecode, OnlyAFrameThatIsNotTheAnswerCountsAsDamagedAndASoundForeignOneAsMismatch)
{
    struct Case {
        ReplyCheck check;
        bool damaged;
        bool mismatch;
    };
    const std::vector<Case> cases = {
        {ReplyCheck::Valid, false, false},    {ReplyCheck::NoLine, false, false},
        {ReplyCheck::NoFrame, false, false},  {ReplyCheck::NotHex, true, false},
        {ReplyCheck::Length, true, false},    {ReplyCheck::CheckValue, true, false},
        {ReplyCheck::Plate, true, false},     {ReplyCheck::NotAsked, true, false},
        {ReplyCheck::Function, true, true},   {ReplyCheck::Address, true, true},
        {ReplyCheck::Location, true, true},   {ReplyCheck::Count, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(printReplyCheck(c.check));
        EXPECT_EQ(isDamaged(c.check), c.damaged);
        EXPECT_EQ(isMismatch(c.check), c.mismatch);
    }
}

// What tells a damaged reply from a line that is no reply at all: the
// function code of a reply at the start, behind the white space the decoder
// skips, in either case. Nothing behind it matters.
TEST(FrameDecode, LinesThatBeginLikeAReply)
{
    struct Case {
        const char* what;
        std::string line;
        bool like;
    };
    const std::vector<Case> cases = {
        {"sound read reply", "C11A07FFFFF007A9017010B900602E", true},
        {"write reply", "C01A07FFFFFC02C2", true},
        {"lower case", "c11a07", true},
        {"lower case write", "c0", true},
        {"behind blanks and a tab", " \t C1", true},
        {"behind line ends", "\r\n\v\fC0", true},
        {"damaged behind the code", "C1#?!", true},
        {"request code", "C21A07FFFFF007CA", false},
        {"other code", "CA1A07", false},
        {"letter alone", "C", false},
        {"blank inside the code", "C 1", false},
        {"refusal", "NAK", false},
        {"digit before the code", "0C1", false},
        {"empty", "", false},
        {"white space alone", "  ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(beginsLikeReply(c.line), c.like);
    }
}

TEST(FrameExchange, PurgesThenSendsTheLineWithCrLfBeforeReading)
{
    FakeLink link(PlateReply + "\r\n");
    EXPECT_EQ(exchangeLine(link, "C21A07FFFFF007CA"), PlateReply);
    EXPECT_EQ(link.sent, "C21A07FFFFF007CA\r\n");
    EXPECT_TRUE(link.purgedFirst);
    EXPECT_EQ(link.purges, 1);
    EXPECT_FALSE(link.writtenAfterRead);
}

// A read of 65 bytes is kept as 64 and is invalid; the well-formed reply
// to a read of 64 must not turn it into a valid answer.
TEST(FrameDecode, InvalidRequestAcceptsNoReplyEvenAWellFormedOne)
{
    const PexMessage tooLong(Device26_7, 0x000100, 65);
    ASSERT_FALSE(tooLong.isValid());
    ASSERT_EQ(tooLong.count(), 64);
    const PexMessage fitting(Device26_7, 0x000100, 64);
    ByteVector reply = {0xC1, 0x1A, 0x07, 0x00, 0x01, 0x00, 0x40};
    reply.resize(7 + 64, 0x00);
    UInt08 crc = 0xFF;
    for (UInt08 byte : reply)
        updateCRC(byte, crc);
    reply.push_back(crc);
    const std::string line = hexOf(reply);
    ASSERT_TRUE(parseResponsePdu(line, fitting).isValid());
    EXPECT_FALSE(parseResponsePdu(line, tooLong).isValid());
}

TEST(FrameExchange, InvalidRequestSendsTheLineEndAloneAndGivesInvalidReply)
{
    const PexMessage request(Device26_7, 0xFFFFF0, 0);
    FakeLink link("C1\r\n");
    const std::string line = exchangeLine(link, encodeRequest(request));
    EXPECT_EQ(link.sent, "\r\n");
    EXPECT_FALSE(parseResponsePdu(line, request).isValid());
}

TEST(FrameExchange, WhiteSpaceIsNormalised)
{
    struct Case {
        const char* what;
        std::string stream;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"plain", "C0\n", "C0"},
        {"leading blanks and empty lines", "\r\n\r\n \t \n  C0 12\r\n", "C0 12"},
        {"runs of blanks and tabs collapse", "A \t\t  B\t C\n", "A B C"},
        {"trailing blank removed", "C0 12 \t \r\n", "C0 12"},
        {"CR ends the line", "C0\rjunk\n", "C0"},
        {"VT ends the line", "C0\vjunk\n", "C0"},
        {"FF ends the line", "C0\fjunk\n", "C0"},
        {"NUL ends the line", std::string("C0\0junk\n", 8), "C0"},
        {"other control bytes and high bytes kept", "a\x01\x7F\x80\xFFz\n", "a\x01\x7F\x80\xFFz"},
        {"timeout before the line", "", ""},
        {"timeout after white space", " \r\n \t", ""},
        {"timeout in the middle of the line", "C11A07FF", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLink link(c.stream);
        EXPECT_EQ(exchangeLine(link, "X"), c.line);
    }
}

TEST(FrameExchange, LinesUpToOneThousandCharactersPass)
{
    const std::string longest(MaxReplyLine, 'A');
    FakeLink fits("\r\n  " + longest + "\r\n");
    EXPECT_EQ(exchangeLine(fits, "X"), longest);

    FakeLink tooLong(longest + "B\r\n");
    EXPECT_EQ(exchangeLine(tooLong, "X"), "");
    // The exchange stops reading as soon as the limit is passed.
    EXPECT_EQ(tooLong.reads, MaxReplyLine + 1);
}

TEST(FrameExchange, EndlessWhiteSpaceEndsTheExchange)
{
    // A stuck gateway that streams empty lines or blanks must not hold the
    // exchange forever: it ends empty long before the link runs dry.
    for (char filler : {' ', '\n', '\0'}) {
        SCOPED_TRACE(static_cast<int>(filler));
        FakeLink link("", 1000000, filler);
        EXPECT_EQ(exchangeLine(link, "X"), "");
        EXPECT_LT(link.served, 100000u);
        EXPECT_GT(link.served, MaxReplyLine);
    }
    FakeLink collapsing("A", 1000000, ' ');
    EXPECT_EQ(exchangeLine(collapsing, "X"), "");
    EXPECT_LT(collapsing.served, 100000u);
}

TEST(FrameExchange, ReplyReadThroughTheExchangeDecodes)
{
    FakeLink link("\r\n" + PlateReply + " \r\n");
    const PexMessage request = typePlateRead();
    const PexMessage reply = parseResponsePdu(exchangeLine(link, encodeRequest(request)), request);
    EXPECT_TRUE(reply.isValid());
    EXPECT_EQ(reply.count(), 7);
    EXPECT_EQ(reply[0], 0xA9);
}

TEST(FrameExchange, TraceShowsTheRequestAndTheReplyAsReceived)
{
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> events;
    };
    const std::string request = encodeRequest(typePlateRead());
    const std::vector<Case> cases = {
        {"a reply behind an empty line, its control bytes escaped, the final line end left out",
         "\r\n \tC1\x01\x7F\x80Z\r\n",
         {"> " + request, "< \\x0D\\x0A \\x09C1\\x01\\x7F\x80Z"}},
        {"a reply cut short by the link's timeout", "C11A07",
         {"> " + request, "< C11A07"}},
        {"no reply at all", "", {"> " + request}},
        {"a NUL ends the line", std::string("NAK\0rest", 8), {"> " + request, "< NAK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(Trace::start(dir.file("trace"), "durevu", "1.2", {}));
        FakeLink link(c.script);
        exchangeLine(link, request);
        Trace::stop();
        const std::string text = readFile(dir.file("trace"));
        std::vector<std::string> events;
        std::size_t at = text.find('\n');
        while (at != std::string::npos && at + 1 < text.size()) {
            const std::size_t end = text.find('\n', at + 1);
            const std::string line = text.substr(at + 1, end - at - 1);
            events.push_back(line.substr(line.find(' ') + 1));
            at = end;
        }
        EXPECT_EQ(events, c.events);
    }
}
