// The host's file system: posix_fs.cpp or windows_fs.cpp, whichever the
// build is for. A program makes one for its run; it keeps nothing but the
// directories it was told to hold.
#pragma once

#include "fs.h"

#include <cstdint>
#include <vector>

class host_file_system final : public file_system {
public:
    int open_read(const std::string &name) override;
    int create_new(const std::string &name) override;
    int open_update(const std::string &name) override;
    int open_in_place(const std::string &name) override;
    bool info(int fd, file_info &info) override;
    std::int64_t pread(int fd, void *buf, std::size_t count, std::int64_t pos) override;
    std::int64_t pwrite(int fd, const void *buf, std::size_t count, std::int64_t pos) override;
    system_copy copy(int in, std::int64_t in_pos, int out, std::int64_t out_pos, std::int64_t count,
                     std::size_t chunk) override;
    bool truncate(int fd, std::int64_t length) override;
    bool close(int fd) override;
    bool remove(const std::string &name) override;
    bool rename(const std::string &from, const std::string &to) override;
    bool look(const std::string &name, name_info &info) override;
    bool list(const std::string &dir, const std::function<void(const std::string &)> &each) override;
    bool sync(int fd) override;
    void start_write_back(int fd) override;
    bool sync_directory(const std::string &dir) override;
    bool link(const std::string &existing, const std::string &name) override;
    bool make_directory(const std::string &name) override;
    bool remove_directory(const std::string &name) override;
    int lock_directory(const std::string &dir) override;
    bool hold_directory(const std::string &dir) override;
    void let_go_directory(const std::string &dir) override;
    std::unique_ptr<pending_read> read_beside(int fd, int other) override;
    std::unique_ptr<pending_compare> compare_beside(int fd, int other, std::vector<range_pair> pairs) override;
    ~host_file_system() override;

private:
    struct held_folder {
        std::string dir; // as it was named, without a final '/'
        std::intptr_t handle;
    };
    std::vector<held_folder> held_;
    // Where a call on `name` is made: the folder to make it in (AT_FDCWD
    // where `name` is under no held directory, else a descriptor of its
    // own, reached part by part from the hold without following a link)
    // and `leaf`, the name in it; -1 with errno set on a failure. POSIX.
    int folder_of(const std::string &name, std::string &leaf, bool &held);
    // False with errno set where a part of `name` below a held directory
    // is a reparse point. Each folder on the way, and the last part too
    // where `last` is `last_held`, is opened into `parts` without sharing
    // its deletion, so that none can be renamed or swapped for a link
    // until `parts` is closed after the call; `last_checked` only looks at
    // the last part, `last_skipped` leaves it to the call (one that
    // removes or renames it, acting on a link itself). Windows.
    enum last_part { last_skipped, last_checked, last_held };
    bool no_reparse_below_hold(const std::string &name, last_part last, std::vector<std::intptr_t> &parts);
};
