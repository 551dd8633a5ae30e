/*
 * Passes file system calls through to a memory_fs while noting down the ones that succeeded in
 * changing something, so that they can be made again on another memory_fs. Each noted call carries
 * its number in the recorded file system's own count, and the list stays in ascending order of
 * those numbers, which cutting, counting and replaying all rely on. Reads and lookups pass through
 * unrecorded, and an open waits aside until a recorded call uses its descriptor. The run's totals
 * are filled in when the recorder is destroyed, so read them after that.
 */
#include "recorded_run.h"

#include <algorithm>

// Counts the kept calls numbered up to and including `count`, leaving out those that merely open,
// close or let go. With a create at 1, a write at 3, a close at 4 and a remove at 9,
// changes_within(5) gives 2.
long recorded_run::changes_within(long count) const
{
    long changes = 0;
    for (const call &made : kept_) {
        if (made.at > count)
            break;
        // A create is an open too, but it counts because it makes a name.
        if ((!opens(made.what) || made.what == kind::create_new) && made.what != kind::close &&
            made.what != kind::let_go_directory)
            changes++;
    }
    return changes;
}

// Drops calls from the back until the last one is numbered `count` or less. An open stays if its
// own number is low enough, even when the call that first used it is dropped.
void recorded_run::keep_only(long count)
{
    while (!kept_.empty() && kept_.back().at > count)
        kept_.pop_back();
}

// `first_` is the count the file system had already reached, so numbering starts afresh: after 40
// earlier calls, the 41st is number 1.
recording_fs::recording_fs(memory_fs &fs, recorded_run &into)
    : fs_(fs), run_(into), first_(fs.calls(memory_fs::call::any))
{
    // Whatever an earlier recording left in the same run is cleared.
    run_ = recorded_run();
}

recording_fs::~recording_fs()
{
    // Every open kept is used by a kept call (a create made a file).
    auto &kept = run_.kept_;
    // Done before the sum below, which measures capacity rather than size.
    kept.shrink_to_fit();
    run_.calls_ = fs_.calls(memory_fs::call::any) - first_;
    run_.bytes_ = kept.capacity() * sizeof(recorded_run::call);
    for (const recorded_run::call &made : kept)
        run_.bytes_ += made.name.capacity() + made.other_name.capacity() + made.bytes.capacity();
}

// Appends a call under the number of the latest one counted, so it must come after the call was
// passed on to `fs_`. The reference it returns lasts only until `kept_` grows again, which is why
// callers run use() first and fill in the fields afterwards.
recorded_run::call &recording_fs::keep(kind what, const std::string &name, const std::string &other_name)
{
    recorded_run::call &made = run_.kept_.emplace_back();
    made.at = fs_.calls(memory_fs::call::any) - first_;
    made.what = what;
    made.used = true;
    made.name = name;
    made.other_name = other_name;
    return made;
}

// Remembers a successful open in the slot of its descriptor without recording it yet. A failed one
// is handed back and leaves no trace.
int recording_fs::kept_open(kind what, const std::string &name, int fd)
{
    if (fd < 0)
        return fd;
    // Descriptors index the table directly: descriptor 5 needs six slots.
    if (opens_.size() <= static_cast<std::size_t>(fd))
        opens_.resize(static_cast<std::size_t>(fd) + 1);
    open_made &made = opens_[static_cast<std::size_t>(fd)];
    made.open = true;
    // Descriptor numbers are reused, so the slot may still hold the state of an earlier open.
    made.kept = false;
    made.at = fs_.calls(memory_fs::call::any) - first_;
    made.what = what;
    made.name = name;
    // A create is kept at once: it made a file.
    if (what == kind::create_new)
        use(fd);
    return fd;
}

// Records the open behind `fd` the first time a recorded call needs it. Nothing happens for a
// descriptor that is unknown, closed or already recorded, so callers may call it every time.
void recording_fs::use(int fd)
{
    if (fd < 0 || static_cast<std::size_t>(fd) >= opens_.size())
        return;
    open_made &made = opens_[static_cast<std::size_t>(fd)];
    if (!made.open || made.kept)
        return;
    // In its place by its number: after the calls kept before it.
    auto &kept = run_.kept_;
    // With calls 2 and 7 kept, an open numbered 4 that is first used by call 9 goes between them.
    // Appending it would break the ascending order.
    auto place = std::upper_bound(kept.begin(), kept.end(), made.at,
                                  [](long at, const recorded_run::call &call) { return at < call.at; });
    recorded_run::call &open = *kept.emplace(place);
    open.at = made.at;
    open.what = made.what;
    open.used = true;
    open.fd = fd;
    open.name = made.name;
    made.kept = true;
}

int recording_fs::open_read(const std::string &name)
{
    return kept_open(kind::open_read, name, fs_.open_read(name));
}

int recording_fs::create_new(const std::string &name)
{
    return kept_open(kind::create_new, name, fs_.create_new(name));
}

int recording_fs::open_update(const std::string &name)
{
    return kept_open(kind::open_update, name, fs_.open_update(name));
}

int recording_fs::open_in_place(const std::string &name)
{
    return kept_open(kind::open_in_place, name, fs_.open_in_place(name));
}

int recording_fs::lock_directory(const std::string &dir)
{
    return kept_open(kind::lock_directory, dir, fs_.lock_directory(dir));
}

bool recording_fs::info(int fd, file_info &info)
{
    return fs_.info(fd, info);
}

std::int64_t recording_fs::pread(int fd, void *buf, std::size_t count, std::int64_t pos)
{
    return fs_.pread(fd, buf, count, pos);
}

std::int64_t recording_fs::pwrite(int fd, const void *buf, std::size_t count, std::int64_t pos)
{
    std::int64_t written = fs_.pwrite(fd, buf, count, pos);
    if (written >= 0) {
        use(fd);
        recorded_run::call &made = keep(kind::write);
        made.fd = fd;
        made.pos = pos;
        // Keeps what was written, not what was asked: if 100 bytes were asked and 50 written, 50
        // are kept, and replay then expects all 50 to go through.
        made.bytes.assign(static_cast<const char *>(buf), static_cast<std::size_t>(written));
    }
    return written;
}

system_copy recording_fs::copy(int in, std::int64_t in_pos, int out, std::int64_t out_pos, std::int64_t count,
                               std::size_t chunk)
{
    system_copy done = fs_.copy(in, in_pos, out, out_pos, count, chunk);
    if (done.outcome == system_copy::copied) {
        use(in);
        use(out);
        recorded_run::call &made = keep(kind::copy);
        made.fd = in;
        made.pos = in_pos;
        made.other_fd = out;
        made.other_pos = out_pos;
        // Both the count asked for and the count copied are kept: replay asks for the same again
        // and compares the result.
        made.count = count;
        made.chunk = chunk;
        made.done = done.count;
    }
    return done;
}

bool recording_fs::truncate(int fd, std::int64_t length)
{
    bool done = fs_.truncate(fd, length);
    if (done) {
        use(fd);
        recorded_run::call &made = keep(kind::truncate);
        made.fd = fd;
        made.count = length;
    }
    return done;
}

bool recording_fs::close(int fd)
{
    bool done = fs_.close(fd);
    // It let go of the descriptor even where it failed; an open that no
    // kept call used was never kept, nor is its close.
    if (fd >= 0 && static_cast<std::size_t>(fd) < opens_.size() && opens_[static_cast<std::size_t>(fd)].open) {
        open_made &made = opens_[static_cast<std::size_t>(fd)];
        if (made.kept)
            keep(kind::close).fd = fd;
        // From here use() ignores this number until another open fills the slot.
        made.open = false;
    }
    return done;
}

bool recording_fs::remove(const std::string &name)
{
    bool done = fs_.remove(name);
    if (done)
        keep(kind::remove, name);
    return done;
}

bool recording_fs::rename(const std::string &from, const std::string &to)
{
    bool done = fs_.rename(from, to);
    if (done)
        keep(kind::rename, from, to);
    return done;
}

bool recording_fs::look(const std::string &name, name_info &info)
{
    return fs_.look(name, info);
}

bool recording_fs::list(const std::string &dir, const std::function<void(const std::string &)> &each)
{
    return fs_.list(dir, each);
}

bool recording_fs::sync(int fd)
{
    bool done = fs_.sync(fd);
    if (done) {
        use(fd);
        keep(kind::sync).fd = fd;
    }
    return done;
}

bool recording_fs::sync_directory(const std::string &dir)
{
    bool done = fs_.sync_directory(dir);
    if (done)
        keep(kind::sync_directory, dir);
    return done;
}

bool recording_fs::link(const std::string &existing, const std::string &name)
{
    bool done = fs_.link(existing, name);
    if (done)
        keep(kind::link, existing, name);
    return done;
}

bool recording_fs::make_directory(const std::string &name)
{
    bool done = fs_.make_directory(name);
    if (done)
        keep(kind::make_directory, name);
    return done;
}

bool recording_fs::remove_directory(const std::string &name)
{
    bool done = fs_.remove_directory(name);
    if (done)
        keep(kind::remove_directory, name);
    return done;
}

bool recording_fs::hold_directory(const std::string &dir)
{
    bool done = fs_.hold_directory(dir);
    // Kept although it alters no file, because a hold affects how later names under the directory
    // are reached.
    if (done)
        keep(kind::hold_directory, dir);
    return done;
}

void recording_fs::let_go_directory(const std::string &dir)
{
    fs_.let_go_directory(dir);
    // There is no result to check, so this is kept unconditionally.
    keep(kind::let_go_directory, dir);
}

// Makes the recorded calls again on `fs`, up to number `count`, or all of them if it is negative.
// `fs` should start in the state the recorded one had when recording began. It stops with false at
// the first call whose result differs, and the calls made before that stay in effect.
bool replay(memory_fs &fs, const recorded_run &run, long count)
{
    using kind = recorded_run::kind;
    // The run's descriptors, as `fs` numbers them.
    std::unordered_map<int, int> fds;
    // Numbers can differ because opens that were never used are missing from the run. If the run
    // had 3 open just for reading and wrote through 4, replay may get 3 for that file, and `fds`
    // maps 4 to 3. An unmapped number gives -1.
    auto ours = [&](int fd) {
        auto found = fds.find(fd);
        return found != fds.end() ? found->second : -1;
    };
    for (const recorded_run::call &made : run.kept_) {
        if (count >= 0 && made.at > count)
            break;
        int opened = -1;
        bool same = true;
        switch (made.what) {
        case kind::open_read:
            opened = fs.open_read(made.name);
            break;
        case kind::create_new:
            opened = fs.create_new(made.name);
            break;
        case kind::open_update:
            opened = fs.open_update(made.name);
            break;
        case kind::open_in_place:
            opened = fs.open_in_place(made.name);
            break;
        case kind::lock_directory:
            opened = fs.lock_directory(made.name);
            break;
        case kind::write:
            same = fs.pwrite(ours(made.fd), made.bytes.data(), made.bytes.size(), made.pos) ==
                   static_cast<std::int64_t>(made.bytes.size());
            break;
        case kind::copy: {
            system_copy done = fs.copy(ours(made.fd), made.pos, ours(made.other_fd), made.other_pos, made.count,
                                       made.chunk);
            same = done.outcome == system_copy::copied && done.count == made.done;
            break;
        }
        case kind::truncate:
            same = fs.truncate(ours(made.fd), made.count);
            break;
        case kind::close:
            // A close is recorded even where it failed, so its result is not compared; what
            // matters is that the descriptor was open here.
            same = fds.count(made.fd) != 0;
            fs.close(ours(made.fd));
            fds.erase(made.fd);
            break;
        case kind::remove:
            same = fs.remove(made.name);
            break;
        case kind::rename:
            same = fs.rename(made.name, made.other_name);
            break;
        case kind::sync:
            same = fs.sync(ours(made.fd));
            break;
        case kind::sync_directory:
            same = fs.sync_directory(made.name);
            break;
        case kind::link:
            same = fs.link(made.name, made.other_name);
            break;
        case kind::make_directory:
            same = fs.make_directory(made.name);
            break;
        case kind::remove_directory:
            same = fs.remove_directory(made.name);
            break;
        case kind::hold_directory:
            same = fs.hold_directory(made.name);
            break;
        case kind::let_go_directory:
            fs.let_go_directory(made.name);
            break;
        }
        // For opens the number itself need not match, only success; it is stored for the later
        // calls on this descriptor.
        if (recorded_run::opens(made.what)) {
            same = opened >= 0;
            fds[made.fd] = opened;
        }
        if (!same)
            return false;
    }
    return true;
}
