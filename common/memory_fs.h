// A file system held in memory, for tests and fuzz targets: a working
// directory of files, directories, links and FIFOs, where any call can be
// told to fail, and which knows what is still open. A name with '/' lies in
// the directory its part before the last '/' names ("game/PFPDATA.IDX").
//
// It also knows what a crash would leave: each file's bytes as of its last
// sync, and each directory's names as of its last sync. power_cut() turns
// it into that; stop_after() makes every call after the Nth fail and change
// nothing, as when the process is killed there.
#pragma once

#include "fs.h"
#include "names.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Every name with its kind and content, as memory_fs::listing() gives it.
using file_listing = std::unordered_map<std::string, std::string>;

class memory_fs final : public file_system {
public:
    enum class node_kind { file, directory, link, fifo };
    // The calls that can be made to fail. `any` counts every call.
    enum class call {
        open, create, read, write, copy, info, close, remove, list,
        look, rename, sync, link, make_directory, remove_directory, any
    };

    // Building and looking at the directory. A name may hold '/' (say
    // "../outside"): it is one more name, for links to point at.
    void put_file(const std::string &name, const std::string &bytes);
    void put_directory(const std::string &name);
    void put_fifo(const std::string &name);
    void put_link(const std::string &name, const std::string &target);
    void put_hard_link(const std::string &name, const std::string &existing);
    bool exists(const std::string &name) const;
    node_kind kind(const std::string &name) const;
    std::string bytes(const std::string &name) const; // a file's, "" otherwise
    // Every name with its kind and content ("f" + bytes, "l" + target, "d", "p").
    file_listing listing() const;

    // The `nth` call of a kind from now on (1 for the next) fails with
    // `error` in errno; or, for a write, writes only half.
    void fail(call kind, long nth, int error);
    void short_write(long nth);
    // Calls of a kind made since the file system was made.
    long calls(call kind) const;
    // Descriptors not yet closed, and their names.
    std::map<int, std::string> open_files() const;

    // Every call after the next `count` fails (EIO) and changes nothing.
    void stop_after(long count);
    // The process that used it ends: its descriptors go, and so do planned
    // failures and a stop. With `power_lost`, what was not synced goes too:
    // each file keeps the bytes of its last sync (none if never synced),
    // each directory the names it had at its last sync (those made before
    // the file system was, for one never synced), and what lies in a
    // directory that did not survive is gone.
    void end_process(bool power_lost);

    int open_read(const std::string &name) override;
    int create(const std::string &name) override;
    int open_update(const std::string &name) override;
    bool info(int fd, file_info &info) override;
    std::int64_t pread(int fd, void *buf, std::size_t count, std::int64_t pos) override;
    std::int64_t pwrite(int fd, const void *buf, std::size_t count, std::int64_t pos) override;
    std::int64_t copy(int in, std::int64_t in_pos, int out, std::int64_t out_pos, std::int64_t count) override;
    bool close(int fd) override;
    bool remove(const std::string &name) override;
    bool list(std::vector<std::string> &names) override;
    bool list_directory(const std::string &dir, std::vector<std::string> &names) override;
    bool look(const std::string &name, name_kind &kind) override;
    bool rename(const std::string &from, const std::string &to) override;
    bool sync(int fd) override;
    bool sync_directory(const std::string &dir) override;
    bool link(const std::string &existing, const std::string &name) override;
    bool make_directory(const std::string &name) override;
    bool remove_directory(const std::string &name) override;

private:
    struct node {
        node_kind kind = node_kind::file;
        std::string data; // a file's bytes, a link's target
        std::string synced; // a file's bytes as of its last sync
        std::uint64_t id = 0;
    };
    struct open_file {
        std::shared_ptr<node> target;
        std::string name;
        bool writable = false;
    };
    struct planned_failure {
        long at = 0; // the call count at which it strikes
        int error = 0;
        bool short_write = false;
    };

    std::shared_ptr<node> add(const std::string &name, node_kind kind, const std::string &data);
    // The node a name leads to, following links; nullptr if none.
    std::shared_ptr<node> resolve(const std::string &name) const;
    // Counts a call and tells whether it is to fail (errno then set).
    bool strikes(call kind, bool *short_write = nullptr);
    open_file *find(int fd);
    // Opens `target` as the lowest free descriptor, as a real system does.
    int open_as(std::shared_ptr<node> target, const std::string &name, bool writable);

    // A name's directory: "" for the working one.
    static std::string directory_of(const std::string &name);
    // True when `name` may be made: its directory is there.
    bool directory_there(const std::string &name) const;

    std::unordered_map<std::string, std::shared_ptr<node>> names_;
    // The names as a crash would leave them.
    std::unordered_map<std::string, std::shared_ptr<node>> durable_;
    long stop_at_ = -1; // the call count after which every call fails
    std::vector<open_file> open_; // by descriptor - 3; closed ones have no target
    long counts_[static_cast<int>(call::any) + 1] = {};
    std::vector<std::pair<call, planned_failure>> failures_;
    std::uint64_t next_id_ = 1;
};

// A memory_fs that serves as the tools' file system for as long as it
// lives; what a run knew of the names of the other is forgotten.
class memory_fs_in_use {
public:
    memory_fs_in_use()
    {
        use_file_system(&fs);
        forget_input_names();
    }
    ~memory_fs_in_use()
    {
        use_file_system(nullptr);
        forget_input_names();
    }
    memory_fs_in_use(const memory_fs_in_use &) = delete;
    memory_fs_in_use &operator=(const memory_fs_in_use &) = delete;
    memory_fs fs;
};
