// The file system of a POSIX host.
#include "host_fs.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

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

// Sends a thread just made to a CPU other than the one its maker runs on,
// where the process may use another. Linux put a new thread on the CPU of
// the thread that made it, where the two took turns until a balance moved
// one: PFPMOD's began up to 4 ms late, and its comparison beside the run
// was slower than the one in line; PFPINST's checks of an shp repack took
// a quarter longer.
// `also`, where not -1, is another CPU to keep clear: the run's, for the
// threads that a thread beside it starts.
void start_elsewhere(std::thread &thread, int also = -1)
{
#ifdef __linux__
    cpu_set_t allowed;
    int here = ::sched_getcpu();
    if (here < 0 || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || !CPU_ISSET(here, &allowed))
        return;
    CPU_CLR(here, &allowed);
    if (also >= 0 && also < CPU_SETSIZE && CPU_ISSET(also, &allowed) && CPU_COUNT(&allowed) > 1)
        CPU_CLR(also, &allowed);
    if (CPU_COUNT(&allowed) > 0)
        ::pthread_setaffinity_np(thread.native_handle(), sizeof allowed, &allowed);
#else
    (void)thread;
    (void)also;
#endif
}

// The CPU the calling thread runs on, or -1 where none is told.
int cpu_here()
{
#ifdef __linux__
    return ::sched_getcpu();
#else
    return -1;
#endif
}

// How many threads work beside the run may keep busy at once: the
// processors this process may use but the run's own, at most six (a
// digest in pieces of a 24 MiB archive; each thread holds a buffer).
unsigned spare_processors()
{
    unsigned usable = std::thread::hardware_concurrency();
#ifdef __linux__
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        usable = static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    return std::clamp(usable, 2u, 7u) - 1;
}

// One positioned read, as the work beside the run makes them.
std::int64_t read_at(int file, void *buf, std::size_t count, std::int64_t pos)
{
    return static_cast<std::int64_t>(
        retry([&] { return ::pread(file, buf, std::min(count, CALL_MAX), static_cast<off_t>(pos)); }));
}

// Work beside the run (a whole file read, ranges compared) on a thread of
// its own, through two descriptors of its own (the same open files, so a
// rename or close by the run changes nothing there), which it closes.
// Ended early when dropped before it is waited for. `Found` is what the
// work finds; the constructor throws std::system_error where no thread can
// be had.
template <class Pending, class Found>
class thread_beside final : public Pending {
public:
    using work_type = std::function<Found(int fd, int other, const std::atomic<bool> *stop)>;

    thread_beside(int fd, int other, work_type work) : fd_(fd), other_(other)
    {
        // Signals stay the run's: it alone decides what one stops.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            thread_ = std::thread([this, work = std::move(work)] { found_ = work(fd_, other_, &stop_); });
            start_elsewhere(thread_);
        } catch (const std::system_error &) {
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    ~thread_beside() override
    {
        stop_ = true;
        end();
    }
    Found wait() override
    {
        end();
        return std::move(found_);
    }

private:
    void end()
    {
        if (thread_.joinable())
            thread_.join();
        for (int *fd : {&fd_, &other_})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    int fd_, other_;
    std::atomic<bool> stop_{false};
    Found found_;
    std::thread thread_;
};

// Closes a folder that folder_of() opened, keeping errno.
void let_go(int dir)
{
    if (dir == AT_FDCWD)
        return;
    int error = errno;
    ::close(dir);
    errno = error;
}

} // namespace

host_file_system::~host_file_system()
{
    for (const held_folder &hold : held_)
        ::close(static_cast<int>(hold.handle));
}

bool host_file_system::hold_directory(const std::string &dir)
{
    std::string name = dir;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    // A link the user named is followed, once, as opening it would.
    int fd = retry([&] { return ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0)
        return false;
    held_.push_back({name, fd});
    return true;
}

void host_file_system::let_go_directory(const std::string &dir)
{
    std::string name = dir;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    for (auto hold = held_.begin(); hold != held_.end(); ++hold)
        if (hold->dir == name) {
            ::close(static_cast<int>(hold->handle));
            held_.erase(hold);
            return;
        }
}

int host_file_system::folder_of(const std::string &name, std::string &leaf, bool &held)
{
    held = false;
    leaf = name;
    for (const auto &hold : held_) {
        const std::string &dir = hold.dir;
        if (name.compare(0, dir.size(), dir) != 0 ||
            (name.size() > dir.size() && dir != "/" && name[dir.size()] != '/'))
            continue;
        held = true;
        std::vector<std::string> parts;
        for (std::size_t at = dir.size(); at < name.size();) {
            std::size_t end = std::min(name.find('/', at), name.size());
            std::string part = name.substr(at, end - at);
            if (part == "..") {
                errno = EACCES; // out of the held folder: never
                return -1;
            }
            if (!part.empty() && part != ".")
                parts.push_back(part);
            at = end + 1;
        }
        int folder = retry([&] { return ::fcntl(static_cast<int>(hold.handle), F_DUPFD_CLOEXEC, 0); });
        if (folder < 0)
            return -1;
        for (std::size_t i = 0; i + 1 < parts.size(); i++) {
            int next = retry([&] {
                return ::openat(folder, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
            });
            if (next < 0 && errno == ENOTDIR) {
                // A link there is told as a link, whichever the system says.
                struct stat st;
                if (::fstatat(folder, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                    errno = ELOOP;
                else
                    errno = ENOTDIR;
            }
            let_go(folder);
            if (next < 0)
                return -1;
            folder = next;
        }
        leaf = parts.empty() ? "." : parts.back();
        return folder;
    }
    return AT_FDCWD;
}

int host_file_system::open_read(const std::string &name)
{
    // A FIFO is refused after opening, not waited on.
    std::string leaf;
    bool held;
    int dir = folder_of(name, leaf, held);
    if (dir == -1)
        return -1;
    int fd = retry([&] {
        return ::openat(dir, leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (held ? O_NOFOLLOW : 0));
    });
    let_go(dir);
    return fd;
}

int host_file_system::create_new(const std::string &name)
{
    // Exclusive, so that a link is never followed and a FIFO never blocks.
    std::string leaf;
    bool held;
    int dir = folder_of(name, leaf, held);
    if (dir == -1)
        return -1;
    int fd = retry([&] {
        return ::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    });
    let_go(dir);
    return fd;
}

int host_file_system::open_update(const std::string &name)
{
    std::string leaf;
    bool held;
    int dir = folder_of(name, leaf, held);
    if (dir == -1)
        return -1;
    int fd = retry([&] {
        return ::openat(dir, leaf.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
    let_go(dir);
    return fd;
}

int host_file_system::open_in_place(const std::string &name)
{
    // No reader on a FIFO: ENXIO at once, not a wait.
    std::string leaf;
    bool held;
    int dir = folder_of(name, leaf, held);
    if (dir == -1)
        return -1;
    int fd = retry([&] {
        return ::openat(dir, leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
    let_go(dir);
    return fd;
}

bool host_file_system::info(int fd, file_info &info)
{
#ifdef STATX_ATTR_MOUNT_ROOT
    // The same facts in one call, and whether the file is a mount's root
    // (bound over its name by a mount), which no other call tells. Where
    // statx is refused, fstat tells the rest.
    struct statx stx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &stx) == 0) {
        info.regular = S_ISREG(stx.stx_mode);
        info.size = static_cast<std::int64_t>(stx.stx_size);
        info.block = stx.stx_blksize > 0 ? static_cast<std::size_t>(stx.stx_blksize) : BUFSIZ;
        info.device = static_cast<std::uint64_t>(makedev(stx.stx_dev_major, stx.stx_dev_minor));
        info.inode = static_cast<std::uint64_t>(stx.stx_ino);
        info.links = static_cast<std::uint64_t>(stx.stx_nlink);
        info.read_only = (stx.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
        info.mount_root = (stx.stx_attributes & stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
        info.changed = static_cast<std::int64_t>(stx.stx_ctime.tv_sec) * 1000000000 + stx.stx_ctime.tv_nsec;
        return true;
    }
#endif
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    info.regular = S_ISREG(st.st_mode);
    info.size = st.st_size;
    info.block = st.st_blksize > 0 ? static_cast<std::size_t>(st.st_blksize) : BUFSIZ;
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    info.links = static_cast<std::uint64_t>(st.st_nlink);
    info.read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    info.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

std::int64_t host_file_system::pread(int fd, void *buf, std::size_t count, std::int64_t pos)
{
    return retry([&] { return ::pread(fd, buf, std::min(count, CALL_MAX), static_cast<off_t>(pos)); });
}

std::int64_t host_file_system::pwrite(int fd, const void *buf, std::size_t count, std::int64_t pos)
{
    return retry([&] { return ::pwrite(fd, buf, std::min(count, CALL_MAX), static_cast<off_t>(pos)); });
}

system_copy host_file_system::copy(int in, std::int64_t in_pos, int out, std::int64_t out_pos, std::int64_t count,
                                   std::size_t chunk)
{
#ifdef __linux__
    // Through a pipe with splice: the input's pages go into the pipe
    // without a copy and are copied once into the output.
    // copy_file_range does the same through a pipe of 64 KiB of its own,
    // and measured 1.5 times slower on ext4 for a body at an offset.
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return {system_copy::plain_way, 0};
    if (::fcntl(pipe_fds[1], F_SETPIPE_SZ, static_cast<int>(chunk)) < static_cast<int>(chunk)) {
        // A smaller pipe is slower than the plain way.
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return {system_copy::unsupported, 0};
    }
    loff_t in_off = in_pos, out_off = out_pos;
    std::int64_t written = 0;
    bool failed = false;
    while (written < count && !failed) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(count - written, static_cast<std::int64_t>(chunk)));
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
            return {system_copy::unsupported, 0}; // not for these files, nor likely for the next
        return {system_copy::plain_way, 0};
    }
    return {system_copy::copied, written};
#else
    (void)in, (void)in_pos, (void)out, (void)out_pos, (void)count, (void)chunk;
    return {system_copy::unsupported, 0};
#endif
}

bool host_file_system::truncate(int fd, std::int64_t length)
{
    return retry([&] { return ::ftruncate(fd, static_cast<off_t>(length)); }) == 0;
}

bool host_file_system::close(int fd)
{
    // A close interrupted by a signal has closed the descriptor on Linux:
    // it is not tried again.
    return ::close(fd) == 0;
}

bool host_file_system::remove(const std::string &name)
{
    std::string leaf;
    bool held;
    int dir = folder_of(name, leaf, held);
    if (dir == -1)
        return false;
    bool ok = ::unlinkat(dir, leaf.c_str(), 0) == 0;
    let_go(dir);
    return ok;
}

bool host_file_system::rename(const std::string &from, const std::string &to)
{
    std::string from_leaf, to_leaf;
    bool held;
    int from_dir = folder_of(from, from_leaf, held);
    if (from_dir == -1)
        return false;
    int to_dir = folder_of(to, to_leaf, held);
    bool ok = to_dir != -1 && ::renameat(from_dir, from_leaf.c_str(), to_dir, to_leaf.c_str()) == 0;
    let_go(from_dir);
    if (to_dir != -1)
        let_go(to_dir);
    return ok;
}

bool host_file_system::look(const std::string &name, name_info &info)
{
    struct stat st;
    info = name_info{};
    std::string leaf;
    bool held;
    int dir = folder_of(name, leaf, held);
    if (dir == -1)
        return errno == ENOENT;
    int looked = ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    let_go(dir);
    if (looked != 0)
        return errno == ENOENT;
    info.kind = S_ISREG(st.st_mode)   ? name_info::regular
                : S_ISDIR(st.st_mode) ? name_info::directory
                : S_ISLNK(st.st_mode) ? name_info::link
                                      : name_info::other;
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    info.read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return true;
}

bool host_file_system::list(const std::string &dir, const std::function<void(const std::string &)> &each)
{
    std::string leaf;
    bool held;
    int folder = folder_of(dir, leaf, held);
    if (folder == -1)
        return false;
    int fd = retry([&] {
        return ::openat(folder, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC | (held ? O_NOFOLLOW : 0));
    });
    let_go(folder);
    DIR *listing = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!listing) {
        if (fd >= 0)
            let_go(fd);
        return false;
    }
    while (const dirent *item = ::readdir(listing)) {
        std::string name = item->d_name;
        if (name != "." && name != "..")
            each(name);
    }
    ::closedir(listing);
    return true;
}

bool host_file_system::sync(int fd)
{
    return retry([&] { return ::fsync(fd); }) == 0;
}

void host_file_system::start_write_back(int fd)
{
#ifdef __linux__
    // The whole file: pages on their way already are passed over.
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

bool host_file_system::sync_directory(const std::string &dir)
{
    std::string leaf;
    bool held;
    int folder = folder_of(dir, leaf, held);
    if (folder == -1)
        return false;
    int fd = retry([&] { return ::openat(folder, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    let_go(folder);
    if (fd < 0)
        return false;
    // A file system that cannot sync a directory (EINVAL) writes its names
    // through.
    bool ok = retry([&] { return ::fsync(fd); }) == 0 || errno == EINVAL;
    int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

bool host_file_system::link(const std::string &existing, const std::string &name)
{
    std::string existing_leaf, leaf;
    bool held;
    int existing_dir = folder_of(existing, existing_leaf, held);
    if (existing_dir == -1)
        return false;
    int dir = folder_of(name, leaf, held);
    bool ok = dir != -1 && ::linkat(existing_dir, existing_leaf.c_str(), dir, leaf.c_str(), 0) == 0;
    let_go(existing_dir);
    if (dir != -1)
        let_go(dir);
    return ok;
}

bool host_file_system::make_directory(const std::string &name)
{
    std::string leaf;
    bool held;
    int dir = folder_of(name, leaf, held);
    if (dir == -1)
        return false;
    bool ok = ::mkdirat(dir, leaf.c_str(), 0777) == 0;
    let_go(dir);
    return ok;
}

bool host_file_system::remove_directory(const std::string &name)
{
    std::string leaf;
    bool held;
    int dir = folder_of(name, leaf, held);
    if (dir == -1)
        return false;
    bool ok = ::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR) == 0;
    let_go(dir);
    return ok;
}

int host_file_system::lock_directory(const std::string &dir)
{
    std::string leaf;
    bool held;
    int folder = folder_of(dir, leaf, held);
    if (folder == -1)
        return -1;
    int fd = retry([&] {
        return ::openat(folder, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC | (held ? O_NOFOLLOW : 0));
    });
    let_go(folder);
    if (fd < 0)
        return -1;
    if (retry([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0)
        return fd;
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

bool console_takes_c1_controls()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

bool console_is_terminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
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

std::unique_ptr<pending_read> host_file_system::read_beside(int fd, int other)
{
    int own = retry([&] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
    int own_other = other < 0 || own < 0 ? -1 : retry([&] { return ::fcntl(other, F_DUPFD_CLOEXEC, 0); });
    if (own < 0 || (other >= 0 && own_other < 0)) {
        // No descriptor to spare: read at once, on these.
        if (own >= 0)
            ::close(own);
        return file_system::read_beside(fd, other);
    }
    try {
        // A long file not compared with another is hashed in pieces, on as
        // many threads as there are pieces and processors to spare beside
        // the run's; anything else on a thread of its own, its hash on
        // another again, so that the reads go on while it works.
        struct stat st;
        const std::int64_t size = other < 0 && ::fstat(own, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
        if (size > static_cast<std::int64_t>(file_hash::PIECE) && spare_processors() > 1)
            return std::make_unique<thread_beside<pending_read, whole_read>>(
                own, -1, [size, run_cpu = cpu_here()](int file, int, const std::atomic<bool> *stop) {
                    return read_in_pieces(read_at, file, size, spare_processors(),
                                          [run_cpu](std::thread &piece) { start_elsewhere(piece, run_cpu); }, stop);
                });
        return std::make_unique<thread_beside<pending_read, whole_read>>(
            own, own_other, [](int file, int compared, const std::atomic<bool> *stop) {
                return read_whole(read_at, file, compared, sha256::beside, stop);
            });
    } catch (const std::system_error &) {
        // No thread to be had: read at once.
        ::close(own);
        if (own_other >= 0)
            ::close(own_other);
        return file_system::read_beside(fd, other);
    }
}

std::unique_ptr<pending_compare> host_file_system::compare_beside(int fd, int other, std::vector<range_pair> pairs)
{
    int own = retry([&] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
    int own_other = own < 0 ? -1 : retry([&] { return ::fcntl(other, F_DUPFD_CLOEXEC, 0); });
    if (own_other < 0) {
        // No descriptor to spare: compare at once, on these.
        if (own >= 0)
            ::close(own);
        return file_system::compare_beside(fd, other, std::move(pairs));
    }
    try {
        // The thread's own copy of the pairs: these stay the caller's, to
        // compare at once where no thread can be had.
        return std::make_unique<thread_beside<pending_compare, ranges_compared>>(
            own, own_other, [pairs](int file, int compared, const std::atomic<bool> *stop) {
                return compare_ranges(read_at, file, compared, pairs, stop);
            });
    } catch (const std::system_error &) {
        // No thread to be had: compare at once.
        ::close(own);
        ::close(own_other);
        return file_system::compare_beside(fd, other, std::move(pairs));
    }
}
