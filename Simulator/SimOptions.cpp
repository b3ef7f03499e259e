// durevu-sim's options, each checked on its own and then together.
#include "SimOptions.h"

#include <algorithm>

namespace gwsim {

// Turns the argument list into an Options record or into one sentence that refuses it.
// parseOptions walks the list once: plain flags are set directly, while an option with a value
// must be known, new and followed by a value that is not empty before takeValue stores it. Only
// when the whole list has been read does checkCombination weigh the options against each other, so
// their order does not matter there. The first fault ends the work and leaves options partly
// filled, so the record counts only when no sentence comes back.
const char* const UsageText =
    "durevu-sim: a simulated RavUZE gateway and its devices, for durevu.\n"
    "\n"
    "Usage: durevu-sim [--config FILE] [--tcp PORT] [--pty LINK] [--port-file FILE] [--log FILE]\n"
    "                  [--baud RATE] [--turnaround MS]\n"
    "       durevu-sim --replay TRACE [--run N] [--tcp PORT] [--pty LINK] [--port-file FILE]\n"
    "                  [--log FILE] [--baud RATE] [--turnaround MS]\n"
    "       durevu-sim --print-demo\n"
    "       durevu-sim --help\n"
    "\n"
    "  --config FILE     the bus to play; without it the demo bus (see --print-demo)\n"
    "  --replay TRACE    play back the gateway of a trace that durevu wrote with\n"
    "                    DUREVU_TRACE: each request line that arrives gets the\n"
    "                    reply recorded for it, in the trace's order; a request\n"
    "                    that differs gets no answer and is reported on standard\n"
    "                    error with the trace's line\n"
    "  --run N           play only the N-th run of the trace (the first is 1)\n"
    "  --tcp PORT        serve TCP on 127.0.0.1:PORT, 0 for any free port\n"
    "  --pty LINK        serve a pseudo-terminal whose slave is reachable as the\n"
    "                    symbolic link LINK (durevu gateway LINK)\n"
    "  --port-file FILE  write the TCP port number to FILE once listening\n"
    "  --log FILE        write every request line received to FILE\n"
    "  --baud RATE       pace every link like a serial line of RATE bit/s, 8N1\n"
    "                    (10 bit times a character, both ways), e.g. 57600\n"
    "  --turnaround MS   let every device wait MS milliseconds after a request\n"
    "                    before it answers\n"
    "  --print-demo      print the demo bus configuration and exit\n"
    "  --help            print this text and exit\n"
    "\n"
    "Without --tcp and --pty it serves TCP on any free port. It runs until\n"
    "SIGINT or SIGTERM and then removes its link and port file.\n"
    "Exit status: 0 after a signal, 1 when it cannot serve, 2 for a usage,\n"
    "configuration or trace error; with --replay 3 when a request left the\n"
    "trace or the replay was stopped before every recorded request was asked.\n";

namespace {

// Each name here takes the argument after it as its value and needs its own branch in takeValue; a
// name added without one would end up in the last branch and overwrite the log path.
const std::vector<std::string> OptionsWithValue = {"--config",    "--replay", "--run",  "--tcp",       "--pty",
                                                   "--port-file", "--log",    "--baud", "--turnaround"};

// Decimal digits only, with a value within min..max.
bool parseNumber(const std::string& text, long min, long max, long& value)
{
    // Nine digits stay below 1000000000, so the sum cannot overflow even a 32-bit long. Leading
    // zeros count towards the limit.
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // "502" grows as 5, 50, 502. A refused text may leave a partial number in value, so
        // callers use it only after true.
        value = value * 10 + (c - '0');
    }
    return value >= min && value <= max;
}

// One option's value into options; the sentence that refuses it.
std::optional<std::string> takeValue(const std::string& option, const std::string& value, Options& options)
{
    long number = 0;
    if (option == "--config") {
        options.config = value;
    } else if (option == "--replay") {
        options.replay = value;
    } else if (option == "--run") {
        if (!parseNumber(value, 0, 999999999, number)) return "\"" + value + "\" is no run number (1 or more).";
        options.run = static_cast<std::size_t>(number);
    } else if (option == "--tcp") {
        // The length test refuses padded forms such as "000080", which the range alone would let
        // through as 80.
        if (value.size() > 5 || !parseNumber(value, 0, 65535, number)) return "\"" + value + "\" is no TCP port (0..65535).";
        options.port = static_cast<std::uint16_t>(number);
        // Port 0 is a valid request, so the port alone cannot tell whether --tcp was given; this
        // flag does.
        options.tcp = true;
    } else if (option == "--pty") {
        options.pty = value;
    } else if (option == "--baud") {
        if (!parseNumber(value, 50, 4000000, number)) return "\"" + value + "\" is no baud rate (50..4000000).";
        options.baud = static_cast<unsigned>(number);
    } else if (option == "--turnaround") {
        if (!parseNumber(value, 0, 60000, number))
            return "\"" + value + "\" is no turnaround in milliseconds (0..60000).";
        options.turnaround = static_cast<int>(number);
    } else if (option == "--port-file") {
        options.portFile = value;
    } else {
        // Only --log is left here, because parseOptions lets no name through that OptionsWithValue
        // lacks.
        options.log = value;
    }
    return std::nullopt;
}

// The options that make sense only together, or not at all together.
std::optional<std::string> checkCombination(const Options& options)
{
    // With --help or --print-demo a clash between other options is not reported, but a bad value
    // or an unknown option has already been refused by then.
    if (options.help || options.printDemo) return std::nullopt;
    // A port file is refused only when --pty stands alone. With neither --pty nor --tcp the
    // simulator serves TCP by default, so there is a port to write.
    if (!options.portFile.empty() && !options.pty.empty() && !options.tcp)
        return "Option --port-file needs TCP; add --tcp.";
    if (!options.replay.empty() && !options.config.empty())
        return "Options --replay and --config do not go together: a replay plays the trace's gateway.";
    // This tests whether a run was given at all, not its number.
    if (options.run && options.replay.empty()) return "Option --run needs --replay.";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parseOptions(const std::vector<std::string>& args, Options& options)
{
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // The two flags never enter seen, so repeating them is harmless, and reading goes on so
        // that later arguments are still checked.
        if (option == "--help" || option == "-h") {
            options.help = true;
            continue;
        }
        if (option == "--print-demo") {
            options.printDemo = true;
            continue;
        }
        if (std::find(OptionsWithValue.begin(), OptionsWithValue.end(), option) == OptionsWithValue.end())
            return "Unknown option \"" + option + "\".";
        // A repeat is refused rather than letting the last one win: "--tcp 1 --tcp 2" fails at the
        // second --tcp.
        if (std::find(seen.begin(), seen.end(), option) != seen.end()) return "Option " + option + " given twice.";
        seen.push_back(option);
        if (i + 1 >= args.size()) return "Option " + option + " needs a value.";
        // Stepping i here keeps the value from being read as an option. It is taken as it stands,
        // so "--log --help" names a log file "--help" and prints no help.
        const std::string& value = args[++i];
        // An empty string in Options means that the option was not given, and checkCombination
        // relies on this; an empty value would pass for an absent option.
        if (value.empty()) return "Option " + option + " needs a value that is not empty.";
        if (std::optional<std::string> refused = takeValue(option, value, options)) return refused;
    }
    return checkCombination(options);
}

}  // namespace gwsim
