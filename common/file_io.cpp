#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

// Largest count handed to the system in one call.
constexpr std::size_t CALL_MAX = 1 << 30;

static bool kernel_copy_on = true;

#ifdef _WIN32

int file_open(const char *name, const char *mode)
{
    int flags = _O_BINARY;
    if (std::strcmp(mode, "rb") == 0)
        flags |= _O_RDONLY;
    else if (std::strcmp(mode, "r+b") == 0)
        flags |= _O_RDWR;
    else if (std::strcmp(mode, "wb") == 0)
        flags |= _O_WRONLY | _O_CREAT;
    else
        return -1;
    return _open(name, flags, _S_IREAD | _S_IWRITE);
}

bool file_info_of(int fd, file_info &info)
{
    struct _stati64 st;
    if (_fstati64(fd, &st) != 0)
        return false;
    info.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    info.size = st.st_size;
    info.block = 4096; // the runtime's own buffer size
    return true;
}

// The runtime has no positioned calls: a seek, then the call.
std::int64_t file_pread(int fd, void *buf, std::size_t count, std::int64_t pos)
{
    if (_lseeki64(fd, pos, SEEK_SET) < 0)
        return -1;
    return _read(fd, buf, static_cast<unsigned>(std::min(count, CALL_MAX)));
}

std::int64_t file_pwrite(int fd, const void *buf, std::size_t count, std::int64_t pos)
{
    if (_lseeki64(fd, pos, SEEK_SET) < 0)
        return -1;
    return _write(fd, buf, static_cast<unsigned>(std::min(count, CALL_MAX)));
}

bool file_close(int fd)
{
    return _close(fd) == 0;
}

bool file_empty(int fd)
{
    return _chsize_s(fd, 0) == 0;
}

std::int64_t kernel_copy(int, std::int64_t, int, std::int64_t, std::int64_t)
{
    return -1;
}

#else

int file_open(const char *name, const char *mode)
{
    int flags = 0;
    if (std::strcmp(mode, "rb") == 0)
        flags = O_RDONLY | O_NONBLOCK; // a pipe is refused after opening, not waited on
    else if (std::strcmp(mode, "r+b") == 0)
        flags = O_RDWR | O_NONBLOCK;
    else if (std::strcmp(mode, "wb") == 0)
        flags = O_WRONLY | O_CREAT;
    else
        return -1;
    int fd;
    do
        fd = ::open(name, flags | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool file_info_of(int fd, file_info &info)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    info.regular = S_ISREG(st.st_mode);
    info.size = st.st_size;
    info.block = st.st_blksize > 0 ? static_cast<std::size_t>(st.st_blksize) : BUFSIZ;
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

std::int64_t file_pread(int fd, void *buf, std::size_t count, std::int64_t pos)
{
    ssize_t done;
    do
        done = ::pread(fd, buf, std::min(count, CALL_MAX), static_cast<off_t>(pos));
    while (done < 0 && errno == EINTR);
    return done;
}

std::int64_t file_pwrite(int fd, const void *buf, std::size_t count, std::int64_t pos)
{
    ssize_t done;
    do
        done = ::pwrite(fd, buf, std::min(count, CALL_MAX), static_cast<off_t>(pos));
    while (done < 0 && errno == EINTR);
    return done;
}

bool file_close(int fd)
{
    return ::close(fd) == 0;
}

bool file_empty(int fd)
{
    int done;
    do
        done = ::ftruncate(fd, 0);
    while (done < 0 && errno == EINTR);
    return done == 0;
}

#ifdef __linux__
// The in-kernel copy goes through a pipe of this size with splice: the
// input's pages go into the pipe without a copy and are copied once into
// the output. copy_file_range does the same through a pipe of 64 KiB and
// measured 1.5 times slower on ext4 for a body at an offset; 1 MiB is the
// largest pipe an unprivileged process may have by default.
constexpr int PIPE_BYTES = 1 << 20;

static bool unsupported(int error)
{
    return error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == EXDEV;
}
#endif

std::int64_t kernel_copy(int in, std::int64_t in_pos, int out, std::int64_t out_pos, std::int64_t count)
{
#ifdef __linux__
    if (!kernel_copy_on)
        return -1;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return -1;
    if (::fcntl(pipe_fds[1], F_SETPIPE_SZ, PIPE_BYTES) < PIPE_BYTES) {
        // Over the user's pipe limit: a small pipe is slower than the plain way.
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        kernel_copy_on = false;
        return -1;
    }
    loff_t in_off = in_pos, out_off = out_pos;
    std::int64_t written = 0;
    bool failed = false;
    while (written < count && !failed) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(count - written, PIPE_BYTES));
        ssize_t got = ::splice(in, &in_off, pipe_fds[1], nullptr, want, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            failed = got < 0;
            break; // 0: the end of the input
        }
        // The pipe is emptied before the next read, so no splice waits.
        while (got > 0) {
            ssize_t put = ::splice(pipe_fds[0], nullptr, out, &out_off, static_cast<std::size_t>(got), 0);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                failed = true; // what is still in the pipe is dropped with it
                break;
            }
            got -= put;
            written += put;
        }
    }
    int error = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    if (failed && written == 0) {
        if (unsupported(error))
            kernel_copy_on = false; // not for these files, nor likely for the next
        return -1; // the plain way copies, or tells a read from a write failure
    }
    return written;
#else
    (void)in, (void)in_pos, (void)out, (void)out_pos, (void)count;
    return -1;
#endif
}

#endif

void use_kernel_copy(bool on)
{
    kernel_copy_on = on;
}
