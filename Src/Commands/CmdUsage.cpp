// help and version: the banner and the usage text, the user's reference
// for the command line.
#include "Commands/Commands.h"

namespace {

// The leftmost operand has to be a std::string: + cannot join two literals, and starting with a
// string makes each further + append text. The string is built once, and cmdVersion prints it for
// version and help alike, so a change here shows in the output of both.
const std::string Banner = std::string("RavUZE command line tool version ") + ProgramVersion
                           + " (URL: https://durevu.example.org/)";
// The characters and the pointer are both const, so unlike Banner this needs no construction at
// run time. It is printed directly below Banner.
const char* const Notice = "Copyright (c) 2026 the durevu authors. Free to use and share.";

// The compiler joins the adjacent literals into one string, so each line must carry its own line
// end, and quotes inside need a backslash. The text repeats by hand what the commands enforce:
// write refuses more than 64 data bytes, go and force are taken as closing words, and a missing
// format word falls back to formatTable[0], called ui_1 here. A change to those must be made here
// as well. In the write example, fix1_2 scales -03.2, 1.2 and 3.4 to -32, 12 and 34, two bytes
// each, which gives the 6 bytes it mentions.
const char* const UsageText =
    "Usage:\n"
    "\n"
    "durevu gateway       <interface>\n"
    "durevu scan          <interface> <net> [<devBegin> <devEnd>]\n"
    "durevu typeplate     <interface> <address>\n"
    "durevu read          <interface> <address> <location> <count> [<format>]\n"
    "durevu write         <interface> <address> <location> [<format>] <data [data]>\n"
    "durevu application   <interface> <address>\n"
    "durevu programloader <interface> <address>\n"
    "durevu address       <interface> <address> <newAddress>\n"
    "durevu info   <filename>\n"
    "durevu rename <filename>\n"
    "durevu upload <filename> <interface> <address> [force]\n"
    "durevu update <firmware> <interface> <net> [<devBegin> <devEnd>] [go]\n"
    "durevu ports  [probe [<port> ...]]\n"
    "durevu report <outputFile> [job=<job>] <recordFile> [<recordFile> ...]\n"
    "durevu help\n"
    "durevu version\n"
    "\n"
    "Commands:\n"
    "\n"
    " gateway:       Call gateway at specified interface\n"
    " scan:          Look out for devices at specified addresses\n"
    " typeplate:     Read type plate of device at specified address\n"
    " read:          Read data from device at specified address\n"
    " write:         Write data to device at specified address\n"
    " application:   Start or restart application at specified address\n"
    " programloader: Start or restart programloader module at specified address\n"
    " address:       Change address of device at specified address\n"
    " info:          Obtain information of specified firmware binary file\n"
    " rename:        Rename given firmware binary file according to included typecode\n"
    " upload:        Upload firmware to device at specified address\n"
    " update:        Plan uploads of the newest firmware at hand to a range of one net;\n"
    "                go: carry them out device by device\n"
    " ports:         List serial ports; probe: ask each free port (or those given) for its gateway\n"
    " report:        Write run records (DUREVU_REPORT files) as a table (.csv) or a page (.html)\n"
    " help:          Display this usage information\n"
    " version:       Shows version information of the tool\n"
    "\n"
    "Parameter:\n"
    "\n"
    "<interface>: Interface of the gateway. Either a serial port or a tcpIp address with\n"
    "             colon and portnumber. (e.g. COM4, /dev/ttyS0 or 192.168.11.222:12345)\n"
    "             usb:<serial> is the serial port of the USB adapter with that serial number\n"
    "             (usb:<serial>:if<nn> one port of an adapter with several; see ports).\n"
    "<address>:   RavUZE address of related device. Net and device address must be separated\n"
    "             by dot. (e.g. 214.23 or 001.244)\n"
    "<location>:  Location of the RavUZE-Service. Number is expected as hexadecimal number\n"
    "             marked with 'h'. (e.g. FFFFF0h or 10065Ah)\n"
    "<data>:      Message data for write command. Format according to <format>, default \n"
    "             is ui_1.\n"
    "<format>:    Optional format and bytewidth of <data> in read and write commands: Can be:\n"
    "                ui_<b>:   unsigned decimal integer, byte width b = 1 .. 4\n"
    "                si_<b>:   signed decimal integer, byte width b = 1 .. 4\n"
    "                hex_<b>:  unsigned hexadecimal integer, byte width b = 1 .. 4\n"
    "                bin_<b>:  unsigned binary integer, byte width b = 1 .. 4\n"
    "                char:     Single ASCII character, byte width fix 1\n"
    "                fix1_<b>: signed fixpoint, 1 digit after decimal point, byte width b = 1 .. 4\n"
    "                  :\n"
    "                fix6_<b>: signed fixpoint, 6 digits after decimal point, byte width b = 1 .. 4\n"
    "                float:    Floating-point number (IEEE 754), byte width is 4.\n"
    "                text:     UTF-8 string surrounded by double quotes.\n"
    "<count>:     Number of data to read. <count> must be a decimal value in the range of 1 .. 64\n"
    "             (e.g. 40, 20)\n"
    "<net>:       RavUZE net-address. A decimal value in the range of 1 .. 255. (e.g. 42, 254 or\n"
    "             001)\n"
    "<devBegin>:  RavUZE device-address. Starting dev address for scans. A decimal value in the\n"
    "             range of 1 .. 255, default is 1. (e.g. 23 or 001)\n"
    "<devEnd>:    RavUZE device-address. Final dev address for scans. A decimal value in the\n"
    "             range of 1 .. 255, default is 255. (e.g. 76, 055)\n"
    "<newAddress> New RavUZE address of related device. Net and device address must be separated\n"
    "             by dot. (e.g. 214.23 or 001.244)\n"
    "<filename>:  Path and filename of firmware binary. Data in the file is expected in Intel-\n"
    "             Hex-format. (e.g. \"Firmware.hex\" or \"~/binary.hex\")\n"
    "force        Enforces a firmware upload even if the firmware doesn't fit to the specified\n"
    "             board type, see info Command\n"
    "<firmware>:  A firmware file, or a folder: every .hex file directly in it.\n"
    "             (e.g. fw or A90170_V11_B90060.hex)\n"
    "go           Carries out the plan of update: uploads device by device, never forced\n"
    "probe        Asks the gateway behind each serial port that no program holds\n"
    "<outputFile>: File to write by report; its extension .csv or .html chooses a table\n"
    "             or a page. (e.g. day.html)\n"
    "<recordFile>: File of run records, as DUREVU_REPORT names it. (e.g. day.jsonl)\n"
    "job=<job>    Only the runs of that job, as DUREVU_JOB named it. (e.g. job=J-2041)\n"
    "\n"
    "Examples:\n"
    "\n"
    " * Call gateway at serial port COM4:\n"
    "       durevu gateway COM4\n"
    "\n"
    " * Look out for devices from 205.20 to 205.50 (via COM1):\n"
    "       durevu.exe scan com1 205 20 50\n"
    "\n"
    " * Read type plate of device @ 026.007 (via 192.168.178.22, port 15552):\n"
    "       durevu typeplate 192.168.178.22:15552 26.7\n"
    "\n"
    " * Read device label of device @ 123.021 (via COM4):\n"
    "       durevu read COM4 123.21 FFFF00h 61 text\n"
    "\n"
    " * Write 6 bytes (3 Fixpoint1s, byte width 2) to 100202h (via COM1):\n"
    "       durevu.exe write com1 255.012 100202h fix1_2 -03.2 1.2 3.4\n"
    "\n"
    " * Show firmware information:\n"
    "       durevu info A90170_V10_B90060.hex\n"
    "\n"
    " * Rename firmware file according to included type plate:\n"
    "       durevu rename Firmware.hex\n"
    "\n"
    " * Which serial port reaches a gateway:\n"
    "       durevu ports probe\n"
    "\n"
    " * Upload firmware to device @ 255.060 (via COM4):\n"
    "       durevu upload A90170_V10_B90060.hex com4 255.60\n"
    "\n"
    " * Plan, then carry out, the updates of 026.001 .. 026.040 from folder fw (via COM4):\n"
    "       durevu update fw com4 26 1 40\n"
    "       durevu update fw com4 26 1 40 go\n"
    "\n"
    " * Make a page of the day's runs from the run records of two laptops:\n"
    "       durevu report day.html laptop1.jsonl laptop2.jsonl\n"
    "\n"
    "\n";

}  // namespace

// Serves as the first half of cmdUsage too, which relies on it both for the banner and for
// refusing extra words. The notes parameter has no name because nothing is recorded here; it keeps
// the signature the same as that of the other commands.
RunOutcome cmdVersion(const ArgList& args, RunFacts::Notes&)
{
    // One entry, the command word, is allowed and a second is refused; an empty list passes as
    // well. The check stands before the first output, so a refused call prints its message without
    // a banner.
    if (args.size() > 1)
        return coutUnexpectedParameter(args);
    // The empty lines above and below set the two lines of text apart. In help the lower one is
    // what separates the notice from the usage text, which begins with its heading and has no
    // blank line of its own in front.
    coutLine("");
    coutLine(Banner);
    coutLine(Notice);
    coutLine("");
    return RunOutcome::Ok;
}

// Prints what version prints and then the reference text, so both commands open with the same
// block. It talks to no gateway and has no client, so its outcome does not pass through linkOr as
// that of update, upload or write does.
RunOutcome cmdUsage(const ArgList& args, RunFacts::Notes& notes)
{
    // Has to run first, because its outcome decides whether the usage text follows. The arguments
    // are handed on unchanged: with "help scan" the list has two entries, cmdVersion refuses it,
    // and that outcome is returned from here with no usage text printed. A topic after help is
    // therefore an error, not a selection.
    if (const RunOutcome banner = cmdVersion(args, notes); banner != RunOutcome::Ok)
        return banner;
    // The text brings its own line ends, down to the blank lines at its close, so it goes out as
    // one block instead of line by line through coutLine.
    coutText(UsageText);
    return RunOutcome::Ok;
}
