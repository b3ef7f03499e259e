// The record reader's JSON walk against the JSON library on arbitrary
// bytes: the walk must take a text exactly when the library does, hand out
// an object's members exactly when the library reads an object, and each
// member's value span must be one the library reads on its own. A record
// line read whole must not be a record where the library finds no object.
// The one difference allowed is the scanner's own: nesting deeper than
// JsonScan::MaxDepth.
#include "Report/JsonScanner.h"
#include "Report/RecordReader.h"
#include "FuzzSupport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Containers inside containers: 0 for a plain value, 1 for [1].
std::size_t nesting(const nlohmann::json& value)
{
    std::size_t inner = 0;
    if (value.is_structured())
        for (const nlohmann::json& item : value)
            inner = std::max(inner, nesting(item));
    return value.is_structured() ? inner + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    // Inputs of at most 4096 bytes: the recursion stays shallow.
    if (!parsed.is_discarded() && nesting(parsed) >= JsonScan::MaxDepth)
        return 0;
    const bool library = !parsed.is_discarded();

    if (JsonScan::isValue(text) != library)
        fuzzFail(std::string("the scanner ") + (library ? "refuses" : "takes") + " what the library "
                 + (library ? "takes" : "refuses") + ": \"" + std::string(text) + "\"");

    bool spansRead = true;
    const bool members = JsonScan::forEachMember(text, [&](std::string_view, std::string_view value) {
        spansRead = spansRead && nlohmann::json::accept(value);
        return true;
    });
    if (members != (library && parsed.is_object()))
        fuzzFail("the members are handed out " + std::string(members ? "of no object" : "not of an object"));
    if (members && !spansRead)
        fuzzFail("a member's value span is no JSON value");

    DayRun run;
    if (readDayRun(text, run) && !(library && parsed.is_object()))
        fuzzFail("a record where the library reads no object");
    return 0;
}
