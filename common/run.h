// One run of a tool: what it works on and what it holds while it works.
// Each tool's entry point makes one and hands it to the streams and
// helpers it calls; nothing of a run outlives it or is seen by another.
#pragma once

#include "copy_policy.h"
#include "fs.h"
#include "input_names.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <utility>
#include <vector>

class stream;

class tool_run {
public:
    explicit tool_run(file_system &fs) : fs_(fs), names_(fs) {}
    // Closes every stream still open, as a run that ends does.
    ~tool_run();
    tool_run(const tool_run &) = delete;
    tool_run &operator=(const tool_run &) = delete;

    file_system &files() { return fs_; }
    input_names &names() { return names_; }
    copy_policy &copying() { return copying_; }

    // The files this run has opened for reading, by identity, with the
    // name each was opened by: no output may be made over one of them.
    void add_input(std::uint64_t device, std::uint64_t inode, const std::string &name);
    // The name of the input with this identity, or nullptr.
    const std::string *input_named(std::uint64_t device, std::uint64_t inode) const;
    // Whether an output may be written over in place in the file it opened
    // under its name: a regular file, not a link, with no other name, on
    // the working directory's file system and not bound over its name by a
    // mount, none of the run's inputs, and one that its owner gives leave
    // to write. Anything else is replaced.
    bool may_write_in_place(const file_info &file);

    // Files the run made for itself under names of its own: removed by
    // fail() and by a finish() that fails, after every stream is closed;
    // a file given its final name is forgotten.
    void add_temporary(const std::string &name);
    void forget_temporary(const std::string &name);

    // Whether the console takes bytes 0x80 to 0x9F for controls, so that
    // names shown on it escape them (progress_name).
    bool console_takes_c1() const { return console_takes_c1_; }

    // Closes every stream the run opened; the standard streams stay open.
    // Gives the first stream whose writes or close failed, or nullptr.
    const stream *close_all();
    // Stops the run on a failure: every stream closed and every temporary
    // file removed, then `then` (a message that must follow the close),
    // and `status` given back.
    int fail(int status, const std::function<void()> &then = {});
    // Ends the run: every stream closed and checked; a failed close gives
    // its message and STATUS_IO, otherwise `status`.
    int finish(int status = 0);

    // The buffers of the run's streams and of its copy: a closed stream
    // leaves its buffer for the next one, as the unpackers open hundreds
    // of files one after another.
    std::unique_ptr<unsigned char[]> take_buffer();
    void give_back(std::unique_ptr<unsigned char[]> buffer);
    unsigned char *copy_buffer();

private:
    friend class stream;
    file_system &fs_;
    input_names names_;
    copy_policy copying_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> inputs_;
    // The working directory's file system, looked up once: 0 where unknown.
    bool work_device_known_ = false;
    std::uint64_t work_device_ = 0;
    const bool console_takes_c1_ = console_takes_c1_controls();
    stream *open_streams_ = nullptr; // the chain, for close_all()
    std::vector<std::string> temporaries_;
    // Removes the temporary files; gives those that could not be removed.
    std::vector<std::string> remove_temporaries();
    std::unique_ptr<unsigned char[]> spare_buffer_, copy_buffer_;
};

// A tool's entry point: its whole run on the file system it is given.
using tool_entry = int (*)(file_system &fs, int argc, char **argv);
// Runs `entry` as a program does: on the host's file system, in a process
// made safe for it. A failed allocation anywhere ends the run with its
// message and STATUS_IO, never an abort.
int run_program(tool_entry entry, int argc, char **argv);
// The same on any file system, in this process, for tests and fuzz targets.
int run_entry(tool_entry entry, file_system &fs, int argc, char **argv);
