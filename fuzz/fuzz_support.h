// What the fuzz targets share: a way to stop on a broken promise that
// libFuzzer reports.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void broken_promise(const std::string &what)
{
    std::fprintf(stderr, "\nBROKEN PROMISE: %s\n", what.c_str());
    std::abort();
}
