/*
 * Copies the variable's value out of the environment, keeping an empty value distinct from none.
 */
#include "Ground/Environment.h"

#include <cstdlib>

std::optional<std::string> environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}
