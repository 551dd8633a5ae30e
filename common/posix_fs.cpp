// The file system of a POSIX host.
#include "fs.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Largest count handed to the system in one call.
constexpr std::size_t CALL_MAX = 1 << 30;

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
        // Removing first means a link is never followed, a FIFO never
        // blocks, and a hard link's other names keep the old bytes.
        if (::unlink(name.c_str()) != 0 && errno != ENOENT)
            return -1;
        return retry([&] {
            return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        });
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
        off_t in_off = static_cast<off_t>(in_pos), out_off = static_cast<off_t>(out_pos);
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(count, CALL_MAX));
        ssize_t done = retry([&] { return ::copy_file_range(in, &in_off, out, &out_off, want, 0); });
        if (done < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP))
            copy_works_ = false; // not for these files, nor likely for the next
        return done;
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
        DIR *dir = ::opendir(".");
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
