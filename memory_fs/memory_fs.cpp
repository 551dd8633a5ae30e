/*
 * Keeps a whole file system in memory, so that code written against file_system can run with
 * failures and power cuts struck at chosen calls. Names lead to shared nodes, which hold the
 * bytes; a second map of names and a second set of bytes in each node hold what has been synced,
 * and end_process() falls back to those when the power is lost. A call that models one of the
 * system's is first counted by strikes(), which may fail it, then has its name rewritten or
 * refused by reach(), and only then looks the name up with locate() or resolve(). Descriptors are
 * indexes into a table of open files. The put functions and the inspecting ones pass by the
 * counting, so that setting up and checking do not shift the call at which a failure strikes.
 */
#include "memory_fs.h"

#include "names.h"
#include "sha256.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>

// Descriptors 0 to 2 are the console's.
constexpr int FIRST_FD = 3;

// Bytes never written have no buffer and read as one shared empty string, so that the reference
// given stays valid.
const std::string &memory_fs::shared_bytes::get() const
{
    static const std::string none;
    return bytes_ ? *bytes_ : none;
}

// Copy on write: a buffer that another holder shares is copied before it is handed out for change.
// A node's data and synced share one buffer after a sync; the first write after it splits them
// here, and synced keeps the old bytes.
std::string &memory_fs::shared_bytes::edit()
{
    if (!bytes_)
        bytes_ = std::make_shared<std::string>();
    else if (bytes_.use_count() > 1)
        bytes_ = std::make_shared<std::string>(*bytes_);
    return *bytes_;
}

// The exact spelling is tried first and wins. Only when case is folded and that fails are all
// names passed over for one that differs in ASCII case, so a miss costs a walk over the whole map.
std::unordered_map<std::string, std::shared_ptr<memory_fs::node>>::iterator memory_fs::locate(const std::string &name)
{
    auto found = names_.find(name);
    if (found != names_.end() || !folds_case_)
        return found;
    return std::find_if(names_.begin(), names_.end(), [&](const auto &item) { return same_but_ascii_case(item.first, name); });
}

std::unordered_map<std::string, std::shared_ptr<memory_fs::node>>::const_iterator
memory_fs::locate(const std::string &name) const
{
    auto found = names_.find(name);
    if (found != names_.end() || !folds_case_)
        return found;
    return std::find_if(names_.begin(), names_.end(), [&](const auto &item) { return same_but_ascii_case(item.first, name); });
}

// The maps copied here still lead to the other file system's nodes, so own_nodes() must run once
// all the members are in place; without it a write in one would show in the other.
memory_fs::memory_fs(const memory_fs &other)
    : file_system(other), held_(other.held_), names_(other.names_), durable_(other.durable_),
      implied_directories_(other.implied_directories_), stop_at_(other.stop_at_), open_(other.open_),
      failures_(other.failures_), next_id_(other.next_id_), folds_case_(other.folds_case_)
{
    std::copy(std::begin(other.counts_), std::end(other.counts_), std::begin(counts_));
    own_nodes();
}

memory_fs &memory_fs::operator=(const memory_fs &other)
{
    if (this == &other)
        return *this;
    // Each container assigned rather than made anew, in the same order of
    // its names as a copy: a file system assigned the same folders input
    // after input reuses the memory of its names.
    held_ = other.held_;
    names_ = other.names_;
    durable_ = other.durable_;
    implied_directories_ = other.implied_directories_;
    stop_at_ = other.stop_at_;
    open_ = other.open_;
    std::copy(std::begin(other.counts_), std::end(other.counts_), std::begin(counts_));
    failures_ = other.failures_;
    next_id_ = other.next_id_;
    folds_case_ = other.folds_case_;
    own_nodes();
    return *this;
}

// Replaces each node held by this copy with one of its own. It needs next_id_ copied already, as
// the ids index the vectors below and must all be smaller. The bytes themselves stay shared until
// edit() is called on them.
void memory_fs::own_nodes()
{
    // Each node once, so that the names of one node stay names of one:
    // by its id, which no other node has.
    std::vector<std::shared_ptr<node>> copies(static_cast<std::size_t>(next_id_));
    auto for_each_held = [&](auto &&each) {
        for (auto &item : names_)
            each(item.second);
        for (auto &item : durable_)
            each(item.second);
        for (open_file &file : open_)
            each(file.target);
        for (held_directory &hold : held_)
            each(hold.target);
    };
    // The copies lie in one block that each holds a share of, rather than
    // in an allocation each: a fuzz target copies hundreds per input.
    std::vector<bool> seen(static_cast<std::size_t>(next_id_));
    // The distinct nodes are counted first because the block must get its full room at once: if it
    // grew while being filled, the pointers already handed out into it would dangle.
    std::size_t count = 0;
    for_each_held([&](const std::shared_ptr<node> &held) {
        if (held && !seen[static_cast<std::size_t>(held->id)]) {
            seen[static_cast<std::size_t>(held->id)] = true;
            count++;
        }
    });
    auto block = std::make_shared<std::vector<node>>();
    block->reserve(count); // never moved after
    for_each_held([&](std::shared_ptr<node> &held) {
        if (!held)
            return;
        std::shared_ptr<node> &copy = copies[static_cast<std::size_t>(held->id)];
        if (!copy) {
            block->push_back(*held);
            // This pointer shares ownership of the block but points at one node in it, so the
            // whole block lives as long as one of its nodes is held.
            copy = std::shared_ptr<node>(block, &block->back());
        }
        held = copy;
    });
}

// Makes a node with a fresh id under the name in names_ only. Such a name is lost with the power
// until sync_directory() takes it up; the put functions enter it in durable_ themselves.
std::shared_ptr<memory_fs::node> memory_fs::add(const std::string &name, node_kind kind, const std::string &data)
{
    auto made = std::make_shared<node>();
    made->kind = kind;
    made->data = shared_bytes(data);
    made->id = next_id_++;
    give_name(name, made);
    return made;
}

// Points the name at the node and keeps the link counts right. A node that had the name loses one
// link but lives on while a descriptor, a hold or durable_ still has it. Giving a name the node it
// already has leaves the count as it was, one up and one down.
void memory_fs::give_name(const std::string &name, std::shared_ptr<node> target)
{
    target->links++;
    auto &held = names_[name];
    if (held)
        held->links--;
    held = std::move(target);
}

// Puts a file in as if it had long been on the disk: its bytes and its name both count as synced.
void memory_fs::put_file(const std::string &name, const std::string &bytes)
{
    imply_directories(name);
    auto made = add(name, node_kind::file, bytes);
    // Without this a power cut would leave the file empty, as end_process() takes the bytes from
    // synced.
    made->synced = made->data;
    durable_[name] = made;
}

void memory_fs::put_directory(const std::string &name)
{
    imply_directories(name);
    durable_[name] = add(name, node_kind::directory, "");
}

void memory_fs::put_fifo(const std::string &name)
{
    imply_directories(name);
    durable_[name] = add(name, node_kind::fifo, "");
}

// A link is a node whose data is the name it leads to.
void memory_fs::put_link(const std::string &name, const std::string &target)
{
    imply_directories(name);
    durable_[name] = add(name, node_kind::link, target);
}

// Both names lead to one node, so a write through one shows under the other. The existing name
// must be there in its exact spelling, or at() throws.
void memory_fs::put_hard_link(const std::string &name, const std::string &existing)
{
    imply_directories(name);
    give_name(name, names_.at(existing));
    durable_[name] = names_.at(name);
}

// "a/b/c" gives "a/b", and "c" gives "", which stands for the working directory.
std::string memory_fs::directory_of(const std::string &name)
{
    std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? "" : name.substr(0, slash);
}

// The names are looked at byte by byte here, in starts_with() and in
// lies_under(), not through the C library's searches and compares, which
// the sanitizers intercept: each listing and each sync of a directory
// passes every name of the file system, and every call a held directory.

static bool starts_with(const std::string &name, const std::string &prefix)
{
    if (name.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); i++)
        if (name[i] != prefix[i])
            return false;
    return true;
}

// Whether the name is directly in the directory, not deeper. For "a/b" and "a" the part after the
// last slash starts at 2, and 2 - 1 is the length of "a"; for "a/b/c" it starts at 4, and 3 is
// not, so that name belongs to "a/b" alone.
bool memory_fs::lies_in(const std::string &name, const std::string &dir)
{
    std::size_t after_slash = name.size();
    while (after_slash > 0 && name[after_slash - 1] != '/')
        after_slash--;
    if (after_slash == 0)
        return dir.empty();
    return after_slash - 1 == dir.size() && starts_with(name, dir);
}

// Whether `name` lies in the directory whose names begin with `prefix`
// ("" for the working directory, else the directory's name and '/'), not
// deeper.
static bool lies_under(const std::string &name, const std::string &prefix)
{
    // A name no longer than the prefix has no last part of its own, so the directory is not
    // counted among its own names.
    if (name.size() <= prefix.size() || !starts_with(name, prefix))
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); i++)
        if (name[i] == '/')
            return false;
    return true;
}

// Gives 0 if the directory is there, else the errno that a call on a name in it would meet. Links
// are followed, so a link to a directory will do.
int memory_fs::directory_error(const std::string &dir) const
{
    // The working directory and its parent have no node and are taken to be there.
    if (dir.empty() || dir == "." || dir == "..")
        return 0;
    if (auto target = resolve(dir))
        return target->kind == node_kind::directory ? 0 : ENOTDIR;
    if (locate(dir) != names_.end())
        return ENOENT; // a link that leads nowhere
    // A directory that holds names put there ("../sentinel/keep.txt") is
    // there, as it would be on a disk.
    return implied_directories_.count(dir) ? 0 : ENOENT;
}

// Notes the directories above a name that is put in, so that they need not be put first:
// "a/b/c.txt" notes "a/b", then "a". A directory already noted ends the walk, since those above it
// were noted along with it.
void memory_fs::imply_directories(const std::string &name)
{
    for (std::string dir = directory_of(name); !dir.empty(); dir = directory_of(dir))
        if (!implied_directories_.insert(dir).second)
            break;
}

// The errno for a name that was not found. With a file "f", "f/x" gives ENOTDIR; where the
// directory is there and only the name is missing, it is ENOENT.
int memory_fs::missing_error(const std::string &name) const
{
    int error = directory_error(directory_of(name));
    return error ? error : ENOENT;
}

bool memory_fs::directory_there(const std::string &name) const
{
    return directory_error(directory_of(name)) == 0;
}

// Lets `count` more calls of whatever kind through and fails each one after them. With 5 calls
// made and a count of 2 the limit is 7: the sixth and seventh pass, the eighth and later give EIO.
void memory_fs::stop_after(long count)
{
    stop_at_ = calls(call::any) + count;
}

// Ends the process as a kill would, or with power_lost as a power cut would. Descriptors, and the
// locks kept in them, go along with the holds and the planned failures, while the call counts run
// on.
void memory_fs::end_process(bool power_lost)
{
    open_.clear();
    held_.clear();
    failures_.clear();
    stop_at_ = -1;
    // After a mere kill, names and bytes stay as last written, synced or not, since the system
    // still has them.
    if (!power_lost)
        return;
    names_ = durable_;
    // What lies in a directory that is gone is gone, the shorter names
    // first; most often every directory is there, and nothing goes.
    bool all_there = true;
    for (const auto &item : names_)
        all_there = all_there && directory_there(item.first);
    if (!all_there) {
        // The names are copied out, as erasing from the map while walking over it would invalidate
        // the walk. A folder erased early makes directory_there() fail for what it held, so a
        // whole tree goes in one pass.
        std::vector<std::string> all;
        for (const auto &item : names_)
            all.push_back(item.first);
        std::sort(all.begin(), all.end(),
                  [](const std::string &a, const std::string &b) { return a.size() < b.size(); });
        for (const std::string &name : all)
            if (!directory_there(name))
                names_.erase(name);
        // The names dropped leave the synced set too, or the next power cut would bring them back.
        durable_ = names_;
    }
    // The links are counted anew, as names have come and gone. All are set to zero in a pass of
    // their own: a node with two names would otherwise be reset at its second name and end with 1
    // instead of 2.
    for (auto &item : names_)
        item.second->links = 0;
    for (auto &item : names_) {
        item.second->links++;
        // Only files have synced bytes to fall back to. A link's target is kept in data and never
        // in synced, so taking it from there would empty the link.
        if (item.second->kind == node_kind::file)
            item.second->data = item.second->synced;
    }
}

// The device is what info() and look() tell of the node, under each of its names. The name must be
// there, or at() throws.
void memory_fs::put_on_device(const std::string &name, std::uint64_t device)
{
    names_.at(name)->device = device;
}

// Looks for a node under exactly this spelling, without following links or folding case. A
// directory that is only implied by the names in it has no node and gives false.
bool memory_fs::exists(const std::string &name) const
{
    return names_.count(name) != 0;
}

memory_fs::node_kind memory_fs::kind(const std::string &name) const
{
    return names_.at(name)->kind;
}

// A missing name, a link and a directory all give "", just as an empty file does; bytes_of() tells
// these apart.
std::string memory_fs::bytes(const std::string &name) const
{
    auto found = names_.find(name);
    return found != names_.end() && found->second->kind == node_kind::file ? found->second->data.get() : "";
}

// Null unless the name is a file's. The pointer leads into the node's own buffer, so it must not
// be kept past a change to the file.
const std::string *memory_fs::bytes_of(const std::string &name) const
{
    auto found = names_.find(name);
    return found != names_.end() && found->second->kind == node_kind::file ? &found->second->data.get() : nullptr;
}

// Indexed by node_kind, so the order must be that of its values. put_listing() reads the same
// letters back.
static const char KIND_MARKS[] = {'f', 'd', 'l', 'p'};

// Gives each name a mark for its kind, followed by the bytes of a file or the target of a link: a
// file holding "abc" is "fabc", a directory just "d".
file_listing memory_fs::listing() const
{
    file_listing items;
    for (const auto &[name, item] : names_) {
        std::string content(1, KIND_MARKS[static_cast<int>(item->kind)]);
        if (item->kind == node_kind::file || item->kind == node_kind::link)
            content += item->data.get();
        items[name] = content;
    }
    return items;
}

// Whether a name's node holds what `content` tells, as listing() gives it.
static bool holds_content(const std::string &content, char mark, bool has_data, const std::string &data)
{
    // The bytes are compared in place behind the mark. A directory or fifo must have the mark and
    // nothing more.
    return !content.empty() && content[0] == mark &&
           (has_data ? content.compare(1, std::string::npos, data) == 0 : content.size() == 1);
}

// Whether the names and contents here are those of `items` with `changed` laid over them, told
// without building a listing.
bool memory_fs::holds(const file_listing &items, const file_listing &changed) const
{
    // The number of names expected: 3 items and 2 changes, one of them to a new name, make 4. With
    // the counts equal, finding each name held here among the expected ones also proves that none
    // expected is missing.
    std::size_t count = items.size();
    for (const auto &item : changed)
        count += items.count(item.first) == 0;
    if (count != names_.size())
        return false;
    for (const auto &[name, item] : names_) {
        auto found = changed.find(name);
        if (found == changed.end()) {
            found = items.find(name);
            if (found == items.end())
                return false;
        }
        const bool has_data = item->kind == node_kind::file || item->kind == node_kind::link;
        if (!holds_content(found->second, KIND_MARKS[static_cast<int>(item->kind)], has_data, item->data.get()))
            return false;
    }
    return true;
}

// The same test against another file system in place of a listing. A name in `changed` is judged
// by that alone, whatever the other one holds under it.
bool memory_fs::holds(const memory_fs &other, const file_listing &changed) const
{
    std::size_t count = other.names_.size();
    for (const auto &item : changed)
        count += other.names_.count(item.first) == 0;
    if (count != names_.size())
        return false;
    for (const auto &[name, item] : names_) {
        const bool has_data = item->kind == node_kind::file || item->kind == node_kind::link;
        auto told = changed.find(name);
        if (told != changed.end()) {
            if (!holds_content(told->second, KIND_MARKS[static_cast<int>(item->kind)], has_data, item->data.get()))
                return false;
            continue;
        }
        auto found = other.names_.find(name);
        if (found == other.names_.end() || found->second->kind != item->kind)
            return false;
        if (has_data && !found->second->data.same_as(item->data))
            return false;
    }
    return true;
}

// Writes out as text all that outlasts the process, so that two states can be compared as strings.
// Descriptors, holds, planned failures and call counts are left out. Node ids are in it, so the
// same files made in another order give another text.
std::string memory_fs::lasting_state() const
{
    auto sorted = [](const std::unordered_map<std::string, std::shared_ptr<node>> &names) {
        std::vector<std::pair<std::string, const node *>> items;
        for (const auto &[name, item] : names)
            items.emplace_back(name, item.get());
        // The maps have no fixed order, so the names are sorted. Names are unique within a map, so
        // the comparison never gets as far as the pointers, whose order would differ from run to
        // run.
        std::sort(items.begin(), items.end());
        return items;
    };
    std::string state;
    for (const auto &[name, item] : sorted(names_)) {
        state += name + " " + KIND_MARKS[static_cast<int>(item->kind)] + " node " + std::to_string(item->id) +
                 " device " + std::to_string(item->device) + " names " + std::to_string(item->links) + " writes " +
                 std::to_string(item->changes) + "\n";
        // The size goes before the bytes, so that bytes which look like a further line of the
        // state cannot be taken for one.
        state += "  now " + std::to_string(item->data.get().size()) + ":" + item->data.get() + "\n";
        state += "  synced " + std::to_string(item->synced.get().size()) + ":" + item->synced.get() + "\n";
    }
    for (const auto &[name, item] : sorted(durable_)) {
        state += "synced name " + name + " node " + std::to_string(item->id) + "\n";
        // The loop above printed the synced bytes only of nodes under their present names. If this
        // name now leads elsewhere or nowhere, the node's bytes are told here, even if it has
        // merely been renamed.
        if (names_.count(name) == 0 || names_.at(name).get() != item) // a node that no name has now
            state += "  synced " + std::to_string(item->synced.get().size()) + ":" + item->synced.get() + "\n";
    }
    std::vector<std::string> implied(implied_directories_.begin(), implied_directories_.end());
    std::sort(implied.begin(), implied.end());
    for (const std::string &dir : implied)
        state += "implied " + dir + "\n";
    return state + "next node " + std::to_string(next_id_) + (folds_case_ ? " folding case\n" : "\n");
}

void memory_fs::put_listing(const file_listing &items)
{
    // Folders before what they hold: the shorter name first.
    std::vector<std::string> names;
    for (const auto &item : items)
        names.push_back(item.first);
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        // Equal lengths are settled by name, so that the same listing gives its nodes their ids in
        // the same order each time.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string &name : names) {
        const std::string &content = items.at(name);
        if (content[0] == 'd')
            put_directory(name);
        else if (content[0] == 'f')
            put_file(name, content.substr(1));
        else if (content[0] == 'l')
            put_link(name, content.substr(1));
    }
}

// Plans a failure for the nth call of this kind from now, 1 being the next. With 4 writes made, an
// nth of 2 strikes the sixth. The count passes that number once, so the failure strikes once. An
// error of 0 becomes EIO, and ENOMEM is thrown as bad_alloc.
void memory_fs::fail(call kind, long nth, int error)
{
    failures_.push_back({kind, {calls(kind) + nth, error, false}});
}

// The nth write from now succeeds but takes only part of its bytes, as a write to a full disk may.
void memory_fs::short_write(long nth)
{
    failures_.push_back({call::write, {calls(call::write) + nth, 0, true}});
}

long memory_fs::calls(call kind) const
{
    return counts_[static_cast<int>(kind)];
}

// The descriptors still open with the names they were opened under, after reach() has rewritten
// them: what is left here at the end of a run was not closed.
std::map<int, std::string> memory_fs::open_files() const
{
    std::map<int, std::string> names;
    for (std::size_t i = 0; i < open_.size(); i++)
        if (open_[i].target)
            names[static_cast<int>(i) + FIRST_FD] = open_[i].name;
    return names;
}

// Counts a call under its kind and in the total, and tells whether it must fail, with errno set.
// Callers run it before checking their arguments, so that calls failing for other reasons are
// counted too and the numbers stay in step with the calls made.
bool memory_fs::strikes(call kind, bool *short_write)
{
    long now = ++counts_[static_cast<int>(kind)];
    long now_any = ++counts_[static_cast<int>(call::any)];
    // Past the limit of stop_after() everything fails, and the planned failures are not even
    // looked at.
    if (stop_at_ >= 0 && now_any > stop_at_) {
        errno = EIO;
        return true;
    }
    // The loop runs on after a hit, as a short write and a failure may be planned for one call. Of
    // several errors the last one planned stays in errno.
    bool struck = false;
    for (const auto &[counted, failure] : failures_) {
        if (counted != kind && counted != call::any)
            continue;
        // A failure planned for calls of whatever kind is measured against the total, one for a
        // kind against the count of that kind.
        if (failure.at != (counted == call::any ? now_any : now))
            continue;
        if (failure.short_write) {
            if (short_write)
                *short_write = true;
            continue;
        }
        // Thrown rather than returned, to stand for an allocation failing inside the call; the
        // call has been counted by then.
        if (failure.error == ENOMEM)
            throw std::bad_alloc();
        errno = failure.error ? failure.error : EIO;
        struck = true;
    }
    return struck;
}

// Gives the node that a name leads to in the end, or null if it leads nowhere. A link's target is
// looked up as it stands. Eight lookups are allowed, so a chain of seven links still reaches its
// file and one of eight does not.
std::shared_ptr<memory_fs::node> memory_fs::resolve(const std::string &name) const
{
    // The name itself first, a copy made only for a link's target.
    const std::string *at = &name;
    std::string target;
    for (int hops = 0; hops < 8; hops++) {
        auto found = locate(*at);
        if (found == names_.end())
            return nullptr;
        if (found->second->kind != node_kind::link)
            return found->second;
        target = found->second->data.get();
        at = &target;
    }
    return nullptr; // a loop of links
}

// Null for a descriptor that is out of range or closed. The pointer points into open_, so it does
// not survive an open_as() that lengthens the table.
memory_fs::open_file *memory_fs::find(int fd)
{
    auto at = static_cast<std::size_t>(fd - FIRST_FD);
    return fd >= FIRST_FD && at < open_.size() && open_[at].target ? &open_[at] : nullptr;
}

// Takes the lowest free slot, as POSIX gives out the lowest free descriptor: with 3 and 5 open,
// the next one is 4.
int memory_fs::open_as(std::shared_ptr<node> target, const std::string &name, bool writable)
{
    std::size_t at = 0;
    while (at < open_.size() && open_[at].target)
        at++;
    if (at == open_.size())
        open_.emplace_back();
    open_[at] = {std::move(target), name, writable};
    return static_cast<int>(at) + FIRST_FD;
}

// A link in the last part is followed by resolve(), except in a held directory, where reach() has
// refused it already. Directories and fifos open as well; it is the reading that refuses them.
int memory_fs::open_read(const std::string &name_asked)
{
    if (strikes(call::open))
        return -1;
    std::string name = name_asked;
    if (!reach(name, true))
        return -1;
    auto target = resolve(name);
    if (!target) {
        errno = missing_error(name);
        return -1;
    }
    return open_as(target, name, false);
}

// Whatever has the name already, even a link that leads nowhere, gives EEXIST, as O_EXCL does. The
// new file needs sync() for its bytes and sync_directory() for its name before it outlasts a power
// cut.
int memory_fs::create_new(const std::string &name_asked)
{
    if (strikes(call::create))
        return -1;
    std::string name = name_asked;
    if (!reach(name, true))
        return -1;
    if (locate(name) != names_.end()) {
        errno = EEXIST;
        return -1;
    }
    if (int error = directory_error(directory_of(name))) {
        errno = error;
        return -1;
    }
    return open_as(add(name, node_kind::file, ""), name, true);
}

// Opens what is there for writing and never creates it. A link as the last part is refused with
// ELOOP instead of followed, so the write cannot land in another file.
int memory_fs::open_update(const std::string &name_asked)
{
    if (strikes(call::open))
        return -1;
    std::string name = name_asked;
    if (!reach(name, true))
        return -1;
    auto found = locate(name);
    if (found == names_.end() || found->second->kind == node_kind::link) {
        errno = found == names_.end() ? missing_error(name) : ELOOP;
        return -1;
    }
    if (found->second->kind == node_kind::directory) {
        errno = EISDIR;
        return -1;
    }
    return open_as(found->second, name, true);
}

// As open_update(), but a fifo is refused too, with the error that a non-blocking open for writing
// gives when nobody reads from it.
int memory_fs::open_in_place(const std::string &name_asked)
{
    if (strikes(call::open))
        return -1;
    std::string name = name_asked;
    if (!reach(name, true))
        return -1;
    auto found = locate(name);
    if (found == names_.end()) {
        errno = missing_error(name);
        return -1;
    }
    switch (found->second->kind) {
    case node_kind::link:
        errno = ELOOP;
        return -1;
    case node_kind::directory:
        errno = EISDIR;
        return -1;
    case node_kind::fifo:
        errno = ENXIO; // no reader
        return -1;
    case node_kind::file:
        break;
    }
    return open_as(found->second, name, true);
}

// strikes() is asked before the descriptor is judged, so a call on a bad one still counts.
// `changed` is the node's count of writes, not a time: two writes in quick succession still
// differ.
bool memory_fs::info(int fd, file_info &info)
{
    open_file *file = find(fd);
    if (strikes(call::info) || !file)
        return false;
    info.regular = file->target->kind == node_kind::file;
    info.size = info.regular ? static_cast<std::int64_t>(file->target->data.get().size()) : 0;
    info.block = 4096;
    info.device = file->target->device;
    info.inode = file->target->id;
    info.links = static_cast<std::uint64_t>(file->target->links);
    info.changed = file->target->changes;
    return true;
}

std::int64_t memory_fs::pread(int fd, void *buf, std::size_t count, std::int64_t pos)
{
    const char *bytes = nullptr;
    std::int64_t done = pread_in_place(fd, count, pos, bytes);
    if (done > 0)
        std::memcpy(buf, bytes, static_cast<std::size_t>(done));
    return done;
}

// Reads without copying: `bytes` points into the file's own buffer and is good only until the file
// is next changed. From a file of 10 bytes, 4 asked for at 8 give 2, and at 10 they give 0.
std::int64_t memory_fs::pread_in_place(int fd, std::size_t count, std::int64_t pos, const char *&bytes)
{
    open_file *file = find(fd);
    if (strikes(call::read))
        return -1;
    if (!file || pos < 0 || file->target->kind != node_kind::file) {
        errno = file ? EINVAL : EBADF;
        return -1;
    }
    const std::string &data = file->target->data.get();
    // Kept within the buffer, so that a position past the end gives a pointer to the end and not
    // one beyond it.
    bytes = data.data() + std::min(data.size(), static_cast<std::size_t>(pos));
    if (static_cast<std::uint64_t>(pos) >= data.size())
        return 0;
    return static_cast<std::int64_t>(std::min(count, data.size() - static_cast<std::size_t>(pos)));
}

namespace {

// The pieces the default read_beside reads at a time (read_whole): the
// same reads are made here, so that a run makes the same calls.
constexpr std::size_t PIECE = 64 * 1024;

// A read that was finished before the caller got it: read_beside() does all the work at once, and
// wait() merely hands over the result.
class read_done final : public pending_read {
public:
    explicit read_done(const whole_read &found) : found_(found) {}
    whole_read wait() override { return found_; }

private:
    whole_read found_;
};

} // namespace

// Reads a file to its end. Without `other` it gives the digest; with it, whether the two files are
// the same, stopping at the first piece that differs. Errors are passed in the result, with
// other_failed telling which file they struck.
std::unique_ptr<pending_read> memory_fs::read_beside(int fd, int other)
{
    // As read_whole fills its buffer: reads until a piece is whole or the
    // file ends, each one's bytes following the last one's in the file.
    // Nothing writes to the files meanwhile, so that a piece lies in one
    // place.
    auto fill = [&](int file, std::int64_t pos, const char *&start) -> std::int64_t {
        std::size_t got = 0;
        start = nullptr;
        // A file of 100000 bytes takes four reads: 65536, 34464, a 0 that ends the short piece,
        // and another 0 that the outer loop takes for the end. Failures planned by number depend
        // on this sequence.
        while (got < PIECE) {
            const char *bytes = nullptr;
            std::int64_t n = pread_in_place(file, PIECE - got, pos + static_cast<std::int64_t>(got), bytes);
            if (n < 0)
                return -1;
            // Set from the first read even if that gave nothing, so that memcmp gets a real
            // pointer when both files have ended.
            if (!start)
                start = bytes;
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        return static_cast<std::int64_t>(got);
    };
    whole_read found;
    file_hash hash;
    for (;;) {
        const char *bytes = nullptr, *other_bytes = nullptr;
        std::int64_t got = fill(fd, found.length, bytes);
        if (got < 0) {
            found.error = errno;
            return std::make_unique<read_done>(found);
        }
        if (other >= 0) {
            std::int64_t other_got = fill(other, found.length, other_bytes);
            if (other_got < 0) {
                found.error = errno;
                found.other_failed = true;
                return std::make_unique<read_done>(found);
            }
            // The lengths are compared first, as memcmp over `got` bytes would run past the end of
            // a shorter piece.
            if (other_got != got || std::memcmp(bytes, other_bytes, static_cast<std::size_t>(got)) != 0) {
                found.ok = true;
                return std::make_unique<read_done>(found); // not the same: no digest then
            }
        }
        if (got == 0)
            break;
        if (other < 0)
            hash.update(bytes, static_cast<std::size_t>(got));
        found.length += got;
    }
    found.ok = true;
    found.same = other >= 0;
    if (other < 0)
        found.digest = hash.finish();
    return std::make_unique<read_done>(found);
}

// Writes at a position into the file's present bytes; synced is untouched until sync(). A start
// past the end leaves a gap of zeros: 2 bytes written at 10 in a file of 4 make it 12 long, with
// zeros at 4 to 9.
std::int64_t memory_fs::pwrite(int fd, const void *buf, std::size_t count, std::int64_t pos)
{
    open_file *file = find(fd);
    bool cut = false;
    if (strikes(call::write, &cut))
        return -1;
    if (!file || !file->writable || pos < 0 || file->target->kind != node_kind::file) {
        errno = file ? EINVAL : EBADF;
        return -1;
    }
    // A short write takes half, 5 bytes becoming 2. One of a single byte is left whole, since half
    // of it would be a write of nothing.
    if (cut && count > 1)
        count /= 2;
    std::string &data = file->target->data.edit();
    auto at = static_cast<std::size_t>(pos);
    if (data.size() < at + count)
        data.resize(at + count, '\0');
    std::memcpy(&data[at], buf, count);
    // Counted at each change of the bytes, here, in copy() and in truncate(), so that info() shows
    // a file written to even when its size is the same.
    file->target->changes++;
    return static_cast<std::int64_t>(count);
}

// Copies at most one chunk per call, so the caller must go on until all is across. A refusal,
// planned or not, is answered with plain_way and no bytes; copied with 0 means that the input has
// ended.
system_copy memory_fs::copy(int in, std::int64_t in_pos, int out, std::int64_t out_pos, std::int64_t count,
                            std::size_t chunk)
{
    if (strikes(call::copy))
        return {system_copy::plain_way, 0};
    open_file *from = find(in);
    if (!from || from->target->kind != node_kind::file || in_pos < 0)
        return {system_copy::plain_way, 0};
    const std::string &data = from->target->data.get();
    if (static_cast<std::uint64_t>(in_pos) >= data.size())
        return {system_copy::copied, 0};
    // As the host's call does: at most so much at once.
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(chunk)));
    // Cut to what the file still has: from 100 bytes at position 90, a count of 50 with a chunk of
    // 64 gives 10.
    want = std::min(want, data.size() - static_cast<std::size_t>(in_pos));
    open_file *to = find(out);
    if (!to || !to->writable || out_pos < 0 || to->target->kind != node_kind::file)
        return {system_copy::plain_way, 0};
    // Taken out before the output is touched: both descriptors may lead to one file, and growing
    // that file may move the buffer that `data` refers to.
    std::string piece = data.substr(static_cast<std::size_t>(in_pos), want);
    std::string &written = to->target->data.edit();
    auto at = static_cast<std::size_t>(out_pos);
    if (written.size() < at + want)
        written.resize(at + want, '\0');
    written.replace(at, want, piece);
    to->target->changes++;
    return {system_copy::copied, static_cast<std::int64_t>(want)};
}

// Also lengthens a file, filling it with zeros. The former bytes stay in synced until the next
// sync().
bool memory_fs::truncate(int fd, std::int64_t length)
{
    open_file *file = find(fd);
    if (strikes(call::truncate))
        return false;
    if (!file || !file->writable || length < 0 || file->target->kind != node_kind::file) {
        errno = file ? EINVAL : EBADF;
        return false;
    }
    file->target->data.edit().resize(static_cast<std::size_t>(length), '\0');
    file->target->changes++;
    return true;
}

bool memory_fs::close(int fd)
{
    bool failed = strikes(call::close);
    // A failed close has still let go of the descriptor, as on Linux.
    open_file *file = find(fd);
    bool known = file != nullptr;
    // The slot stays in the table without a target, which is what marks it as free for open_as().
    // A lock in it ends here too, as lock_directory() compares targets.
    if (known)
        file->target.reset();
    else
        errno = EBADF;
    return known && !failed;
}

// Takes away the name, not the node: an open descriptor goes on reading it, and after a power cut
// the name is back unless its directory was synced since. A link is removed itself, not what it
// leads to.
bool memory_fs::remove(const std::string &name_asked)
{
    if (strikes(call::remove))
        return false;
    std::string name = name_asked;
    if (!reach(name, false))
        return false;
    auto found = locate(name);
    if (found == names_.end() || found->second->kind == node_kind::directory) {
        errno = found == names_.end() ? missing_error(name) : EISDIR;
        return false;
    }
    found->second->links--;
    names_.erase(found);
    return true;
}

// Moves the node to the new name and replaces what had it in one step, with no moment at which the
// new name is missing. Until the directories of both names are synced, a power cut brings back the
// old state.
bool memory_fs::rename(const std::string &from_asked, const std::string &to_asked)
{
    if (strikes(call::rename))
        return false;
    std::string from = from_asked;
    if (!reach(from, false))
        return false;
    std::string to = to_asked;
    if (!reach(to, false))
        return false;
    auto source = locate(from);
    if (source == names_.end()) {
        errno = missing_error(from);
        return false;
    }
    auto target = locate(to);
    if (target != names_.end() && target->second->kind == node_kind::directory) {
        errno = EISDIR;
        return false;
    }
    if (int error = directory_error(directory_of(to))) {
        errno = error;
        return false;
    }
    std::shared_ptr<node> moved = source->second;
    // The same entry, either spelt the same or in another case while case is folded: nothing is
    // done, and the name keeps its spelling. Going on would use an entry just erased.
    if (target == source)
        return true;
    // With case folded, a file put over "Readme" as "README" goes under "Readme"; under its own
    // spelling it would stand beside the old entry as a second file.
    std::string to_name = target != names_.end() ? target->first : to; // a folded name keeps its case
    names_.erase(source);
    moved->links--;
    give_name(to_name, moved);
    return true;
}

// A name that is not there is an answer and not a failure: the result is true, with `info` as
// reset above the checks.
bool memory_fs::look(const std::string &name_asked, name_info &info)
{
    info = name_info{};
    if (strikes(call::look))
        return false;
    std::string name = name_asked;
    if (!reach(name, false))
        return false;
    // The working directory has no node, so its answer is made up here.
    if (name == ".") {
        info.kind = name_info::directory;
        info.device = 1;
        return true;
    }
    auto found = locate(name);
    if (found == names_.end()) {
        // Nothing under a name in a file: the system cannot look (ENOTDIR).
        errno = missing_error(name);
        return errno == ENOENT;
    }
    // Indexed by node_kind in the same order as KIND_MARKS; a fifo counts as other.
    static const name_info::kind_type kinds[] = {name_info::regular, name_info::directory, name_info::link,
                                                 name_info::other};
    info.kind = kinds[static_cast<int>(found->second->kind)];
    info.device = found->second->device;
    info.inode = found->second->id;
    return true;
}

// Gives the last part of each name directly in the directory: listing "data" passes "a.txt" for
// "data/a.txt" and leaves out "data/x/b". The order is the map's, so callers cannot count on one.
bool memory_fs::list(const std::string &dir_asked, const std::function<void(const std::string &)> &each)
{
    if (strikes(call::list))
        return false;
    std::string dir = dir_asked;
    if (!reach(dir, true))
        return false;
    // The working directory's names hold no '/'; another's begin with it.
    std::string prefix = dir == "." ? "" : dir.back() == '/' ? dir : dir + "/";
    if (int error = directory_error(prefix.empty() ? "" : prefix.substr(0, prefix.size() - 1))) {
        errno = error;
        return false;
    }
    // The names are copied first, so that `each` may change the directory;
    // counted first, so that a large directory costs one allocation.
    std::size_t count = 0;
    for (const auto &item : names_)
        count += lies_under(item.first, prefix);
    std::vector<std::string> names;
    names.reserve(count);
    for (const auto &item : names_)
        if (lies_under(item.first, prefix))
            names.emplace_back(item.first, prefix.size());
    for (const std::string &name : names)
        each(name);
    return true;
}

// Makes the bytes last, not the name: a new file that was synced is still gone after a power cut
// if its directory was not. Reading descriptors will do as well.
bool memory_fs::sync(int fd)
{
    open_file *file = find(fd);
    if (strikes(call::sync))
        return false;
    if (!file) {
        errno = EBADF;
        return false;
    }
    // Both share one buffer from here on, until the next write splits them in edit().
    file->target->synced = file->target->data;
    return true;
}

// Makes the directory's own names last as they are now, with neither the bytes of its files nor
// the names deeper down. A rename between two directories needs both synced: with only the new one
// synced, a power cut leaves the file under both names.
bool memory_fs::sync_directory(const std::string &dir_asked)
{
    if (strikes(call::sync))
        return false;
    std::string dir = dir_asked;
    if (!reach(dir, true))
        return false;
    std::string at = dir == "." ? "" : dir;
    if (!at.empty() && (locate(at) == names_.end() || locate(at)->second->kind != node_kind::directory)) {
        errno = locate(at) == names_.end() ? missing_error(at) : ENOTDIR;
        return false;
    }
    // The old synced names go first, or those removed or renamed since would come back after a
    // power cut.
    for (auto item = durable_.begin(); item != durable_.end();)
        item = lies_in(item->first, at) ? durable_.erase(item) : std::next(item);
    for (const auto &item : names_)
        if (lies_in(item.first, at))
            durable_[item.first] = item.second;
    return true;
}

// Gives an existing node a second name and never replaces one that is there. Outside held
// directories a link as the last part is not followed, so it is the link itself that gets the
// second name.
bool memory_fs::link(const std::string &existing_asked, const std::string &name_asked)
{
    if (strikes(call::link))
        return false;
    std::string existing = existing_asked;
    if (!reach(existing, true))
        return false;
    std::string name = name_asked;
    if (!reach(name, false))
        return false;
    auto found = locate(existing);
    if (found == names_.end()) {
        errno = missing_error(existing);
        return false;
    }
    if (int error = directory_error(directory_of(name))) {
        errno = error;
        return false;
    }
    if (found->second->kind == node_kind::directory) {
        errno = EPERM;
        return false;
    }
    if (locate(name) != names_.end()) {
        errno = EEXIST;
        return false;
    }
    give_name(name, found->second);
    return true;
}

bool memory_fs::make_directory(const std::string &name_asked)
{
    if (strikes(call::make_directory))
        return false;
    std::string name = name_asked;
    if (!reach(name, false))
        return false;
    if (locate(name) != names_.end()) {
        errno = EEXIST;
        return false;
    }
    if (int error = directory_error(directory_of(name))) {
        errno = error;
        return false;
    }
    add(name, node_kind::directory, "");
    return true;
}

// Refuses a directory that still has names directly in it, which is enough, as whatever lies
// deeper lies in one of those.
bool memory_fs::remove_directory(const std::string &name_asked)
{
    if (strikes(call::remove_directory))
        return false;
    std::string name = name_asked;
    if (!reach(name, false))
        return false;
    auto found = locate(name);
    if (found == names_.end() || found->second->kind != node_kind::directory) {
        errno = found == names_.end() ? missing_error(name) : ENOTDIR;
        return false;
    }
    // Compared with the name as it is stored, since with case folded the one asked for may be
    // spelt otherwise.
    for (const auto &item : names_)
        if (lies_in(item.first, found->first)) {
            errno = ENOTEMPTY;
            return false;
        }
    // Without this, directory_error() would still find the directory among the implied ones after
    // its node is gone.
    implied_directories_.erase(found->first);
    found->second->links--;
    names_.erase(found);
    return true;
}

// The lock is a descriptor on the directory, freed by close() or by the end of the process. A
// second one on the same node is refused with EWOULDBLOCK, by whichever name it is asked for.
int memory_fs::lock_directory(const std::string &dir_asked)
{
    if (strikes(call::lock))
        return -1;
    std::string dir = dir_asked;
    if (!reach(dir, true))
        return -1;
    auto target = resolve(dir);
    if (!target || target->kind != node_kind::directory) {
        errno = target ? ENOTDIR : ENOENT;
        return -1;
    }
    for (const open_file &file : open_)
        if (file.lock && file.target == target) {
            errno = EWOULDBLOCK;
            return -1;
        }
    int fd = open_as(target, dir, false);
    find(fd)->lock = true;
    return fd;
}

// Remembers the directory by its node, so that reach() can send later names under it to the same
// place and notice if another directory has taken its name.
bool memory_fs::hold_directory(const std::string &dir)
{
    if (strikes(call::hold))
        return false;
    std::string name = dir;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    // The name as the caller spells it, before links are followed: later calls begin with this
    // one, while the work goes on under the name reached.
    std::string asked = name;
    if (!reach(name, false))
        return false;
    // A link the user named is followed, once, as opening it would.
    for (int hops = 0; locate(name) != names_.end() && locate(name)->second->kind == node_kind::link; hops++) {
        if (hops == 8) {
            errno = ELOOP;
            return false;
        }
        name = locate(name)->second->data.get();
    }
    auto found = locate(name);
    if (found == names_.end() && directory_error(name) == 0 && !name.empty() && name != "." && name != "..") {
        // A directory there without a node of its own: it gets one, so
        // that it can be told from one swapped in for it.
        implied_directories_.erase(name);
        durable_[name] = add(name, node_kind::directory, "");
        found = locate(name);
    }
    if (found == names_.end() || found->second->kind != node_kind::directory) {
        errno = found == names_.end() ? missing_error(name) : ENOTDIR;
        return false;
    }
    held_.push_back({asked, found->first, found->second});
    return true;
}

// Drops one hold, so a directory held twice under a name stays held until it is let go twice. An
// unknown name is ignored.
void memory_fs::let_go_directory(const std::string &dir)
{
    std::string name = dir;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    for (auto hold = held_.begin(); hold != held_.end(); ++hold)
        if (hold->asked == name) {
            held_.erase(hold);
            return;
        }
}

// Rewrites a name into the one the call is to act on, or gives false with errno set. Under a held
// directory no link and no ".." is accepted; elsewhere links on the way are followed. `last` tells
// whether, under a held directory, a link in the last part is refused too; calls that act on the
// link itself pass false.
bool memory_fs::reach(std::string &name, bool last) const
{
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    for (const held_directory &hold : held_) {
        const std::string &asked = hold.asked;
        // The next character must be a slash or the end: holding "data" covers "data" and "data/x"
        // but not "database".
        if (!starts_with(name, asked) || (name.size() > asked.size() && name[asked.size()] != '/'))
            continue;
        // If "game" is a link to "disk/game" and is held, "game/x" becomes "disk/game/x", whatever
        // the link leads to by now.
        if (hold.reached != asked)
            name = hold.reached + name.substr(asked.size());
        const std::string &dir = hold.reached;
        auto found = locate(dir);
        // The nodes are compared and not just the names, so a new directory put in the place of
        // the held one is noticed.
        if (found == names_.end() || found->second != hold.target) {
            errno = ENOENT; // the held directory is no longer under this name
            return false;
        }
        for (std::size_t at = dir.size() + 1; at < name.size(); at++) {
            std::size_t end = std::min(name.find('/', at), name.size());
            // Tested ahead of `last`, so that ".." is refused as the last part as well. Only the
            // whole part counts: "..x" is a plain name.
            if (name.compare(at, end - at, "..") == 0) {
                errno = EACCES;
                return false;
            }
            if (end == name.size() && !last)
                break;
            auto part = locate(name.substr(0, end));
            if (part != names_.end() && part->second->kind == node_kind::link) {
                errno = ELOOP;
                return false;
            }
            at = end;
        }
        return true;
    }
    // Links on the way are followed, the last part left as it is.
    for (int hops = 0; hops < 8; hops++) {
        bool followed = false;
        for (std::size_t end = name.find('/'); end != std::string::npos; end = name.find('/', end + 1)) {
            auto part = locate(name.substr(0, end));
            if (part != names_.end() && part->second->kind == node_kind::link) {
                // With "cur" a link to "v2", "cur/a.txt" becomes "v2/a.txt".
                name = part->second->data.get() + name.substr(end);
                followed = true;
                break;
            }
        }
        if (!followed)
            return true;
    }
    errno = ELOOP;
    return false;
}
