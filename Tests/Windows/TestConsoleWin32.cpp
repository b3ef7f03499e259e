// The standard streams and the console while durevu runs.
#include "Ground/Console.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

TEST(Console, StandardOutputAndErrorAreBinary)
{
    ASSERT_TRUE(Console::prepare());
    // _setmode answers with the mode it replaces.
    EXPECT_EQ(::_setmode(::_fileno(stdout), _O_BINARY), _O_BINARY);
    EXPECT_EQ(::_setmode(::_fileno(stderr), _O_BINARY), _O_BINARY);
}

TEST(Console, ShowsUtf8WhileTheProgramRunsAndTheOldCodePageAfterIt)
{
    ASSERT_TRUE(::SetConsoleOutputCP(850)) << "no console";
    ASSERT_TRUE(Console::prepare());
    EXPECT_EQ(::GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
    Console::restore();
    EXPECT_EQ(::GetConsoleOutputCP(), 850U);
    Console::restore();
    EXPECT_EQ(::GetConsoleOutputCP(), 850U);
}

}  // namespace
