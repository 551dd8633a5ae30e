// A file system that hands every call to another one, for tests that watch
// or change a few calls and leave the rest as they are.
#pragma once

#include "fs.h"

class forwarding_fs : public file_system {
public:
    explicit forwarding_fs(file_system &inner) : inner_(inner) {}

    int open_read(const std::string &name) override { return inner_.open_read(name); }
    int create(const std::string &name) override { return inner_.create(name); }
    int open_update(const std::string &name) override { return inner_.open_update(name); }
    bool info(int fd, file_info &info) override { return inner_.info(fd, info); }
    std::int64_t pread(int fd, void *buf, std::size_t count, std::int64_t pos) override
    {
        return inner_.pread(fd, buf, count, pos);
    }
    std::int64_t pwrite(int fd, const void *buf, std::size_t count, std::int64_t pos) override
    {
        return inner_.pwrite(fd, buf, count, pos);
    }
    std::int64_t copy(int in, std::int64_t in_pos, int out, std::int64_t out_pos, std::int64_t count) override
    {
        return inner_.copy(in, in_pos, out, out_pos, count);
    }
    bool close(int fd) override { return inner_.close(fd); }
    bool remove(const std::string &name) override { return inner_.remove(name); }
    bool list(std::vector<std::string> &names) override { return inner_.list(names); }
    bool list_directory(const std::string &dir, std::vector<std::string> &names) override
    {
        return inner_.list_directory(dir, names);
    }
    bool look(const std::string &name, name_kind &kind) override { return inner_.look(name, kind); }
    bool rename(const std::string &from, const std::string &to) override { return inner_.rename(from, to); }
    bool sync(int fd) override { return inner_.sync(fd); }
    bool sync_directory(const std::string &dir) override { return inner_.sync_directory(dir); }
    bool link(const std::string &existing, const std::string &name) override { return inner_.link(existing, name); }
    bool make_directory(const std::string &name) override { return inner_.make_directory(name); }
    bool remove_directory(const std::string &name) override { return inner_.remove_directory(name); }

private:
    file_system &inner_;
};
