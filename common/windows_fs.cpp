// The file system of a Windows host, through the C runtime's low-level
// calls; the system itself only tells which file a descriptor is.
#include "fs.h"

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

class windows_files final : public file_system {
public:
    int open_read(const std::string &name) override
    {
        return _open(name.c_str(), _O_BINARY | _O_RDONLY | _O_NOINHERIT);
    }

    int create(const std::string &name) override
    {
        auto create_new = [&] {
            return _open(name.c_str(), _O_BINARY | _O_WRONLY | _O_CREAT | _O_EXCL | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
        };
        int fd = create_new();
        if (fd >= 0 || errno != EEXIST)
            return fd;
        // A read-only file cannot be removed here, and so is not replaced.
        if (_unlink(name.c_str()) != 0 && errno != ENOENT)
            return -1;
        return create_new();
    }

    int open_update(const std::string &name) override
    {
        return _open(name.c_str(), _O_BINARY | _O_RDWR | _O_NOINHERIT);
    }

    bool info(int fd, file_info &info) override
    {
        struct _stati64 st;
        if (_fstati64(fd, &st) != 0)
            return false;
        info.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
        info.size = st.st_size;
        info.block = 4096; // the runtime's own buffer size
        BY_HANDLE_FILE_INFORMATION which;
        auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
        if (info.regular && GetFileInformationByHandle(handle, &which)) {
            info.device = which.dwVolumeSerialNumber;
            info.inode = (static_cast<std::uint64_t>(which.nFileIndexHigh) << 32) | which.nFileIndexLow;
        }
        return true;
    }

    // The runtime has no positioned calls: a seek, then the call.
    std::int64_t pread(int fd, void *buf, std::size_t count, std::int64_t pos) override
    {
        if (_lseeki64(fd, pos, SEEK_SET) < 0)
            return -1;
        return _read(fd, buf, static_cast<unsigned>(std::min(count, CALL_MAX)));
    }

    std::int64_t pwrite(int fd, const void *buf, std::size_t count, std::int64_t pos) override
    {
        if (_lseeki64(fd, pos, SEEK_SET) < 0)
            return -1;
        return _write(fd, buf, static_cast<unsigned>(std::min(count, CALL_MAX)));
    }

    std::int64_t copy(int, std::int64_t, int, std::int64_t, std::int64_t) override
    {
        return -1;
    }

    bool close(int fd) override
    {
        return _close(fd) == 0;
    }

    bool remove(const std::string &name) override
    {
        return _unlink(name.c_str()) == 0;
    }

    bool list(std::vector<std::string> &names) override
    {
        return list_directory(".", names);
    }

    bool list_directory(const std::string &dir, std::vector<std::string> &names) override
    {
        struct _finddatai64_t item;
        intptr_t search = _findfirsti64((dir + "\\*").c_str(), &item);
        if (search == -1)
            return errno == ENOENT;
        do {
            std::string name = item.name;
            if (name != "." && name != "..")
                names.push_back(name);
        } while (_findnexti64(search, &item) == 0);
        _findclose(search);
        return true;
    }

    bool look(const std::string &name, name_kind &kind) override
    {
        DWORD attributes = GetFileAttributesA(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            DWORD error = GetLastError();
            kind = name_kind::missing;
            errno = ENOENT;
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        }
        // A symbolic link or junction is a reparse point, never followed here.
        kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? name_kind::link
               : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? name_kind::directory
               : (attributes & FILE_ATTRIBUTE_DEVICE)      ? name_kind::other
                                                           : name_kind::file;
        return true;
    }

    bool rename(const std::string &from, const std::string &to) override
    {
        // Write-through: the move is on the disk when the call returns.
        if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        errno = EIO;
        return false;
    }

    bool sync(int fd) override
    {
        return _commit(fd) == 0;
    }

    bool sync_directory(const std::string &) override
    {
        return true; // the renames were written through
    }

    bool link(const std::string &existing, const std::string &name) override
    {
        if (CreateHardLinkA(name.c_str(), existing.c_str(), nullptr))
            return true;
        errno = EXDEV;
        return false;
    }

    bool make_directory(const std::string &name) override
    {
        return _mkdir(name.c_str()) == 0;
    }

    bool remove_directory(const std::string &name) override
    {
        return _rmdir(name.c_str()) == 0;
    }
};

} // namespace

file_system &host_files()
{
    static windows_files host;
    return host;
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
