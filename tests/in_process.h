// The tools run in this process, as a fuzz target or a test on the
// in-memory file system runs them.
#pragma once

#include "fs.h"

#include <string>
#include <vector>

// Runs `tool`'s entry point with `args` on `fs`, as one run of the program,
// and gives its status; the console goes to standard output.
int run_in_process(file_system &fs, const std::string &tool, const std::vector<std::string> &args = {});

// The same, with what the tool printed.
struct in_process_run {
    int status = -1;
    std::string console;
};
in_process_run run_in_process_captured(file_system &fs, const std::string &tool,
                                       const std::vector<std::string> &args = {});
