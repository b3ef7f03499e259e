// durevu.exe as a Windows user runs it: arguments and file names with
// characters beyond ASCII, paths with backslashes and drive letters, the
// same bytes on standard output as on Linux, nothing on standard error.
#include "Ground/WideText.h"
#include "HexFixture.h"
#include "WinTempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

using namespace hexfixture;

namespace {

// Starts durevu.exe as a child process and checks its exit status, its two output streams and the
// files it leaves behind. runDurevu joins the quoted words into a wide command line, collects both
// streams through pipes and returns them as a ProgramRun. The tests hold names as UTF-8 and widen
// them where a Windows call needs it, so the same string can be compared with the bytes the
// program prints. Tests that need files take a WinTempDir of their own.
struct ProgramRun {
    DWORD status = 0;
    std::string out;
    std::string err;
};

std::wstring programPath()
{
    wchar_t self[MAX_PATH + 1];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    std::wstring dir(self, length);
    // Keeps the last separator: for C:\t\tests.exe it is found at index 4, and the cut to 5
    // characters leaves C:\t\. The program's path is therefore relative to the test executable,
    // not to the current directory.
    dir.resize(dir.find_last_of(L"\\/") + 1);
    return dir + wideOf(DUREVU_PROGRAM_FROM_TESTS);
}

// An argument quoted as the C runtime splits the command line: a backslash
// is literal unless quotes follow it, which the arguments here never have.
std::wstring quoted(const std::string& argument)
{
    return L"\"" + wideOf(argument) + L"\"";
}

// Reads until the pipe reports its end, which comes only when the last write handle is closed.
// runDurevu must therefore close its own copies of the write ends before it calls this, or the
// loop would wait forever.
std::string readAll(HANDLE pipe)
{
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

// Runs durevu.exe with the words; standard output and error collected.
// With readerGone, standard output is a pipe whose reader has gone before
// the program starts.
ProgramRun runDurevu(const std::vector<std::string>& words, bool readerGone = false)
{
    ProgramRun run;
    // Makes both ends of each pipe inheritable, as the child needs the write ends. The read ends
    // are taken out of inheritance again below, so that the child holds no reader of its own
    // output.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!::CreatePipe(&outRead, &outWrite, &inherit, 0) || !::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    // With the only read handle closed before the start, the child's writes to standard output
    // fail. The null handle then makes the later steps skip the reading and the second close, and
    // run.out stays empty.
    if (readerGone) {
        ::CloseHandle(outRead);
        outRead = nullptr;
    }
    const std::wstring program = programPath();
    std::wstring commandLine = L"\"" + program + L"\"";
    for (const std::string& word : words)
        commandLine += L" " + quoted(word);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag the three handles below are ignored. They also reach the child only
    // because CreateProcessW is told to inherit handles.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    // The null environment passes on this process's variables, which the trace test relies on.
    const bool started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          nullptr, &startup, &process);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    if (started) {
        if (outRead)
            run.out = readAll(outRead);
        run.err = readAll(errRead);
        if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0)
            ::TerminateProcess(process.hProcess, 99);
        ::GetExitCodeProcess(process.hProcess, &run.status);
        ::CloseHandle(process.hProcess);
        ::CloseHandle(process.hThread);
    } else {
        // Records the failure but does not return, so the pipe handles are still closed. The
        // status stays 0 here, so the status alone does not show that nothing ran.
        ADD_FAILURE() << "durevu.exe did not start";
    }
    if (outRead)
        ::CloseHandle(outRead);
    ::CloseHandle(errRead);
    return run;
}

const std::string Fw = hexText({{0x100, concat({counting(20), marked(PlateA90170), counting(30)})}});

TEST(ProgramWin32, PrintsLineFeedsOnlyAndNothingOnStandardError)
{
    const ProgramRun run = runDurevu({"version"});
    EXPECT_EQ(run.status, 0U);
    EXPECT_NE(run.out.find("durevu"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - 2), "\n\n");
    EXPECT_EQ(run.err, "");
}

// A reader that went away is said as on Linux, not as the C runtime's
// "Invalid argument".
TEST(ProgramWin32, StandardOutputWithoutAReaderIsABrokenPipe)
{
    // The complaint has to come on standard error, since standard output is the stream that broke.
    const ProgramRun run = runDurevu({"help"}, true);
    EXPECT_EQ(run.err, "durevu: Standard output: Broken pipe.\n");
    EXPECT_EQ(run.status, 1u);
}

TEST(ProgramWin32, ArgumentsBeyondAsciiArriveAsUtf8)
{
    WinTempDir dir;
    // The name goes out as UTF-16 on the command line and must come back in the message as the
    // same UTF-8 bytes. A character lost on the way would change the expected text.
    const std::string missing = dir.file("\xC3\x84rger \xE2\x82\xAC \xE6\x97\xA5.hex");
    const ProgramRun run = runDurevu({"info", missing});
    EXPECT_EQ(run.status, 1U);
    EXPECT_EQ(run.out, "durevu: File open failure: \"" + missing + "\".\n\n");
    EXPECT_EQ(run.err, "");
}

TEST(ProgramWin32, RenameTakesAWindowsPathAndChangesTheLetterCase)
{
    WinTempDir dir;
    ASSERT_TRUE(::CreateDirectoryW(wideOf(dir.file("\xC3\xBC")).c_str(), nullptr));
    const std::string sub = dir.file("\xC3\xBC");
    ASSERT_TRUE(WinTempDir::write(sub + "\\A90170_V10_B90060.HEX", Fw));
    const ProgramRun run = runDurevu({"rename", sub + "\\A90170_V10_B90060.HEX"});
    EXPECT_EQ(run.status, 0U);
    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(run.err, "");
    // The directory entry is read because opening the file would prove nothing: where letter case
    // is ignored, both spellings open it. The search gives the name as stored.
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(wideOf(sub + "\\*.hex").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(utf8Of(found.cFileName), "A90170_V10_B90060.hex");
    // A second match would mean that the old name was still there beside the new one.
    EXPECT_FALSE(::FindNextFileW(search, &found));
    ::FindClose(search);
    EXPECT_EQ(WinTempDir::read(sub + "\\A90170_V10_B90060.hex"), Fw);
    ::DeleteFileW(wideOf(sub + "\\A90170_V10_B90060.hex").c_str());
    ::RemoveDirectoryW(wideOf(sub).c_str());
}

TEST(ProgramWin32, TheTraceOpensUnderANameBeyondAscii)
{
    WinTempDir dir;
    // The literal is split because a hex escape takes every hex digit that follows; unsplit, the c
    // and e of the name would be read as part of it.
    const std::string trace = dir.file("tr\xC3\xA4""ce.txt");
    // Set in this process for the child to inherit, and cleared right after the run so that later
    // tests start without it.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"DUREVU_TRACE", wideOf(trace).c_str()));
    const ProgramRun run = runDurevu({"version"});
    ::SetEnvironmentVariableW(L"DUREVU_TRACE", nullptr);
    EXPECT_EQ(run.status, 0U);
    EXPECT_EQ(run.out.find("Trace"), std::string::npos) << run.out;
    // Finding the text at position 0 means that the trace file begins with it.
    EXPECT_EQ(WinTempDir::read(trace).rfind("# durevu ", 0), 0U) << WinTempDir::read(trace);
}

// durevu report on Windows: record files under names beyond ASCII, a
// damaged line named, the table's bytes as on Linux, the page written, and
// the refusals.
TEST(ProgramWin32, ReportWritesTheTableAndThePage)
{
    WinTempDir dir;
    const std::string records = dir.file("Tag \xC3\xA4.jsonl");
    const std::string plate = R"("application":"A90170","board":"B90060","program_loader":false)";
    // One complete record on a single line. Its time and offset are separate: 10:00 UTC with
    // +01:00 becomes 11:00:00.000+01:00 in the table. The version, application and board join into
    // one cell, such as A90170 V1.0 B90060.
    const std::string record =
        R"({"durevu":"1.2","time":"2026-12-17T10:00:00.000Z","utc_offset":"+01:00","seconds":2.015,"host":"=evil",)"
        R"("command":"upload","args":["upload"],"status":0,"outcome":"programmed","output":[],"interface":"COM4",)"
        R"("address":"026.007","file":"fw.hex","sha256":"4e83c2cd","firmware":{"type_code":"A90170_V11_B90060"},)"
        R"("device_before":{"version":"V1.0",)" + plate + R"(},"device_after":{"version":"V1.1",)" + plate
        + R"(},"link":{"exchanges":37,"timeouts":0,"read_again":0,"reopens":0,"purged_bytes":0}})";
    // The second line breaks off inside a key. It is reported and makes the status 1, yet the
    // table and the page are still written from the first line.
    ASSERT_TRUE(WinTempDir::write(records, record + "\n{\"durevu\":\"1.2\",\"ti"));
    const std::string skipped = "durevu: Not a record, skipped: \"" + records + "\" line 2.\n\n";

    const std::string table = dir.file("Tag \xC3\xA4.CSV");
    ProgramRun run = runDurevu({"report", table, records});
    EXPECT_EQ(run.status, 1U);
    EXPECT_EQ(run.out, skipped);
    EXPECT_EQ(run.err, "");
    // The table starts with a UTF-8 byte order mark and ends its lines with CR LF. The host gets a
    // leading apostrophe, since a spreadsheet would take a cell starting with = as a formula;
    // fields the record lacks stay empty.
    EXPECT_EQ(WinTempDir::read(table),
              "\xEF\xBB\xBFtime,host,command,interface,address,new_address,outcome,status,seconds,file,type_code,sha256,"
              "device_before,device_after,qualification,forced,left_in,signal,exchanges,timeouts,read_again,reopens,"
              "purged_bytes,stray,late_reply_ms,slowest_reply_ms,repeats,gave_up,durevu\r\n"
              "2026-12-17T11:00:00.000+01:00,'=evil,upload,COM4,026.007,,programmed,0,2.015,fw.hex,A90170_V11_B90060,"
              "4e83c2cd,A90170 V1.0 B90060,A90170 V1.1 B90060,,,,,37,0,0,0,0,,,,,,1.2\r\n");

    const std::string page = dir.file("day.html");
    run = runDurevu({"rep", page, records});
    EXPECT_EQ(run.status, 1U);
    EXPECT_EQ(run.out, skipped);
    const std::string html = WinTempDir::read(page);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0U);
    EXPECT_NE(html.find("026.007"), std::string::npos);
    // The page shows the host without the table's apostrophe.
    EXPECT_NE(html.find("<b>=evil</b>"), std::string::npos);

    // The extension selects the format, in either letter case as the .CSV above shows, and any
    // other is refused.
    run = runDurevu({"report", dir.file("day.txt"), records});
    EXPECT_EQ(run.status, 1U);
    EXPECT_EQ(run.out, "durevu: Output file \"" + dir.file("day.txt") + "\": Extension must be .csv or .html.\n\n");
    run = runDurevu({"report", page, dir.file("missing.jsonl")});
    EXPECT_EQ(run.status, 1U);
    EXPECT_EQ(run.out, "durevu: File open failure: \"" + dir.file("missing.jsonl") + "\".\n\n");
}

}  // namespace
