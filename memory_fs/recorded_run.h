// A run's calls on a memory_fs, kept so that what any number of its first
// calls left can be had again without making the run. A run cut off after
// its Nth call (memory_fs::stop_after) changed the file system by those N
// calls alone; the same calls made again, in order, on a copy of the file
// system as the run found it, change the copy in the same way, the nodes
// made getting the same numbers. A fuzz target that records a tool's whole
// run once has every cut of it for the cost of a copy and a few calls.
//
// Only what changes the file system is kept, as it was done: each call that
// made, wrote (its bytes, as many as went), cut, synced, linked, renamed or
// removed, the holds of directories and their letting go, and the opens
// (a lock's too) and closes of the descriptors those calls used. A call
// that failed changed nothing, but a close, which lets go of its
// descriptor all the same; a read, a look or a listing changes nothing,
// and none is kept.
#pragma once

#include "memory_fs.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class recorded_run {
public:
    // The calls the run made, kept or not.
    long calls() const { return calls_; }
    // How many of the kept calls among the run's first `count` change what
    // outlives the process (not an open, a close or letting a directory
    // go): cuts after as many leave the same file system behind them.
    long changes_within(long count) const;
    // About the memory it holds.
    std::size_t bytes() const { return bytes_; }
    // Forgets what came after the run's first `count` calls: what a run
    // cut off there made after them (the closes of a run whose calls all
    // fail) is not what the run that goes on makes. The first `count`
    // calls of a run are those of the run cut off after them.
    void keep_only(long count);

private:
    friend class recording_fs;
    friend bool replay(memory_fs &fs, const recorded_run &run, long count);

    // The opens first.
    enum class kind : unsigned char {
        open_read, create_new, open_update, open_in_place, lock_directory, write, copy, truncate, close, remove,
        rename, sync, sync_directory, link, make_directory, remove_directory, hold_directory, let_go_directory
    };
    static bool opens(kind what) { return what <= kind::lock_directory; }
    struct call {
        long at = 0; // its number among the run's calls, from 1
        kind what = kind::open_read;
        bool used = false; // an open: a kept call used its descriptor
        int fd = -1, other_fd = -1; // as the run had them
        std::int64_t pos = 0, other_pos = 0, count = 0;
        std::size_t chunk = 0;
        std::int64_t done = 0; // what a copy copied
        std::string name, other_name;
        std::string bytes; // what a write wrote
    };

    std::vector<call> kept_;
    long calls_ = 0;
    std::size_t bytes_ = 0;
};

// The file system a run is recorded on: every call goes to `fs` as it
// would, and what changes it is kept in `into`, which holds the whole run
// once this is gone. `fs` has no failure planned, so that the recorded run
// is the one a copy of it makes again; with a stop, the calls after it
// fail and change nothing (keep_only() forgets them).
class recording_fs final : public file_system {
public:
    recording_fs(memory_fs &fs, recorded_run &into);
    ~recording_fs() override;
    recording_fs(const recording_fs &) = delete;
    recording_fs &operator=(const recording_fs &) = delete;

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
    void start_write_back(int fd) override { fs_.start_write_back(fd); }
    bool sync_directory(const std::string &dir) override;
    bool link(const std::string &existing, const std::string &name) override;
    bool make_directory(const std::string &name) override;
    bool remove_directory(const std::string &name) override;
    int lock_directory(const std::string &dir) override;
    bool hold_directory(const std::string &dir) override;
    void let_go_directory(const std::string &dir) override;
    std::unique_ptr<pending_read> read_beside(int fd, int other) override { return fs_.read_beside(fd, other); }

private:
    using kind = recorded_run::kind;
    // Keeps a call made now.
    recorded_run::call &keep(kind what, const std::string &name = {}, const std::string &other_name = {});
    int kept_open(kind what, const std::string &name, int fd);
    // The open of `fd` is needed again: a kept call uses it, and the open
    // is kept in its place among the kept calls.
    void use(int fd);

    // An open descriptor's open, noted as it was made and kept only once
    // a kept call uses the descriptor: most opens of a run (each loose
    // file read and closed) are never kept.
    struct open_made {
        bool open = false;
        bool kept = false;
        long at = 0;
        kind what = kind::open_read;
        std::string name;
    };

    memory_fs &fs_;
    recorded_run &run_;
    long first_; // the file system's count of calls when the run began
    std::vector<open_made> opens_; // by descriptor
};

// Brings `fs`, in the state the recorded run found its file system in, to
// the state the run's first `count` calls left (all of them where `count`
// is negative): true, or false where a call made again did not do what it
// did in the run (then `fs` is of no use).
bool replay(memory_fs &fs, const recorded_run &run, long count = -1);
