// The in-memory file system against the host's: a call that a real file
// system refuses is refused in memory too, with the same errno, so that a
// program tried on it meets what it would meet on a disk.
#include "harness.h"
#include "host_fs.h"
#include "memory_fs.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>

namespace {

// One call, made on a file system whose names are given relative to `at`
// ("" for the in-memory one, the scratch directory for the host's): its
// outcome and the errno of a failure.
struct outcome {
    bool ok = false;
    int error = 0;
};
using call_on = std::function<bool(file_system &fs, const std::string &at)>;

outcome make_call(file_system &fs, const std::string &at, const call_on &call)
{
    errno = 0;
    outcome result;
    result.ok = call(fs, at);
    result.error = result.ok ? 0 : errno;
    return result;
}

bool created(file_system &fs, int fd)
{
    return fd >= 0 && fs.close(fd);
}

std::string describe(const outcome &result)
{
    return result.ok ? "done" : std::string("failed: ") + std::strerror(result.error);
}

// The same few names in both: a file, a directory with a file in it, and
// nothing under "missing".
void put_names(memory_fs &memory, const fs::path &dir)
{
    memory.put_file("file", "f");
    memory.put_file("other", "o");
    memory.put_directory("sub");
    memory.put_file("sub/inner", "i");
    write_file(dir / "file", "f");
    write_file(dir / "other", "o");
    fs::create_directory(dir / "sub");
    write_file(dir / "sub" / "inner", "i");
}

TEST(MemoryFs, RefusesWhatTheHostRefusesWithTheSameErrno)
{
    const struct {
        const char *what;
        call_on call;
    } cases[] = {
        {"create in a missing folder", [](file_system &fs, const std::string &at) { return created(fs, fs.create_new(at + "missing/new")); }},
        {"create under a file", [](file_system &fs, const std::string &at) { return created(fs, fs.create_new(at + "file/new")); }},
        {"create in a folder", [](file_system &fs, const std::string &at) { return created(fs, fs.create_new(at + "sub/new")); }},
        {"rename into a missing folder", [](file_system &fs, const std::string &at) { return fs.rename(at + "file", at + "missing/file"); }},
        {"rename under a file", [](file_system &fs, const std::string &at) { return fs.rename(at + "other", at + "file/other"); }},
        {"rename into a folder", [](file_system &fs, const std::string &at) { return fs.rename(at + "other", at + "sub/other"); }},
        {"rename from a missing folder", [](file_system &fs, const std::string &at) { return fs.rename(at + "missing/x", at + "x"); }},
        {"list a missing folder", [](file_system &fs, const std::string &at) { return fs.list(at + "missing", [](const std::string &) {}); }},
        {"list a file", [](file_system &fs, const std::string &at) { return fs.list(at + "file", [](const std::string &) {}); }},
        {"list a folder", [](file_system &fs, const std::string &at) { return fs.list(at + "sub", [](const std::string &) {}); }},
        {"make a folder in a missing one", [](file_system &fs, const std::string &at) { return fs.make_directory(at + "missing/deeper"); }},
        {"make a folder under a file", [](file_system &fs, const std::string &at) { return fs.make_directory(at + "file/deeper"); }},
        {"make a folder that is there", [](file_system &fs, const std::string &at) { return fs.make_directory(at + "sub"); }},
        {"link into a missing folder", [](file_system &fs, const std::string &at) { return fs.link(at + "file", at + "missing/file"); }},
        {"open under a file", [](file_system &fs, const std::string &at) { return created(fs, fs.open_read(at + "file/x")); }},
        {"open in a missing folder", [](file_system &fs, const std::string &at) { return created(fs, fs.open_read(at + "missing/x")); }},
        {"remove in a missing folder", [](file_system &fs, const std::string &at) { return fs.remove(at + "missing/x"); }},
        {"remove a missing folder", [](file_system &fs, const std::string &at) { return fs.remove_directory(at + "missing"); }},
        {"look under a file", [](file_system &fs, const std::string &at) { name_info info; return fs.look(at + "file/x", info); }},
        {"look in a missing folder", [](file_system &fs, const std::string &at) { name_info info; return fs.look(at + "missing/x", info); }},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.what);
        memory_fs memory;
        host_file_system host;
        scratch_dir dir;
        put_names(memory, dir.path());
        outcome real = make_call(host, dir.path().string() + "/", each.call);
        outcome in_memory = make_call(memory, "", each.call);
        EXPECT_EQ(describe(in_memory), describe(real));
    }
}

// What a refused call leaves: nothing made, nothing moved.
TEST(MemoryFs, ARefusedCallChangesNothing)
{
    memory_fs memory;
    memory.put_file("file", "f");
    const file_listing before = memory.listing();
    EXPECT_LT(memory.create_new("missing/new"), 0);
    EXPECT_FALSE(memory.rename("file", "missing/file"));
    EXPECT_FALSE(memory.make_directory("missing/deeper"));
    EXPECT_TRUE(memory.listing() == before);
    EXPECT_TRUE(memory.open_files().empty());
}

// A folder that a test puts names in without putting it is there, as the
// working directory's parent is; one removed is gone.
TEST(MemoryFs, FoldersOfNamesPutInAreThere)
{
    memory_fs memory;
    memory.put_file("../sentinel/keep.txt", "outside");
    memory.put_directory("game");
    memory.put_file("game/PFPBAK/001/JOURNAL", "j");
    std::set<std::string> listed;
    EXPECT_TRUE(memory.list("../sentinel", [&](const std::string &name) { listed.insert(name); }));
    EXPECT_EQ(listed, std::set<std::string>{"keep.txt"});
    int fd = memory.create_new("../outside");
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(memory.close(fd));
    EXPECT_TRUE(memory.list("game/PFPBAK", [](const std::string &) {}));

    memory.put_directory("game/PFPBAK/002");
    EXPECT_TRUE(memory.remove_directory("game/PFPBAK/002"));
    errno = 0;
    EXPECT_LT(memory.create_new("game/PFPBAK/002/JOURNAL"), 0);
    EXPECT_EQ(errno, ENOENT);
}

// A copy is a folder of its own: a write, a removal, a stop or a power cut
// in one leaves the other as it was, and two names of one file in the
// copy stay one file.
TEST(MemoryFs, ACopyIsAFolderOfItsOwn)
{
    memory_fs original;
    original.put_directory("game");
    original.put_file("game/a", "old");
    original.put_hard_link("game/b", "game/a");
    int fd = original.create_new("game/new");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(original.pwrite(fd, "unsynced", 8, 0), 8);
    ASSERT_TRUE(original.close(fd));
    const file_listing before = original.listing();

    memory_fs copy = original;
    EXPECT_TRUE(copy.listing() == before);
    fd = copy.open_update("game/a");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(copy.pwrite(fd, "NEW", 3, 0), 3);
    ASSERT_TRUE(copy.close(fd));
    EXPECT_EQ(copy.bytes("game/b"), "NEW");
    EXPECT_TRUE(original.listing() == before);

    original.stop_after(0);
    EXPECT_TRUE(copy.remove("game/new"));
    EXPECT_FALSE(original.remove("game/new"));
    original.end_process(false);
    EXPECT_TRUE(original.listing() == before);

    memory_fs cut;
    cut = original;
    cut.end_process(true);
    EXPECT_FALSE(cut.exists("game/new"));
    EXPECT_EQ(cut.bytes("game/a"), "old");
    EXPECT_TRUE(original.listing() == before);
    EXPECT_EQ(copy.bytes("game/a"), "NEW");

    // Assigned over a file system in use, it is what a copy is, to the
    // order of its names, and of its own again.
    memory_fs reused = copy;
    ASSERT_GE(reused.open_read("game/b"), 0);
    reused.put_file("game/other", "o");
    reused = original;
    const memory_fs fresh = original;
    EXPECT_EQ(reused.lasting_state(), fresh.lasting_state());
    EXPECT_EQ(reused.open_files(), fresh.open_files());
    std::vector<std::string> reused_names, fresh_names;
    ASSERT_TRUE(reused.list("game", [&](const std::string &name) { reused_names.push_back(name); }));
    ASSERT_TRUE(memory_fs(fresh).list("game", [&](const std::string &name) { fresh_names.push_back(name); }));
    EXPECT_EQ(reused_names, fresh_names);
    fd = reused.open_update("game/a");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(reused.pwrite(fd, "NEW", 3, 0), 3);
    EXPECT_EQ(reused.bytes("game/b"), "NEW");
    EXPECT_TRUE(original.listing() == before);
}

// holds() tells what a comparison with listing() tells, for each way a
// run changes a folder: a file's bytes, a link's target, a kind, a name.
TEST(MemoryFs, HoldsTellsWhatItsListingWould)
{
    memory_fs original;
    original.put_directory("game");
    original.put_file("game/a", "old");
    original.put_link("game/l", "game/a");
    original.put_fifo("game/p");
    const file_listing before = original.listing();
    const std::function<void(memory_fs &)> changes[] = {
        [](memory_fs &) {},
        [](memory_fs &fs) { fs.put_file("game/a", "new"); },
        [](memory_fs &fs) { fs.put_file("game/a", "old+"); },
        [](memory_fs &fs) { fs.put_file("game/a", ""); },
        [](memory_fs &fs) { fs.put_link("game/l", "game/b"); },
        [](memory_fs &fs) { fs.put_file("game/p", ""); },
        [](memory_fs &fs) { fs.remove("game/a"); },
        [](memory_fs &fs) { fs.put_file("game/b", "old"); },
        [](memory_fs &fs) { fs.rename("game/a", "game/b"); },
    };
    for (std::size_t i = 0; i < std::size(changes); i++) {
        memory_fs fs = original;
        changes[i](fs);
        EXPECT_EQ(fs.holds(before), i == 0) << "change " << i;
        EXPECT_EQ(fs.holds(before), fs.listing() == before) << "change " << i;
        EXPECT_EQ(fs.holds(original), i == 0) << "change " << i;
        EXPECT_EQ(original.holds(fs), i == 0) << "change " << i;
    }
    // With changes told: what they name is held to them, the rest to the listing.
    memory_fs fs = original;
    fs.put_file("game/a", "new");
    fs.put_file("game/b", "added");
    EXPECT_TRUE(fs.holds(before, {{"game/a", "fnew"}, {"game/b", "fadded"}}));
    EXPECT_FALSE(fs.holds(before, {{"game/a", "fnew"}}));
    EXPECT_FALSE(fs.holds(before, {{"game/a", "fold"}, {"game/b", "fadded"}}));
    EXPECT_FALSE(fs.holds(before, {{"game/a", "fnew"}, {"game/b", "fadded"}, {"game/c", "f"}}));
    // So against the file system itself, whose bytes a copy shares.
    EXPECT_TRUE(fs.holds(original, {{"game/a", "fnew"}, {"game/b", "fadded"}}));
    EXPECT_FALSE(fs.holds(original, {{"game/a", "fnew"}}));
    EXPECT_FALSE(fs.holds(original, {{"game/a", "fold"}, {"game/b", "fadded"}}));
    EXPECT_FALSE(fs.holds(original, {{"game/a", "fnew"}, {"game/b", "fadded"}, {"game/c", "f"}}));
    EXPECT_FALSE(fs.holds(original, {{"game/a", "fnew"}, {"game/b", "dadded"}}));
    memory_fs same_bytes = original;
    same_bytes.put_file("game/a", "old"); // bytes of their own, the same
    EXPECT_TRUE(same_bytes.holds(original));
}

// A whole file read beside the run is read in place, not through a buffer,
// yet as the default read makes it: the same result, the same reads
// counted, each read failing in turn failing it alike.
TEST(MemoryFs, ReadsBesideTheRunAsTheDefaultReadDoes)
{
    struct read_made {
        whole_read found;
        long reads = 0;
    };
    auto read = [](const std::string &bytes, const std::string *other_bytes, long failing, bool by_default) {
        memory_fs fs;
        fs.put_file("a", bytes);
        if (other_bytes)
            fs.put_file("b", *other_bytes);
        const int a = fs.open_read("a"), b = other_bytes ? fs.open_read("b") : -1;
        if (failing > 0)
            fs.fail(memory_fs::call::read, failing, EIO);
        const long before = fs.calls(memory_fs::call::read);
        read_made made;
        made.found = (by_default ? fs.file_system::read_beside(a, b) : fs.read_beside(a, b))->wait();
        made.reads = fs.calls(memory_fs::call::read) - before;
        return made;
    };
    // Past the digest's first piece (4 MiB) too.
    for (std::size_t length : {0, 1, 65535, 65536, 65537, 131072 + 3, (4 << 20) + 5}) {
        const std::string bytes = made_up_bytes(length, static_cast<std::uint32_t>(length));
        std::string last_differs = bytes;
        const std::string shorter = bytes.substr(0, length / 2);
        if (!last_differs.empty())
            last_differs.back() = static_cast<char>(last_differs.back() ^ 1);
        const std::string *others[] = {nullptr, &bytes, &last_differs, &shorter};
        for (const std::string *other : others)
            for (long failing = 0; failing <= 6; failing++) {
                SCOPED_TRACE(std::to_string(length) + " bytes, other " +
                             (other ? std::to_string(other->size()) : std::string("none")) + ", read " +
                             std::to_string(failing) + " failing");
                const read_made in_place = read(bytes, other, failing, false),
                                by_default = read(bytes, other, failing, true);
                EXPECT_EQ(in_place.reads, by_default.reads);
                EXPECT_EQ(in_place.found.ok, by_default.found.ok);
                EXPECT_EQ(in_place.found.error, by_default.found.error);
                EXPECT_EQ(in_place.found.other_failed, by_default.found.other_failed);
                EXPECT_EQ(in_place.found.length, by_default.found.length);
                EXPECT_EQ(in_place.found.same, by_default.found.same);
                EXPECT_EQ(to_hex(in_place.found.digest), to_hex(by_default.found.digest));
            }
    }
}

} // namespace
