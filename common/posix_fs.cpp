// The file system of a POSIX host.
#include "fs.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Largest count handed to the system in one call.
constexpr std::size_t CALL_MAX = 1 << 30;
#ifdef __linux__
// The pipe that the copy inside the system goes through.
constexpr int PIPE_BYTES = 1 << 20;
#endif

template <typename Call>
auto retry(Call call)
{
    decltype(call()) done;
    do
        done = call();
    while (done < 0 && errno == EINTR);
    return done;
}

class posix_files final : public file_system {
public:
    int open_read(const std::string &name) override
    {
        // A FIFO is refused after opening, not waited on.
        return retry([&] { return ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    }

    int create(const std::string &name) override
    {
        // Exclusive, so that a link is never followed and a FIFO never
        // blocks; whatever holds the name is removed and the file made
        // anew, so that a hard link's other names keep the old bytes. A
        // first run finds nothing there and pays for no removal.
        auto create_new = [&] {
            return retry([&] {
                return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
            });
        };
        int fd = create_new();
        if (fd >= 0 || errno != EEXIST)
            return fd;
        if (::unlink(name.c_str()) != 0 && errno != ENOENT)
            return -1;
        return create_new();
    }

    int open_update(const std::string &name) override
    {
        return retry([&] { return ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    }

    bool info(int fd, file_info &info) override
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

    std::int64_t pread(int fd, void *buf, std::size_t count, std::int64_t pos) override
    {
        return retry([&] { return ::pread(fd, buf, std::min(count, CALL_MAX), static_cast<off_t>(pos)); });
    }

    std::int64_t pwrite(int fd, const void *buf, std::size_t count, std::int64_t pos) override
    {
        return retry([&] { return ::pwrite(fd, buf, std::min(count, CALL_MAX), static_cast<off_t>(pos)); });
    }

    std::int64_t copy(int in, std::int64_t in_pos, int out, std::int64_t out_pos, std::int64_t count) override
    {
#ifdef __linux__
        if (!copy_works_)
            return -1;
        // Through a pipe with splice: the input's pages go into the pipe
        // without a copy and are copied once into the output.
        // copy_file_range does the same through a pipe of 64 KiB of its
        // own, and measured 1.5 times slower on ext4 for a body at an
        // offset; 1 MiB is the largest pipe a user may have by default.
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
            return -1;
        if (::fcntl(pipe_fds[1], F_SETPIPE_SZ, PIPE_BYTES) < PIPE_BYTES) {
            // A smaller pipe is slower than the plain way.
            ::close(pipe_fds[0]);
            ::close(pipe_fds[1]);
            copy_works_ = false;
            return -1;
        }
        loff_t in_off = in_pos, out_off = out_pos;
        std::int64_t written = 0;
        bool failed = false;
        while (written < count && !failed) {
            auto want = static_cast<std::size_t>(std::min<std::int64_t>(count - written, PIPE_BYTES));
            ssize_t got = retry([&] { return ::splice(in, &in_off, pipe_fds[1], nullptr, want, 0); });
            if (got <= 0) {
                failed = got < 0;
                break; // 0: the end of the input
            }
            // The pipe is emptied before the next read, so no splice waits.
            while (got > 0) {
                ssize_t put = retry([&] {
                    return ::splice(pipe_fds[0], nullptr, out, &out_off, static_cast<std::size_t>(got), 0);
                });
                if (put <= 0) {
                    failed = true; // what is still in the pipe goes with it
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
            if (error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == EXDEV)
                copy_works_ = false; // not for these files, nor likely for the next
            return -1; // the plain way copies, or tells a read from a write failure
        }
        return written;
#else
        (void)in, (void)in_pos, (void)out, (void)out_pos, (void)count;
        return -1;
#endif
    }

    bool close(int fd) override
    {
        // A close interrupted by a signal has closed the descriptor on
        // Linux: it is not tried again.
        return ::close(fd) == 0;
    }

    bool remove(const std::string &name) override
    {
        return ::unlink(name.c_str()) == 0;
    }

    bool list(std::vector<std::string> &names) override
    {
        return list_directory(".", names);
    }

    bool list_directory(const std::string &path, std::vector<std::string> &names) override
    {
        DIR *dir = ::opendir(path.c_str());
        if (!dir)
            return false;
        while (const dirent *item = ::readdir(dir)) {
            std::string name = item->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
        return true;
    }

    bool look(const std::string &name, name_kind &kind) override
    {
        struct stat st;
        if (::lstat(name.c_str(), &st) != 0) {
            kind = name_kind::missing;
            return errno == ENOENT || errno == ENOTDIR;
        }
        kind = S_ISREG(st.st_mode)   ? name_kind::file
               : S_ISDIR(st.st_mode) ? name_kind::directory
               : S_ISLNK(st.st_mode) ? name_kind::link
                                     : name_kind::other;
        return true;
    }

    bool rename(const std::string &from, const std::string &to) override
    {
        return ::rename(from.c_str(), to.c_str()) == 0;
    }

    bool sync(int fd) override
    {
        return retry([&] { return ::fsync(fd); }) == 0;
    }

    bool sync_directory(const std::string &name) override
    {
        int fd = retry([&] { return ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
        if (fd < 0)
            return false;
        // A file system that cannot sync a directory (EINVAL) writes its
        // names through.
        bool ok = retry([&] { return ::fsync(fd); }) == 0 || errno == EINVAL;
        int error = errno;
        ::close(fd);
        errno = error;
        return ok;
    }

    bool link(const std::string &existing, const std::string &name) override
    {
        return ::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, name.c_str(), 0) == 0;
    }

    bool make_directory(const std::string &name) override
    {
        return ::mkdir(name.c_str(), 0777) == 0;
    }

    bool remove_directory(const std::string &name) override
    {
        return ::rmdir(name.c_str()) == 0;
    }

private:
    bool copy_works_ = true;
};

} // namespace

file_system &host_files()
{
    static posix_files host;
    return host;
}

void prepare_process()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is the one that was closed.
        int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd != fd) {
            if (null_fd >= 0)
                ::close(null_fd);
            ::_exit(127); // no console can be had, not even the null device
        }
    }
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}
