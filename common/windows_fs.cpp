// The file system of a Windows host, through the C runtime's low-level
// calls; the system itself only tells which file a descriptor is.
#include "host_fs.h"

#include <algorithm>
#include <cerrno>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace {

// Largest count handed to the runtime in one call.
constexpr std::size_t CALL_MAX = 1 << 30;

// errno for the system's last error, as the runtime would set it.
void set_errno_from_system()
{
    DWORD error = GetLastError();
    errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// The folders a call goes through, held for its length (no_reparse_below_hold).
struct held_parts {
    std::vector<std::intptr_t> handles;
    held_parts() = default;
    held_parts(const held_parts &) = delete;
    held_parts &operator=(const held_parts &) = delete;
    ~held_parts()
    {
        for (std::intptr_t handle : handles)
            CloseHandle(reinterpret_cast<HANDLE>(handle));
    }
};

} // namespace

host_file_system::~host_file_system()
{
    for (const held_folder &hold : held_)
        CloseHandle(reinterpret_cast<HANDLE>(hold.handle));
}

bool host_file_system::hold_directory(const std::string &dir)
{
    std::string name = dir;
    while (name.size() > 1 && is_separator(name.back()))
        name.pop_back();
    // Shared for reading and writing but not for deleting: while it is
    // held, the folder can be neither removed nor renamed, so its name
    // goes on naming it. A link the user named is followed, once.
    HANDLE handle = CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_system();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION which;
    if (!GetFileInformationByHandle(handle, &which) || !(which.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(handle);
        errno = ENOTDIR;
        return false;
    }
    held_.push_back({name, reinterpret_cast<std::intptr_t>(handle)});
    return true;
}

void host_file_system::let_go_directory(const std::string &dir)
{
    std::string name = dir;
    while (name.size() > 1 && is_separator(name.back()))
        name.pop_back();
    for (auto hold = held_.begin(); hold != held_.end(); ++hold)
        if (hold->dir == name) {
            CloseHandle(reinterpret_cast<HANDLE>(hold->handle));
            held_.erase(hold);
            return;
        }
}

bool host_file_system::no_reparse_below_hold(const std::string &name, last_part last,
                                             std::vector<std::intptr_t> &parts)
{
    for (const held_folder &hold : held_) {
        const std::string &dir = hold.dir;
        if (name.compare(0, dir.size(), dir) != 0 || (name.size() > dir.size() && !is_separator(name[dir.size()])))
            continue;
        // Each part below the held folder, down to the name itself.
        for (std::size_t at = dir.size() + 1; at < name.size(); at++) {
            std::size_t end = at;
            while (end < name.size() && !is_separator(name[end]))
                end++;
            std::string part = name.substr(at, end - at);
            const bool is_last = end == name.size();
            if (is_last && last == last_skipped)
                return true;
            if (part == "..") {
                errno = EACCES;
                return false;
            }
            const std::string path = name.substr(0, end);
            DWORD attributes = GetFileAttributesA(path.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES)
                return true; // nothing there: the call itself tells
            if (!(is_last && last == last_checked)) {
                // Held as itself, a link too, and asked again through the
                // handle: what is held is what the call goes through.
                HANDLE handle = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING,
                                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
                if (handle == INVALID_HANDLE_VALUE) {
                    set_errno_from_system();
                    return false;
                }
                parts.push_back(reinterpret_cast<std::intptr_t>(handle));
                BY_HANDLE_FILE_INFORMATION which;
                if (!GetFileInformationByHandle(handle, &which)) {
                    set_errno_from_system();
                    return false;
                }
                attributes = which.dwFileAttributes;
            }
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                errno = ELOOP;
                return false;
            }
            at = end;
        }
        return true;
    }
    return true;
}

int host_file_system::open_read(const std::string &name)
{
    held_parts parts;
    if (!no_reparse_below_hold(name, last_held, parts.handles))
        return -1;
    int fd = _open(name.c_str(), _O_BINARY | _O_RDONLY | _O_NOINHERIT);
    // The runtime refuses a directory as it refuses a file it may not
    // read; the reason told is the POSIX one.
    if (fd < 0 && errno == EACCES) {
        DWORD attributes = GetFileAttributesA(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            errno = EISDIR;
    }
    return fd;
}

int host_file_system::create_new(const std::string &name)
{
    held_parts parts;
    if (!no_reparse_below_hold(name, last_held, parts.handles))
        return -1;
    return _open(name.c_str(), _O_BINARY | _O_WRONLY | _O_CREAT | _O_EXCL | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int host_file_system::open_update(const std::string &name)
{
    held_parts parts;
    if (!no_reparse_below_hold(name, last_held, parts.handles))
        return -1;
    return _open(name.c_str(), _O_BINARY | _O_RDWR | _O_NOINHERIT);
}

int host_file_system::open_in_place(const std::string &name)
{
    held_parts parts;
    if (!no_reparse_below_hold(name, last_held, parts.handles))
        return -1;
    // The handle of the name itself: a link (a reparse point) is opened as
    // the link, which info() then tells from a regular file. A read-only
    // file is refused here.
    HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_system();
        return -1;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY | _O_NOINHERIT);
    if (fd < 0)
        CloseHandle(handle);
    return fd;
}

bool host_file_system::info(int fd, file_info &info)
{
    struct _stati64 st;
    if (_fstati64(fd, &st) != 0)
        return false;
    info.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    info.size = st.st_size;
    info.block = 4096; // the runtime's own buffer size
    info.read_only = (st.st_mode & _S_IWRITE) == 0;
    BY_HANDLE_FILE_INFORMATION which;
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (info.regular && GetFileInformationByHandle(handle, &which)) {
        info.device = which.dwVolumeSerialNumber;
        info.inode = (static_cast<std::uint64_t>(which.nFileIndexHigh) << 32) | which.nFileIndexLow;
        info.links = which.nNumberOfLinks;
        if (which.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            info.regular = false; // a link opened as itself
        if (which.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            info.read_only = true;
    }
    return true;
}

// The runtime has no positioned calls: a seek, then the call.
std::int64_t host_file_system::pread(int fd, void *buf, std::size_t count, std::int64_t pos)
{
    if (_lseeki64(fd, pos, SEEK_SET) < 0)
        return -1;
    return _read(fd, buf, static_cast<unsigned>(std::min(count, CALL_MAX)));
}

std::int64_t host_file_system::pwrite(int fd, const void *buf, std::size_t count, std::int64_t pos)
{
    if (_lseeki64(fd, pos, SEEK_SET) < 0)
        return -1;
    return _write(fd, buf, static_cast<unsigned>(std::min(count, CALL_MAX)));
}

system_copy host_file_system::copy(int, std::int64_t, int, std::int64_t, std::int64_t, std::size_t)
{
    return {system_copy::unsupported, 0};
}

bool host_file_system::truncate(int fd, std::int64_t length)
{
    return _chsize_s(fd, length) == 0;
}

bool host_file_system::close(int fd)
{
    return _close(fd) == 0;
}

bool host_file_system::remove(const std::string &name)
{
    held_parts parts;
    if (!no_reparse_below_hold(name, last_skipped, parts.handles))
        return false;
    // A read-only file cannot be removed here, and so is not replaced.
    return _unlink(name.c_str()) == 0;
}

bool host_file_system::rename(const std::string &from, const std::string &to)
{
    held_parts from_parts, to_parts;
    if (!no_reparse_below_hold(from, last_skipped, from_parts.handles) ||
        !no_reparse_below_hold(to, last_skipped, to_parts.handles))
        return false;
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    set_errno_from_system();
    return false;
}

bool host_file_system::look(const std::string &name, name_info &info)
{
    held_parts parts;
    if (!no_reparse_below_hold(name, last_skipped, parts.handles))
        return false;
    info = name_info{};
    DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // A name no file can have ("a*b") holds nothing either; its
        // create tells the user.
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
    }
    info.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    info.fixed = info.read_only && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        info.kind = name_info::link;
        return true;
    }
    // Which file it is, from a handle that asks for no access at all (a
    // directory's needs the backup flag).
    bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    HANDLE handle = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | (directory ? FILE_FLAG_BACKUP_SEMANTICS : 0), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        info.kind = directory ? name_info::directory : name_info::other;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION which;
    bool known = GetFileInformationByHandle(handle, &which) != 0;
    DWORD type = GetFileType(handle);
    CloseHandle(handle);
    info.kind = directory ? name_info::directory : type == FILE_TYPE_DISK ? name_info::regular : name_info::other;
    if (known) {
        info.device = which.dwVolumeSerialNumber;
        info.inode = (static_cast<std::uint64_t>(which.nFileIndexHigh) << 32) | which.nFileIndexLow;
    }
    return true;
}

bool host_file_system::list(const std::string &dir, const std::function<void(const std::string &)> &each)
{
    held_parts parts;
    if (!no_reparse_below_hold(dir, last_held, parts.handles))
        return false;
    struct _finddatai64_t item;
    intptr_t search = _findfirsti64((dir + "\\*").c_str(), &item);
    if (search == -1) {
        // Nothing found: an empty folder at the root of a drive (which has
        // no "." either), or no folder at all (a file's name gives EINVAL),
        // told as POSIX tells it.
        if (errno != ENOENT && errno != EINVAL)
            return false;
        DWORD attributes = GetFileAttributesA(dir.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return true;
        errno = attributes == INVALID_FILE_ATTRIBUTES ? ENOENT : ENOTDIR;
        return false;
    }
    do {
        std::string name = item.name;
        if (name != "." && name != "..")
            each(name);
    } while (_findnexti64(search, &item) == 0);
    _findclose(search);
    return true;
}

bool host_file_system::sync(int fd)
{
    return _commit(fd) == 0;
}

bool host_file_system::sync_directory(const std::string &)
{
    return true; // a rename here is written through before it returns (rename)
}

bool host_file_system::link(const std::string &existing, const std::string &name)
{
    held_parts existing_parts, name_parts;
    if (!no_reparse_below_hold(existing, last_held, existing_parts.handles) ||
        !no_reparse_below_hold(name, last_held, name_parts.handles))
        return false;
    if (CreateHardLinkA(name.c_str(), existing.c_str(), nullptr))
        return true;
    errno = EXDEV;
    return false;
}

bool host_file_system::make_directory(const std::string &name)
{
    held_parts parts;
    if (!no_reparse_below_hold(name, last_held, parts.handles))
        return false;
    return _mkdir(name.c_str()) == 0;
}

bool host_file_system::remove_directory(const std::string &name)
{
    held_parts parts;
    if (!no_reparse_below_hold(name, last_checked, parts.handles))
        return false;
    return _rmdir(name.c_str()) == 0;
}

int host_file_system::lock_directory(const std::string &dir)
{
    held_parts parts;
    if (!no_reparse_below_hold(dir, last_held, parts.handles))
        return -1;
    // A file of the folder's own, shared with no one while it is open and
    // gone when it is closed: the system closes it when the process ends.
    HANDLE handle = CreateFileA((dir + "\\PFPINST.LCK").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED)
            errno = EWOULDBLOCK;
        else
            set_errno_from_system();
        return -1;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_RDONLY | _O_NOINHERIT);
    if (fd < 0)
        CloseHandle(handle);
    return fd;
}

bool console_takes_c1_controls()
{
    return false;
}

bool console_is_terminal()
{
    return _isatty(1) != 0;
}

void prepare_process()
{
    // A console handle that is not there is given the null device, so
    // that no file the tool opens takes its number.
    for (int fd = 0; fd <= 2; fd++) {
        if (_get_osfhandle(fd) != -1)
            continue;
        int null_fd = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (null_fd < 0)
            _exit(127);
        if (null_fd != fd) {
            _dup2(null_fd, fd);
            _close(null_fd);
        }
    }
}

// Windows starts no writes to the disk without waiting for them.
void host_file_system::start_write_back(int) {}

// A descriptor of the runtime moves one file position for every thread
// that reads through it: the run hashes the bytes as they pass instead.
std::unique_ptr<pending_read> host_file_system::read_beside(int, int)
{
    return nullptr;
}

// The same for a comparison of ranges: the run compares the bytes itself.
std::unique_ptr<pending_compare> host_file_system::compare_beside(int, int, std::vector<range_pair>)
{
    return nullptr;
}
