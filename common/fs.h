// The file system, as the tools see it: the few calls that streams, the
// copy and the name lookup are built on. A run is handed one (tool_run):
// the host's in the programs (host_fs.h), an in-memory one in the tests and
// fuzz targets.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sha256.h"

// What a stream needs to know of an open file.
struct file_info {
    bool regular = false;  // a regular file, not a device, FIFO or directory
    std::int64_t size = 0; // its length in bytes
    std::size_t block = 0; // the size of write the system prefers
    // Which file it is, so that a file can be told from another of the
    // same name; 0 and 0 where the system does not tell.
    std::uint64_t device = 0, inode = 0;
    // How many names the file has; 0 where the system does not tell.
    std::uint64_t links = 0;
    // No one is given leave to write it (a process that may write
    // anything can open it for writing all the same).
    bool read_only = false;
    // Bound over its name by a mount, from anywhere; false where the
    // system does not tell.
    bool mount_root = false;
    // Moves on whenever the file's bytes or facts change (the time of the
    // last change, in nanoseconds); 0 where the system does not tell.
    std::int64_t changed = 0;
};

// What stands under a name, the name itself, not what a link leads to.
struct name_info {
    enum kind_type { none, regular, directory, link, other };
    kind_type kind = none;
    std::uint64_t device = 0, inode = 0; // as file_info has them; for a directory too
    bool read_only = false;              // as file_info has it
    // The host will neither remove it nor put another file in its place
    // (a read-only file on Windows).
    bool fixed = false;
};

// How a copy inside the system went.
struct system_copy {
    enum outcome_type {
        copied,      // `count` bytes copied; 0 at the end of the input
        unsupported, // the system has no such copy for these files: none for the rest of the run
        plain_way,   // this one failed: the plain way copies, and tells a read from a write failure
    };
    outcome_type outcome = unsupported;
    std::int64_t count = 0;
};

// What a read of a whole file beside the run found (file_system::read_beside).
struct whole_read {
    bool ok = false;          // every read went through
    int error = 0;            // else the errno of the one that failed
    bool other_failed = false; // that read was of the file compared with
    std::int64_t length = 0;  // bytes read of the file
    sha256_digest digest{};   // their digest (file_hash), where none was compared with
    bool same = false;        // the file compared with held the same bytes
};

class pending_read {
public:
    virtual ~pending_read() = default;
    // Once the read has ended; the first call only.
    virtual whole_read wait() = 0;
};

// One pair of ranges that file_system::compare_beside compares: `length`
// bytes from `pos` in the one file and from `other_pos` in the other.
struct range_pair {
    std::int64_t pos = 0, other_pos = 0, length = 0;
    bool same = false; // told by the comparison: both hold the same bytes there
};

// What a comparison of ranges beside the run found.
struct ranges_compared {
    std::vector<range_pair> pairs; // as they were given, each one's `same` told
    bool ok = false;            // every read went through
    int error = 0;              // else the errno of the one that failed
    bool other_failed = false;  // that read was of the other file
    std::size_t failed_pair = 0; // the pair it was for: neither it nor any after is `same`
};

class pending_compare {
public:
    virtual ~pending_compare() = default;
    // Once the comparison has ended; the first call only.
    virtual ranges_compared wait() = 0;
};

class file_system {
public:
    virtual ~file_system() = default;

    // Each gives a descriptor, or -1 with errno set. Opening for reading
    // follows links and never waits on a FIFO.
    virtual int open_read(const std::string &name) = 0;
    // A new, empty file, created exclusively without following a link:
    // -1 with EEXIST where anything holds the name.
    virtual int create_new(const std::string &name) = 0;
    // An existing file, for reading and writing in place; not through a link.
    virtual int open_update(const std::string &name) = 0;
    // An existing file, for writing over it in place: never created, never
    // through a link, never cut; a FIFO is refused rather than waited on
    // and a terminal never becomes the process's console.
    virtual int open_in_place(const std::string &name) = 0;

    virtual bool info(int fd, file_info &info) = 0;
    // One read or write at `pos`: the count done, 0 at the end of the file,
    // or -1 on an error.
    virtual std::int64_t pread(int fd, void *buf, std::size_t count, std::int64_t pos) = 0;
    virtual std::int64_t pwrite(int fd, const void *buf, std::size_t count, std::int64_t pos) = 0;
    // Copies up to `count` bytes from file to file inside the system, at
    // most `chunk` bytes at a time through whatever it needs for that.
    virtual system_copy copy(int in, std::int64_t in_pos, int out, std::int64_t out_pos, std::int64_t count,
                             std::size_t chunk) = 0;
    // Cuts an open file, or makes it longer, to `length` bytes.
    virtual bool truncate(int fd, std::int64_t length) = 0;
    virtual bool close(int fd) = 0;
    // Removes a name that is not a directory; a link goes, not its target.
    virtual bool remove(const std::string &name) = 0;
    // Gives the file `from` the name `to` in one step, in place of whatever
    // stood there but a directory (a link goes, not its target).
    virtual bool rename(const std::string &from, const std::string &to) = 0;
    // What stands under `name`; false on a failure, a missing name is `none`.
    virtual bool look(const std::string &name, name_info &info) = 0;
    // Calls `each` with every name in the directory `dir` ("." for the
    // working one), one at a time, so that no listing is held.
    virtual bool list(const std::string &dir, const std::function<void(const std::string &)> &each) = 0;

    // What an install into a folder needs besides (PFPINST's), each false
    // on a failure with errno telling why. Puts what was written to the
    // open file on the disk, so that a power cut keeps it.
    virtual bool sync(int fd) = 0;
    // Starts putting on the disk what was written to the open file so
    // far, without waiting for it, so that a sync later has less left to
    // wait for; nothing to do where the system has no such call.
    virtual void start_write_back(int) {}
    // Puts the names of directory `dir` (made, renamed, removed in it) on
    // the disk; nothing to do where the system writes them through.
    virtual bool sync_directory(const std::string &dir) = 0;
    // A second name `name` for the file `existing`, a link not followed;
    // fails where the file system has no hard links.
    virtual bool link(const std::string &existing, const std::string &name) = 0;
    virtual bool make_directory(const std::string &name) = 0;
    // Removes an empty directory.
    virtual bool remove_directory(const std::string &name) = 0;
    // Takes the lock of directory `dir` without waiting: a descriptor that
    // holds it until it is closed, or -1 with errno set (EWOULDBLOCK where
    // another process holds it). The system lets go of it when the process
    // ends, however it ends: flock on POSIX, a file in `dir` opened without
    // sharing on Windows.
    virtual int lock_directory(const std::string &dir) = 0;

    // Holds the directory `dir`, opened now (a link named as `dir` itself
    // is followed this once, as the user named it), until
    // let_go_directory(dir): from then on every call on a name under it
    // ("dir/PFPBAK/001/txt.pfp") goes through that hold and follows no link
    // on the way there, the last part's included, so that a link swapped in
    // later for `dir`, for a folder in it or for a file is never followed
    // (ELOOP). False with errno set. POSIX
    // holds a descriptor and walks down with openat and its family; Windows
    // holds a handle that keeps the folder from being renamed away and
    // refuses a reparse point on the way down.
    virtual bool hold_directory(const std::string &dir) = 0;
    virtual void let_go_directory(const std::string &dir) = 0;

    // Reads the open file `fd` whole from its start for its length and
    // digest (file_hash's, in pieces), while the run goes on; where `other` is not -1, compares it
    // with the open file `other` instead (no digest), ending at the first
    // difference. A host that can reads on a thread of its own through
    // descriptors of its own, so that the caller may read or close the
    // files meanwhile (never write them); this default reads them at once,
    // through pread. nullptr where the host cannot read beside the run: the
    // caller hashes the bytes as they pass instead.
    virtual std::unique_ptr<pending_read> read_beside(int fd, int other);
    // Compares the open files `fd` and `other` range by range while the run
    // goes on: for each pair, whether the one holds from `pos` the bytes
    // the other holds from `other_pos`, `length` of them, each pair read
    // only to its first difference. A range past the end of its file holds
    // other bytes; one of no length holds the same. A host that can reads
    // on a thread of its own through descriptors of its own, as
    // read_beside does; this default compares them at once, through pread.
    // nullptr where the host cannot compare beside the run: the caller
    // compares the bytes itself.
    virtual std::unique_ptr<pending_compare> compare_beside(int fd, int other, std::vector<range_pair> pairs);
};

// The read of read_beside, for a host's own thread: `read` is its pread,
// `hashing` how the digest is made, `stop` ends it early (not ok, error 0).
whole_read read_whole(const std::function<std::int64_t(int, void *, std::size_t, std::int64_t)> &read, int fd,
                      int other, sha256::mode hashing = sha256::in_line, const std::atomic<bool> *stop = nullptr);
// The same read of a file of `size` bytes (not compared with another), its
// digest taken in pieces by up to `threads` threads at once, this one
// among them: `placed` is given each thread it starts. A file whose length
// is not `size` is read whole as read_whole does.
whole_read read_in_pieces(const std::function<std::int64_t(int, void *, std::size_t, std::int64_t)> &read, int fd,
                          std::int64_t size, unsigned threads, const std::function<void(std::thread &)> &placed,
                          const std::atomic<bool> *stop = nullptr);
// The comparison of compare_beside, for a host's own thread likewise:
// `stop` ends it early (not ok, error 0).
ranges_compared compare_ranges(const std::function<std::int64_t(int, void *, std::size_t, std::int64_t)> &read,
                               int fd, int other, std::vector<range_pair> pairs,
                               const std::atomic<bool> *stop = nullptr);

// Makes the process safe to run a tool in: descriptors 0, 1 and 2 are
// open (on the null device where they were closed), so that no file the
// tool opens becomes its console; a write past a file-size limit and a
// console that went away fail as writes instead of killing the process.
void prepare_process();
// True when standard output is a terminal that takes control sequences
// from bytes 0x80 to 0x9F (a POSIX terminal; the Windows console shows
// them as letters of its code page).
bool console_takes_c1_controls();
// True when standard output is a terminal (a console on Windows): a line
// that a run rewrites in place (its progress) goes only there.
bool console_is_terminal();
