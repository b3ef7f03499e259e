// Setting an environment variable for the processes a test starts.
#pragma once

#include <cstdlib>
#include <string>

// Sets an environment variable for the processes started while it lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : variable(name)
    {
        const char* old = std::getenv(name);
        if (old)
            saved = old;
        hadValue = old != nullptr;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (hadValue)
            ::setenv(variable, saved.c_str(), 1);
        else
            ::unsetenv(variable);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* variable;
    std::string saved;
    bool hadValue = false;
};
