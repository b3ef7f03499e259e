// The check every run of the real durevu must pass.
#pragma once

#include "Support/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Runs durevu with the words and checks everything a run must deliver:
// handlerOutput (what the command prints) followed by the entry point's
// closing empty line, nothing on standard error, the exit status, and an
// end of its own within the time limit.
inline ProcessResult expectRun(const std::vector<std::string>& words, const std::string& handlerOutput, int status,
                               double timeoutSeconds = 30, const std::string& workDir = "")
{
    ProcessResult run = runDurevu(words, timeoutSeconds, workDir);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.out, handlerOutput + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, status);
    return run;
}
