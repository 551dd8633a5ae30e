// A file system held in memory, for tests and fuzz targets: a working
// directory of files, directories, links and FIFOs, where any call can be
// told to fail, and which knows what is still open. A name with '/' lies in
// the directory its part before the last '/' names ("game/PFPDATA.IDX"),
// and as on a real system nothing is made, renamed into or listed in a
// directory that is not there.
//
// It also knows what a crash would leave: each file's bytes as of its last
// sync, and each directory's names as of its last sync. stop_after() makes
// every call after the Nth fail and change nothing, as when the process is
// killed there; end_process() ends that process, with a power cut or not.
#pragma once

#include "fs.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Every name with its kind and content, as memory_fs::listing() gives it.
using file_listing = std::unordered_map<std::string, std::string>;

class memory_fs final : public file_system {
public:
    enum class node_kind { file, directory, link, fifo };
    // The calls that can be made to fail. `any` counts every call.
    // Opening a file in place counts as an `open`.
    enum class call {
        open, create, read, write, copy, info, close, remove, look, list, truncate, rename,
        sync, link, make_directory, remove_directory, lock, hold, any
    };

    memory_fs() = default;
    // A copy has nodes of its own, hard links kept as links among them:
    // what is done to one leaves the other as it was. Fuzz targets copy a
    // folder built once rather than build it again for every input, and
    // assign it to a file system kept from input to input, whose memory
    // the assignment reuses.
    memory_fs(const memory_fs &other);
    memory_fs &operator=(const memory_fs &other);
    memory_fs(memory_fs &&) = default;
    memory_fs &operator=(memory_fs &&) = default;
    ~memory_fs() override = default;

    // Building and looking at the directory. A name may hold '/' (say
    // "../outside"): it is one more name, for links to point at.
    void put_file(const std::string &name, const std::string &bytes);
    void put_directory(const std::string &name);
    void put_fifo(const std::string &name);
    void put_link(const std::string &name, const std::string &target);
    void put_hard_link(const std::string &name, const std::string &existing);
    // The file system a name's file is on: 1, the working directory's, for
    // all but those moved to another here.
    void put_on_device(const std::string &name, std::uint64_t device);
    bool exists(const std::string &name) const;
    node_kind kind(const std::string &name) const;
    std::string bytes(const std::string &name) const; // a file's, "" otherwise
    const std::string *bytes_of(const std::string &name) const; // a file's, without a copy; nullptr otherwise
    // Every name with its kind and content ("f" + bytes, "l" + target, "d", "p").
    file_listing listing() const;
    // Whether listing() would equal `items` with the names in `changed`
    // holding those contents instead, told without making it.
    bool holds(const file_listing &items, const file_listing &changed = {}) const;
    // Whether listing() would equal other.listing() with the names in
    // `changed` holding those contents instead, told without making
    // either: the bytes a copy shares with `other` are not compared.
    bool holds(const memory_fs &other, const file_listing &changed = {}) const;
    // What outlives the process that uses the file system, written out to
    // be compared: each name with its node (number, device, names, count
    // of writes) and its bytes now and as of the last sync, the names as a
    // power cut would leave them, the folders implied, the next node's
    // number. Two file systems that give the same are one to the next
    // process, with a power cut between or not.
    std::string lasting_state() const;
    // Puts in the folders, files and links of a listing, each as of its
    // last sync; what stands under those names goes.
    void put_listing(const file_listing &items);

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

    // Every call after the next `count` fails (EIO) and changes nothing.
    void stop_after(long count);
    // The process that used it ends: its descriptors go, and so do planned
    // failures and a stop. With `power_lost`, what was not synced goes too:
    // each file keeps the bytes of its last sync (those it was put with, for
    // one made by put_file), each directory the names it had at its last
    // sync (those put, for one never synced), and what lies in a directory
    // that did not survive is gone.
    void end_process(bool power_lost);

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
    bool sync_directory(const std::string &dir) override;
    bool link(const std::string &existing, const std::string &name) override;
    bool make_directory(const std::string &name) override;
    bool remove_directory(const std::string &name) override;
    // A directory's lock: held by its descriptor until it is closed or
    // the process ends.
    int lock_directory(const std::string &dir) override;
    // Holds a directory by what it is, not by its name: a name under it
    // is reached only while that directory still stands under the name
    // (ENOENT once it was swapped for anything else), and no link below
    // it is followed (ELOOP). A name under no held directory has the links
    // on its way followed, as a real system follows them.
    bool hold_directory(const std::string &dir) override;
    void let_go_directory(const std::string &dir) override;
    // Reads at once, as the default does, through the same reads counted
    // and failing as planned, but from the file's bytes where they lie:
    // no buffer of its own for each read, which a fuzz target makes
    // several times an input.
    std::unique_ptr<pending_read> read_beside(int fd, int other) override;

private:
    // Bytes shared by the copies of a file system, and by a file's bytes
    // and their synced state, until one of them changes: a fuzz target's
    // copy of its folders copies no archive.
    class shared_bytes {
    public:
        shared_bytes() = default;
        explicit shared_bytes(const std::string &bytes)
            : bytes_(bytes.empty() ? nullptr : std::make_shared<std::string>(bytes)) {}
        const std::string &get() const;
        std::string &edit(); // the bytes, made this holder's own
        // Whether both hold the same bytes: at once where they share them.
        bool same_as(const shared_bytes &other) const { return bytes_ == other.bytes_ || get() == other.get(); }
    private:
        std::shared_ptr<std::string> bytes_;
    };
    struct node {
        node_kind kind = node_kind::file;
        shared_bytes data;   // a file's bytes, a link's target
        shared_bytes synced; // a file's bytes as of its last sync
        std::uint64_t id = 0;
        std::uint64_t device = 1;
        long links = 0; // names in the directory
        std::int64_t changes = 1; // a count of the writes into it, for file_info::changed
    };
    struct open_file {
        std::shared_ptr<node> target;
        std::string name;
        bool writable = false;
        bool lock = false; // holds its directory's lock
    };
    struct planned_failure {
        long at = 0; // the call count at which it strikes
        int error = 0;
        bool short_write = false;
    };

    // The nodes its names, descriptors and holds share with the file
    // system it was copied from, made its own: each one copied once.
    void own_nodes();
    std::shared_ptr<node> add(const std::string &name, node_kind kind, const std::string &data);
    // Gives `name` to `target`, in place of whatever held it.
    void give_name(const std::string &name, std::shared_ptr<node> target);
    // The entry a name stands for: itself, or on a file system that folds
    // case the one that equals it without regard to case.
    std::unordered_map<std::string, std::shared_ptr<node>>::iterator locate(const std::string &name);
    std::unordered_map<std::string, std::shared_ptr<node>>::const_iterator locate(const std::string &name) const;
    // The node a name leads to, following links; nullptr if none.
    std::shared_ptr<node> resolve(const std::string &name) const;
    // A pread() that gives where the bytes lie rather than copying them:
    // the same call counted, the same count or -1 with errno set.
    std::int64_t pread_in_place(int fd, std::size_t count, std::int64_t pos, const char *&bytes);
    // Counts a call and tells whether it is to fail (errno then set).
    bool strikes(call kind, bool *short_write = nullptr);
    open_file *find(int fd);
    // Opens `target` as the lowest free descriptor, as a real system does.
    int open_as(std::shared_ptr<node> target, const std::string &name, bool writable);
    // A name's directory: "" for the working one.
    static std::string directory_of(const std::string &name);
    // Whether `name` lies in directory `dir` itself, not deeper: as
    // directory_of(name) == dir, without making a string.
    static bool lies_in(const std::string &name, const std::string &dir);
    // Whether `dir` is a directory, as a real system tells it: 0, or the
    // errno of a call that needs it (ENOENT where nothing holds the name,
    // ENOTDIR where a file does). The working directory, its parent and a
    // directory that names were put in are there without being put.
    int directory_error(const std::string &dir) const;
    // The errno of a call on `name` where nothing holds it: ENOENT, or
    // ENOTDIR where its directory is a file.
    int missing_error(const std::string &name) const;
    // Takes the directories of a name put in for there (put_file("../a/b")).
    void imply_directories(const std::string &name);
    // True when `name` may be made: its directory is there.
    bool directory_there(const std::string &name) const;

    // The name a call on `name` reaches: a link on the way followed, or
    // under a held directory refused, the last part's too with `last`;
    // false with errno set.
    bool reach(std::string &name, bool last) const;

    struct held_directory {
        std::string asked;   // the name it was held by
        std::string reached; // the name it has, a link under `asked` followed
        std::shared_ptr<node> target;
    };
    std::vector<held_directory> held_;
    std::unordered_map<std::string, std::shared_ptr<node>> names_;
    // The names as a crash would leave them.
    std::unordered_map<std::string, std::shared_ptr<node>> durable_;
    // Directories that hold names put in, without a node of their own.
    std::unordered_set<std::string> implied_directories_;
    long stop_at_ = -1; // the call count after which every call fails
    std::vector<open_file> open_; // by descriptor - 3; closed ones have no target
    long counts_[static_cast<int>(call::any) + 1] = {};
    std::vector<std::pair<call, planned_failure>> failures_;
    std::uint64_t next_id_ = 1;
    bool folds_case_ = false;
};
