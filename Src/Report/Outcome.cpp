// The failure messages in the order that decides: the first line of a
// failed run that names a failure gives the outcome. Lines that only
// explain (a firmware's version before "Upload canceled.") or that a
// later line names better (a TCP timeout's "Socket receive failure.")
// name nothing. Device messages begin with an address and program
// messages with "durevu: ", so a label or a file name inside another line
// cannot pass for one of them.
#include "Report/Outcome.h"


#include <array>
#include <cctype>
#include <optional>
#include <string_view>

namespace {

bool startsWith(std::string_view text, std::string_view head)
{
    return text.substr(0, head.size()) == head;
}

bool endsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The text behind "<net>.<dev>: ", or nothing when the line does not begin
// with an address.
std::optional<std::string_view> deviceText(std::string_view line)
{
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view address = line.substr(0, colon);
    const std::size_t dot = address.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == address.size())
        return std::nullopt;
    for (std::size_t i = 0; i < address.size(); ++i)
        if (i != dot && !std::isdigit(static_cast<unsigned char>(address[i])))
            return std::nullopt;
    return line.substr(colon + 2);
}

bool isDeviceMessage(std::string_view line, std::string_view text)
{
    const auto said = deviceText(line);
    return said && *said == text;
}

// "durevu: <head>...<tail>"
bool isProgramMessage(std::string_view line, std::string_view head, std::string_view tail = {})
{
    constexpr std::string_view Program = "durevu: ";
    if (!startsWith(line, Program))
        return false;
    const std::string_view text = line.substr(Program.size());
    return text.size() >= head.size() + tail.size() && startsWith(text, head) && endsWith(text, tail);
}

// An upload's progress line ("Write 000040h:64 ... ") is ended by the
// result of the segment's exchange, or by a message of the link that failed
// during it; what follows the progress is what the line says.
std::string_view withoutProgress(std::string_view line)
{
    constexpr std::string_view Progress = " ... ";
    if (!startsWith(line, "Write "))
        return line;
    const std::size_t at = line.find(Progress);
    return at == std::string_view::npos ? line : line.substr(at + Progress.size());
}

// The failure a line names, or nullptr.
const char* failureNamedBy(std::string_view line)
{
    // Parameters: the diagnostics that quote the command line.
    if (line == "durevu ...? : Missing command (Use durevu help).")
        return "unknown-command";
    if (isProgramMessage(line, "Unknown command \""))
        return "unknown-command";
    if (startsWith(line, "durevu ") && (endsWith(line, " missing.") || line.find("\" : Invalid value for ") != std::string_view::npos))
        return "bad-parameter";
    for (std::string_view head : {"Unexpected parameter: ", "Broadcast address ", "Location: \"", "Byte width missing: ",
                                  "Invalid byte width: ", "<count> out of range exceeded", "number of <data> out of range",
                                  "For <text> use double quotes.", "Invalid value for format ", "DUREVU_TIMEOUT: \""})
        if (isProgramMessage(line, head))
            return "bad-parameter";

    // The link.
    if (isProgramMessage(line, "Port: \"", "\": In use by another program."))
        return "port-in-use";
    for (std::string_view tail : {"\": Open failure.", "\": Socket creation failure.", "\": Unable to connect to server."})
        if (isProgramMessage(line, "Port: \"", tail))
            return "link-failure";
    if (isProgramMessage(line, "Port: \"") && line.find("\": Set socket option failure: ") != std::string_view::npos)
        return "link-failure";
    for (std::string_view tail : {"\": Line lost.", "\": Socket send failure.", "\": Send data failure."})
        if (isProgramMessage(line, "Port: \"", tail))
            return "line-lost";
    if (line == "durevu: Connection closed by server.")
        return "line-lost";

    // Firmware files.
    if (isProgramMessage(line, "File open failure: \"") || isProgramMessage(line, "HEX file \"", ": Size exceeded (16 MiB max).")
        || line == "durevu: HEX text format failure." || line == "durevu: Renaming file failed."
        || isProgramMessage(line, "Firmware in \"", "\" has no end-of-file record; the file may be cut off.")
        || isProgramMessage(line, "Firmware in \"", "\" overlaps itself in the 24-bit location space."))
        return "file-error";
    if (isProgramMessage(line, "Empty Firmware given in \""))
        return "empty-firmware";
    if (line == "durevu: No type plate found in binary." || line == "durevu: Ambigious type plates found in binary:"
        || isProgramMessage(line, "Anonymous Firmware given in \""))
        return "anonymous-firmware";

    // The bus.
    if (isProgramMessage(line, "No response from gateway at "))
        return "no-gateway-response";
    if (line == "durevu: Operation denied, gateway is in program loader mode.")
        return "gateway-in-loader";
    if (isDeviceMessage(line, "No response.") || isProgramMessage(line, "No device found at "))
        return "no-response";
    if (isProgramMessage(line, "Address ", " is occupied."))
        return "address-taken";
    if (isDeviceMessage(line, "Address change failed."))
        return "address-change-failed";
    if (isDeviceMessage(line, "Failed to start program loader."))
        return "loader-start-failed";
    if (isDeviceMessage(line, "No program loader found on device."))
        return "no-program-loader";
    if (isDeviceMessage(line, "Failed to start application."))
        return "application-start-failed";
    if (isDeviceMessage(line, "No application found on device."))
        return "no-application";

    // The upload's decisions and its end.
    if (line == "durevu: Upload denied. (Use option force).")
        return "refused";
    if (line == "durevu: Upload canceled. (Use option force).")
        return "canceled";
    if (line == "failed .. give up.")
        return "gave-up";
    if (const auto said = deviceText(line);
        said && startsWith(*said, "Device reports ") && endsWith(*said, ", not the uploaded firmware."))
        return "wrong-firmware";
    return nullptr;
}

}  // namespace

std::string outcomeOf(const std::string& command, bool success, RunEnd end, const std::vector<std::string>& lines)
{
    if (end == RunEnd::Interrupted)
        return "interrupted";
    if (end == RunEnd::OutputFailed)
        return "output-failure";
    if (success) {
        if (command != "upload")
            return "ok";
        // A device that held the same version still gets the firmware when
        // the upload is forced.
        bool upToDate = false;
        for (const std::string& line : lines) {
            if (line == "durevu: Upload forced.")
                return "forced";
            upToDate = upToDate || isDeviceMessage(line, "Firmware is up to date.");
        }
        return upToDate ? "up-to-date" : "programmed";
    }
    for (const std::string& line : lines)
        if (const char* failure = failureNamedBy(withoutProgress(line)))
            return failure;
    // "Programming device failed." and the like only sum up a failure
    // that an earlier line named.
    return "failed";
}
