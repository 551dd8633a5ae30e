// A file system held in memory, for tests and fuzz targets: a working
// directory of files, directories, links and FIFOs, where any call can be
// told to fail, and which knows what is still open.
#pragma once

#include "fs.h"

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
    enum class call { open, create, read, write, copy, info, close, remove, look, list, any };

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

    // Names that differ only in ASCII case are one name from now on, as on
    // a file system that folds case: a name finds a file under any case.
    void fold_case() { folds_case_ = true; }

    // The `nth` call of a kind from now on (1 for the next) fails with
    // `error` in errno (ENOMEM: the call throws std::bad_alloc, as a failed
    // allocation would); or, for a write, writes only half.
    void fail(call kind, long nth, int error);
    void short_write(long nth);
    // Calls of a kind made since the file system was made.
    long calls(call kind) const;
    // Descriptors not yet closed, and their names.
    std::map<int, std::string> open_files() const;

    int open_read(const std::string &name) override;
    int create_new(const std::string &name) override;
    int open_update(const std::string &name) override;
    bool info(int fd, file_info &info) override;
    std::int64_t pread(int fd, void *buf, std::size_t count, std::int64_t pos) override;
    std::int64_t pwrite(int fd, const void *buf, std::size_t count, std::int64_t pos) override;
    system_copy copy(int in, std::int64_t in_pos, int out, std::int64_t out_pos, std::int64_t count,
                     std::size_t chunk) override;
    bool close(int fd) override;
    bool remove(const std::string &name) override;
    bool look(const std::string &name, name_info &info) override;
    bool list(const std::string &dir, const std::function<void(const std::string &)> &each) override;

private:
    struct node {
        node_kind kind = node_kind::file;
        std::string data; // a file's bytes, a link's target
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
    // The entry a name stands for: itself, or on a file system that folds
    // case the one that equals it without regard to case.
    std::unordered_map<std::string, std::shared_ptr<node>>::iterator locate(const std::string &name);
    std::unordered_map<std::string, std::shared_ptr<node>>::const_iterator locate(const std::string &name) const;
    // The node a name leads to, following links; nullptr if none.
    std::shared_ptr<node> resolve(const std::string &name) const;
    // Counts a call and tells whether it is to fail (errno then set).
    bool strikes(call kind, bool *short_write = nullptr);
    open_file *find(int fd);
    // Opens `target` as the lowest free descriptor, as a real system does.
    int open_as(std::shared_ptr<node> target, const std::string &name, bool writable);

    std::unordered_map<std::string, std::shared_ptr<node>> names_;
    std::vector<open_file> open_; // by descriptor - 3; closed ones have no target
    long counts_[static_cast<int>(call::any) + 1] = {};
    std::vector<std::pair<call, planned_failure>> failures_;
    std::uint64_t next_id_ = 1;
    bool folds_case_ = false;
};
