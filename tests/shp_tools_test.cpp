// End-to-end tests of FORMOUT and FORMSIN: each test runs the built program
// in a fresh directory and checks the exit status, the console text, an
// empty standard error, and the bytes of every file in the directory.
// Expected outputs are worked out here from the table of entries.
#include "harness.h"
#include "screens.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <random>

using namespace std::string_literals;
using file_map = std::map<std::string, std::string>;

static const std::string DONE = "\n Done\nNew _pfpdata.idx and _shp.pfp written\n";

// --- checking a run --------------------------------------------------------

// What a run must leave: its status, its console text, and every file of
// the directory with its bytes.
struct outcome {
    int status = 0;
    std::string console;
    file_map files;
};

static std::string first_difference(const std::string &got, const std::string &want)
{
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        at++;
    return "size " + std::to_string(got.size()) + ", expected " + std::to_string(want.size()) +
           ", first difference at byte " + std::to_string(at);
}

static void expect_files(const fs::path &dir, const file_map &expected)
{
    file_map actual = snapshot(dir);
    for (const auto &[name, bytes] : expected) {
        auto found = actual.find(name);
        if (found == actual.end())
            ADD_FAILURE() << "missing file \"" << name << "\"";
        else if (found->second != bytes)
            ADD_FAILURE() << "file \"" << name << "\": " << first_difference(found->second, bytes);
    }
    for (const auto &item : actual)
        if (!expected.count(item.first))
            ADD_FAILURE() << "unexpected file \"" << item.first << "\"";
}

// `after_run` removes what the directory cannot be compared with, such as a
// file too large to read or one whose reads fail.
static void expect_run(const std::string &tool, const scratch_dir &dir, const outcome &expected,
                       const std::vector<std::string> &args = {}, const std::function<void()> &after_run = {},
                       const run_options &options = {})
{
    run_result run = run_tool(tool, dir.path(), args, options);
    EXPECT_EQ(run.status, expected.status);
    EXPECT_EQ(run.out, console(expected.console));
    EXPECT_EQ(run.err, "");
    if (after_run)
        after_run();
    expect_files(dir.path(), expected.files);
}

// --- names and console fields ----------------------------------------------

// The entry name: the name bytes up to the first NUL, at most 8.
static std::string name_of(const entry_spec &entry)
{
    std::string field = entry.name.substr(0, 8);
    return field.substr(0, field.find('\0'));
}

static std::string left_aligned(const std::string &text, std::size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

static std::string right_aligned(const std::string &text, std::size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

static bool outside_archive(const entry_spec &entry, const std::string &archive)
{
    return entry.length > 0 &&
           (entry.addr < 0 || static_cast<std::int64_t>(entry.addr) + entry.length >
                                  static_cast<std::int64_t>(archive.size()));
}

// Bytes that a text-mode copy or a byte-at-a-time end test would spoil.
static std::string awkward_body(std::size_t size, std::mt19937 &random)
{
    std::string body;
    const std::string special = "\r\n\x1A\xFF\x00"s;
    for (std::size_t i = 0; i < size; i++)
        body += i % 9 == 0 ? special[(i / 9) % special.size()] : static_cast<char>(random() & 0xFF);
    return body;
}

static void write_files(const fs::path &dir, const file_map &files)
{
    for (const auto &[name, bytes] : files)
        write_file(dir / name, bytes);
}

// True for a regular file that opens but whose first read fails.
static bool reads_fail(const char *path)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return false;
    std::FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    char byte = 0;
    bool fails = std::fread(&byte, 1, 1, file) == 0 && std::ferror(file);
    std::fclose(file);
    return fails;
}

// --- FORMOUT ---------------------------------------------------------------

// The body an entry gives its loose file, as its length and addr: every
// length of 0 or less gives the same empty body.
static std::pair<std::int32_t, std::int32_t> body_id(const entry_spec &entry)
{
    return entry.length <= 0 ? std::pair<std::int32_t, std::int32_t>{0, 0} : std::pair{entry.length, entry.addr};
}

// The outcome of FORMOUT on `set` in a directory holding `before`: the whole
// run, or, with `stop`, the run up to the point where the entry `stop` has
// its list line and console name but no loose file yet. Of two entries
// whose loose files are one file on the host, the later body stays, under
// the later name; where it differs from the body the file held, a warning
// follows that entry's progress.
static outcome formout_outcome(const data_set &set, file_map before, std::size_t stop = SIZE_MAX)
{
    outcome result{0, "\nShp Files in shp.pfp\n", std::move(before)};
    std::string list;
    std::map<std::string, std::pair<std::int32_t, std::int32_t>> held; // by host_file_key()
    for (std::size_t i = 0; i < set.shp.size() && i <= stop; i++) {
        const entry_spec &entry = set.shp[i];
        std::string name = name_of(entry);
        list += name + "\r\n";
        result.console += left_aligned(name, 10);
        if (i == stop)
            break;
        std::string loose = name + ".shp", key = host_file_key(loose);
        for (auto file = result.files.begin(); file != result.files.end();)
            file = file->first != loose && host_file_key(file->first) == key ? result.files.erase(file) : ++file;
        result.files[loose] = body_of(set.shp_pfp, entry);
        if (outside_archive(entry, set.shp_pfp)) {
            result.console += "\nWarning. Entry " + name + " runs past the end of shp.pfp\n";
            result.status = 5;
        }
        auto earlier = held.find(key);
        if (earlier != held.end() && earlier->second != body_id(entry)) {
            result.console += "\nWarning. Entry " + name + " overwrites the loose file of an earlier entry\n";
            result.status = 5;
        }
        held[key] = body_id(entry);
    }
    result.files["shplst.txt"] = list;
    return result;
}

// The small set with one body larger than the copy buffer and a tail that
// holds 0xFF bytes.
static data_set formout_set()
{
    data_set set = small_data_set();
    std::mt19937 random(77);
    set.shp[20].addr = static_cast<std::int32_t>(set.shp_pfp.size());
    set.shp[20].length = 150000;
    set.shp_pfp += awkward_body(150000, random) + "\xEE"s;
    set.tail = "\xFF\xFF\x00\xFFtail\x1A\xFF"s;
    return set;
}

static const std::string OLD_LIST = "old\r\nlist\r\n";

TEST(Formout, UnpacksEveryShpEntryAndWritesTheList)
{
    scratch_dir dir;
    data_set set = formout_set();
    set.write_to(dir.path());
    // An earlier run's outputs are replaced; other files stay.
    write_files(dir.path(), {{"shplst.txt", OLD_LIST}, {"s3.shp", std::string(500, 'z')}, {"notes.txt", "mine"}});
    expect_run("FORMOUT", dir, formout_outcome(set, snapshot(dir.path())));

    // A second run gives the same files again.
    expect_run("FORMOUT", dir, formout_outcome(set, snapshot(dir.path())));
}

TEST(Formout, UnpacksEntriesAtTheEdgesOfTheFormat)
{
    scratch_dir dir;
    data_set set = small_data_set();
    set.shp[1].length = 0;
    set.shp[1].addr = 999999;           // no body: no read, no warning
    set.shp[2] = {"neg", -5, -7};       // a negative length is an empty file
    set.shp[3].name = "dup";            // two entries, one file: the later body
    set.shp[9].name = "dup";            // and a warning
    set.shp[4].name = "abcdefgh";       // fills the field, no NUL
    set.shp[5].name = "ab\0xyz\x01"s;   // bytes after the NUL name nothing
    set.shp[6].name = "";               // the file ".shp", a blank list line
    set.shp[8].name = high_byte_name();
    set.shp[10].name = "COM10";         // near device names are plain names
    set.shp[11].name = "LPT10";
    set.shp[12].name = "CONX";
    set.shp[13].name = "a.b";
    set.shp[14].addr = set.shp[15].addr; // bodies may overlap
    set.shp[14].length = set.shp[15].length + 1;
    set.tail = "";                      // an index of exactly 18772 bytes
    ASSERT_GT(set.shp[3].length, 0);
    ASSERT_GT(set.shp[9].length, 0);
    set.write_to(dir.path());
    outcome expected = formout_outcome(set, snapshot(dir.path()));
    ASSERT_EQ(expected.status, 5);
    ASSERT_EQ(expected.files.at("dup.shp"), body_of(set.shp_pfp, set.shp[9]));
    expect_run("FORMOUT", dir, expected);
}

TEST(Formout, BodyOutsideTheArchiveGetsTheBytesThatExistAndAWarning)
{
    const data_set base = small_data_set();
    const auto size = static_cast<std::int32_t>(base.shp_pfp.size());
    const std::vector<std::pair<const char *, std::vector<std::pair<std::size_t, entry_spec>>>> cases = {
        {"negative addr", {{10, {"s10", 5, -1}}}},
        {"most negative addr", {{10, {"s10", 5, INT32_MIN}}}},
        {"addr at the end", {{10, {"s10", 3, size}}}},
        {"addr past the end", {{10, {"s10", 3, size + 100}}}},
        {"partly past the end", {{10, {"s10", 10, size - 3}}}},
        {"huge length", {{10, {"s10", INT32_MAX, size - 2}}}},
        {"first and last entries", {{0, {"s0", 4, size - 1}}, {266, {"s266", 1, -20}}}},
    };
    for (const auto &[what, changes] : cases) {
        SCOPED_TRACE(what);
        scratch_dir dir;
        data_set set = base;
        for (const auto &[index, entry] : changes)
            set.shp[index] = entry;
        set.write_to(dir.path());
        outcome expected = formout_outcome(set, snapshot(dir.path()));
        ASSERT_EQ(expected.status, 5);
        expect_run("FORMOUT", dir, expected);
    }
}

// Two entries whose loose files are one file: the later body stays, and
// where it is another body than the file held (another length, or another
// addr with a length above 0), a warning follows that entry's progress and
// its past-end warning, the run goes on and ends with status 5. One file
// means equal names, and on Windows equal names in any case.
TEST(Formout, TellsAnEntryThatOverwritesTheLooseFileOfAnEarlierOne)
{
    data_set base = small_data_set();
    const auto end = static_cast<std::int32_t>(base.shp_pfp.size());
    base.shp_pfp += base.shp_pfp.substr(10, 5); // the bytes at 10 once more, at `end`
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
        {"an empty body, then a body", {{3, {"dup", 0, 10}}, {9, {"dup", 5, 10}}}, 1},
        {"the body the file holds comes again", {{3, {"dup", 5, 10}}, {9, {"dup", 7, 20}}, {12, {"dup", 7, 20}}}, 1},
        {"back to the first body", {{3, {"dup", 5, 10}}, {9, {"dup", 7, 20}}, {12, {"dup", 5, 10}}}, 2},
        {"after a past-end warning", {{3, {"dup", 5, 10}}, {9, {"dup", 5, end + 2}}}, 1},
        {"the first and the last entry", {{0, {"x.y", 5, 10}}, {266, {"x.y", 6, 10}}}, 1},
        {"two pairs", {{1, {"a", 5, 10}}, {2, {"b", 5, 10}}, {5, {"b", 6, 10}}, {7, {"a", 6, 10}}}, 2},
        {"names that differ in case", {{3, {"dup", 5, 10}}, {9, {"DUP", 7, 20}}}, folds},
    };
    for (const overwrite_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        data_set set = base;
        for (const auto &[index, entry] : c.entries)
            set.shp[index] = entry;
        set.write_to(dir.path());
        outcome expected = formout_outcome(set, snapshot(dir.path()));
        std::size_t told = 0;
        for (std::size_t at = 0; (at = expected.console.find("overwrites the loose file", at)) != std::string::npos; at++)
            told++;
        ASSERT_EQ(told, static_cast<std::size_t>(c.warnings));
        expect_run("FORMOUT", dir, expected);
    }

    // A later failure decides the status.
    scratch_dir dir;
    data_set set = base;
    set.shp[3] = {"dup", 5, 10};
    set.shp[9] = {"dup", 7, 10};
    set.write_to(dir.path());
    fs::create_directory(dir / "s12.shp");
    outcome expected = formout_outcome(set, snapshot(dir.path()), 12);
    ASSERT_EQ(expected.status, 5);
    expected.console += "\nCould not create s12.shp\n";
    expected.status = 1;
    expect_run("FORMOUT", dir, expected);
}

TEST(Formout, RefusesAnUnsafeNameBeforeWritingAnything)
{
    const std::vector<std::tuple<std::vector<std::pair<std::size_t, std::string>>, std::string>> cases = {
        {{{100, "a/b"}}, "a/b"},
        {{{0, "../up"}}, "../up"},
        {{{266, "a\\b"}}, "a\\b"},
        {{{5, "c:x"}}, "c:x"},
        {{{5, "\x01"}}, "\\001"},                  // control bytes printed in octal
        {{{5, "tab\there"}}, "tab\\011here"},
        {{{5, "x\x7F"}}, "x\\177"},
        {{{5, "\x1B]2;x\x07"}}, "\\033]2;x\\007"},    // would set a terminal's title
        {{{5, "con"}}, "con"},
        {{{5, "CON.x"}}, "CON.x"},
        {{{5, "Prn"}}, "Prn"},
        {{{5, "aux"}}, "aux"},
        {{{5, "NUL"}}, "NUL"},
        {{{5, "com1"}}, "com1"},
        {{{5, "COM9.a"}}, "COM9.a"},
        {{{5, "lpt1"}}, "lpt1"},
        {{{5, "LPT9"}}, "LPT9"},
        {{{5, "COM0"}}, "COM0"},
        {{{5, "nul .x"}}, "nul .x"},
        {{{5, "a/b\0zz"s}}, "a/b"},                // printed up to its NUL
        {{{5, "con"}, {7, "a/b"}}, "con"},          // the first only
    };
    for (const auto &[names, printed] : cases) {
        SCOPED_TRACE(printed);
        scratch_dir dir;
        data_set set = small_data_set();
        for (const auto &[index, name] : names)
            set.shp[index].name = name;
        set.write_to(dir.path());
        write_file(dir / "shplst.txt", OLD_LIST);
        expect_run("FORMOUT", dir,
                   {5, "\nError. pfpdata.idx holds an entry name that is not a plain file name: " + printed + "\n",
                    snapshot(dir.path())});
    }
}

TEST(Formout, RefusesAShortIndexBeforeWritingAnything)
{
    for (std::size_t size : {0, 1, 14500, 18756, 18771}) {
        SCOPED_TRACE(size);
        scratch_dir dir;
        data_set set = small_data_set();
        set.write_to(dir.path());
        write_file(dir / "pfpdata.idx", set.index().substr(0, size));
        write_file(dir / "shplst.txt", OLD_LIST);
        expect_run("FORMOUT", dir,
                   {5, "\nError. pfpdata.idx is too short: " + std::to_string(size) + " bytes, 18772 needed\n",
                    snapshot(dir.path())});
    }
}

TEST(Formout, MissingInputGivesTheUsageAndKeepsTheList)
{
    const std::vector<std::pair<const char *, std::function<void(const fs::path &)>>> cases = {
        {"no index", [](const fs::path &d) { fs::remove(d / "pfpdata.idx"); }},
        {"no archive", [](const fs::path &d) { fs::remove(d / "shp.pfp"); }},
        {"neither", [](const fs::path &d) { fs::remove(d / "pfpdata.idx"); fs::remove(d / "shp.pfp"); }},
        {"index is a directory",
         [](const fs::path &d) { fs::remove(d / "pfpdata.idx"); fs::create_directory(d / "pfpdata.idx"); }},
        {"archive is a directory",
         [](const fs::path &d) { fs::remove(d / "shp.pfp"); fs::create_directory(d / "shp.pfp"); }},
    };
    for (const auto &[what, change] : cases) {
        SCOPED_TRACE(what);
        scratch_dir dir;
        small_data_set().write_to(dir.path());
        write_file(dir / "shplst.txt", OLD_LIST);
        change(dir.path());
        expect_run("FORMOUT", dir, {1, FORMOUT_USAGE, snapshot(dir.path())});
    }
}

TEST(Formout, ListThatCannotBeCreatedGivesTheUsageAfterTheChecks)
{
    scratch_dir dir;
    data_set set = small_data_set();
    set.write_to(dir.path());
    fs::create_directory(dir / "shplst.txt");
    expect_run("FORMOUT", dir, {1, FORMOUT_USAGE, snapshot(dir.path())});

    // The index is checked first.
    set.shp[3].name = "a:b";
    set.write_to(dir.path());
    expect_run("FORMOUT", dir,
               {5, "\nError. pfpdata.idx holds an entry name that is not a plain file name: a:b\n",
                snapshot(dir.path())});
}

TEST(Formout, StopsAtALooseFileItCannotCreate)
{
    scratch_dir dir;
    data_set set = small_data_set();
    set.shp[3].addr = -1; // a warning first: the later failure decides the status
    set.write_to(dir.path());
    fs::create_directory(dir / "s10.shp");
    outcome expected = formout_outcome(set, snapshot(dir.path()), 10);
    expected.console += "\nCould not create s10.shp\n";
    expected.status = 1;
    expect_run("FORMOUT", dir, expected);
}

TEST(Formout, ArgumentsGiveTheUsageAndTouchNothing)
{
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{{"x"}, {"-h"}, {"a", "b"}, {""}}) {
        SCOPED_TRACE(args.size());
        scratch_dir dir;
        small_data_set().write_to(dir.path());
        write_file(dir / "shplst.txt", OLD_LIST);
        expect_run("FORMOUT", dir, {2, FORMOUT_USAGE, snapshot(dir.path())}, args);
        scratch_dir empty;
        expect_run("FORMOUT", empty, {2, FORMOUT_USAGE, {}}, args);
    }
}

// A file-size limit (`ulimit -f`) makes a write past it fail, as a full
// disk does, while SIGXFSZ is at its default, as a shell leaves it. The
// failing file keeps what went in up to the limit.
static run_options size_limit(std::int64_t bytes)
{
    run_options options;
    options.file_size_limit = bytes;
    return options;
}

TEST(Formout, FailedWriteStopsTheRunWithStatusSix)
{
    if (windows_tools())
        GTEST_SKIP() << "a file-size limit would bind Wine, not the tool";
    // A small loose file that fails at its close, and one that fails in the
    // middle of a body larger than the buffers.
    data_set set = formout_set();
    set.shp[5].addr = 1;
    set.shp[5].length = 60; // the first body above 50 bytes
    for (auto [entry, limit] : {std::pair<std::size_t, std::int64_t>{5, 50}, {20, 100000}}) {
        SCOPED_TRACE(entry);
        scratch_dir dir;
        set.write_to(dir.path());
        std::string loose = name_of(set.shp[entry]) + ".shp";
        outcome expected = formout_outcome(set, snapshot(dir.path()), entry);
        expected.files[loose] = body_of(set.shp_pfp, set.shp[entry]).substr(0, static_cast<std::size_t>(limit));
        expected.console += "\nError. Could not write " + loose + "\n";
        expected.status = 6;
        expect_run("FORMOUT", dir, expected, {}, {}, size_limit(limit));
    }

    // The list fails at the final close, after a warning.
    scratch_dir dir;
    set = small_data_set();
    set.shp[3].addr = -1;
    set.write_to(dir.path());
    outcome expected = formout_outcome(set, snapshot(dir.path()));
    ASSERT_GT(expected.files["shplst.txt"].size(), 1000u);
    expected.files["shplst.txt"].resize(1000);
    expected.console += "\nError. Could not write shplst.txt\n";
    expected.status = 6;
    expect_run("FORMOUT", dir, expected, {}, {}, size_limit(1000));
}

TEST(Formout, FailedReadStopsTheRunWithStatusSix)
{
    // An archive whose reads fail: the tool's own memory, read at address 1.
    if (!reads_fail("/proc/self/mem"))
        GTEST_SKIP() << "no /proc/self/mem";
    scratch_dir dir;
    data_set set = small_data_set();
    set.shp[1].addr = 1;
    set.write_to(dir.path());
    outcome expected = formout_outcome(set, snapshot(dir.path()), 1);
    expected.files.erase("shp.pfp");
    expected.files["s1.shp"] = "";
    expected.console += "\nError. Could not read shp.pfp\n";
    expected.status = 6;
    fs::remove(dir / "shp.pfp");
    fs::create_symlink("/proc/self/mem", dir / "shp.pfp");
    expect_run("FORMOUT", dir, expected, {}, [&] { fs::remove(dir / "shp.pfp"); });
}

// --- FORMSIN ---------------------------------------------------------------

// The input of a repack: the old index, the list and the loose files.
struct repack_input {
    data_set set;
    std::vector<std::string> names; // the list, one name a line
    file_map loose;                 // by file name

    std::string list(const std::string &line_end = "\r\n") const
    {
        std::string text;
        for (const auto &name : names)
            text += name + line_end;
        return text;
    }
    // Gives every name of the list a loose file of its own bytes.
    void make_loose_files()
    {
        std::mt19937 random(4321);
        for (std::size_t i = 0; i < names.size(); i++) {
            std::string file = names[i] + ".shp";
            if (!loose.count(file))
                loose[file] = awkward_body(i % 5 == 0 ? 0 : random() % 60 + 1, random);
        }
    }
    void write_to(const fs::path &dir, const std::string &list_text) const
    {
        set.write_to(dir);
        write_file(dir / "shplst.txt", list_text);
        write_files(dir, loose);
    }
};

static repack_input repack_set()
{
    repack_input input;
    input.set = small_data_set();
    input.set.tail = "\xFF\xFF\x00\xFFtail\x1A\xFF"s;
    for (int i = 0; i < 267; i++)
        input.names.push_back("s" + std::to_string(i));
    std::mt19937 random(99);
    input.loose["s20.shp"] = awkward_body(150000, random);
    input.make_loose_files();
    return input;
}

// The outcome of FORMSIN in a directory holding `before`: the whole run, or,
// with `stop`, the run up to the point where the line `stop` has its name
// bytes in the new index and its name on the console, and no more.
// The run that stops at entry `stop` leaves every file as it was before,
// an earlier pair of outputs too, and no temporary file.
static outcome formsin_outcome(const repack_input &input, file_map before, std::size_t stop = SIZE_MAX)
{
    outcome result{0, "", std::move(before)};
    const std::string old_index = input.set.index();
    std::string index = old_index.substr(0, 14500), archive;
    for (std::size_t i = 0; i < input.names.size(); i++) {
        const std::string &name = input.names[i];
        result.console += right_aligned(name, 10);
        if (i == stop) {
            index += entry_bytes({name, 0, 0}).substr(0, 8);
            break;
        }
        const std::string &body = input.loose.at(name + ".shp");
        index += entry_bytes({name, static_cast<std::int32_t>(body.size()), static_cast<std::int32_t>(archive.size())});
        archive += body;
    }
    if (stop < input.names.size())
        return result;
    result.console += DONE;
    index += old_index.substr(14500 + 16 * input.names.size());
    result.files["_pfpdata.idx"] = index;
    result.files["_shp.pfp"] = archive;
    return result;
}

TEST(Formsin, RepacksTheLooseFilesInListOrder)
{
    scratch_dir dir;
    repack_input input = repack_set();
    std::reverse(input.names.begin(), input.names.end()); // the list's order, not the index's
    input.write_to(dir.path(), input.list());
    // An earlier run's outputs are replaced.
    write_files(dir.path(), {{"_pfpdata.idx", std::string(30000, 'x')}, {"_shp.pfp", std::string(300000, 'y')}});
    outcome expected = formsin_outcome(input, snapshot(dir.path()));
    ASSERT_EQ(expected.files.at("_pfpdata.idx").size(), input.set.index().size());
    expect_run("FORMSIN", dir, expected);
}

TEST(Formsin, ReadsTheListAsDosText)
{
    repack_input input = repack_set();
    input.names[3] = "abcdefgh";    // fills the name field
    input.names[4] = "abcdefghi";   // cut to 8 in the index, whole in the file name
    input.names[5] = "abcdefghijk";
    input.names[6] = "";            // 8 NUL bytes and the file ".shp"
    input.names[7] = "s1";          // one file in two places
    input.names[8] = high_byte_name();
    input.names[9] = "CLOCK$";
    input.names[10] = "LPT10";
    input.names[11] = "CONX";
    input.names[12] = "con_";
    input.make_loose_files();
    const std::string crlf = input.list("\r\n");
    std::string cr_everywhere;
    for (const auto &name : input.names)
        cr_everywhere += "\r" + (name.empty() ? "" : name.substr(0, 1) + "\r" + name.substr(1)) + "\r\r\n";
    const std::pair<const char *, std::string> cases[] = {
        {"CR LF", crlf},
        {"LF only", input.list("\n")},
        {"no line feed after the last name", crlf.substr(0, crlf.size() - 2)},
        {"no line feed, then a CR", crlf.substr(0, crlf.size() - 1)},
        {"CRs anywhere", cr_everywhere},
        {"0x1A ends the file", crlf + "\x1A"s + "more/than eleven\r\n"},
        {"0x1A right after the last name", crlf.substr(0, crlf.size() - 2) + "\x1A"s + "x\r\n"},
        {"a line that begins with NUL ends the list", crlf + "\0con\r\nmore/than eleven\r\n"s},
    };
    for (const auto &[what, list] : cases) {
        SCOPED_TRACE(what);
        scratch_dir dir;
        input.write_to(dir.path(), list);
        expect_run("FORMSIN", dir, formsin_outcome(input, snapshot(dir.path())));
    }
}

TEST(Formsin, RoundTripKeepsTheIndexButTheShpLengthsAndAddresses)
{
    scratch_dir dir;
    data_set set = formout_set();
    set.shp[5].name = "ab\0xyz\x01"s; // written back NUL-filled
    set.shp[6].name = "";
    set.shp[7].name = "abcdefgh";
    set.shp[3].name = set.shp[9].name = "dup";
    set.shp[2] = {"neg", -5, -7};
    set.write_to(dir.path());
    outcome unpacked = formout_outcome(set, snapshot(dir.path()));
    expect_run("FORMOUT", dir, unpacked);

    repack_input input;
    input.set = set;
    for (const auto &entry : set.shp)
        input.names.push_back(name_of(entry));
    for (const auto &[file, bytes] : unpacked.files)
        if (file.size() >= 4 && file.compare(file.size() - 4, 4, ".shp") == 0)
            input.loose[file] = bytes;
    outcome repacked = formsin_outcome(input, unpacked.files);
    expect_run("FORMSIN", dir, repacked);

    // Outside the shp lengths and addresses the new index is the old one,
    // but for the bytes after the NUL of a name.
    std::string new_index = repacked.files.at("_pfpdata.idx"), old_index = set.index();
    ASSERT_EQ(new_index.size(), old_index.size());
    for (std::size_t i = 0; i < 267; i++)
        new_index.replace(14500 + 16 * i + 8, 8, old_index, 14500 + 16 * i + 8, 8);
    old_index.replace(14500 + 16 * 5, 8, "ab\0\0\0\0\0\0"s);
    EXPECT_TRUE(new_index == old_index);

    // The new pair unpacks to the same loose files and list.
    scratch_dir again;
    write_file(again / "pfpdata.idx", repacked.files.at("_pfpdata.idx"));
    write_file(again / "shp.pfp", repacked.files.at("_shp.pfp"));
    file_map expected = unpacked.files;
    for (const char *name : {"pfpdata.idx", "shp.pfp", "txt.pfp"})
        expected.erase(name);
    expected["pfpdata.idx"] = repacked.files.at("_pfpdata.idx");
    expected["shp.pfp"] = repacked.files.at("_shp.pfp");
    expect_run("FORMOUT", again, {unpacked.status, unpacked.console, expected});
}

TEST(Formsin, RefusesAListThatDoesNotNameEveryEntry)
{
    const std::pair<const char *, std::function<std::string(repack_input &)>> cases[] = {
        {"empty", [](repack_input &in) { in.names.clear(); return std::string(); }},
        {"one line", [](repack_input &in) { in.names.resize(1); return in.list(); }},
        {"266 lines", [](repack_input &in) { in.names.resize(266); return in.list(); }},
        {"268 lines", [](repack_input &in) { in.names.push_back("s0"); return in.list(); }},
        {"a blank line after the last", [](repack_input &in) { in.names.push_back(""); return in.list(); }},
        {"400 lines", [](repack_input &in) { in.names.resize(400, "x"); return in.list(); }},
        {"a NUL line at 200",
         [](repack_input &in) {
             std::string text = in.list();
             text.insert(text.find("\r\ns199\r\n") + 2, "\0"s);
             in.names.resize(199);
             return text;
         }},
    };
    for (const auto &[what, make_list] : cases) {
        SCOPED_TRACE(what);
        scratch_dir dir;
        repack_input input = repack_set();
        std::string list = make_list(input);
        input.write_to(dir.path(), list);
        write_file(dir / "_pfpdata.idx", "earlier");
        expect_run("FORMSIN", dir,
                   {5, "\nError. shplst.txt names " + std::to_string(input.names.size()) + " entries, the index has 267\n",
                    snapshot(dir.path())});
    }
}

TEST(Formsin, RefusesABadListLineBeforeWritingAnything)
{
    const std::string unsafe = "\nError. shplst.txt holds an entry name that is not a plain file name: ";
    struct list_fault {
        const char *what;
        std::vector<std::pair<std::size_t, std::string>> lines; // line index -> text
        std::string message;
    };
    auto long_at = [](int line) { return "\nError. Line " + std::to_string(line) + " of shplst.txt is longer than 11 characters\n"; };
    const list_fault cases[] = {
        {"12 characters on line 1", {{0, "abcdefghijkl"}}, long_at(1)},
        {"40 characters on the last line", {{266, std::string(40, 'x')}}, long_at(267)},
        {"counted without its CRs", {{4, "abcdef\rghijkl\r"}}, long_at(5)},
        {"a blank line counts", {{2, ""}, {4, "abcdefghijklm"}}, long_at(5)},
        {"past the count", {{299, "abcdefghijkl"}}, long_at(300)},
        {"slash", {{9, "a/b"}}, unsafe + "a/b\n"},
        {"parent", {{9, ".."}, {10, "../x"}}, unsafe + "../x\n"},
        {"backslash", {{9, "a\\b"}}, unsafe + "a\\b\n"},
        {"colon", {{9, "c:"}}, unsafe + "c:\n"},
        {"control byte, printed in octal", {{9, "a\tb"}}, unsafe + "a\\011b\n"},
        {"DEL", {{9, "\x7F"}}, unsafe + "\\177\n"},
        {"terminal title", {{9, "\x1B]2;x\x07"}}, unsafe + "\\033]2;x\\007\n"},
        {"device", {{9, "con"}}, unsafe + "con\n"},
        {"device in any case", {{9, "Lpt1"}}, unsafe + "Lpt1\n"},
        {"device with an extension", {{9, "aux.x"}}, unsafe + "aux.x\n"},
        {"NUL device", {{9, "NUL"}}, unsafe + "NUL\n"},
        {"COM9", {{9, "COM9"}}, unsafe + "COM9\n"},
        {"device of 11 characters", {{9, "CONOUT$.txt"}}, unsafe + "CONOUT$.txt\n"},
        {"device with spaces before the extension", {{9, "Con   .shp"}}, unsafe + "Con   .shp\n"},
        {"a NUL inside", {{9, "ab\0cd"s}}, unsafe + "ab\\000cd\n"},
        {"a NUL at the end", {{9, "ab\0"s}}, unsafe + "ab\\000\n"},
        {"printed whole, past its NUL", {{9, "a/b\0zz"s}}, unsafe + "a/b\\000zz\n"},
        {"unsafe before long", {{3, "a/b"}, {6, "abcdefghijkl"}}, unsafe + "a/b\n"},
        {"long before unsafe", {{3, "abcdefghijkl"}, {6, "a/b"}}, long_at(4)},
        {"long and unsafe on one line", {{3, "a/bcdefghijkl"}}, long_at(4)},
        {"unsafe before the count", {{20, "prn"}, {299, "x"}}, unsafe + "prn\n"},
    };
    for (const auto &fault : cases) {
        SCOPED_TRACE(fault.what);
        scratch_dir dir;
        repack_input input = repack_set();
        for (const auto &[line, text] : fault.lines) {
            if (line >= input.names.size())
                input.names.resize(line + 1, "x");
            input.names[line] = text;
        }
        input.write_to(dir.path(), input.list());
        write_file(dir / "_pfpdata.idx", "earlier");
        expect_run("FORMSIN", dir, {5, fault.message, snapshot(dir.path())});
    }
}

TEST(Formsin, RefusesAShortIndexBeforeWritingAnything)
{
    for (std::size_t size : {0, 100, 14499, 14500, 18771}) {
        SCOPED_TRACE(size);
        scratch_dir dir;
        repack_input input = repack_set();
        input.write_to(dir.path(), input.list());
        write_file(dir / "pfpdata.idx", input.set.index().substr(0, size));
        expect_run("FORMSIN", dir,
                   {5, "\nError. pfpdata.idx is too short: " + std::to_string(size) + " bytes, 18772 needed\n",
                    snapshot(dir.path())});
    }

    // Exactly 18772 bytes is a whole index with an empty tail.
    scratch_dir dir;
    repack_input input = repack_set();
    input.set.tail = "";
    input.write_to(dir.path(), input.list());
    expect_run("FORMSIN", dir, formsin_outcome(input, snapshot(dir.path())));
}

TEST(Formsin, MissingInputGivesTheUsage)
{
    const std::string no_index = FORMSIN_USAGE + "Open of pfpdata.idx failed\n";
    const std::vector<std::tuple<const char *, std::function<void(const fs::path &)>, int, std::string>> cases = {
        {"no list", [](const fs::path &d) { fs::remove(d / "shplst.txt"); }, 1, FORMSIN_USAGE},
        {"list is a directory",
         [](const fs::path &d) { fs::remove(d / "shplst.txt"); fs::create_directory(d / "shplst.txt"); }, 1,
         FORMSIN_USAGE},
        {"no list and no index", [](const fs::path &d) { fs::remove(d / "shplst.txt"); fs::remove(d / "pfpdata.idx"); },
         1, FORMSIN_USAGE},
        {"no index", [](const fs::path &d) { fs::remove(d / "pfpdata.idx"); }, 3, no_index},
        {"index is a directory",
         [](const fs::path &d) { fs::remove(d / "pfpdata.idx"); fs::create_directory(d / "pfpdata.idx"); }, 3,
         no_index},
    };
    for (const auto &[what, change, status, text] : cases) {
        SCOPED_TRACE(what);
        scratch_dir dir;
        repack_input input = repack_set();
        input.write_to(dir.path(), input.list());
        change(dir.path());
        expect_run("FORMSIN", dir, {status, text, snapshot(dir.path())});
    }
}

// A pair that an earlier run left, for a failed run to keep.
static void write_earlier_pair(const fs::path &dir)
{
    write_files(dir, {{"_pfpdata.idx", "an earlier index"}, {"_shp.pfp", "an earlier archive"}});
}

TEST(Formsin, OutputThatCannotBeCreatedGivesStatusFour)
{
    repack_input input = repack_set();
    {
        scratch_dir dir;
        input.write_to(dir.path(), input.list());
        write_earlier_pair(dir.path());
        fs::remove(dir / "_pfpdata.idx");
        fs::create_directory(dir / "_pfpdata.idx");
        expect_run("FORMSIN", dir, {4, FORMSIN_USAGE + "Open of _pfpdata.idx failed\n", snapshot(dir.path())});
    }
    // The new index was begun: it goes, and the earlier one stays.
    scratch_dir dir;
    input.write_to(dir.path(), input.list());
    write_earlier_pair(dir.path());
    fs::remove(dir / "_shp.pfp");
    fs::create_directory(dir / "_shp.pfp");
    expect_run("FORMSIN", dir, {4, FORMSIN_USAGE + "Open of _shp.pfp failed\n", snapshot(dir.path())});
}

TEST(Formsin, LooseFileThatCannotBeOpenedAbortsTheRun)
{
    const std::vector<std::tuple<const char *, std::size_t, std::function<void(repack_input &, const fs::path &)>>> cases = {
        {"first missing", 0, [](repack_input &, const fs::path &d) { fs::remove(d / "s0.shp"); }},
        {"missing", 5, [](repack_input &, const fs::path &d) { fs::remove(d / "s5.shp"); }},
        {"last missing", 266, [](repack_input &, const fs::path &d) { fs::remove(d / "s266.shp"); }},
        {"a directory", 7,
         [](repack_input &, const fs::path &d) { fs::remove(d / "s7.shp"); fs::create_directory(d / "s7.shp"); }},
        {"blank line without .shp", 4,
         [](repack_input &in, const fs::path &d) {
             in.names[4] = "";
             write_file(d / "shplst.txt", in.list());
         }},
        {"long name missing", 9,
         [](repack_input &in, const fs::path &d) {
             in.names[9] = "abcdefghijk";
             write_file(d / "shplst.txt", in.list());
         }},
    };
    for (const auto &[what, stop, change] : cases) {
        SCOPED_TRACE(what);
        scratch_dir dir;
        repack_input input = repack_set();
        input.write_to(dir.path(), input.list());
        write_earlier_pair(dir.path());
        change(input, dir.path());
        outcome expected = formsin_outcome(input, snapshot(dir.path()), stop);
        expected.console += "Could not open " + input.names[stop] + ".shp\n Operation Aborted!!!\n";
        expected.status = 4;
        expect_run("FORMSIN", dir, expected);
    }
}

TEST(Formsin, FailedWriteStopsTheRunWithStatusSix)
{
    if (windows_tools())
        GTEST_SKIP() << "a file-size limit would bind Wine, not the tool";
    {
        // The new index fails at its close, the last write of the run:
        // small bodies keep the archive under the limit. No "Done", and the
        // earlier pair stays.
        scratch_dir dir;
        repack_input input = repack_set();
        for (auto &item : input.loose)
            item.second.resize(std::min<std::size_t>(item.second.size(), 8));
        input.write_to(dir.path(), input.list());
        write_earlier_pair(dir.path());
        file_map before = snapshot(dir.path());
        outcome expected = formsin_outcome(input, before);
        expected.files = before;
        expected.console.resize(expected.console.size() - DONE.size());
        expected.console += "\nError. Could not write _pfpdata.idx\n";
        expected.status = 6;
        expect_run("FORMSIN", dir, expected, {}, {}, size_limit(10000));
    }
    {
        // The archive fails in the middle of a body larger than the buffers.
        scratch_dir dir;
        repack_input input = repack_set();
        input.write_to(dir.path(), input.list());
        write_earlier_pair(dir.path());
        outcome expected = formsin_outcome(input, snapshot(dir.path()), 20);
        expected.console += "\nError. Could not write _shp.pfp\n";
        expected.status = 6;
        expect_run("FORMSIN", dir, expected, {}, {}, size_limit(100000));
    }
    // Bodies that the buffer holds: the archive fails only when it is
    // closed, after the last entry and before "Done"; the old index's tail
    // is not copied.
    scratch_dir dir;
    repack_input input = repack_set();
    std::mt19937 random(5);
    for (auto &item : input.loose)
        item.second = awkward_body(100, random);
    input.write_to(dir.path(), input.list());
    write_earlier_pair(dir.path());
    file_map before = snapshot(dir.path());
    outcome expected = formsin_outcome(input, before);
    ASSERT_GT(expected.files["_shp.pfp"].size(), 20000u);
    expected.files = before;
    expected.console.resize(expected.console.size() - DONE.size());
    expected.console += "\nError. Could not write _shp.pfp\n";
    expected.status = 6;
    expect_run("FORMSIN", dir, expected, {}, {}, size_limit(20000));
}

TEST(Formsin, FailedReadStopsTheRunWithStatusSix)
{
    // A loose file with a length whose reads fail: a sysfs attribute that
    // the loopback device cannot show.
    const char *unreadable = "/sys/class/net/lo/speed";
    if (!reads_fail(unreadable))
        GTEST_SKIP() << "no unreadable file on this host";
    scratch_dir dir;
    repack_input input = repack_set();
    input.write_to(dir.path(), input.list());
    fs::remove(dir / "s5.shp");
    write_earlier_pair(dir.path());
    outcome expected = formsin_outcome(input, snapshot(dir.path()), 5);
    expected.console += "\nError. Could not read s5.shp\n";
    expected.status = 6;
    fs::create_symlink(unreadable, dir / "s5.shp");
    expect_run("FORMSIN", dir, expected, {}, [&] { fs::remove(dir / "s5.shp"); });
}

TEST(Formsin, LooseFileEndingBeforeItsLengthStopsTheRunWithStatusSix)
{
    // A loose file that ends before the length it had when it was opened,
    // as one cut short while it is copied: a sysfs attribute tells 4096
    // bytes and holds a few. The index must not give a length the archive
    // does not hold.
    const char *short_file = "/sys/class/net/lo/address";
    std::error_code ec;
    if (windows_tools() || !fs::is_regular_file(short_file, ec) ||
        fs::file_size(short_file, ec) <= read_file(short_file).size())
        GTEST_SKIP() << "no file on this host that ends before its length";
    scratch_dir dir;
    repack_input input = repack_set();
    input.write_to(dir.path(), input.list());
    fs::remove(dir / "s5.shp");
    write_earlier_pair(dir.path());
    outcome expected = formsin_outcome(input, snapshot(dir.path()), 5);
    expected.console += "\nError. Could not read s5.shp\n";
    expected.status = 6;
    fs::create_symlink(short_file, dir / "s5.shp");
    expect_run("FORMSIN", dir, expected, {}, [&] { fs::remove(dir / "s5.shp"); });
}

// Sparse loose files stand for the large ones: they take no disk space, and
// the tool refuses them before it copies a byte of them.
TEST(Formsin, RefusesWhatDoesNotFitThirtyTwoBits)
{
    const std::int64_t two_gib = std::int64_t{1} << 31;
    const std::vector<std::tuple<const char *, std::int64_t, std::string>> cases = {
        {"a loose file of 2 GiB", two_gib, "s2.shp"},
        {"a loose file of 4 GiB and 5 bytes", 2 * two_gib + 5, "s2.shp"},
        {"an archive passing 2 GiB - 1", two_gib - 1, "_shp.pfp"},
    };
    for (const auto &[what, size, refused] : cases) {
        SCOPED_TRACE(what);
        scratch_dir dir;
        repack_input input = repack_set();
        input.loose["s1.shp"] = "x"; // the archive position is 1 when s2 comes
        input.loose.erase("s2.shp");
        input.write_to(dir.path(), input.list());
        const fs::path sparse = dir / "s2.shp";
        const auto sparse_size = static_cast<std::uintmax_t>(size);
        file_map before = snapshot(dir.path());
        write_file(sparse, "");
        fs::resize_file(sparse, sparse_size);
        outcome expected = formsin_outcome(input, before, 2);
        expected.console += "\nError. " + refused + " is too large for the index\n";
        expected.status = 5;
        expect_run("FORMSIN", dir, expected, {}, [&] {
            EXPECT_EQ(fs::file_size(sparse), sparse_size);
            fs::remove(sparse);
        });
    }
}

// Here the first 1.1 GiB are really copied, so the position that passes
// 2 GiB - 1 is one the tool has counted itself.
TEST(Formsin, RefusesAnArchivePassingTwoGiBAfterALargeCopy)
{
    const std::uintmax_t big = 1181116006; // 1.1 GiB
    scratch_dir dir;
    if (fs::space(dir.path()).available < 2 * big)
        GTEST_SKIP() << "less than 2.2 GiB free for the copy";
    repack_input input = repack_set();
    input.loose.erase("s0.shp");
    input.loose.erase("s1.shp");
    input.write_to(dir.path(), input.list());
    outcome expected{5, "        s0        s1\nError. _shp.pfp is too large for the index\n", snapshot(dir.path())};
    for (const char *name : {"s0.shp", "s1.shp"}) {
        write_file(dir / name, "");
        fs::resize_file(dir / name, big);
    }
    expect_run("FORMSIN", dir, expected, {}, [&] {
        for (const char *name : {"s0.shp", "s1.shp"}) {
            EXPECT_EQ(fs::file_size(dir / name), big) << name;
            fs::remove(dir / name);
        }
    });
}

TEST(Formsin, ArgumentsGiveTheUsageAndTouchNothing)
{
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{{"x"}, {"a", "b"}, {""}}) {
        SCOPED_TRACE(args.size());
        scratch_dir dir;
        repack_input input = repack_set();
        input.write_to(dir.path(), input.list());
        write_file(dir / "_pfpdata.idx", "earlier");
        expect_run("FORMSIN", dir, {2, FORMSIN_USAGE, snapshot(dir.path())}, args);
        scratch_dir empty;
        expect_run("FORMSIN", empty, {2, FORMSIN_USAGE, {}}, args);
    }
}
