// End-to-end tests of WORDOUT and WORDSIN: each run of a built tool in a
// fresh directory is checked on every file it leaves, byte for byte, on its
// console text and on its exit status. Expected files are worked out here
// from the table of entries, never taken from a run.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>

namespace {

using files = std::map<std::string, std::string>;


constexpr int TEXT_ENTRIES = 906;
constexpr std::size_t TEXT_START = 4;
constexpr std::size_t TEXT_END = 14500;
constexpr std::int64_t INDEX_MAX = 2147483647; // largest length or addr an index holds

std::string dots(int count)
{
    return std::string(static_cast<std::size_t>(count), '.');
}

// An entry's name as the tools take it: the name bytes up to the first
// NUL, at most 8.
std::string name_of(const entry_spec &entry)
{
    std::string name = entry.name.substr(0, 8);
    return name.substr(0, name.find('\0'));
}

std::string loose_of(const entry_spec &entry)
{
    return name_of(entry) + ".tx_";
}

// The loose files that unpacking the first `count` text entries gives: each
// entry's body; of two entries with one name the later wins.
files unpacked(const data_set &set, int count = TEXT_ENTRIES)
{
    files loose;
    for (int i = 0; i < count; i++)
        loose[loose_of(set.text[static_cast<std::size_t>(i)])] = body_of(set.txt_pfp, set.text[static_cast<std::size_t>(i)]);
    return loose;
}

files inputs_of(const data_set &set)
{
    return {{"pfpdata.idx", set.index()}, {"txt.pfp", set.txt_pfp}, {"shp.pfp", set.shp_pfp}};
}

files merged(files all, const files &more)
{
    for (const auto &file : more)
        all[file.first] = file.second;
    return all;
}

void write_files(const fs::path &dir, const files &all)
{
    for (const auto &file : all)
        write_file(dir / file.first, file.second);
}

// WORDSIN's console after the help screen: "%s " for the first `count` entries.
std::string names_printed(const data_set &set, int count)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += name_of(set.text[static_cast<std::size_t>(i)]) + " ";
    return text;
}

struct repack {
    std::string idx; // "newpfp.idx"
    std::string txt; // "newtxt.pfp"
};

// What WORDSIN writes once it has done the first `count` entries: the old
// index with those entries' length and addr patched, and their loose files
// one after another. `huge` gives the length of loose files too big to hold.
repack repacked(const data_set &set, const files &loose, int count, const std::map<std::string, std::int64_t> &huge = {})
{
    data_set patched = set;
    repack result;
    std::int64_t addr = 0;
    for (int i = 0; i < count; i++) {
        entry_spec &entry = patched.text[static_cast<std::size_t>(i)];
        std::string name = loose_of(entry);
        std::int64_t length = huge.count(name) ? huge.at(name) : static_cast<std::int64_t>(loose.at(name).size());
        entry.length = static_cast<std::int32_t>(length);
        entry.addr = static_cast<std::int32_t>(addr);
        addr += length;
        if (!huge.count(name))
            result.txt += loose.at(name);
    }
    result.idx = patched.index();
    return result;
}

std::string shown(const std::string &name)
{
    std::string text;
    for (unsigned char c : name)
        text += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : "\\x" + std::to_string(c);
    return text;
}

// Every file of `expected` is in `actual` with exactly its bytes, and no other.
testing::AssertionResult same_files(const files &actual, const files &expected)
{
    std::string faults;
    for (const auto &[name, bytes] : expected) {
        auto found = actual.find(name);
        if (found == actual.end()) {
            faults += "\n  missing " + shown(name);
        } else if (found->second != bytes) {
            const std::string &got = found->second;
            std::size_t at = 0;
            while (at < got.size() && at < bytes.size() && got[at] == bytes[at])
                at++;
            faults += "\n  " + shown(name) + ": " + std::to_string(got.size()) + " bytes, expected " +
                      std::to_string(bytes.size()) + ", first difference at byte " + std::to_string(at);
        }
    }
    for (const auto &file : actual)
        if (!expected.count(file.first))
            faults += "\n  unexpected " + shown(file.first);
    if (faults.empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << faults;
}

void expect_run(const run_result &run, int status, const std::string &out)
{
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.out, console(out));
    EXPECT_EQ(run.err, "");
}

// Device tricks for failing reads and writes work only where the tools run
// natively on this host.
bool devices_usable()
{
    const char *runner = std::getenv("TIDEWAR_TOOL_RUNNER");
    return (!runner || !*runner) && fs::exists("/dev/full") && fs::exists("/dev/null") && fs::exists("/dev/zero") &&
           fs::exists("/proc/self/mem");
}

// snapshot() of a directory, with the links that stand in for devices set
// aside while it is taken: they are no files of a run.
files snapshot_without_links(const fs::path &dir)
{
    scratch_dir aside;
    std::vector<std::string> links;
    for (const auto &item : fs::directory_iterator(dir))
        if (item.is_symlink())
            links.push_back(item.path().filename().string());
    for (const std::string &link : links)
        fs::rename(dir / link, aside / link);
    files result = snapshot(dir);
    for (const std::string &link : links)
        fs::rename(aside / link, dir / link);
    return result;
}

// The small well-formed set with the awkward entries a real index may hold.
data_set edge_set()
{
    data_set set = small_data_set();
    set.text[1].name = "LONGNAME";                     // fills the field, no NUL
    set.text[2].name = std::string("ab\0zz\x01y", 7);  // bytes after the first NUL
    set.text[3].length = -5;                           // negative length
    set.text[3].addr = -1;
    set.text[4].name = std::string("\0junk\0\x02", 8); // empty name: ".tx_"
    set.text[7].addr = 0x7FFFFFFF;                     // length 0: addr never used
    set.text[14].addr = -100;
    set.text[10].name = "t20"; // shares "t20.tx_" with entry 20
    // A body longer than 32767 bytes, stored after the bodies of later entries.
    std::string big;
    for (int i = 0; i < 40000; i++)
        big += static_cast<char>((i * 7) ^ (i >> 8));
    set.text[5].addr = static_cast<std::int32_t>(set.txt_pfp.size());
    set.text[5].length = static_cast<std::int32_t>(big.size());
    set.txt_pfp += big;
    return set;
}

// A set the size of a real one: 906 text bodies of varied sizes, a few over
// 32767 bytes, stored in shuffled order with gaps between them.
data_set full_size_set()
{
    std::mt19937 random(906);
    data_set set = small_data_set(); // header, shp section and tail
    set.txt_pfp.clear();
    std::vector<std::string> bodies(TEXT_ENTRIES);
    for (std::size_t i = 0; i < bodies.size(); i++) {
        std::size_t size = i % 150 == 17 ? 32768 + random() % 40000 : i % 11 == 0 ? 0 : random() % 900;
        for (std::size_t k = 0; k < size; k++)
            bodies[i] += static_cast<char>(random());
        set.text[i].name = i % 5 == 0 ? "LONG" + std::to_string(1000 + i) : "txt" + std::to_string(i);
    }
    std::vector<std::size_t> order(bodies.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::shuffle(order.begin(), order.end(), random);
    for (std::size_t i : order) {
        set.txt_pfp += std::string(random() % 20, '\xEE'); // bytes no entry covers
        set.text[i].addr = static_cast<std::int32_t>(set.txt_pfp.size());
        set.text[i].length = static_cast<std::int32_t>(bodies[i].size());
        set.txt_pfp += bodies[i];
    }
    return set;
}

std::int32_t field(const std::string &idx, int entry, std::size_t offset)
{
    return get_le32(idx, TEXT_START + 16 * static_cast<std::size_t>(entry) + offset);
}

// ---------------------------------------------------------------- WORDOUT

TEST(Wordout, WritesEveryEntryToItsLooseFile)
{
    data_set set = edge_set();
    const std::vector<std::vector<std::string>> arg_lists = {{}, {"-h"}, {"pfpdata.idx", "/?", "x"}};
    for (const std::vector<std::string> &args : arg_lists) {
        SCOPED_TRACE(args.size());
        scratch_dir dir;
        set.write_to(dir.path());
        expect_run(run_tool("WORDOUT", dir.path(), args), 0, WORDOUT_HELP + dots(906));
        files loose = unpacked(set);
        EXPECT_EQ(loose.size(), 905u); // entries 10 and 20 share one file
        EXPECT_TRUE(same_files(snapshot(dir.path()), merged(inputs_of(set), loose)));
    }
}

TEST(Wordout, SecondRunReplacesLooseFiles)
{
    data_set set = edge_set();
    scratch_dir dir;
    set.write_to(dir.path());
    files stale = {{"t30.tx_", std::string(5000, 'x')}, {"LONGNAME.tx_", "old"}, {"t5.tx_", ""}, {"other.tx_", "kept"}};
    write_files(dir.path(), stale);
    expect_run(run_tool("WORDOUT", dir.path()), 0, WORDOUT_HELP + dots(906));
    files expected = merged(inputs_of(set), unpacked(set));
    expected["other.tx_"] = "kept";
    EXPECT_TRUE(same_files(snapshot(dir.path()), expected));
}

// A body with a length above 0 that lies partly or wholly outside the
// archive gets the bytes that exist and a warning straight after its ".";
// the other entries are written as usual and the run ends with status 5.
TEST(Wordout, BodyOutsideTheArchive)
{
    struct outside_case {
        const char *what;
        std::vector<int> entries;
        std::int32_t length;
        std::int64_t addr;  // from the start, or from the end when from_end
        bool from_end;
        std::int64_t kept;  // bytes that exist from addr on; -1: to the end
        bool warns;
    };
    const outside_case cases[] = {
        {"negative addr", {3}, 5, -1, false, 0, true},
        {"most negative addr", {3}, 5, INT32_MIN, false, 0, true},
        {"addr at the end", {3}, 1, 0, true, 0, true},
        {"addr past the end", {3}, 5, 100, true, 0, true},
        {"addr + length past 2^31", {3}, 100, INT32_MAX - 10, false, 0, true},
        {"partly past the end", {3}, 10, -3, true, 3, true},
        {"longest length", {3}, INT32_MAX, 10, false, -1, true},
        {"last entry partly past the end", {905}, 10, -4, true, 4, true},
        {"two entries, the run goes on", {3, 800}, 7, -2, true, 2, true},
        {"ends exactly at the end", {3}, 4, -4, true, 4, false},
        {"length 0, negative addr", {3}, 0, -5, false, 0, false},
        {"negative length past the end", {3}, -1, 100, true, 0, false},
        {"most negative length", {3}, INT32_MIN, 0, false, 0, false},
    };
    for (const outside_case &c : cases) {
        SCOPED_TRACE(c.what);
        data_set set = small_data_set();
        auto size = static_cast<std::int64_t>(set.txt_pfp.size());
        std::int64_t addr = c.from_end ? size + c.addr : c.addr;
        for (int entry : c.entries) {
            set.text[static_cast<std::size_t>(entry)].length = c.length;
            set.text[static_cast<std::size_t>(entry)].addr = static_cast<std::int32_t>(addr);
        }
        files expected = merged(inputs_of(set), unpacked(set));
        std::string console_text = WORDOUT_HELP;
        int next = 0;
        for (int entry : c.entries) {
            std::size_t kept = static_cast<std::size_t>(c.kept < 0 ? size - addr : c.kept);
            expected["t" + std::to_string(entry) + ".tx_"] = kept ? set.txt_pfp.substr(static_cast<std::size_t>(addr), kept) : "";
            console_text += dots(entry + 1 - next);
            if (c.warns)
                console_text += "\nWarning. Entry t" + std::to_string(entry) + " runs past the end of txt.pfp\n";
            next = entry + 1;
        }
        console_text += dots(TEXT_ENTRIES - next);

        scratch_dir dir;
        set.write_to(dir.path());
        expect_run(run_tool("WORDOUT", dir.path()), c.warns ? 5 : 0, console_text);
        EXPECT_TRUE(same_files(snapshot(dir.path()), expected));
    }
}

// Failures: what is written up to the failure stays, nothing more is.
TEST(Wordout, StopsAtAFailure)
{
    struct fault_case {
        const char *what;
        std::function<void(data_set &)> edit_set;      // before the set is written
        std::function<void(const fs::path &)> make_fault; // after
        int written;   // entries done before the stop; -1 none begun
        bool warning;  // entry 3 lies outside the archive
        bool failed_file_left; // the loose file of the failing entry stays, empty
        int status;
        std::string message;
        bool needs_devices;
    };
    auto none = [](data_set &) {};
    auto remove = [](const char *name) { return [name](const fs::path &dir) { fs::remove(dir / name); }; };
    auto make_dir = [](const char *name) {
        return [name](const fs::path &dir) {
            fs::remove(dir / name);
            fs::create_directory(dir / name);
        };
    };
    auto link_to = [](const char *name, const char *target) {
        return [name, target](const fs::path &dir) {
            fs::remove(dir / name);
            fs::create_symlink(target, dir / name);
        };
    };
    auto cut_index = [](std::size_t size) {
        return [size](const fs::path &dir) { fs::resize_file(dir / "pfpdata.idx", size); };
    };
    auto outside = [](data_set &set) { set.text[3].addr = -1; };
    auto unsafe_first = [](data_set &set) { set.text[0].name = "con"; };
    const std::string no_index = "\nError. Could not open pfpdata.idx\n";
    const std::string no_archive = "\nError. Could not open txt.pfp\n";
    const fault_case cases[] = {
        {"no index", none, remove("pfpdata.idx"), -1, false, false, 1, no_index, false},
        {"index is a directory", none, make_dir("pfpdata.idx"), -1, false, false, 1, no_index, false},
        {"index is a device", none, link_to("pfpdata.idx", "/dev/null"), -1, false, false, 1, no_index, true},
        {"no archive", none, remove("txt.pfp"), -1, false, false, 2, no_archive, false},
        {"archive is a device", none, link_to("txt.pfp", "/dev/zero"), -1, false, false, 2, no_archive, true},
        {"archive is a directory", none, make_dir("txt.pfp"), -1, false, false, 2, no_archive, false},
        {"neither", none,
         [](const fs::path &dir) {
             fs::remove(dir / "pfpdata.idx");
             fs::remove(dir / "txt.pfp");
         },
         -1, false, false, 1, no_index, false},
        {"short index and no archive: the open comes first", none,
         [](const fs::path &dir) {
             fs::resize_file(dir / "pfpdata.idx", 100);
             fs::remove(dir / "txt.pfp");
         },
         -1, false, false, 2, no_archive, false},
        {"unsafe name and no archive: the open comes first", unsafe_first, remove("txt.pfp"), -1, false, false, 2,
         no_archive, false},
        {"unsafe name in a short index: the length comes first", unsafe_first, cut_index(14499), -1, false, false, 5,
         "\nError. pfpdata.idx is too short: 14499 bytes, 14500 needed\n", false},
        {"loose file cannot be created", none, make_dir("t10.tx_"), 10, false, false, 3,
         "\nError. Could not create t10.tx_\n", false},
        {"loose file cannot be created after a warning", outside, make_dir("t10.tx_"), 10, true, false, 3,
         "\nError. Could not create t10.tx_\n", false},
        {"loose file cannot be written", none, link_to("t10.tx_", "/dev/full"), 10, false, false, 6,
         "\nError. Could not write t10.tx_\n", true},
        {"loose file cannot be written after a warning", outside, link_to("t10.tx_", "/dev/full"), 10, true, false, 6,
         "\nError. Could not write t10.tx_\n", true},
        // Reading a process's own memory at a low address fails.
        {"archive cannot be read", none, link_to("txt.pfp", "/proc/self/mem"), 1, false, true, 6,
         "\nError. Could not read txt.pfp\n", true},
    };
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_devices && !devices_usable()) {
            std::printf("skipped, no usable devices here: %s\n", c.what);
            continue;
        }
        data_set set = small_data_set();
        c.edit_set(set);
        scratch_dir dir;
        set.write_to(dir.path());
        c.make_fault(dir.path());
        files before = snapshot_without_links(dir.path());

        std::string console_text = WORDOUT_HELP;
        if (c.written >= 0) {
            int dot_count = c.written + 1; // the failing entry's "." comes first
            console_text += c.warning ? dots(4) + "\nWarning. Entry t3 runs past the end of txt.pfp\n" + dots(dot_count - 4)
                                      : dots(dot_count);
        }
        run_result run = run_tool("WORDOUT", dir.path());
        expect_run(run, c.status, console_text + c.message);
        files expected = before;
        if (c.written >= 0) {
            expected = merged(before, unpacked(set, c.written));
            if (c.failed_file_left)
                expected[loose_of(set.text[static_cast<std::size_t>(c.written)])] = "";
        }
        EXPECT_TRUE(same_files(snapshot_without_links(dir.path()), expected));
    }
}

// ---------------------------------------------------------------- WORDSIN

TEST(Wordsin, RepacksTheLooseFilesInIndexOrder)
{
    data_set set = edge_set();
    files loose = unpacked(set);
    repack expected = repacked(set, loose, TEXT_ENTRIES);
    const std::vector<std::vector<std::string>> arg_lists = {{}, {"-h"}, {"newpfp.idx", "/?", "x"}};
    for (const std::vector<std::string> &args : arg_lists) {
        SCOPED_TRACE(args.size());
        scratch_dir dir;
        set.write_to(dir.path());
        write_files(dir.path(), loose);
        expect_run(run_tool("WORDSIN", dir.path(), args), 0, WORDSIN_HELP + names_printed(set, TEXT_ENTRIES));
        files after = snapshot(dir.path());
        EXPECT_TRUE(same_files(after, merged(merged(inputs_of(set), loose),
                                             {{"newpfp.idx", expected.idx}, {"newtxt.pfp", expected.txt}})));
        // The two entries of one name both hold that file's bytes.
        const std::string &idx = after["newpfp.idx"];
        for (int entry : {10, 20})
            EXPECT_EQ(after["newtxt.pfp"].substr(static_cast<std::size_t>(field(idx, entry, 12)),
                                                 static_cast<std::size_t>(field(idx, entry, 8))),
                      loose.at("t20.tx_"));
    }
}

TEST(Wordsin, SecondRunReplacesItsOutputs)
{
    data_set set = edge_set();
    files loose = unpacked(set);
    repack expected = repacked(set, loose, TEXT_ENTRIES);
    scratch_dir dir;
    set.write_to(dir.path());
    write_files(dir.path(), loose);
    write_file(dir / "newpfp.idx", std::string(30000, '\x55'));
    write_file(dir / "newtxt.pfp", std::string(expected.txt.size() + 1000, '\x66'));
    expect_run(run_tool("WORDSIN", dir.path()), 0, WORDSIN_HELP + names_printed(set, TEXT_ENTRIES));
    EXPECT_TRUE(same_files(snapshot(dir.path()), merged(merged(inputs_of(set), loose),
                                                        {{"newpfp.idx", expected.idx}, {"newtxt.pfp", expected.txt}})));
}

// An edited loose file moves the addr of every later entry that follows a
// use of it by the change in its length.
TEST(Wordsin, EditedLooseFilesMoveLaterAddresses)
{
    struct edit_case {
        const char *what;
        std::string file;
        std::function<std::string(const std::string &)> edit;
    };
    const edit_case cases[] = {
        {"grown", "t100.tx_", [](const std::string &old) { return old + "grown by some bytes"; }},
        {"shrunk", "t100.tx_", [](const std::string &old) { return old.substr(0, 1); }},
        {"emptied", "t100.tx_", [](const std::string &) { return std::string(); }},
        {"longer than 32767 bytes", "t100.tx_",
         [](const std::string &) {
             std::string body;
             for (int i = 0; i < 70000; i++)
                 body += static_cast<char>(i % 251);
             return body;
         }},
        {"first entry, empty before", "t0.tx_", [](const std::string &) { return std::string("new text"); }},
        {"last entry", "t905.tx_", [](const std::string &old) { return old + old; }},
        {"file of two entries", "t20.tx_", [](const std::string &old) { return old + "xyz"; }},
        {"8-character name", "LONGNAME.tx_", [](const std::string &old) { return old.substr(1); }},
    };
    data_set set = edge_set();
    const files original = unpacked(set);
    const std::string original_idx = repacked(set, original, TEXT_ENTRIES).idx;
    for (const edit_case &c : cases) {
        SCOPED_TRACE(c.what);
        files loose = original;
        loose[c.file] = c.edit(original.at(c.file));
        repack expected = repacked(set, loose, TEXT_ENTRIES);
        scratch_dir dir;
        set.write_to(dir.path());
        write_files(dir.path(), loose);
        expect_run(run_tool("WORDSIN", dir.path()), 0, WORDSIN_HELP + names_printed(set, TEXT_ENTRIES));
        files after = snapshot(dir.path());
        EXPECT_TRUE(same_files(after, merged(merged(inputs_of(set), loose),
                                             {{"newpfp.idx", expected.idx}, {"newtxt.pfp", expected.txt}})));

        const std::string &idx = after["newpfp.idx"];
        if (idx.size() != original_idx.size())
            continue;
        auto change = static_cast<std::int32_t>(loose[c.file].size()) - static_cast<std::int32_t>(original.at(c.file).size());
        std::int32_t moved = 0;
        for (int i = 0; i < TEXT_ENTRIES; i++) {
            EXPECT_EQ(field(idx, i, 12) - field(original_idx, i, 12), moved) << "entry " << i;
            if (loose_of(set.text[static_cast<std::size_t>(i)]) == c.file)
                moved += change;
        }
    }
}

// Failures: "newpfp.idx" and "newtxt.pfp" stay as far as they were written.
TEST(Wordsin, StopsAtAFailure)
{
    struct fault_case {
        const char *what;
        std::function<void(const fs::path &, files &)> make_fault; // may change the loose files before they are written
        std::string huge;          // a loose file made sparse, of huge_size bytes
        std::int64_t huge_size;
        int printed;               // names printed
        int patched;               // entries patched in "newpfp.idx"; -1: none made
        bool txt_made;             // "newtxt.pfp" is a regular file
        int status;
        std::string message;
        bool needs_devices;
    };
    auto missing = [](const char *name) { return [name](const fs::path &, files &loose) { loose.erase(name); }; };
    auto make_dir = [](const char *name) {
        return [name](const fs::path &dir, files &loose) {
            loose.erase(name);
            fs::remove(dir / name);
            fs::create_directory(dir / name);
        };
    };
    auto link_to = [](const char *name, const char *target) {
        return [name, target](const fs::path &dir, files &) { fs::create_symlink(target, dir / name); };
    };
    auto nothing = [](const fs::path &, files &) {};
    auto aborted = [](const char *name) { return std::string("Error. Operation aborted. Could not open ") + name; };
    const std::string no_index = "\nCould not open index file pfpdata.idx\n";
    const std::string too_large_txt = "\nError. newtxt.pfp is too large for the index\n";
    const fault_case cases[] = {
        {"no index", [](const fs::path &dir, files &) { fs::remove(dir / "pfpdata.idx"); }, "", 0, 0, -1, false, 1,
         no_index, false},
        {"index is a directory",
         [](const fs::path &dir, files &) {
             fs::remove(dir / "pfpdata.idx");
             fs::create_directory(dir / "pfpdata.idx");
         },
         "", 0, 0, -1, false, 1, no_index, false},
        {"first loose file missing", missing("t0.tx_"), "", 0, 1, 0, true, 4, aborted("t0.tx_"), false},
        {"loose file of an 8-character name missing", missing("LONGNAME.tx_"), "", 0, 2, 1, true, 4,
         aborted("LONGNAME.tx_"), false},
        {"loose file of the empty name missing", missing(".tx_"), "", 0, 5, 4, true, 4, aborted(".tx_"), false},
        {"loose file in the middle missing", missing("t450.tx_"), "", 0, 451, 450, true, 4, aborted("t450.tx_"), false},
        {"last loose file missing", missing("t905.tx_"), "", 0, 906, 905, true, 4, aborted("t905.tx_"), false},
        {"loose file is a directory", make_dir("t450.tx_"), "", 0, 451, 450, true, 4, aborted("t450.tx_"), false},
        {"loose file is a device",
         [](const fs::path &dir, files &loose) {
             loose.erase("t450.tx_");
             fs::create_symlink("/dev/zero", dir / "t450.tx_");
         },
         "", 0, 451, 450, true, 4, aborted("t450.tx_"), true},
        {"index is a device",
         [](const fs::path &dir, files &) {
             fs::remove(dir / "pfpdata.idx");
             fs::create_symlink("/dev/null", dir / "pfpdata.idx");
         },
         "", 0, 0, -1, false, 1, no_index, true},
        {"newpfp.idx cannot be created", make_dir("newpfp.idx"), "", 0, 0, -1, false, 3,
         "Failed to open newpfp.idx. Aborting.\n", false},
        {"newtxt.pfp cannot be created", make_dir("newtxt.pfp"), "", 0, 0, 0, false, 3,
         "Failed to open newtxt.pfp. Aborting.\n", false},
        {"newpfp.idx cannot be written", link_to("newpfp.idx", "/dev/full"), "", 0, 0, -1, false, 6,
         "\nError. Could not write newpfp.idx\n", true},
        // A first body bigger than any stream buffer fails on its first write.
        {"newtxt.pfp cannot be written",
         [](const fs::path &dir, files &loose) {
             loose["t0.tx_"] = std::string(100000, 'w');
             fs::create_symlink("/dev/full", dir / "newtxt.pfp");
         },
         "", 0, 1, 1, false, 6, "\nError. Could not write newtxt.pfp\n", true},
        {"loose file of 2^31 bytes", nothing, "t6.tx_", INDEX_MAX + 1, 7, 6, true, 5,
         "\nError. t6.tx_ is too large for the index\n", false},
        {"loose file of 2^32 + 5 bytes", nothing, "t6.tx_", (INDEX_MAX + 1) * 2 + 5, 7, 6, true, 5,
         "\nError. t6.tx_ is too large for the index\n", false},
        // A first body of 2^31 - 2 bytes, copied into nothing to spare the disk.
        {"new archive passing 2^31 - 1",
         [](const fs::path &dir, files &loose) {
             loose["LONGNAME.tx_"] = "ab";
             fs::create_symlink("/dev/null", dir / "newtxt.pfp");
         },
         "t0.tx_", INDEX_MAX - 1, 2, 1, false, 5, too_large_txt, true},
        {"new archive ending at 2^31 - 1",
         [](const fs::path &dir, files &loose) {
             for (auto &file : loose)
                 file.second.clear();
             loose["LONGNAME.tx_"] = "a";
             fs::create_symlink("/dev/null", dir / "newtxt.pfp");
         },
         "t0.tx_", INDEX_MAX - 1, 906, 906, false, 0, "", true},
    };
    data_set set = edge_set();
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_devices && !devices_usable()) {
            std::printf("skipped, no usable devices here: %s\n", c.what);
            continue;
        }
        scratch_dir dir;
        set.write_to(dir.path());
        files loose = unpacked(set);
        c.make_fault(dir.path(), loose);
        write_files(dir.path(), loose);
        files before = snapshot_without_links(dir.path());
        std::map<std::string, std::int64_t> huge;
        if (!c.huge.empty()) {
            huge[c.huge] = c.huge_size;
            before.erase(c.huge);
            fs::resize_file(dir / c.huge, static_cast<std::uintmax_t>(c.huge_size)); // sparse: no disk used
        }

        run_result run = run_tool("WORDSIN", dir.path());
        expect_run(run, c.status, WORDSIN_HELP + names_printed(set, c.printed) + c.message);
        if (!c.huge.empty()) {
            EXPECT_EQ(fs::file_size(dir / c.huge), static_cast<std::uintmax_t>(c.huge_size));
            fs::remove(dir / c.huge);
        }
        files expected = before;
        if (c.patched >= 0) {
            repack partial = repacked(set, loose, c.patched, huge);
            expected["newpfp.idx"] = partial.idx;
            if (c.txt_made)
                expected["newtxt.pfp"] = partial.txt;
        }
        EXPECT_TRUE(same_files(snapshot_without_links(dir.path()), expected));
    }
}

// ------------------------------------------------------------ both tools

// Both tools check all 906 names before they create anything.
TEST(TextTools, UnsafeNamesAreRefusedBeforeAnyOutput)
{
    const std::string names[] = {"a/b", "/", "a\\b", "c:", "d:x", std::string("\x01", 1), std::string("x\x1f", 2),
                                 "a\tb", "ab\x7f", "con", "CON", "Con.x", "prn", "aux", "nul", "NUL.tx", "com1",
                                 "COM9", "lpt1", "Lpt3.x", "LPT9.abc", std::string("nul\0xyz", 7)};
    for (const std::string &name : names) {
        SCOPED_TRACE(shown(name));
        data_set set = small_data_set();
        set.text[700].name = name;
        std::string message = "\nError. pfpdata.idx holds an entry name that is not a plain file name: " + name_of(set.text[700]) + "\n";
        files loose = unpacked(set);
        loose.erase(loose_of(set.text[700]));

        scratch_dir out_dir;
        set.write_to(out_dir.path());
        files before = snapshot(out_dir.path());
        expect_run(run_tool("WORDOUT", out_dir.path()), 5, WORDOUT_HELP + message);
        EXPECT_TRUE(same_files(snapshot(out_dir.path()), before));

        scratch_dir in_dir;
        set.write_to(in_dir.path());
        write_files(in_dir.path(), loose);
        before = snapshot(in_dir.path());
        expect_run(run_tool("WORDSIN", in_dir.path()), 5, WORDSIN_HELP + message);
        EXPECT_TRUE(same_files(snapshot(in_dir.path()), before));
    }
}

// WORDOUT, then WORDSIN on what it wrote, in a fresh directory: both end
// with status 0 and leave exactly the files they should.
void expect_out_and_back(const data_set &set)
{
    files loose = unpacked(set);
    repack expected = repacked(set, loose, TEXT_ENTRIES);
    scratch_dir dir;
    set.write_to(dir.path());
    expect_run(run_tool("WORDOUT", dir.path()), 0, WORDOUT_HELP + dots(906));
    EXPECT_TRUE(same_files(snapshot(dir.path()), merged(inputs_of(set), loose)));
    expect_run(run_tool("WORDSIN", dir.path()), 0, WORDSIN_HELP + names_printed(set, TEXT_ENTRIES));
    EXPECT_TRUE(same_files(snapshot(dir.path()), merged(merged(inputs_of(set), loose),
                                                        {{"newpfp.idx", expected.idx}, {"newtxt.pfp", expected.txt}})));
}

TEST(TextTools, PlainNamesAreAccepted)
{
    const std::string names[] = {"", std::string("\0/\\:con", 7), "com", "com0", "COM10", "lpt", "conx", "x.con",
                                 ".con", "console", "a b", "~x", high_byte_name()};
    for (const std::string &name : names) {
        SCOPED_TRACE(shown(name));
        data_set set = small_data_set();
        set.text[700].name = name;
        set.shp[3].name = "con"; // the text tools never look at shp names
        expect_out_and_back(set);
    }
}

TEST(TextTools, ShortIndexIsRefusedBeforeAnyOutput)
{
    data_set set = small_data_set();
    files loose = unpacked(set);
    const std::size_t sizes[] = {0, 4, 20, 14499};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string message = "\nError. pfpdata.idx is too short: " + std::to_string(size) + " bytes, 14500 needed\n";
        for (const char *tool : {"WORDOUT", "WORDSIN"}) {
            scratch_dir dir;
            set.write_to(dir.path());
            write_file(dir / "pfpdata.idx", set.index().substr(0, size));
            if (tool == std::string("WORDSIN"))
                write_files(dir.path(), loose);
            files before = snapshot(dir.path());
            expect_run(run_tool(tool, dir.path()), 5, (tool == std::string("WORDOUT") ? WORDOUT_HELP : WORDSIN_HELP) + message);
            EXPECT_TRUE(same_files(snapshot(dir.path()), before));
        }
    }
}

// An index of the text section alone, without shp section or tail, is enough.
TEST(TextTools, IndexOfTheTextSectionAlone)
{
    data_set set = small_data_set();
    set.shp.clear();
    set.tail.clear();
    ASSERT_EQ(set.index().size(), TEXT_END);
    expect_out_and_back(set);
}

// Out and back on a full-size set: the new index differs from the old only
// in the length and addr of text entries, the new archive holds the bodies
// in index order, and unpacking the new pair gives the same loose files.
TEST(TextTools, OutAndBackOnAFullSizeSet)
{
    data_set set = full_size_set();
    scratch_dir first;
    set.write_to(first.path());
    expect_run(run_tool("WORDOUT", first.path()), 0, WORDOUT_HELP + dots(906));
    files loose = unpacked(set);
    ASSERT_EQ(loose.size(), 906u);
    ASSERT_TRUE(same_files(snapshot(first.path()), merged(inputs_of(set), loose)));

    expect_run(run_tool("WORDSIN", first.path()), 0, WORDSIN_HELP + names_printed(set, TEXT_ENTRIES));
    files after = snapshot(first.path());
    const std::string old_idx = set.index();
    const std::string &new_idx = after["newpfp.idx"];
    ASSERT_EQ(new_idx.size(), old_idx.size());
    std::size_t other_bytes_changed = 0;
    for (std::size_t pos = 0; pos < old_idx.size(); pos++) {
        bool length_or_addr = pos >= TEXT_START && pos < TEXT_END && (pos - TEXT_START) % 16 >= 8;
        if (!length_or_addr && new_idx[pos] != old_idx[pos])
            other_bytes_changed++;
    }
    EXPECT_EQ(other_bytes_changed, 0u);
    std::string bodies;
    for (int i = 0; i < TEXT_ENTRIES; i++) {
        const entry_spec &entry = set.text[static_cast<std::size_t>(i)];
        EXPECT_EQ(field(new_idx, i, 8), entry.length) << "entry " << i;
        EXPECT_EQ(field(new_idx, i, 12), static_cast<std::int32_t>(bodies.size())) << "entry " << i;
        bodies += body_of(set.txt_pfp, entry);
    }
    EXPECT_TRUE(after["newtxt.pfp"] == bodies);
    EXPECT_TRUE(same_files(after, merged(merged(inputs_of(set), loose), {{"newpfp.idx", new_idx}, {"newtxt.pfp", bodies}})));

    scratch_dir second;
    write_file(second / "pfpdata.idx", new_idx);
    write_file(second / "txt.pfp", after["newtxt.pfp"]);
    expect_run(run_tool("WORDOUT", second.path()), 0, WORDOUT_HELP + dots(906));
    EXPECT_TRUE(same_files(snapshot(second.path()),
                           merged(loose, {{"pfpdata.idx", new_idx}, {"txt.pfp", after["newtxt.pfp"]}})));
}

} // namespace
