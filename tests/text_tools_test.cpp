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
#include <fstream>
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
// entry's body; of two entries whose loose files are one file on the host
// the later wins, under its own name.
files unpacked(const data_set &set, int count = TEXT_ENTRIES)
{
    files loose;
    for (int i = 0; i < count; i++) {
        const entry_spec &entry = set.text[static_cast<std::size_t>(i)];
        std::string name = loose_of(entry), key = host_file_key(name);
        for (auto file = loose.begin(); file != loose.end();)
            file = file->first != name && host_file_key(file->first) == key ? loose.erase(file) : ++file;
        loose[name] = body_of(set.txt_pfp, entry);
    }
    return loose;
}

// WORDOUT's console and status on `set`: the help screen and a "." an
// entry; after an entry's ".", the warning for a body past the end of the
// archive, then the one for a loose file that held another body of an
// earlier entry (another length, or another addr with a length above 0).
// Either warning gives status 5.
struct unpack_run {
    int status = 0;
    std::string console;
};

unpack_run wordout_run(const data_set &set)
{
    unpack_run run{0, WORDOUT_HELP};
    std::map<std::string, std::pair<std::int32_t, std::int32_t>> held; // by host_file_key()
    const auto size = static_cast<std::int64_t>(set.txt_pfp.size());
    for (const entry_spec &entry : set.text) {
        run.console += ".";
        std::string name = name_of(entry);
        if (entry.length > 0 && (entry.addr < 0 || std::int64_t{entry.addr} + entry.length > size)) {
            run.console += "\nWarning. Entry " + name + " runs past the end of txt.pfp\n";
            run.status = 5;
        }
        auto body = entry.length <= 0 ? std::pair<std::int32_t, std::int32_t>{0, 0} : std::pair{entry.length, entry.addr};
        std::string key = host_file_key(loose_of(entry));
        auto earlier = held.find(key);
        if (earlier != held.end() && earlier->second != body) {
            run.console += "\nWarning. Entry " + name + " overwrites the loose file of an earlier entry\n";
            run.status = 5;
        }
        held[key] = body;
    }
    return run;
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
    set.text[10].name = "t20"; // shares "t20.tx_" with entry 20, which warns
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
    scratch_dir dir;
    set.write_to(dir.path());
    unpack_run expected = wordout_run(set);
    ASSERT_EQ(expected.console, WORDOUT_HELP + dots(21) +
                                    "\nWarning. Entry t20 overwrites the loose file of an earlier entry\n" + dots(885));
    expect_run(run_tool("WORDOUT", dir.path()), 5, expected.console);
    files loose = unpacked(set);
    EXPECT_EQ(loose.size(), 905u); // entries 10 and 20 share one file
    EXPECT_TRUE(same_files(snapshot(dir.path()), merged(inputs_of(set), loose)));
}

TEST(Wordout, SecondRunReplacesLooseFiles)
{
    data_set set = edge_set();
    scratch_dir dir;
    set.write_to(dir.path());
    files stale = {{"t30.tx_", std::string(5000, 'x')}, {"LONGNAME.tx_", "old"}, {"t5.tx_", ""}, {"other.tx_", "kept"}};
    write_files(dir.path(), stale);
    unpack_run run = wordout_run(set);
    expect_run(run_tool("WORDOUT", dir.path()), run.status, run.console);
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

// Two entries whose loose files are one file: the later body stays, and
// where it is another body than the file held (another length, or another
// addr with a length above 0), a warning follows that entry's "." and its
// past-end warning, the run goes on and ends with status 5. One file means
// equal names, and on Windows equal names in any case.
TEST(Wordout, TellsAnEntryThatOverwritesTheLooseFileOfAnEarlierOne)
{
    data_set base = small_data_set();
    const auto end = static_cast<std::int32_t>(base.txt_pfp.size());
    base.txt_pfp += base.txt_pfp.substr(10, 5); // the bytes at 10 once more, at `end`
    const int folds = windows_tools() ? 1 : 0;
    struct overwrite_case {
        const char *what;
        std::vector<std::pair<std::size_t, entry_spec>> entries;
        int warnings;
    };
    const overwrite_case cases[] = {
        {"another length", {{3, {"dup", 5, 10}}, {9, {"dup", 7, 10}}}, 1},
        {"another addr", {{3, {"dup", 5, 10}}, {9, {"dup", 5, 100}}}, 1},
        {"another addr holding the same bytes", {{3, {"dup", 5, 10}}, {9, {"dup", 5, end}}}, 1},
        {"the same body twice", {{3, {"dup", 5, 10}}, {9, {"dup", 5, 10}}}, 0},
        {"length 0 and a negative length", {{3, {"dup", 0, 10}}, {9, {"dup", -4, 100}}}, 0},
        {"a body, then an empty one", {{3, {"dup", 5, 10}}, {9, {"dup", 0, 10}}}, 1},
        {"back to the first body", {{3, {"dup", 5, 10}}, {9, {"dup", 7, 20}}, {12, {"dup", 5, 10}}}, 2},
        {"after a past-end warning", {{3, {"dup", 5, 10}}, {9, {"dup", 5, end + 2}}}, 1},
        {"the first and the last entry", {{0, {"x", 5, 10}}, {905, {"x", 6, 10}}}, 1},
        {"names that differ in case", {{3, {"dup", 5, 10}}, {9, {"Dup", 7, 20}}}, folds},
    };
    for (const overwrite_case &c : cases) {
        SCOPED_TRACE(c.what);
        data_set set = base;
        for (const auto &[index, entry] : c.entries)
            set.text[index] = entry;
        unpack_run expected = wordout_run(set);
        std::size_t told = 0;
        for (std::size_t at = 0; (at = expected.console.find("overwrites the loose file", at)) != std::string::npos; at++)
            told++;
        ASSERT_EQ(told, static_cast<std::size_t>(c.warnings));

        scratch_dir dir;
        set.write_to(dir.path());
        expect_run(run_tool("WORDOUT", dir.path()), expected.status, expected.console);
        EXPECT_TRUE(same_files(snapshot(dir.path()), merged(inputs_of(set), unpacked(set))));
    }

    // A later failure decides the status.
    data_set set = base;
    set.text[3] = {"dup", 5, 10};
    set.text[9] = {"dup", 7, 10};
    scratch_dir dir;
    set.write_to(dir.path());
    fs::create_directory(dir / "t12.tx_");
    files expected = merged(snapshot(dir.path()), unpacked(set, 12));
    expect_run(run_tool("WORDOUT", dir.path()), 3,
               WORDOUT_HELP + dots(10) + "\nWarning. Entry dup overwrites the loose file of an earlier entry\n" +
                   dots(3) + "\nError. Could not create t12.tx_\n");
    EXPECT_TRUE(same_files(snapshot(dir.path()), expected));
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
        bool failed_file_left; // the loose file of the failing entry stays, with what went in
        int status;
        std::string message;
        bool native_only; // devices or a file-size limit
        std::int64_t size_limit = -1;
    };
    auto none = [](data_set &) {};
    auto nothing = [](const fs::path &) {};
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
    // The first body above 50 bytes.
    auto big_t10 = [](data_set &set) { set.text[10].length = 60; };
    auto outside_and_big_t10 = [](data_set &set) {
        set.text[3].addr = -1;
        set.text[10].length = 60;
    };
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
        // A file-size limit with SIGXFSZ at its default, as a shell leaves it.
        {"loose file cannot be written", big_t10, nothing, 10, false, true, 6, "\nError. Could not write t10.tx_\n",
         true, 50},
        {"loose file cannot be written after a warning", outside_and_big_t10, nothing, 10, true, true, 6,
         "\nError. Could not write t10.tx_\n", true, 50},
        // Reading a process's own memory at a low address fails.
        {"archive cannot be read", none, link_to("txt.pfp", "/proc/self/mem"), 1, false, true, 6,
         "\nError. Could not read txt.pfp\n", true},
    };
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.native_only && !devices_usable()) {
            std::printf("skipped, the tools do not run natively here: %s\n", c.what);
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
        run_options options;
        options.file_size_limit = c.size_limit;
        run_result run = run_tool("WORDOUT", dir.path(), {}, options);
        expect_run(run, c.status, console_text + c.message);
        files expected = before;
        if (c.written >= 0) {
            expected = merged(before, unpacked(set, c.written));
            const entry_spec &failed = set.text[static_cast<std::size_t>(c.written)];
            if (c.failed_file_left)
                expected[loose_of(failed)] =
                    c.size_limit < 0 ? "" : body_of(set.txt_pfp, failed).substr(0, static_cast<std::size_t>(c.size_limit));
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
    scratch_dir dir;
    set.write_to(dir.path());
    write_files(dir.path(), loose);
    expect_run(run_tool("WORDSIN", dir.path()), 0, WORDSIN_HELP + names_printed(set, TEXT_ENTRIES));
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
        int status;
        std::string message;
        bool native_only; // devices or a file-size limit
        std::int64_t size_limit = -1;
    };
    auto missing = [](const char *name) { return [name](const fs::path &, files &loose) { loose.erase(name); }; };
    auto make_dir = [](const char *name) {
        return [name](const fs::path &dir, files &loose) {
            loose.erase(name);
            fs::remove(dir / name);
            fs::create_directory(dir / name);
        };
    };
    auto nothing = [](const fs::path &, files &) {};
    auto aborted = [](const char *name) { return std::string("Error. Operation aborted. Could not open ") + name; };
    const std::string no_index = "\nCould not open index file pfpdata.idx\n";
    const fault_case cases[] = {
        {"no index", [](const fs::path &dir, files &) { fs::remove(dir / "pfpdata.idx"); }, "", 0, 0, 1, no_index,
         false},
        {"index is a directory",
         [](const fs::path &dir, files &) {
             fs::remove(dir / "pfpdata.idx");
             fs::create_directory(dir / "pfpdata.idx");
         },
         "", 0, 0, 1, no_index, false},
        {"first loose file missing", missing("t0.tx_"), "", 0, 1, 4, aborted("t0.tx_"), false},
        {"loose file of an 8-character name missing", missing("LONGNAME.tx_"), "", 0, 2, 4, aborted("LONGNAME.tx_"),
         false},
        {"loose file of the empty name missing", missing(".tx_"), "", 0, 5, 4, aborted(".tx_"), false},
        {"loose file in the middle missing", missing("t450.tx_"), "", 0, 451, 4, aborted("t450.tx_"), false},
        {"last loose file missing", missing("t905.tx_"), "", 0, 906, 4, aborted("t905.tx_"), false},
        {"loose file is a directory", make_dir("t450.tx_"), "", 0, 451, 4, aborted("t450.tx_"), false},
        {"loose file is a device",
         [](const fs::path &dir, files &loose) {
             loose.erase("t450.tx_");
             fs::create_symlink("/dev/zero", dir / "t450.tx_");
         },
         "", 0, 451, 4, aborted("t450.tx_"), true},
        {"index is a device",
         [](const fs::path &dir, files &) {
             fs::remove(dir / "pfpdata.idx");
             fs::create_symlink("/dev/null", dir / "pfpdata.idx");
         },
         "", 0, 0, 1, no_index, true},
        {"newpfp.idx cannot be created", make_dir("newpfp.idx"), "", 0, 0, 3, "Failed to open newpfp.idx. Aborting.\n",
         false},
        {"newtxt.pfp cannot be created", make_dir("newtxt.pfp"), "", 0, 0, 3, "Failed to open newtxt.pfp. Aborting.\n",
         false},
        // A file-size limit with SIGXFSZ at its default, as a shell leaves it:
        // the copy of the old index fails when it goes out, and a first body
        // bigger than any stream buffer fails on its first write.
        {"newpfp.idx cannot be written", nothing, "", 0, 0, 6, "\nError. Could not write newpfp.idx\n", true, 10000},
        {"newtxt.pfp cannot be written",
         [](const fs::path &, files &loose) { loose["t0.tx_"] = std::string(100000, 'w'); }, "", 0, 1, 6,
         "\nError. Could not write newtxt.pfp\n", true, 50000},
        {"loose file of 2^31 bytes", nothing, "t6.tx_", INDEX_MAX + 1, 7, 5,
         "\nError. t6.tx_ is too large for the index\n", false},
        {"loose file of 2^32 + 5 bytes", nothing, "t6.tx_", (INDEX_MAX + 1) * 2 + 5, 7, 5,
         "\nError. t6.tx_ is too large for the index\n", false},
    };
    data_set set = edge_set();
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.native_only && !devices_usable()) {
            std::printf("skipped, the tools do not run natively here: %s\n", c.what);
            continue;
        }
        scratch_dir dir;
        set.write_to(dir.path());
        // The pair of an earlier run, which a failed run keeps.
        write_files(dir.path(), {{"newpfp.idx", "an earlier index"}, {"newtxt.pfp", "an earlier archive"}});
        files loose = unpacked(set);
        c.make_fault(dir.path(), loose);
        write_files(dir.path(), loose);
        files before = snapshot_without_links(dir.path());
        if (!c.huge.empty()) {
            before.erase(c.huge);
            fs::resize_file(dir / c.huge, static_cast<std::uintmax_t>(c.huge_size)); // sparse: no disk used
        }

        run_options options;
        options.file_size_limit = c.size_limit;
        run_result run = run_tool("WORDSIN", dir.path(), {}, options);
        expect_run(run, c.status, WORDSIN_HELP + names_printed(set, c.printed) + c.message);
        if (!c.huge.empty()) {
            EXPECT_EQ(fs::file_size(dir / c.huge), static_cast<std::uintmax_t>(c.huge_size));
            fs::remove(dir / c.huge);
        }
        EXPECT_TRUE(same_files(snapshot_without_links(dir.path()), before));
    }
}

// The new archive may end at 2^31 - 1 bytes, and not a byte further. A
// sparse first loose file of 2^31 - 2 bytes takes no disk space, but its
// copy does.
TEST(Wordsin, NewArchiveEndsAtTwoGiBAtTheMost)
{
    if (!devices_usable())
        GTEST_SKIP() << "a copy of 2 GiB is made where the tools run natively";
    struct big_case {
        const char *what;
        std::function<void(files &)> edit;
        int printed;
        int patched;
        int status;
        std::string message;
        std::int64_t txt_size;
        char last_byte;
    };
    const big_case cases[] = {
        {"passing 2^31 - 1", [](files &loose) { loose["LONGNAME.tx_"] = "ab"; }, 2, 1, 5,
         "\nError. newtxt.pfp is too large for the index\n", INDEX_MAX - 1, '\0'},
        {"ending at 2^31 - 1",
         [](files &loose) {
             for (auto &file : loose)
                 file.second.clear();
             loose["LONGNAME.tx_"] = "a";
         },
         906, 906, 0, "", INDEX_MAX, 'a'},
    };
    data_set set = edge_set();
    for (const big_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        if (fs::space(dir.path()).available < (std::uintmax_t{5} << 29))
            GTEST_SKIP() << "less than 2.5 GiB free for the copy";
        set.write_to(dir.path());
        files loose = unpacked(set);
        c.edit(loose);
        write_files(dir.path(), loose);
        files before = snapshot(dir.path());
        before.erase("t0.tx_");
        fs::resize_file(dir / "t0.tx_", static_cast<std::uintmax_t>(INDEX_MAX - 1));

        expect_run(run_tool("WORDSIN", dir.path()), c.status, WORDSIN_HELP + names_printed(set, c.printed) + c.message);
        fs::remove(dir / "t0.tx_");
        if (c.status != 0) { // the new pair is removed whole
            EXPECT_TRUE(same_files(snapshot(dir.path()), before));
            continue;
        }
        EXPECT_EQ(fs::file_size(dir / "newtxt.pfp"), static_cast<std::uintmax_t>(c.txt_size));
        std::ifstream txt(dir / "newtxt.pfp", std::ios::binary);
        txt.seekg(c.txt_size - 1);
        EXPECT_EQ(txt.get(), static_cast<unsigned char>(c.last_byte));
        txt.close();
        fs::remove(dir / "newtxt.pfp");
        files expected = before;
        expected["newpfp.idx"] = repacked(set, loose, c.patched, {{"t0.tx_", INDEX_MAX - 1}}).idx;
        EXPECT_TRUE(same_files(snapshot(dir.path()), expected));
    }
}

// ------------------------------------------------------------ both tools

// Both tools check all 906 names before they create anything.
TEST(TextTools, UnsafeNamesAreRefusedBeforeAnyOutput)
{
    const std::string names[] = {"a/b", "/", "a\\b", "c:", "d:x", std::string("\x01", 1), std::string("x\x1f", 2),
                                 "a\tb", "ab\x7f", "\x1b]2;x\x07", "con", "CON", "Con.x", "prn", "aux", "nul", "NUL.tx",
                                 "com0", "com1", "COM9", "lpt0", "lpt1", "Lpt3.x", "LPT9.abc", "nul  .x", "conout$",
                                 std::string("nul\0xyz", 7)};
    for (const std::string &name : names) {
        SCOPED_TRACE(shown(name));
        data_set set = small_data_set();
        set.text[700].name = name;
        std::string message = "\nError. pfpdata.idx holds an entry name that is not a plain file name: " +
                              printed_name(name_of(set.text[700])) + "\n";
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

// Any argument gives the help screen, status 7, and touches no file: "/?"
// or "--help" must not start a run over a user's edited loose files.
TEST(TextTools, ArgumentsGiveTheHelpAndTouchNothing)
{
    data_set set = small_data_set();
    files edited = unpacked(set);
    for (auto &file : edited)
        file.second += "edited";
    const std::vector<std::vector<std::string>> arg_lists = {{"/?"}, {"--help"}, {"x"}, {""}, {"-h", "pfpdata.idx"}};
    for (const char *tool : {"WORDOUT", "WORDSIN"}) {
        const std::string help = tool == std::string("WORDOUT") ? WORDOUT_HELP : WORDSIN_HELP;
        for (const auto &args : arg_lists) {
            SCOPED_TRACE(std::string(tool) + " " + args[0]);
            scratch_dir dir;
            set.write_to(dir.path());
            write_files(dir.path(), edited);
            write_files(dir.path(), {{"newpfp.idx", "earlier"}, {"newtxt.pfp", "earlier"}});
            files before = snapshot(dir.path());
            expect_run(run_tool(tool, dir.path(), args), 7, help);
            EXPECT_TRUE(same_files(snapshot(dir.path()), before));

            scratch_dir empty;
            expect_run(run_tool(tool, empty.path(), args), 7, help);
            EXPECT_TRUE(same_files(snapshot(empty.path()), {}));
        }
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
    const std::string names[] = {"", std::string("\0/\\:con", 7), "com", "COM10", "lpt", "conx", "x.con",
                                 ".con", "console", "clock$", "a b", "~x", high_byte_name()};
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
