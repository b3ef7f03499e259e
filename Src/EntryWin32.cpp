// The narrow command line is in the ANSI code page, which cannot hold every
// file name a user types; the wide one can, and the C runtime splits it into
// arguments by the same rules (the program is linked with -municode).
#include "Main.h"

#include "Ground/WideText.h"

int wmain(int argc, wchar_t* argv[])
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(utf8Of(argv[i]));
    return runProgram(arguments);
}
