// The pieces of the run record that need no process: the SHA-256 digest,
// the repair of bytes that are no UTF-8, and the outcome a run's messages
// name, including lines that only look like a message.
#include "Ground/Sha256.h"
#include "Report/Outcome.h"
#include "Report/Record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string digestOf(const std::string& text, std::size_t piece)
{
    Sha256 hash;
    for (std::size_t at = 0; at < text.size(); at += piece)
        hash.add(text.data() + at, std::min(piece, text.size() - at));
    return hash.hexDigest();
}

}  // namespace

// The published test vectors, and the padding's edges (55, 56 and 64 bytes
// leave the length in the same block, push it into the next, fill one
// exactly), fed whole and in pieces that straddle the blocks.
TEST(Sha256, MatchesKnownDigestsHoweverTheBytesArrive)
{
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {std::size_t{1000000}, std::size_t{1}, std::size_t{63}, std::size_t{65}})
            EXPECT_EQ(digestOf(c.text, piece), c.digest) << c.text.size() << " bytes in pieces of " << piece;
    }
}

TEST(RepairedUtf8, ReplacesEachByteThatIsNoCharacter)
{
    struct Case {
        std::string bytes;
        std::string text;
        bool valid;
    };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain \x01\x7F", "plain \x01\x7F", true},
        {"B\xC3\xBCro \xE2\x82\xAC \xF0\x9F\x98\x80", "B\xC3\xBCro \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"A\xFF" "B", "A" + R + "B", false},
        {"cut \xC3", "cut " + R, false},                      // a character cut at the end
        {"\xE2\x82" "x", R + R + "x", false},                // cut in the middle
        {"\xC0\xAF", R + R, false},                          // overlong
        {"\xED\xA0\x80", R + R + R, false},                  // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R, false},          // above U+10FFFF
        {"\x80", R, false},                                  // a lone continuation byte
    };
    for (const Case& c : cases) {
        bool valid = !c.valid;
        EXPECT_EQ(repairedUtf8(c.bytes, valid), c.text);
        EXPECT_EQ(valid, c.valid);
    }
}

// The first line of a failed run that names a failure decides; lines that
// only explain do not, and a label or a file name that reads like a message
// inside another line is no message.
TEST(Outcome, FirstNamingLineOfAFailedRunDecides)
{
    struct Case {
        std::vector<std::string> lines;
        const char* outcome;
    };
    const Case cases[] = {
        {{"durevu: Socket receive failure.", "026.007: No response."}, "no-response"},
        {{"durevu: Connection closed by server.", "durevu: No response from gateway at 127.0.0.1:1."}, "line-lost"},
        {{"durevu: Port: \"/dev/ttyUSB0\": In use by another program."}, "port-in-use"},
        {{"durevu: Port: \"x\": Set socket option failure: 22."}, "link-failure"},
        {{"Write 000040h:64 ... durevu: Port: \"/dev/ttyUSB0\": Line lost.", "failed .. repeat #1"}, "line-lost"},
        {{"durevu: Firmware in \"a.hex\" is older version.", "durevu: Upload canceled. (Use option force)."}, "canceled"},
        {{"durevu: No type plate found in binary.", "durevu: Anonymous Firmware given in \"a.hex\".",
          "durevu: Upload denied. (Use option force)."},
         "anonymous-firmware"},
        {{"Write 000040h:64 ... failed .. give up.", "026.007: Programming device failed."}, "gave-up"},
        {{"026.007: Start application.", "026.007: Device reports A90170 V1.0 B90060, not the uploaded firmware.",
          "026.007: Programming device failed."},
         "wrong-firmware"},
        {{"durevu: HEX file \"big.hex\": Size exceeded (16 MiB max)."}, "file-error"},
        {{"durevu: Firmware in \"x\" has no end-of-file record; the file may be cut off."}, "file-error"},
        {{"durevu scan 1.2.3.4:5 ...? : <net> missing."}, "bad-parameter"},
        {{"durevu: DUREVU_TIMEOUT: \"x\": Invalid value."}, "bad-parameter"},
        {{"durevu: No device found at 026.007."}, "no-response"},
        // A device whose label reads like a message, then the real one.
        {{"026.007: A90170 V1.0 B90060 \"x: No response.\"", "durevu: Operation denied, gateway is in program loader mode."},
         "gateway-in-loader"},
        // A file name that ends like a link failure inside an info line.
        {{"   File name ............: Port: \"a\": Line lost.", "durevu: Renaming file failed."}, "file-error"},
        {{"026.007: Programming device failed."}, "failed"},
        {{}, "failed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcomeOf("upload", false, RunEnd::Finished, c.lines), c.outcome)
            << (c.lines.empty() ? std::string() : c.lines.front());
}

TEST(Outcome, SuccessAndTheEndsThatOverrideTheMessages)
{
    const std::vector<std::string> upToDate = {"026.007: Firmware is up to date.",
                                               "durevu: Upload canceled. (Use option force)."};
    const std::vector<std::string> forcedSame = {"026.007: Firmware is up to date.", "durevu: Upload forced.",
                                                 "026.007: Programming device successful."};
    EXPECT_EQ(outcomeOf("upload", true, RunEnd::Finished, upToDate), "up-to-date");
    EXPECT_EQ(outcomeOf("upload", true, RunEnd::Finished, forcedSame), "forced");
    EXPECT_EQ(outcomeOf("upload", true, RunEnd::Finished, {"026.007: Programming device successful."}), "programmed");
    // Another command's line that reads like the upload's decides nothing.
    EXPECT_EQ(outcomeOf("scan", true, RunEnd::Finished, {"durevu: Upload forced."}), "ok");
    EXPECT_EQ(outcomeOf("scan", true, RunEnd::OutputFailed, {}), "output-failure");
    EXPECT_EQ(outcomeOf("upload", false, RunEnd::Interrupted, upToDate), "interrupted");
}
