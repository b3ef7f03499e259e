// Console control events as requests to end, tested at the handler: Wine
// does not deliver Ctrl-C, Ctrl-Break or a closed console as Windows does.
#include "Ground/ConsoleControl.h"
#include "Ground/Interrupt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <windows.h>

namespace {

const int EndedByControlEvent = static_cast<int>(ConsoleControl::ExitCode);

TEST(ConsoleControl, EachEventStandsForTheSignalItIsHandledAs)
{
    struct Case {
        unsigned long event;
        int request;
        bool endsWithHandler;
    };
    const Case cases[] = {
        {CTRL_C_EVENT, 2, false},       {CTRL_BREAK_EVENT, 15, false},   {CTRL_CLOSE_EVENT, 1, true},
        {CTRL_LOGOFF_EVENT, 1, true},   {CTRL_SHUTDOWN_EVENT, 1, true},  {3, 0, false},
        {4, 0, false},                  {7, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        EXPECT_EQ(ConsoleControl::requestFor(c.event), c.request);
        EXPECT_EQ(ConsoleControl::endsWithHandler(c.event), c.endsWithHandler);
    }
}

TEST(ConsoleControl, AnEventThatIsNotOursIsLeftToTheNextHandler)
{
    Interrupt::Guard guard([] { std::_Exit(5); });
    EXPECT_FALSE(ConsoleControl::handle(4));
    Interrupt::endIfRequested();
}

TEST(ConsoleControlDeathTest, CtrlCWithNothingInFlightEndsAtOnceWithTheCodeOfCtrlC)
{
    EXPECT_EXIT(ConsoleControl::handle(CTRL_C_EVENT), testing::ExitedWithCode(EndedByControlEvent), "");
}

TEST(ConsoleControlDeathTest, CtrlBreakInFlightIsNotedAndEndsTheRunAfterTheCleanup)
{
    EXPECT_EXIT(
        {
            Interrupt::Guard guard([] { std::fputs("closed the link\n", stderr); });
            if (!ConsoleControl::handle(CTRL_BREAK_EVENT))
                std::_Exit(3);
            std::fputs("went on\n", stderr);
            Interrupt::endIfRequested();
            std::_Exit(4);
        },
        testing::ExitedWithCode(EndedByControlEvent), "went on\nclosed the link\n");
}

// A second event is noted too: the run ends at its next wait, through the
// cleanups (the record is still written), even where the first one let an
// exchange finish. A third event ends it at once, without them.
TEST(ConsoleControlDeathTest, ASecondEventEndsTheNextWaitThroughTheCleanup)
{
    EXPECT_EXIT(
        {
            Interrupt::Guard guard([] { std::fputs("closed the link\n", stderr); });
            if (!ConsoleControl::handle(CTRL_C_EVENT) || !ConsoleControl::handle(CTRL_C_EVENT))
                std::_Exit(3);
            std::fputs("went on\n", stderr);
            Interrupt::endIfWaitEnds();
            std::_Exit(4);
        },
        testing::ExitedWithCode(EndedByControlEvent), "went on\nclosed the link\n");
}

TEST(ConsoleControlDeathTest, AThirdEventEndsTheRunAtOnceWithoutTheCleanup)
{
    EXPECT_EXIT(
        {
            Interrupt::Guard guard([] { std::_Exit(5); });
            ConsoleControl::handle(CTRL_C_EVENT);
            ConsoleControl::handle(CTRL_C_EVENT);
            ConsoleControl::handle(CTRL_C_EVENT);
            std::_Exit(4);
        },
        testing::ExitedWithCode(EndedByControlEvent), "");
}

}  // namespace
