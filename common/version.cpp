/*
 * Gives the release fixed at compile time, bare or in a printed line.
 */
#include "version.h"

#include "status.h"

#include <cstdio>

#ifndef TOOLS_VERSION
#error "TOOLS_VERSION must be defined by the build, from the project's version"
#endif

const char *tools_version()
{
    return TOOLS_VERSION;
}

void print_version(const char *program)
{
    // A failed write is left to stdout's error flag.
    std::printf("%s (%s) %s\n", program, TOOLS_CREDIT, TOOLS_VERSION);
}
