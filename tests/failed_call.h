// One run of a tool with one call of the file system failing, checked
// against the same run with none failing.
#pragma once

#include "memory_fs.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// Runs `tool` in memory on `files` as they are, once; then check() runs it
// again with the `nth` call of `kind` failing (with `error`, or made short
// for a write when `error` is 0), and checks the failed run: either it
// went as the clean one did (the call did no harm), or it stopped with
// status 6 or the status of the open that failed, printing the clean run's
// console up to some point and then that failure's message (the tool's
// `failures` in tool_check.h), and after it the lines of a cleanup that
// failed too (without_cleanup_lines, below). Either way the
// inputs are unchanged, nothing but the tool's outputs was made and no file
// is left open. check() gives "" or what went wrong.
class failed_call_check {
public:
    failed_call_check(std::string tool, file_listing files);
    // Calls of `kind` that the clean run made.
    long calls(memory_fs::call kind) const;
    std::string check(memory_fs::call kind, long nth, int error) const;

    int clean_status() const;

private:
    struct memory_run;
    memory_run run(memory_fs::call kind, long nth, int error) const;

    std::string tool_;
    file_listing files_;
    std::shared_ptr<const memory_run> clean_;
};

// The rule for a failure met while a run cleans up after an earlier one:
// the earlier failure's status stands and its message comes first; after
// it each file the cleanup could not remove or put back is told in a line
// of its own that names the file left, "\nError. Could not remove NAME\n"
// or "\nError. The earlier OUTPUT is left as NAME\n". Gives `console`
// without those lines at its end, and puts the names they give in `left`.
// check() holds every tool to it, and so may any other program's check.
// With `reasons`, each line ends with ": " and the system's reason, as in
// the messages of our own programs ("Error. Could not remove NAME: REASON"),
// and the name is what comes before the last ": ".
std::string without_cleanup_lines(const std::string &console, std::vector<std::string> &left, bool reasons = false);

// A fuzz input of a tool's _faults target, checked as the target checks it:
// the input but its last three bytes is the tool's files (split_files), and
// those three bytes choose the call to fail (its kind, its number among the
// clean run's calls of that kind, and how). Gives "" or what went wrong.
std::string check_fault_input(const std::string &tool, std::string input);
