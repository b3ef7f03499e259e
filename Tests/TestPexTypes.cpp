// The bus value types: validity, text forms, ordering, requests, type plates
// and labels.
#include "Values/PexTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// 1,048,576 nines: legal digits throughout, so the number must be caught by its range, without
// wrapping to a small value on the way.
const std::string Megabyte(1 << 20, '9');

// ---- PexAddress ----

TEST(PexAddress, FromNumbersIsValidOnlyInsideTheByteRangeAndNot255Dot255)
{
    struct Case {
        int net, dev;
        bool valid, broadcast;
        std::string text;
    };
    // Zero in either half makes a broadcast address, which is still valid. 255.255 is the one pair
    // of bytes that is not, while its neighbours 255.254 and 254.255 are.
    const Case cases[] = {
        {214, 23, true, false, "214.023"},  {1, 244, true, false, "001.244"},
        {0, 5, true, true, "000.005"},      {5, 0, true, true, "005.000"},
        {0, 0, true, true, "000.000"},      {255, 254, true, false, "255.254"},
        {254, 255, true, false, "254.255"}, {255, 255, false, false, "---.---"},
        {-1, 5, false, false, "---.---"},   {256, 1, false, false, "---.---"},
        {1, 256, false, false, "---.---"},  {PexInvalid, 1, false, false, "---.---"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.net) + "." + std::to_string(c.dev));
        const PexAddress address(c.net, c.dev);
        EXPECT_EQ(address.isValid(), c.valid);
        EXPECT_EQ(address.isBroadcast(), c.broadcast);
        EXPECT_EQ(address.toString(), c.text);
        // Out-of-range numbers are not kept: both halves read back as PexInvalid, and the object
        // equals a default one. Thus 256.1 does not leave a usable 1 in dev.
        if (!c.valid) {
            EXPECT_EQ(address.net(), PexInvalid);
            EXPECT_EQ(address.dev(), PexInvalid);
            EXPECT_EQ(address, PexAddress());
        }
    }
}

TEST(PexAddress, FromTextAcceptsTwoDecimalBytesAroundOneDot)
{
    struct Case {
        std::string text;
        bool valid;
        std::string shown;
    };
    // Blanks and a plus sign may stand around or before each number, but a blank inside a number
    // or after a minus sign fails. Leading zeros do not count against the range, even a megabyte
    // of them. 4294967297 is 2^32 + 1 and would pass as 1 if it were cut to 32 bits. The two texts
    // with a NUL in them must be rejected at full length.
    const Case cases[] = {
        {"214.23", true, "214.023"},
        {"001.244", true, "001.244"},
        {" 5 . 7 ", true, "005.007"},
        {"\t5\n.\v7\r", true, "005.007"},
        {"+1.+2", true, "001.002"},
        {"0.5", true, "000.005"},
        {"255.254", true, "255.254"},
        {"1." + std::string(1 << 20, '0') + "5", true, "001.005"},
        {"255.255", false, "---.---"},
        {"256.1", false, "---.---"},
        {"1.256", false, "---.---"},
        {"1.2.3", false, "---.---"},
        {"12", false, "---.---"},
        {"-1.5", false, "---.---"},
        {"1.-5", false, "---.---"},
        {"", false, "---.---"},
        {".", false, "---.---"},
        {"1.", false, "---.---"},
        {".1", false, "---.---"},
        {" . ", false, "---.---"},
        {"1 2.3", false, "---.---"},
        {"- 1.2", false, "---.---"},
        {"0x1.2", false, "---.---"},
        {"1,2", false, "---.---"},
        {"1.2x", false, "---.---"},
        {"4294967297.1", false, "---.---"},
        {"1." + Megabyte, false, "---.---"},
        {Megabyte + ".1", false, "---.---"},
        {"1.\xE9", false, "---.---"},
        {"\xA0" "1.2", false, "---.---"},
        {"1.2\xC2\xA0", false, "---.---"},
        {std::string("1.2\0" "5", 5), false, "---.---"},
        {std::string("1\0.2", 4), false, "---.---"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size() > 40 ? c.text.substr(0, 40) + "..." : c.text);
        const PexAddress address(c.text);
        EXPECT_EQ(address.isValid(), c.valid);
        EXPECT_EQ(address.toString(), c.shown);
        // A C string ends at its first NUL, so "1.2", NUL, "5" would arrive as the valid address
        // 1.2. Texts with a NUL are therefore tried through the std::string constructor alone.
        if (c.text.find('\0') == std::string::npos) {
            EXPECT_EQ(PexAddress(c.text.c_str()).toString(), c.shown);
        }
    }
}

TEST(PexAddress, TextOf255Dot255IsKeptButInvalid)
{
    // Read from text, 255.255 keeps its two halves, whereas the same numbers passed as integers
    // become PexInvalid. Callers must go by isValid and not by the range of net or dev.
    const PexAddress address("255.255");
    EXPECT_FALSE(address.isValid());
    EXPECT_EQ(address.net(), 255);
    EXPECT_EQ(address.dev(), 255);
    // Equality treats invalid addresses as equal whatever halves they hold.
    EXPECT_EQ(address, PexAddress());
}

TEST(PexAddress, NullTextIsInvalid)
{
    // The cast selects the constructor for a C string. A null pointer has to be caught there,
    // because building a std::string from null is undefined.
    EXPECT_FALSE(PexAddress(static_cast<const char*>(nullptr)).isValid());
}

TEST(PexAddress, ComparisonOrdersByNetThenDevWithInvalidLast)
{
    const PexAddress invalid;
    // The dev half is compared as a number, so 1.2 comes before 1.10, which a text comparison
    // would turn round. The broadcast address 2.0 takes its ordinary place after net 1.
    const PexAddress a(1, 2), b(1, 10), c(2, 0), d(1, 2);
    EXPECT_TRUE(a == d);
    EXPECT_FALSE(a != d);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(invalid == PexAddress(300, 1));
    EXPECT_FALSE(invalid == a);
    EXPECT_FALSE(a == invalid);

    struct Case {
        PexAddress left, right;
        bool less, lessEqual, greater, greaterEqual;
    };
    // An invalid address ranks above the valid ones. Two invalid ones are neither less nor greater
    // than each other, but <= and >= hold, in line with their being equal.
    const Case cases[] = {
        {a, b, true, true, false, false},
        {b, c, true, true, false, false},
        {c, a, false, false, true, true},
        {a, d, false, true, false, true},
        {a, invalid, true, true, false, false},
        {invalid, a, false, false, true, true},
        {invalid, invalid, false, true, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.left.toString() + " vs " + k.right.toString());
        EXPECT_EQ(k.left < k.right, k.less);
        EXPECT_EQ(k.left <= k.right, k.lessEqual);
        EXPECT_EQ(k.left > k.right, k.greater);
        EXPECT_EQ(k.left >= k.right, k.greaterEqual);
    }

    // std::sort needs a consistent order, and that rests on invalid addresses being equivalent to
    // one another. Three of the seven entries are invalid for different reasons: built by default,
    // from unreadable text and from 255.255. They must gather at the end as one group.
    std::vector<PexAddress> list{invalid, c, PexAddress("x"), b, a, PexAddress(255, 255), PexAddress(0, 7)};
    std::sort(list.begin(), list.end());
    std::vector<std::string> shown;
    for (const PexAddress& address : list)
        shown.push_back(address.toString());
    EXPECT_EQ(shown, (std::vector<std::string>{"000.007", "001.002", "001.010", "002.000", "---.---",
                                               "---.---", "---.---"}));
}

// ---- PexLocation ----

TEST(PexLocation, FromNumberIsValidFor24Bits)
{
    struct Case {
        int value;
        bool valid;
        std::string text;
    };
    // A location has 24 bits, so FFFFFF is the last valid one and 1000000 the first invalid one.
    // Location 0 is valid and must not be taken for an unset value.
    const Case cases[] = {
        {0, true, "000000"},          {0x10, true, "000010"},        {0xFFFFF0, true, "FFFFF0"},
        {0xFFFFFF, true, "FFFFFF"},   {0x1000000, false, "------"},  {-1, false, "------"},
        {PexInvalid, false, "------"}, {0x7FFFFFFF, false, "------"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const PexLocation location(c.value);
        EXPECT_EQ(location.isValid(), c.valid);
        EXPECT_EQ(location.toString(), c.text);
        // The conversion to int yields the number of a valid location and PexInvalid for the rest,
        // so a rejected number such as 1000000h cannot be read back from the object.
        EXPECT_EQ(int(location), c.valid ? c.value : PexInvalid);
    }
    EXPECT_FALSE(PexLocation().isValid());
}

TEST(PexLocation, FromTextReadsHexWithOptionalPrefixAndMarker)
{
    struct Case {
        std::string text;
        int value;  // PexInvalid: rejected
    };
    // Unlike parseLocation, the constructor takes text without the closing h. Prefix and marker
    // may each appear once, and no sign is allowed, not even a plus. "h" alone gives 0, but "0x"
    // alone fails. 100000000h is 2^32, which would look like location 0 if it were cut to 32 bits.
    // A megabyte of leading zeros before 12h still gives 12h.
    const Case cases[] = {
        {"FFFFF0h", 0xFFFFF0},
        {"fffff0", 0xFFFFF0},
        {"0xFFFFF0", 0xFFFFF0},
        {"0XfffFF0h", 0xFFFFF0},
        {"00000000FFFFF0h", 0xFFFFF0},
        {"0x10h", 0x10},
        {"ffff00H", 0xFFFF00},
        {"  10065Ah\t", 0x10065A},
        {"h", 0},
        {"0", 0},
        {"0x0", 0},
        {"FFFFFF", 0xFFFFFF},
        {std::string(1 << 20, '0') + "12h", 0x12},
        {"1000000", PexInvalid},
        {"100000000h", PexInvalid},
        {"FFFFFFFFF", PexInvalid},
        {"123456789", PexInvalid},
        {"FFFFF0 h", PexInvalid},
        {"0x", PexInvalid},
        {"0x ", PexInvalid},
        {"0x 5", PexInvalid},
        {"", PexInvalid},
        {"   ", PexInvalid},
        {"XYZh", PexInvalid},
        {"12hh", PexInvalid},
        {"-5h", PexInvalid},
        {"+5h", PexInvalid},
        {"1 2", PexInvalid},
        {"0x0x5", PexInvalid},
        {"FF\xC3\xA9", PexInvalid},
        {"\xFF" "FF", PexInvalid},
        {std::string(1 << 20, 'F'), PexInvalid},
        {std::string("12\0" "3", 4), PexInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size() > 40 ? c.text.substr(0, 40) + "..." : c.text);
        EXPECT_EQ(int(PexLocation(c.text)), c.value);
        // Read as a C string, "12", NUL, "3" would end after 12 and give the valid location 12h,
        // so the two constructors may differ on such texts.
        if (c.text.find('\0') == std::string::npos) {
            EXPECT_EQ(int(PexLocation(c.text.c_str())), c.value);
        }
    }
    EXPECT_FALSE(PexLocation(static_cast<const char*>(nullptr)).isValid());
}

// ---- PexMessage and PexService ----

TEST(PexMessage, DefaultIsAnInvalidReadOfNothingAtFFFFFF)
{
    const PexMessage message;
    EXPECT_FALSE(message.isValid());
    EXPECT_EQ(message.access(), PexService::Read);
    EXPECT_FALSE(message.address().isValid());
    // The default location is itself a valid one. The message is invalid all the same, with
    // neither a valid address nor a byte to read.
    EXPECT_EQ(int(message.location()), 0xFFFFFF);
    EXPECT_EQ(message.count(), 0);
}

TEST(PexMessage, ReadRequestIsValidFor1To64BytesToAValidTarget)
{
    const PexAddress good(214, 23);
    struct Case {
        PexAddress address;
        PexLocation location;
        int count;
        bool valid;
        int carried;
    };
    // Validity is judged by the count that was asked for, while the stored count is limited to 0
    // to 64. A request for 65 bytes thus holds 64 and is still invalid, and -3 holds none. An
    // invalid address or location does not change the count. The broadcast address 0.5 makes a
    // valid message at this level; it is parseAddress that refuses it as a parameter.
    const Case cases[] = {
        {good, 0xFFFFF0, 7, true, 7},    {good, 0, 1, true, 1},          {good, 0xFFFFFF, 64, true, 64},
        {good, 0x10, 0, false, 0},       {good, 0x10, -3, false, 0},     {good, 0x10, 65, false, 64},
        {good, 0x10, PexInvalid, false, 0}, {good, 0x10, 0x7FFFFFFF, false, 64},
        {PexAddress(), 0x10, 7, false, 7}, {good, PexLocation(), 7, false, 7},
        {PexAddress(0, 5), 0x10, 7, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toString() + " " + c.location.toString() + " " + std::to_string(c.count));
        const PexMessage message(c.address, c.location, c.count);
        EXPECT_EQ(message.isValid(), c.valid);
        EXPECT_EQ(message.access(), PexService::Read);
        EXPECT_EQ(message.count(), c.carried);
        // A read request starts with as many zero bytes as it carries, ready to be filled in
        // through the index operator.
        EXPECT_EQ(message.data(), ByteVector(static_cast<std::size_t>(c.carried), 0));
        EXPECT_EQ(message.address(), c.address);
        EXPECT_EQ(int(message.location()), int(c.location));
    }
    EXPECT_TRUE(PexMessage(PexAddress(0, 5), 0x10, 1).isBroadcast());
    EXPECT_FALSE(PexMessage(good, 0x10, 1).isBroadcast());
}

TEST(PexMessage, WriteRequestCarriesAtMost64BytesAndIsValidFor1To64)
{
    const PexAddress good(1, 2);
    // The bytes run from 1 to 65 and differ from one another, so the comparison with first64 shows
    // that the front of the data is kept and byte 65 is dropped.
    ByteVector many(65);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<UInt08>(i + 1);
    const ByteVector first64(many.begin(), many.begin() + 64);
    struct Case {
        PexAddress address;
        PexLocation location;
        ByteVector data;
        bool valid;
        ByteVector carried;
    };
    // Too much data is cut to 64 bytes, but the message is then invalid, so the shortened write
    // does not pass as a good request. Empty data makes an invalid message as well, and a bad
    // address or location leaves the data in place.
    const Case cases[] = {
        {good, 0x100, {0xAB}, true, {0xAB}},
        {good, 0x100, first64, true, first64},
        {good, 0x100, many, false, first64},
        {good, 0x100, {}, false, {}},
        {PexAddress(), 0x100, {1}, false, {1}},
        {good, PexLocation(-1), {1}, false, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.data.size()) + " bytes");
        const PexMessage message(c.address, c.location, c.data);
        EXPECT_EQ(message.isValid(), c.valid);
        EXPECT_EQ(message.access(), PexService::Write);
        EXPECT_EQ(message.data(), c.carried);
        EXPECT_EQ(message.count(), int(c.carried.size()));
    }
}

TEST(PexMessage, InvalidateKeepsEverythingButTheFlag)
{
    PexMessage message(PexAddress(3, 4), 0x1234, ByteVector{9, 8, 7});
    // Copied before the call, to show that each message has a validity flag of its own:
    // invalidating the original leaves the copy valid.
    const PexMessage copy = message;
    message.invalidate();
    EXPECT_FALSE(message.isValid());
    EXPECT_TRUE(copy.isValid());
    // Invalidating clears the flag alone. Target and data can still be read afterwards, so code
    // must ask isValid before it relies on them.
    EXPECT_EQ(message.access(), PexService::Write);
    EXPECT_EQ(message.address(), PexAddress(3, 4));
    EXPECT_EQ(int(message.location()), 0x1234);
    EXPECT_EQ(message.data(), (ByteVector{9, 8, 7}));
}

TEST(PexMessage, IndexReadsAndWritesTheDataBytes)
{
    // A read request for three bytes starts with zeros. Bytes 0 and 2 are written below, and byte
    // 1 must still read 0.
    PexMessage message(PexAddress(3, 4), 0x10, 3);
    message[0] = 0x11;
    message[2] = 0x33;
    // Indexing through a const reference uses the const form of the operator, which has to see the
    // bytes written through the other one.
    const PexMessage& view = message;
    EXPECT_EQ(view[0], 0x11);
    EXPECT_EQ(view[1], 0x00);
    EXPECT_EQ(view[2], 0x33);
}

TEST(PexMessageDeathTest, IndexOutsideTheDataStopsTheProgramInEveryBuild)
{
    // In the threadsafe style GoogleTest starts the test program anew for each death test instead
    // of merely forking, which stays reliable when other threads are running but takes longer.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const PexMessage message(PexAddress(3, 4), 0x10, 3);
    // The second argument is a regular expression searched for in the error output of the dying
    // process, so part of the printed condition is enough. With three bytes the valid indexes are
    // 0 to 2; 3 is the first one past the end, and -1 checks the lower bound.
    EXPECT_DEATH((void)message[3], "index >= 0 && index < int");
    EXPECT_DEATH((void)message[-1], "index >= 0 && index < int");
    // The index operator of PexService has to stop the program under the same condition. With size
    // 2 the first bad index is 2.
    PexService service(0x10, 2, PexService::Write);
    EXPECT_DEATH((void)service[2], "index >= 0 && index < int");
}

TEST(PexService, HoldsSizeZeroBytesAndIsValidByItsLocation)
{
    // A default service has access None, where a default PexMessage has Read. Both are invalid and
    // hold no bytes.
    const PexService none;
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.access(), PexService::None);
    EXPECT_EQ(none.size(), 0);

    PexService service(0xFFFFF0, 7, PexService::Read);
    EXPECT_TRUE(service.isValid());
    EXPECT_EQ(int(service.base()), 0xFFFFF0);
    EXPECT_EQ(service.access(), PexService::Read);
    EXPECT_EQ(service.data(), ByteVector(7, 0));
    service[6] = 5;
    EXPECT_EQ(service.data()[6], 5);
    // A negative size is raised to 0 instead of being turned into a huge unsigned length.
    EXPECT_EQ(PexService(0x10, -4, PexService::Write).size(), 0);
    // The size of 1 is fine; location 1000000h, one above the 24-bit range, is what makes the
    // service invalid.
    EXPECT_FALSE(PexService(0x1000000, 1, PexService::Read).isValid());
}

// ---- Type numbers and versions ----

TEST(PexTypeNumber, NumbersAreValidFrom1To99999)
{
    struct Case {
        int value;
        // Spelled without its last letter because private is a C++ keyword.
        bool valid, privat, loader;
        std::string application, board;
    };
    // Numbers 1 to 99 mark a program loader, 90000 to 99999 are private, and those between are
    // neither. The table steps over both borders, from 99 to 100 and from 89999 to 90000. An
    // invalid number belongs to no group, so -5 is not a loader although it is below 100.
    const Case cases[] = {
        {90170, true, true, false, "A90170", "B90170"},
        {1, true, false, true, "A00001", "B00001"},
        {99, true, false, true, "A00099", "B00099"},
        {100, true, false, false, "A00100", "B00100"},
        {89999, true, false, false, "A89999", "B89999"},
        {90000, true, true, false, "A90000", "B90000"},
        {99999, true, true, false, "A99999", "B99999"},
        {0, false, false, false, "A-----", "B-----"},
        {100000, false, false, false, "A-----", "B-----"},
        {-5, false, false, false, "A-----", "B-----"},
        {PexInvalid, false, false, false, "A-----", "B-----"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const PexApplicationType application(c.value);
        const PexBoardType board(c.value);
        EXPECT_EQ(int(application), c.valid ? c.value : PexInvalid);
        EXPECT_EQ(int(board), c.valid ? c.value : PexInvalid);
        EXPECT_EQ(application.isPrivate(), c.privat);
        EXPECT_EQ(board.isPrivate(), c.privat);
        EXPECT_EQ(application.isProgramLoader(), c.loader);
        EXPECT_EQ(application.toString(), c.application);
        EXPECT_EQ(board.toString(), c.board);
        // Calling toString through a reference to the base class must still give the letter A, so
        // that code that handles both kinds of number by their base prints the right one.
        const PexTypeNumber& base = application;
        EXPECT_EQ(base.toString(), c.application);
    }
    EXPECT_EQ(PexApplicationType().toString(), "A-----");
    EXPECT_EQ(PexBoardType().toString(), "B-----");
}

TEST(PexTypeNumber, FromTextNeedsItsKindLetterAndADecimalNumber)
{
    struct Case {
        std::string text;
        int application, board;
    };
    // The kind letter must be the first byte, in either case, so " A1" fails. Blanks and a plus
    // sign may follow it, and blanks may end the text. The letter also separates the kinds: text
    // that one type accepts is rejected by the other. C1 is the letter A with its top bit set and
    // must not be mistaken for it.
    const Case cases[] = {
        {"A90170", 90170, PexInvalid},
        {"a90170", 90170, PexInvalid},
        {"A 90170", 90170, PexInvalid},
        {"A+5 ", 5, PexInvalid},
        {"A00001", 1, PexInvalid},
        {"B90060", PexInvalid, 90060},
        {"b1", PexInvalid, 1},
        {"A0", PexInvalid, PexInvalid},
        {"A100000", PexInvalid, PexInvalid},
        {"A-1", PexInvalid, PexInvalid},
        {"A", PexInvalid, PexInvalid},
        {"", PexInvalid, PexInvalid},
        {"X1", PexInvalid, PexInvalid},
        {" A1", PexInvalid, PexInvalid},
        {"A1x", PexInvalid, PexInvalid},
        {"A1.0", PexInvalid, PexInvalid},
        {"A" + Megabyte, PexInvalid, PexInvalid},
        {"\xC1" "1", PexInvalid, PexInvalid},
        {std::string("A1\0" "2", 4), PexInvalid, PexInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size() > 40 ? c.text.substr(0, 40) : c.text);
        EXPECT_EQ(int(PexApplicationType(c.text)), c.application);
        EXPECT_EQ(int(PexBoardType(c.text)), c.board);
        // As a C string "A1", NUL, "2" would be read as the valid number 1, so it is tested in its
        // std::string form only.
        if (c.text.find('\0') == std::string::npos) {
            EXPECT_EQ(int(PexApplicationType(c.text.c_str())), c.application);
            EXPECT_EQ(int(PexBoardType(c.text.c_str())), c.board);
        }
    }
    EXPECT_EQ(int(PexApplicationType(static_cast<const char*>(nullptr))), PexInvalid);
    EXPECT_EQ(int(PexBoardType(static_cast<const char*>(nullptr))), PexInvalid);
}

TEST(PexVersion, FromDigitsIsValidFor0To9NotBoth0)
{
    struct Case {
        int major, minor;
        // Major and minor are packed as the two hex digits of one byte, major times 16 plus minor:
        // version 9.9 is 99h, or 153. This is the layout of the version byte in a type plate.
        int value;  // PexInvalid: rejected
        std::string text;
    };
    // 0.0 is ruled out although both digits are in range, so a version byte of 00 counts as no
    // version. 10.0 must fail rather than spill over into the next digit.
    const Case cases[] = {
        {1, 0, 0x10, "V1.0"}, {0, 1, 0x01, "V0.1"}, {9, 9, 0x99, "V9.9"},
        {0, 0, PexInvalid, "V-.-"}, {10, 0, PexInvalid, "V-.-"}, {1, 10, PexInvalid, "V-.-"},
        {-1, 5, PexInvalid, "V-.-"}, {5, -1, PexInvalid, "V-.-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        const PexVersion version(c.major, c.minor);
        EXPECT_EQ(version.isValid(), c.value != PexInvalid);
        EXPECT_EQ(version.toInt(), c.value);
        EXPECT_EQ(version.toString(), c.text);
    }
}

TEST(PexVersion, FromTextIsOneDigitDotOneDigit)
{
    struct Case {
        std::string text;
        int value;
    };
    // The V is optional and may be small, with blanks before it, after it and at the end, but none
    // next to the dot. One digit is read on each side, so "V1.10" fails and is not shortened to
    // 1.1. The five-byte text that ends in a NUL fails too, while a megabyte of trailing blanks is
    // harmless.
    const Case cases[] = {
        {"V1.0", 0x10}, {"1.0", 0x10}, {" V 1.0 ", 0x10}, {"v2.3", 0x23}, {"\tv 9.9\n", 0x99},
        {"V0.1", 0x01}, {"V0.0", PexInvalid}, {"V10", PexInvalid}, {"V1.10", PexInvalid},
        {"V1 .0", PexInvalid}, {"V1. 0", PexInvalid}, {"1.", PexInvalid}, {"V", PexInvalid},
        {"", PexInvalid}, {"VV1.0", PexInvalid}, {"V1.0x", PexInvalid}, {"V1,0", PexInvalid},
        {"V-1.0", PexInvalid}, {"V\xD9.0", PexInvalid}, {std::string("V1.0\0", 5), PexInvalid},
        {"V1.0" + std::string(1 << 20, ' '), 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size() > 40 ? c.text.substr(0, 40) : c.text);
        EXPECT_EQ(PexVersion(c.text).toInt(), c.value);
    }
    EXPECT_EQ(PexVersion("V3.4").toInt(), 0x34);
    EXPECT_FALSE(PexVersion(static_cast<const char*>(nullptr)).isValid());
}

TEST(PexVersion, ComparesMajorThenMinorWithInvalidAboveAll)
{
    // 0.0 and 10.0 are invalid for different reasons, yet they must count as the same version
    // below.
    const PexVersion v10(1, 0), v11(1, 1), v20(2, 0), invalid0(0, 0), invalid10(10, 0);
    EXPECT_TRUE(v10 < v11);
    EXPECT_TRUE(v11 < v20);
    EXPECT_TRUE(v10 <= v10);
    EXPECT_TRUE(v20 > v11);
    EXPECT_TRUE(v20 >= v20);
    EXPECT_TRUE(invalid0 == invalid10);
    EXPECT_FALSE(invalid0 != invalid10);
    EXPECT_TRUE(v10 != invalid0);
    // An invalid version compares greater than any valid one. Code that asks whether a version is
    // new enough therefore has to check isValid first, or a device without a readable version
    // would pass.
    EXPECT_TRUE(invalid0 > v20);
    EXPECT_FALSE(v20 > invalid0);
    EXPECT_TRUE(v20 < invalid0);
    EXPECT_FALSE(invalid0 > invalid10);
    EXPECT_TRUE(invalid0 >= invalid10);
    EXPECT_TRUE(invalid0 <= invalid10);
    EXPECT_FALSE(invalid0 < invalid10);
}

// ---- PexTypePlate ----

using Plate = std::vector<UInt08>;
// Seven bytes of BCD digits. The high nibbles of bytes 0 and 4 are the markers A and B. The five
// digits behind each marker form the application number 90170 and the board number 90060, and byte
// 3 between them holds the version 1.0.
const Plate GoodPlate{0xA9, 0x01, 0x70, 0x10, 0xB9, 0x00, 0x60};

// Puts the three parts of a plate on one line, so a single comparison shows whether they were
// decoded or refused together.
std::string shown(const PexTypePlate& plate)
{
    return plate.applicationType().toString() + " " + plate.applicationVersion().toString() + " " +
           plate.boardType().toString();
}

TEST(PexTypePlate, DecodesBcdNumbersBehindTheMarkers)
{
    const PexTypePlate plate(GoodPlate);
    EXPECT_TRUE(plate.isValid());
    EXPECT_EQ(shown(plate), "A90170 V1.0 B90060");
    EXPECT_FALSE(plate.isProgramLoader());
    EXPECT_TRUE(plate.applicationType().isPrivate());
    EXPECT_TRUE(plate.boardType().isPrivate());
    // This constructor gets a bare pointer and no length, so the caller must make sure that seven
    // bytes can be read there.
    EXPECT_EQ(PexTypePlate(GoodPlate.data()), plate);

    const PexTypePlate loader(Plate{0xA0, 0x00, 0x05, 0x01, 0xB9, 0x00, 0x60});
    EXPECT_TRUE(loader.isValid());
    EXPECT_EQ(shown(loader), "A00005 V0.1 B90060");
    EXPECT_TRUE(loader.isProgramLoader());

    // The limits of the fields: application number 1 is the lowest valid one, and version 9.9 and
    // board number 99999 are the highest.
    const PexTypePlate edges(Plate{0xA0, 0x00, 0x01, 0x99, 0xB9, 0x99, 0x99});
    EXPECT_EQ(shown(edges), "A00001 V9.9 B99999");
}

TEST(PexTypePlate, EverySingleFaultInvalidatesTheWholePlate)
{
    struct Case {
        const char* fault;
        int byte;
        UInt08 value;
    };
    // Each case replaces one byte of GoodPlate. The faults are a wrong or missing marker, a nibble
    // above 9, which is no decimal digit, or version 0.0. Each digit position of the three fields
    // except the markers' own nibbles is hit once.
    const Case cases[] = {
        {"wrong application marker", 0, 0x99},
        {"no application marker", 0, 0x09},
        {"board marker in place of the application marker", 0, 0xB9},
        {"nibble A in the first application digit", 0, 0xAA},
        {"nibble A in the second application digit", 1, 0xA1},
        {"nibble F in the third application digit", 1, 0x0F},
        {"nibble C in the fourth application digit", 2, 0xC0},
        {"nibble A in the units of the application", 2, 0x7A},
        {"version 0.0", 3, 0x00},
        {"version minor A", 3, 0x1A},
        {"version major A", 3, 0xA1},
        {"application marker in place of the board marker", 4, 0xA9},
        {"no board marker", 4, 0x09},
        {"nibble A in the first board digit", 4, 0xBA},
        {"nibble E in the second board digit", 5, 0xE0},
        {"nibble B in the units of the board", 6, 0x6B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Plate bytes = GoodPlate;
        bytes[static_cast<std::size_t>(c.byte)] = c.value;
        const PexTypePlate plate(bytes);
        EXPECT_FALSE(plate.isValid());
        // One bad byte empties all three parts, even those that would decode by themselves. With a
        // fault in the board bytes the application number shows as dashes too.
        EXPECT_EQ(shown(plate), "A----- V-.- B-----");
        EXPECT_EQ(plate, PexTypePlate());
    }
    // All application digits 0, and all board digits 0.
    EXPECT_FALSE(PexTypePlate(Plate{0xA0, 0x00, 0x00, 0x10, 0xB9, 0x00, 0x60}).isValid());
    // B0 keeps the marker intact and the digits are legal, so the plate fails only because board
    // number 0 lies outside 1 to 99999.
    EXPECT_FALSE(PexTypePlate(Plate{0xA9, 0x01, 0x70, 0x10, 0xB0, 0x00, 0x00}).isValid());
}

TEST(PexTypePlate, ShortVectorGivesAnInvalidPlate)
{
    // Six good bytes are one too few, and the constructor must notice this from the size of the
    // vector instead of reading past its end.
    EXPECT_FALSE(PexTypePlate(Plate(GoodPlate.begin(), GoodPlate.end() - 1)).isValid());
    EXPECT_FALSE(PexTypePlate(Plate{}).isValid());
    // Bytes after the seventh are ignored when a plate is built from a vector. A message is
    // treated more strictly, as the next test shows.
    Plate longer = GoodPlate;
    longer.push_back(0xFF);
    EXPECT_TRUE(PexTypePlate(longer).isValid());
    EXPECT_FALSE(PexTypePlate(static_cast<const UInt08*>(nullptr)).isValid());
}

TEST(PexTypePlate, FromMessageOnlyForAValidSevenByteReadOfFFFFF0)
{
    const PexAddress target(1, 2);
    // Builds a message as it looks after a read has been answered: first the request, which holds
    // zeros, then the bytes filled in by index. The PexMessage constructor that takes data cannot
    // be used for this, since it makes a write.
    auto readOf = [&](PexLocation location, const Plate& bytes) {
        PexMessage message(target, location, int(bytes.size()));
        for (std::size_t i = 0; i < bytes.size(); ++i)
            message[int(i)] = bytes[i];
        return message;
    };
    Plate eight = GoodPlate;
    eight.push_back(0);
    PexMessage invalidated = readOf(0xFFFFF0, GoodPlate);
    invalidated.invalidate();

    struct Case {
        const char* what;
        PexMessage message;
        bool valid;
    };
    // Each rejected case breaks one condition and keeps the others. The write carries the same
    // seven bytes to the same location, but they are bytes to be sent and not a plate that was
    // read. Eight bytes fail here although a vector of that length would pass.
    const Case cases[] = {
        {"plate read", readOf(0xFFFFF0, GoodPlate), true},
        {"write", PexMessage(target, 0xFFFFF0, GoodPlate), false},
        {"other location", readOf(0xFFFFF1, GoodPlate), false},
        {"six bytes", readOf(0xFFFFF0, Plate(GoodPlate.begin(), GoodPlate.end() - 1)), false},
        {"eight bytes", readOf(0xFFFFF0, eight), false},
        {"invalid message", invalidated, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PexTypePlate(c.message).isValid(), c.valid);
    }
}

TEST(PexTypePlate, EqualityComparesAllThreeParts)
{
    const PexTypePlate plate(GoodPlate);
    const PexTypePlate same(PexApplicationType(90170), PexVersion(1, 0), PexBoardType(90060));
    EXPECT_TRUE(plate == same);
    EXPECT_FALSE(plate != same);
    // This comparison and the next two change one part at a time, so an equality operator that
    // left out a part would fail in exactly one of them.
    EXPECT_NE(plate, PexTypePlate(PexApplicationType(90171), PexVersion(1, 0), PexBoardType(90060)));
    EXPECT_NE(plate, PexTypePlate(PexApplicationType(90170), PexVersion(1, 1), PexBoardType(90060)));
    EXPECT_NE(plate, PexTypePlate(PexApplicationType(90170), PexVersion(1, 0), PexBoardType(90061)));
    EXPECT_EQ(PexTypePlate(), PexTypePlate());
    // Built from parts, a plate may be partly valid; it is then not valid as a whole.
    const PexTypePlate partly(PexApplicationType(5), PexVersion(), PexBoardType(1));
    EXPECT_FALSE(partly.isValid());
    EXPECT_FALSE(partly.isProgramLoader());
}

// ---- PexDevice ----

TEST(PexDevice, SetLabelCutsAt60BytesNeverInsideAUtf8Character)
{
    const std::string a59(59, 'a'), a58(58, 'a'), a60(60, 'a');
    struct Case {
        const char* what;
        std::string label;
        std::string kept;
    };
    // A label longer than 60 bytes is cut to 60. Then the continuation bytes (80 to BF) at its end
    // are dropped, and after them one lead byte. With 58 letters, C3 A9 and x, the cut leaves C3
    // A9 at the end and both go, although that character was whole. With nothing after byte 60
    // there is no cut and the character stays. The length counts up to the first NUL, so bytes
    // behind it do not cause a cut.
    const Case cases[] = {
        {"empty", "", ""},
        {"short", "Kitchen", "Kitchen"},
        {"exactly 60 ASCII bytes", a60, a60},
        {"61 ASCII bytes lose the last", a60 + "b", a60},
        {"two-byte character ending at byte 60, byte 61 ASCII", a58 + "\xC3\xA9" + "x", a58},
        {"two-byte character cut after its lead byte", a59 + "\xC3\xA9", a59},
        {"three-byte character cut after two bytes", a58 + "\xE2\x82\xAC", a58},
        {"three-byte character cut after its lead byte", a59 + "\xE2\x82\xAC", a59},
        {"60 bytes ending in a whole character stay whole", a58 + "\xC3\xA9", a58 + "\xC3\xA9"},
        {"stray continuation bytes back to ASCII", a58 + "\x80\x80\x80", a58},
        {"continuation bytes back to the start", std::string(61, '\x80'), ""},
        {"lead bytes only: one goes", std::string(61, '\xC3'), std::string(59, '\xC3')},
        {"stops at the first NUL", std::string("ab\0cd", 5), "ab"},
        {"NUL at byte 61 is no cut", a58 + "\xC3\xA9" + std::string(1, '\0') + "zz", a58 + "\xC3\xA9"},
        {"a megabyte", std::string(1 << 20, 'q'), std::string(60, 'q')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PexDevice device;
        device.setLabel(c.label);
        EXPECT_EQ(device.label(), c.kept);
        // Puts a different label in between; otherwise the check below could pass on what the
        // std::string call had left behind.
        device.setLabel("old");
        // Texts with a NUL need no exception here, because the std::string form also stops at the
        // first NUL and both calls must keep the same label.
        device.setLabel(c.label.c_str());
        EXPECT_EQ(device.label(), c.kept);
        // The constructor has to apply the same cut as setLabel, or a device could be created with
        // a label above 60 bytes.
        EXPECT_EQ(PexDevice(PexAddress(1, 1), PexTypePlate(), c.label).label(), c.kept);
    }
    PexDevice device(PexAddress(1, 1), PexTypePlate(), "old");
    // Null clears the label; the earlier "old" must not survive.
    device.setLabel(static_cast<const char*>(nullptr));
    EXPECT_EQ(device.label(), "");
}

TEST(PexDevice, IsValidWithValidAddressAndPlate)
{
    const PexTypePlate plate(GoodPlate);
    // Address and plate must both be valid. The label plays no part: the first device has none and
    // is valid.
    EXPECT_TRUE(PexDevice(PexAddress(1, 2), plate).isValid());
    EXPECT_FALSE(PexDevice(PexAddress(), plate).isValid());
    EXPECT_FALSE(PexDevice(PexAddress(1, 2)).isValid());
    EXPECT_FALSE(PexDevice().isValid());
    const PexDevice device(PexAddress(3, 4), plate, std::string("Hall"));
    EXPECT_EQ(device.address(), PexAddress(3, 4));
    EXPECT_EQ(device.typePlate(), plate);
    EXPECT_EQ(device.label(), "Hall");
}

}  // namespace
