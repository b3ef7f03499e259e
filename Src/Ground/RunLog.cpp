/*
 * Keeps the run's counters and printed text in file-wide variables, without a lock; counters()
 * hands out the object itself for updating.
 */
#include "Ground/RunLog.h"

namespace RunLog {

namespace {

LinkCounters linkCounters;
bool keeping = false;
std::string kept;

}  // namespace

LinkCounters& counters()
{
    return linkCounters;
}

void keepOutput()
{
    keeping = true;
}

void printed(const std::string& text)
{
    if (keeping)
        kept += text;
}

const std::string& output()
{
    return kept;
}

}  // namespace RunLog
