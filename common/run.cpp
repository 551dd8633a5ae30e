/*
 * Ends a tool's run with its streams closed before its temporary files are removed. fail() and
 * finish() give back the status for the entry point to return, and the destructor repeats the
 * cleanup for a run that reached neither. Names still listed as temporary are deleted there even
 * after a successful finish(), so a file to be kept must be forgotten first.
 */
#include "run.h"

#include "host_fs.h"
#include "names.h"
#include "status.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

tool_run::~tool_run()
{
    // A run left by an exception leaves no temporary file either.
    close_all();
    remove_temporaries();
}

void tool_run::add_temporary(const std::string &name)
{
    temporaries_.push_back(name);
}

void tool_run::forget_temporary(const std::string &name)
{
    temporaries_.erase(std::remove(temporaries_.begin(), temporaries_.end(), name), temporaries_.end());
}

void tool_run::add_earlier_output(const std::string &name, const name_info &there)
{
    if (there.kind == name_info::none)
        return;
    taken_.insert(name);
    // A device and inode that are both 0 count as no identity, so such a file is known by its name
    // only. Where two names share one identity, emplace keeps the first.
    if (there.kind == name_info::regular && (there.device != 0 || there.inode != 0))
        earlier_outputs_.emplace(std::pair{there.device, there.inode}, name);
}

const std::string *tool_run::earlier_output(std::uint64_t device, std::uint64_t inode) const
{
    auto found = earlier_outputs_.find({device, inode});
    return found != earlier_outputs_.end() ? &found->second : nullptr;
}

std::vector<std::string> tool_run::remove_temporaries()
{
    std::vector<std::string> left;
    // A file already gone (ENOENT) counts as removed.
    for (const std::string &name : temporaries_)
        if (!files().remove(name) && errno != ENOENT)
            left.push_back(name);
    temporaries_.clear();
    return left;
}

int tool_run::fail(int status, const std::function<void()> &then)
{
    close_all();
    std::vector<std::string> left = remove_temporaries();
    if (then)
        then();
    // A file left behind is told after the failure itself.
    for (const std::string &name : left)
        std::printf(MSG_REMOVE_FAILED, printable_name(name).c_str());
    return status;
}

int tool_run::finish(int status)
{
    if (const stream *bad = close_all())
        return fail(STATUS_IO, [bad] { write_failed(*bad); });
    return status;
}

int run_entry(tool_entry entry, file_system &fs, int argc, char **argv)
{
    // Only a failed allocation becomes a status; other exceptions pass through.
    try {
        return entry(fs, argc, argv);
    } catch (const std::bad_alloc &) {
        std::printf("%s", MSG_OUT_OF_MEMORY);
        return STATUS_IO;
    }
}

int run_program(tool_entry entry, int argc, char **argv)
{
    prepare_process();
    host_file_system host;
    return run_entry(entry, host, argc, argv);
}
