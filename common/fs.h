// The file system, as the tools see it: the few calls that streams, the
// copy and the name lookup are built on. The real one is the host's
// (posix_fs.cpp or windows_fs.cpp); tests and fuzz targets put an
// in-memory one in its place (memory_fs.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a stream needs to know of an open file.
struct file_info {
    bool regular = false;  // a regular file, not a device, FIFO or directory
    std::int64_t size = 0; // its length in bytes
    std::size_t block = 0; // the size of write the system prefers
    // Which file it is, so that a file can be told from another of the
    // same name; 0 and 0 where the system does not tell.
    std::uint64_t device = 0, inode = 0;
};

// What a name stands for, a link not followed.
enum class name_kind { missing, file, directory, link, other };

class file_system {
public:
    virtual ~file_system() = default;

    // Each gives a descriptor, or -1. Opening for reading follows links
    // and never waits on a FIFO.
    virtual int open_read(const std::string &name) = 0;
    // Makes `name` a new, empty file: whatever stands under the name (a
    // file, a link, a FIFO, a device node) is removed first, and the file
    // is created exclusively without following links. A link's target is
    // never opened, written or removed. A directory stays, and fails.
    virtual int create(const std::string &name) = 0;
    // An existing file, for reading and writing in place; not through a link.
    virtual int open_update(const std::string &name) = 0;

    virtual bool info(int fd, file_info &info) = 0;
    // One read or write at `pos`: the count done, 0 at the end of the file,
    // or -1 on an error.
    virtual std::int64_t pread(int fd, void *buf, std::size_t count, std::int64_t pos) = 0;
    virtual std::int64_t pwrite(int fd, const void *buf, std::size_t count, std::int64_t pos) = 0;
    // Copies up to `count` bytes from file to file inside the system, where
    // it can: the count copied, 0 at the end of the input, or -1 when the
    // copy has to be made the plain way (no such call here, or a failure
    // the plain way tells apart).
    virtual std::int64_t copy(int in, std::int64_t in_pos, int out, std::int64_t out_pos, std::int64_t count) = 0;
    virtual bool close(int fd) = 0;
    virtual bool remove(const std::string &name) = 0;
    // The names in the working directory.
    virtual bool list(std::vector<std::string> &names) = 0;

    // The calls of a replacement made in one step (the installer's): each
    // gives false on a failure, errno telling why.

    // The names in directory `dir` ("." the working one), without "." and "..".
    virtual bool list_directory(const std::string &dir, std::vector<std::string> &names) = 0;
    // What stands under `name`, a link not followed: `missing` when nothing
    // does; false when it cannot be told.
    virtual bool look(const std::string &name, name_kind &kind) = 0;
    // Gives the file `from` the name `to` in one step, replacing the file
    // that `to` names: there is no moment when `to` names neither. Where
    // both name one file, nothing changes (as POSIX has it).
    virtual bool rename(const std::string &from, const std::string &to) = 0;
    // Puts what was written to the open file on the disk, so that a power
    // cut keeps it.
    virtual bool sync(int fd) = 0;
    // Puts the names of directory `dir` (made, renamed, removed in it) on
    // the disk; nothing to do where the system writes them through.
    virtual bool sync_directory(const std::string &dir) = 0;
    // A second name `name` for the file `existing`, a link not followed;
    // fails where the file system has no hard links.
    virtual bool link(const std::string &existing, const std::string &name) = 0;
    virtual bool make_directory(const std::string &name) = 0;
    // Removes an empty directory.
    virtual bool remove_directory(const std::string &name) = 0;
};

// The file system the tools use: the host's, unless another was put in
// its place.
file_system &files();
// Puts `replacement` in the host's place; nullptr gives the host's back.
void use_file_system(file_system *replacement);
// The host's own, for a replacement that wants to pass calls through.
file_system &host_files();

// Makes the process safe to run a tool in: descriptors 0, 1 and 2 are
// open (on the null device where they were closed), so that no file the
// tool opens becomes its console; a write past a file-size limit and a
// console that went away fail as writes instead of killing the process.
void prepare_process();
