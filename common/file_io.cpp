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

std::int64_t kernel_copy(int in, std::int64_t in_pos, int out, std::int64_t out_pos, std::int64_t count)
{
#ifdef __linux__
    if (!kernel_copy_on)
        return -1;
    off_t in_off = static_cast<off_t>(in_pos), out_off = static_cast<off_t>(out_pos);
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(count, CALL_MAX));
    ssize_t done = ::copy_file_range(in, &in_off, out, &out_off, want, 0);
    if (done < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP))
        kernel_copy_on = false; // not for these files, nor likely for the next
    return done;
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
