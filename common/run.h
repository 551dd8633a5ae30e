// One run of a tool: what it works on and what it holds while it works.
// Each tool's entry point makes one and hands it to the streams and
// helpers it calls; nothing of a run outlives it or is seen by another.
#pragma once

#include "fs.h"
#include "stream.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The run is the files its streams share (run_files), and how it ends.
class tool_run : public run_files {
public:
    explicit tool_run(file_system &fs) : run_files(fs) {}
    ~tool_run();

    // Files the run made for itself under names of its own: removed by
    // fail() and by a finish() that fails, after every stream is closed;
    // a file given its final name is forgotten.
    void add_temporary(const std::string &name);
    void forget_temporary(const std::string &name);

    // What stood under the outputs' names as the run began: the names that
    // held anything, and the regular files by identity, with the output's
    // name (a repacker reads none of them).
    void add_earlier_output(const std::string &name, const name_info &there);
    bool was_taken(const std::string &name) const { return taken_.count(name) != 0; }
    const std::string *earlier_output(std::uint64_t device, std::uint64_t inode) const;

    // Whether the console takes bytes 0x80 to 0x9F for controls, so that
    // names shown on it escape them (progress_name).
    bool console_takes_c1() const { return console_takes_c1_; }

    // Stops the run on a failure: every stream closed and every temporary
    // file removed, then `then` (a message that must follow the close),
    // and `status` given back. A removal that fails does not change the
    // status, which is what the user must mend: the failure's own message
    // comes first, then a line for each file left, naming it.
    int fail(int status, const std::function<void()> &then = {});
    // Ends the run: every stream closed and checked; a failed close gives
    // its message and STATUS_IO, otherwise `status`.
    int finish(int status = 0);

private:
    const bool console_takes_c1_ = console_takes_c1_controls();
    std::vector<std::string> temporaries_;
    std::set<std::string> taken_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> earlier_outputs_;
    // Removes the temporary files; gives those that could not be removed.
    std::vector<std::string> remove_temporaries();
};

// A tool's entry point: its whole run on the file system it is given.
using tool_entry = int (*)(file_system &fs, int argc, char **argv);
// Runs `entry` as a program does: on the host's file system, in a process
// made safe for it. A failed allocation anywhere ends the run with its
// message and STATUS_IO, never an abort.
int run_program(tool_entry entry, int argc, char **argv);
// The same on any file system, in this process, for tests and fuzz targets.
int run_entry(tool_entry entry, file_system &fs, int argc, char **argv);
