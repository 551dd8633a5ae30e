// The stream: a file the tool opened itself, read and written through one
// fixed buffer with positioned calls, so that a seek costs no call and
// small reads and writes are gathered. Every open stream is known to the
// files of its run, which can close them all; a failed read or write is
// remembered by the stream.
#pragma once

#include "copy_policy.h"
#include "fs.h"
#include "input_names.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class stream;

// stream::error() of a name that holds no regular file, nor a directory
// (a FIFO, a device): no errno says that.
constexpr int ERROR_NOT_REGULAR = -1;

// What the streams of one run share: the file system they are opened on,
// the lookup of input names, the run's inputs, the chain of open streams,
// the buffers and the copy's policy. A run (tool_run) is one.
class run_files {
public:
    explicit run_files(file_system &fs) : fs_(fs), names_(fs) {}
    // Closes every stream still open, as a run that ends does.
    ~run_files();
    run_files(const run_files &) = delete;
    run_files &operator=(const run_files &) = delete;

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

    // Closes every stream the run opened; the standard streams stay open.
    // Gives the first stream whose writes or close failed, or nullptr.
    const stream *close_all();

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
    // A run opens few inputs, or (a repacker) hundreds that it looks up
    // only before the first: a list is the cheapest to keep.
    struct input {
        std::uint64_t device, inode;
        std::string name;
    };
    std::vector<input> inputs_;
    // The working directory's file system, looked up once: 0 where unknown.
    bool work_device_known_ = false;
    std::uint64_t work_device_ = 0;
    stream *open_streams_ = nullptr; // the chain, for close_all()
    std::unique_ptr<unsigned char[]> spare_buffer_, copy_buffer_;
};

class stream {
public:
    // A stream shown by `name` in every message, opening the file `path`
    // (the name itself when none is given).
    stream(run_files &run, std::string name, std::string path = {});
    ~stream();
    stream(const stream &) = delete;
    stream &operator=(const stream &) = delete;

    // An existing regular file, for reading, found as DOS finds it
    // (input_names); the run knows it as one of its inputs from then on.
    bool open_input();
    // A new, empty file under the stream's name, replacing whatever stood
    // there; a link is never followed.
    bool create();
    // A new, empty file where nothing holds the name: false, with errno
    // EEXIST, where anything does. The file is new and none other of the
    // run, so no status call asks for its identity: identity() is 0 and 0.
    bool create_new();
    // The same file as create() afterwards, made faster: a new file where
    // the name is free (create_new); where the name holds a plain file of
    // the tool's own (run_files::may_write_in_place), that file opened in
    // place, written over from the start and cut to its new length when it
    // is closed. Only a regular file is ever opened so.
    bool rewrite();
    // The same where the name is taken and `there` is what a look found.
    bool rewrite(const name_info &there);
    // The file this stream created, again, for reading and writing in
    // place: only that very file, not a link nor one put in its place.
    bool open_update();
    // False when the stream failed at any time, or the close itself did.
    bool close();
    // Writes out what the buffer holds and puts the file's bytes on the
    // disk; false (and failed() from then on) when either fails.
    bool sync();
    // Starts putting on the disk what was written out so far, not waiting
    // for it (file_system::start_write_back).
    void start_write_back();

    bool is_open() const { return fd_ >= 0; }
    const char *name() const { return name_.c_str(); }
    const std::string &path() const { return path_; }
    bool failed() const { return failed_; }
    // Why the last open, create, read, write, sync or close failed, as the
    // system told it: an errno value (EISDIR for a directory opened as an
    // input, ERROR_NOT_REGULAR for a FIFO or device), 0 where nothing
    // failed or the system told no reason. system_reason() words it.
    int error() const { return error_; }
    run_files &run() const { return run_; }
    // Which file the stream has open, where the system tells: 0 and 0 where not.
    std::pair<std::uint64_t, std::uint64_t> identity() const { return {device_, inode_}; }

    bool seek(std::int64_t pos);
    // Length of the open file in bytes: as it was opened, with this
    // stream's own writes.
    std::int64_t size() const { return file_end_; }
    // Reads up to `count` bytes; fewer only at the end of the file or on
    // an error, which failed() then tells.
    std::size_t read(void *buf, std::size_t count);
    // Reads up to `count` bytes at `pos` straight into `buf`, past the
    // buffer, and leaves the stream's position after them: for a reader
    // that jumps about a file a body at a time (PFPDIFF), which a buffer
    // filled at each jump would cost a copy of 64 KiB for each small body.
    // Fewer only at the end of the file or on an error, as read() has it.
    std::size_t read_at(std::int64_t pos, void *buf, std::size_t count);
    bool write(const void *buf, std::size_t count);
    // Bytes of the buffer readable at the stream's position.
    std::size_t buffered() const;
    // Those bytes themselves, and a step past `count` of them: for a copy
    // that writes them out from here rather than copy them first.
    const unsigned char *buffered_bytes() const { return buf_.get() + (pos_ - buf_start_); }
    void skip(std::size_t count) { pos_ += static_cast<std::int64_t>(count); }
    // Where the next bytes written at the stream's position go in its
    // buffer, and how many fit (`count`), the buffer written out first
    // where it is full: for a copy that reads straight into it. wrote()
    // counts those put there. nullptr where the buffer could not be
    // written out (failed() tells).
    unsigned char *write_room(std::size_t &count);
    void wrote(std::size_t count) { took(count); }
    std::int64_t position() const { return pos_; }
    // Copies up to `count` bytes from `in` at its position to this stream
    // at its position inside the system, both streams moving on. A copy
    // that is not `copied` moved nothing (failed() then tells a failed
    // write of this stream's buffer).
    system_copy copy_from(stream &in, std::int64_t count);
    // The open file read whole beside the run for its digest, or compared
    // with `other`'s (file_system::read_beside): for an input only, which
    // nothing writes meanwhile.
    std::unique_ptr<pending_read> read_beside(const stream *other = nullptr);
    // The open file compared with `other`'s range by range beside the run
    // (file_system::compare_beside: each pair's `pos` in this one, its
    // `other_pos` in `other`): for inputs only, likewise; nullptr where the
    // host cannot.
    std::unique_ptr<pending_compare> compare_beside(const stream &other, std::vector<range_pair> pairs);
    // Whether the open file's length or bytes may have changed since it
    // was opened (true where the system cannot tell, or the call fails).
    bool changed_since_opened() const;

    static constexpr std::size_t BUFFER_SIZE = copy_policy::BUFFER_SIZE;

private:
    bool open_regular(const std::string &path);
    // Takes `fd` for the stream's own, with the facts of `known` where they
    // were asked for already.
    bool attach(int fd, const file_info *known = nullptr);
    // Writes the changed bytes of the buffer to the file.
    bool flush();
    // Takes the failure of a call that gave `result` (-1 with errno set,
    // or 0 for a write that took nothing) for the stream's.
    void failed_call(std::int64_t result);
    // Empties the buffer and starts it at the stream's position.
    void restart_buffer();
    // Where the buffer takes bytes at the stream's position, and how many:
    // nullptr when it has to be written out first.
    unsigned char *room(std::size_t &count);
    // Counts `count` bytes put at room() as written.
    void took(std::size_t count);

    run_files &run_;
    std::string name_, path_;
    int fd_ = -1;
    bool failed_ = false;
    int error_ = 0;
    bool regular_ = false; // a regular file, not a device
    bool writable_ = false; // made or opened to be written: its close can lose bytes
    // Written over in place: the length it had, cut at the close to
    // file_end_, or after a failure to written_end_, the end of the bytes
    // the system took, so that no old tail follows the new bytes.
    std::int64_t old_end_ = 0;
    std::int64_t written_end_ = 0;
    // Which file the stream had open last, where the system tells.
    std::uint64_t device_ = 0, inode_ = 0;
    std::int64_t changed_ = 0; // file_info::changed as the file was opened
    std::int64_t pos_ = 0;      // where the next read or write goes
    std::int64_t file_end_ = 0; // length of the file, with the bytes not yet written
    // The buffer holds the file's bytes from buf_start_ on, buf_len_ of
    // them, at most block_; those from dirty_from_ to dirty_to_ are not
    // written yet. A device gets the block of writes it prefers, so that
    // its writes go out, and fail, where a stdio stream's would.
    std::unique_ptr<unsigned char[]> buf_;
    std::size_t block_ = BUFFER_SIZE;
    std::int64_t buf_start_ = 0;
    std::size_t buf_len_ = 0;
    std::size_t dirty_from_ = 0, dirty_to_ = 0;
    stream *next_ = nullptr; // the run's chain of open streams
    stream *prev_ = nullptr;
};
