/*
 * Calls a tool's entry function inside the test process, on the file system passed in.
 * run_in_process_captured wraps run_in_process, pointing descriptor 1 at a memory file for the run
 * and reading it back. That descriptor and the file are shared by the whole process, so captured
 * runs must not overlap.
 */
#include "in_process.h"

#include "program_entries.h"
#include "run.h"

#include <cstdio>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

int run_in_process(file_system &fs, const std::string &tool, const std::vector<std::string> &args)
{
    std::vector<std::string> words = {tool};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    auto argc = static_cast<int>(words.size());

    tool_entry entry = program_entry(tool.c_str());
    if (!entry)
        throw std::invalid_argument("no tool " + tool);
    int status = run_entry(entry, fs, argc, argv.data());
    // Pushes buffered text out while descriptor 1 still points at the capture.
    std::fflush(stdout);
    return status;
}

in_process_run run_in_process_captured(file_system &fs, const std::string &tool, const std::vector<std::string> &args)
{
    // Standard output goes to a file in memory for the run.
    static const int capture = memfd_create("console", MFD_CLOEXEC);
    if (capture < 0)
        throw std::runtime_error("memfd_create failed");
    // Text printed before the run must reach the real output first.
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    // The file is reused, so the last run's text and position are cleared.
    if (ftruncate(capture, 0) != 0 || lseek(capture, 0, SEEK_SET) != 0 || dup2(capture, STDOUT_FILENO) < 0)
        throw std::runtime_error("cannot capture the console");
    in_process_run run;
    run.status = run_in_process(fs, tool, args);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    off_t size = lseek(capture, 0, SEEK_END);
    run.console.resize(static_cast<std::size_t>(size));
    if (size > 0 && pread(capture, run.console.data(), run.console.size(), 0) != size)
        throw std::runtime_error("cannot read the console back");
    return run;
}
