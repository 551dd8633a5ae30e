// One run of a tool with one call of the file system failing, checked
// against the same run with none failing.
#pragma once

#include "memory_fs.h"

#include <map>
#include <memory>
#include <string>

// Runs `tool` in memory on `files` as they are, once; then check() runs it
// again with the `nth` call of `kind` failing (with `error`, or made short
// for a write when `error` is 0), and checks the failed run: either it
// went as the clean one did (the call did no harm), or it stopped with
// status 6 or the status of the open that failed, printing the clean run's
// console up to some point and then that failure's message. Either way the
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
