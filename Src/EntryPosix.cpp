/*
 * Passes on the words behind the program name; argc 0 gives none.
 */
#include "Main.h"

int main(int argc, char* argv[])
{
    return runProgram({argv + (argc > 0 ? 1 : 0), argv + argc});
}
