// The tools run in this process, as a fuzz target or a test on the
// in-memory file system runs them.
#pragma once

#include <string>
#include <vector>

// Runs `tool`'s main with `args` on the file system in use and gives its
// status; the console goes to standard output. What the run knew of the
// names in its directory is forgotten afterwards.
int run_in_process(const std::string &tool, const std::vector<std::string> &args = {});

// The same, with what the tool printed.
struct in_process_run {
    int status = -1;
    std::string console;
};
in_process_run run_in_process_captured(const std::string &tool, const std::vector<std::string> &args = {});
