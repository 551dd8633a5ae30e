// The few calls on open files that streams are built on: the POSIX calls,
// or the C runtime's low-level calls on Windows.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens `name` with an fopen-style binary mode: "rb", "r+b" or "wb", and
// gives a descriptor, or -1. Opening for reading never waits on a pipe.
// "wb" creates the file but leaves what it holds: see file_empty().
int file_open(const char *name, const char *mode);
// What a stream needs to know of an open file.
struct file_info {
    bool regular = false;   // a regular file, not a device or a directory
    std::int64_t size = 0;  // its length in bytes
    std::size_t block = 0;  // the size of write the system prefers
    // Which file it is; 0 where the system does not tell (Windows).
    std::uint64_t device = 0, inode = 0;
};
bool file_info_of(int fd, file_info &info);
// One read or write at `pos`; the count done, 0 at the end of the file,
// or -1 on an error.
std::int64_t file_pread(int fd, void *buf, std::size_t count, std::int64_t pos);
std::int64_t file_pwrite(int fd, const void *buf, std::size_t count, std::int64_t pos);
bool file_close(int fd);
// Cuts a regular file to length 0.
bool file_empty(int fd);

// Copies up to `count` bytes from `in` at `in_pos` to `out` at `out_pos`
// inside the kernel, where the platform can (Linux: splice through a pipe).
// Gives the count copied, fewer at the end of the input or before a
// failure, 0 at the end of the input, or -1 when the copy has to be made
// the plain way (no such call, or a failure the plain way will tell apart).
std::int64_t kernel_copy(int in, std::int64_t in_pos, int out, std::int64_t out_pos, std::int64_t count);
// Turns the in-kernel copy on or off (it is on where the platform has one).
void use_kernel_copy(bool on);
