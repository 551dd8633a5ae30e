// A file system that hands every call to another one, for tests that watch
// or change a few calls and leave the rest as they are.
#pragma once

#include "fs.h"

// Each override passes its arguments unchanged to the call of the same name on inner_ and returns
// what that gives, so descriptors and failures are the inner file system's own. A subclass
// overrides the calls it is interested in and uses the forwarding_fs version of them to reach the
// real work. Calls that the inner file system makes on itself do not come back through this
// object, so a subclass does not see them.
class forwarding_fs : public file_system {
public:
    // Only a reference is stored, so the inner file system must outlive this object.
    explicit forwarding_fs(file_system &inner) : inner_(inner) {}

    int open_read(const std::string &name) override { return inner_.open_read(name); }
    int create_new(const std::string &name) override { return inner_.create_new(name); }
    int open_update(const std::string &name) override { return inner_.open_update(name); }
    int open_in_place(const std::string &name) override { return inner_.open_in_place(name); }
    bool info(int fd, file_info &info) override { return inner_.info(fd, info); }
    std::int64_t pread(int fd, void *buf, std::size_t count, std::int64_t pos) override
    {
        return inner_.pread(fd, buf, count, pos);
    }
    std::int64_t pwrite(int fd, const void *buf, std::size_t count, std::int64_t pos) override
    {
        return inner_.pwrite(fd, buf, count, pos);
    }
    // The copy runs wholly inside the inner file system: a subclass that overrides only pread and
    // pwrite sees nothing of the bytes moved here and has to override copy too.
    system_copy copy(int in, std::int64_t in_pos, int out, std::int64_t out_pos, std::int64_t count,
                     std::size_t chunk) override
    {
        return inner_.copy(in, in_pos, out, out_pos, count, chunk);
    }
    bool truncate(int fd, std::int64_t length) override { return inner_.truncate(fd, length); }
    bool close(int fd) override { return inner_.close(fd); }
    bool remove(const std::string &name) override { return inner_.remove(name); }
    bool rename(const std::string &from, const std::string &to) override { return inner_.rename(from, to); }
    bool look(const std::string &name, name_info &info) override { return inner_.look(name, info); }
    bool list(const std::string &dir, const std::function<void(const std::string &)> &each) override
    {
        return inner_.list(dir, each);
    }
    bool sync(int fd) override { return inner_.sync(fd); }
    bool sync_directory(const std::string &dir) override { return inner_.sync_directory(dir); }
    bool link(const std::string &existing, const std::string &name) override { return inner_.link(existing, name); }
    bool make_directory(const std::string &name) override { return inner_.make_directory(name); }
    bool remove_directory(const std::string &name) override { return inner_.remove_directory(name); }
    int lock_directory(const std::string &dir) override { return inner_.lock_directory(dir); }
    bool hold_directory(const std::string &dir) override { return inner_.hold_directory(dir); }
    void let_go_directory(const std::string &dir) override { inner_.let_go_directory(dir); }

private:
    // Not owned, and shared with whoever else holds it: a descriptor opened here is equally valid
    // on the inner file system directly.
    file_system &inner_;
};
