// PFPSAMPL: the sets it writes have the shape the tests, the demo and the
// benchmark count on, and its command line is kept.
#include "harness.h"
#include "in_process.h"
#include "memory_fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#ifndef PFPSAMPL
#error "PFPSAMPL must name the built PFPSAMPL program"
#endif
#ifndef TOOLS_RELEASE
#error "TOOLS_RELEASE must be the project's version"
#endif

using namespace std::string_literals;

namespace {

// Runs PFPSAMPL and checks the files, messages and exit status it leaves. The Sample tests start
// the built program in a scratch directory through sample(); where the content matters,
// read_section() takes the index apart and expect_section_shape() checks the entries against the
// archive. The SampleInProcess tests go through sample_in_memory(), where a chosen file system
// call can be made to fail. Every test makes its own directory or memory_fs, so none depends on
// another having run. DIR is mostly given relative to the working directory, because the expected
// messages repeat it as typed.
run_result sample(const fs::path &cwd, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {PFPSAMPL};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, cwd);
}

// One archive with its part of the index, entries kept in index order; expect_section_shape()
// needs that order to tell whether the bodies were shuffled.
struct section_view {
    std::vector<entry_spec> entries;
    std::string archive;
};

section_view read_section(const fs::path &dir, std::size_t start, int count, const char *archive)
{
    std::string index = read_file(dir / "pfpdata.idx");
    section_view section;
    for (int i = 0; i < count; i++) {
        // A record is 16 bytes: 8 of name, then length and addr as little-endian 32-bit numbers.
        // Text entry 2 starts at 4 + 32 = 36, so its length is at 44 and its addr at 48.
        std::size_t pos = start + 16 * static_cast<std::size_t>(i);
        section.entries.push_back({index.substr(pos, 8), get_le32(index, pos + 8), get_le32(index, pos + 12)});
    }
    section.archive = read_file(dir / archive);
    return section;
}

// Sorts a copy of the lengths and takes the one at size / 2: index 133 of 267 is the exact middle,
// index 453 of 906 the upper of the two middle ones. The section must have at least one entry, or
// the index would be out of range.
std::int32_t median_length(const section_view &section)
{
    std::vector<std::int32_t> lengths;
    for (const entry_spec &entry : section.entries)
        lengths.push_back(entry.length);
    std::sort(lengths.begin(), lengths.end());
    return lengths[lengths.size() / 2];
}

// Names, sizes and places of one section, as the set promises them.
void expect_section_shape(const section_view &section, std::int32_t largest_allowed)
{
    std::set<std::string> names;
    int full_names = 0, one_char_names = 0;
    std::int32_t largest = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> extents; // addr, end
    for (const entry_spec &entry : section.entries) {
        // An 8-character name fills its field and has no NUL; find() then gives npos and substr()
        // keeps all 8. A shorter name ends at its first NUL, and the rest of the field must be
        // NULs too, so "abc" needs five.
        std::string name = entry.name.substr(0, entry.name.find('\0'));
        SCOPED_TRACE(name);
        ASSERT_GE(name.size(), 1u);
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos);
        EXPECT_EQ(entry.name.substr(name.size()), std::string(8 - name.size(), '\0'));
        EXPECT_TRUE(names.insert(name).second) << "name given twice";
        // Names become file names once unpacked, and Windows reserves these even with an
        // extension, so con.shp could not be an ordinary file. The digit test refuses com1 to com9
        // but lets com0 through.
        EXPECT_TRUE(name != "con" && name != "prn" && name != "aux" && name != "nul" &&
                    !(name.size() == 4 && (name.rfind("com", 0) == 0 || name.rfind("lpt", 0) == 0) &&
                      name[3] >= '1' && name[3] <= '9'))
            << "a device name";
        full_names += name.size() == 8;
        one_char_names += name.size() == 1;

        ASSERT_GE(entry.length, 0);
        ASSERT_GE(entry.addr, 0);
        // Both numbers are widened before the addition, since two large 32-bit values could
        // overflow. The ASSERT leaves the function, so a body outside the archive never gets into
        // the extents compared below.
        ASSERT_LE(static_cast<std::size_t>(entry.addr) + static_cast<std::size_t>(entry.length), section.archive.size())
            << "body outside the archive";
        largest = std::max(largest, entry.length);
        extents.push_back({entry.addr, entry.addr + entry.length});
    }
    EXPECT_GT(full_names, 10);
    EXPECT_GT(one_char_names, 0);
    EXPECT_LE(largest, largest_allowed);

    // The bodies do not overlap, lie in another order than the index, and
    // leave uncovered bytes between them.
    std::vector<std::pair<std::int32_t, std::int32_t>> in_archive = extents;
    // Pairs sort by addr, then by end, so an empty body at the start of another comes first: (100,
    // 100) before (100, 150) is no overlap. The unsorted extents keep index order for the next
    // comparison.
    std::stable_sort(in_archive.begin(), in_archive.end());
    EXPECT_NE(in_archive, extents) << "bodies laid out in index order";
    int gaps = 0;
    for (std::size_t i = 1; i < in_archive.size(); i++) {
        EXPECT_LE(in_archive[i - 1].second, in_archive[i].first) << "bodies overlap at " << in_archive[i].first;
        // Adds 1 only if bytes lie between two neighbours; a body ending at 100 followed by one
        // starting at 100 adds nothing. Of the 266 boundaries between 267 shp bodies, at least 134
        // must have such a gap.
        gaps += in_archive[i - 1].second < in_archive[i].first;
    }
    EXPECT_GT(gaps, static_cast<int>(in_archive.size()) / 2);
}

TEST(Sample, WritesAFullSizeSetOfTheDescribedShape)
{
    scratch_dir dir;
    run_result run = sample(dir.path(), {"--seed", "3", "set"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    fs::path set = dir / "set";
    std::size_t index_size = fs::file_size(set / "pfpdata.idx");
    // The size up to the end of the last entry: 4 + 906 * 16 = 14500, where the shp entries start,
    // and 14500 + 267 * 16 = 18772. Up to 64 bytes more may follow.
    EXPECT_GE(index_size, 18772u);
    EXPECT_LE(index_size, 18772u + 64);

    section_view text = read_section(set, 4, 906, "txt.pfp");
    expect_section_shape(text, 64 * 1024);
    EXPECT_GT(median_length(text), 400);
    EXPECT_LT(median_length(text), 800);
    // At least one text body must be longer than a signed 16-bit number can hold, so that sets
    // also try the tools on such lengths.
    EXPECT_TRUE(std::any_of(text.entries.begin(), text.entries.end(),
                            [](const entry_spec &entry) { return entry.length > 32767; }));

    section_view shp = read_section(set, 14500, 267, "shp.pfp");
    expect_section_shape(shp, 2 * 1024 * 1024);
    EXPECT_GT(median_length(shp), 30 * 1024);
    EXPECT_LT(median_length(shp), 50 * 1024);
    EXPECT_TRUE(std::any_of(shp.entries.begin(), shp.entries.end(),
                            [](const entry_spec &entry) { return entry.length >= 1024 * 1024; }));
}

TEST(Sample, OneSeedAlwaysGivesTheSameBytesAndAnotherSeedOthers)
{
    scratch_dir dir;
    for (const char *name : {"a", "b"})
        ASSERT_EQ(sample(dir.path(), {"--seed", "42", name}).status, 0);
    ASSERT_EQ(sample(dir.path(), {"--seed", "43", "c"}).status, 0);
    std::map<std::string, std::string> a = snapshot(dir / "a"), b = snapshot(dir / "b"), c = snapshot(dir / "c");
    // Stops here unless all three files are there; otherwise two empty snapshots would pass as
    // equal, and a[file] below would quietly insert an empty string for a missing name.
    ASSERT_EQ(a.size(), 3u);
    EXPECT_TRUE(a == b);
    for (const char *file : {"pfpdata.idx", "txt.pfp", "shp.pfp"})
        EXPECT_NE(a[file], c[file]) << file;
}

TEST(Sample, HugeShpEntryHasExactlyTheLengthAsked)
{
    scratch_dir dir;
    const std::int32_t huge = 5 * 1024 * 1024 + 3; // more than any other shp body, not a whole chunk
    ASSERT_EQ(sample(dir.path(), {"--huge-shp-bytes", std::to_string(huge), "--seed", "9", "set"}).status, 0);
    section_view shp = read_section(dir / "set", 14500, 267, "shp.pfp");
    // The usual shp limit of 2 MiB would refuse the long body, so the limit becomes the length
    // asked for, 5242883. The other shape rules hold unchanged, and the count below allows that
    // length just once.
    expect_section_shape(shp, huge);
    EXPECT_EQ(std::count_if(shp.entries.begin(), shp.entries.end(),
                            [&](const entry_spec &entry) { return entry.length == huge; }),
              1);
}

// Help, asked for in any of three ways, and the release: on standard
// output, status 0, no file made.
TEST(Sample, AnswersHelpAndVersion)
{
    const std::string usage = "PFPSAMPL   Tidewar data tools\n"
                              "\nUsage: PFPSAMPL [--seed N] [--huge-shp-bytes N] DIR\n"
                              "\nWrites a made-up pfpdata.idx, txt.pfp and shp.pfp, the same for one seed N\n"
                              "(default 1), into DIR (created if missing), for trying the tools on.\n"
                              "--huge-shp-bytes N makes one shp entry N bytes long. --help (-h, /?)\n"
                              "prints this, --version the release.\n";
    // The case with --seed and a DIR shows that help wins over an otherwise complete command line:
    // the set must not be written.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--help"}, usage},
        {{"-h"}, usage},
        {{"/?"}, usage},
        {{"--seed", "3", "--help", "set"}, usage},
        {{"--version"}, "PFPSAMPL (Tidewar data tools) " TOOLS_RELEASE "\n"},
    };
    for (const auto &[args, text] : cases) {
        SCOPED_TRACE(args[0]);
        scratch_dir dir;
        run_result run = sample(dir.path(), args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, text);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(snapshot(dir.path()).empty());
    }
}

// Each command line that is wrong gives a message, a non-zero status, and
// no file.
TEST(Sample, RefusesWrongCommandLines)
{
    // 2147483648 is one more than a signed 32-bit length can hold. 2147000000 fits by itself but
    // leaves only 483647 bytes below that limit for all the other shp bodies, so the sum has to be
    // checked as well as the number.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--seed", "1"},
        {"--seed", "x", "set"},
        {"--seed", "-1", "set"},
        {"--seed", "set"},
        {"--huge-shp-bytes", "12k", "set"},
        {"--huge-shp-bytes", "2147483648", "set"},
        {"--huge-shp-bytes", "2147000000", "set"}, // with the other bodies, past what an index can hold
        {"--verbose", "set"},
        {"set", "other"},
    };
    for (const auto &args : cases) {
        std::string line;
        for (const std::string &arg : args)
            line += arg + " ";
        SCOPED_TRACE(line);
        scratch_dir dir;
        run_result run = sample(dir.path(), args);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err, "");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(snapshot(dir.path()).empty());
        // DIR itself must not appear either, so even the case refused for its total size has to be
        // found out before the folder is made.
        EXPECT_FALSE(fs::exists(dir / "set"));
    }
}

TEST(Sample, ReportsAnOutputItCannotWriteWithTheSystemsReason)
{
    scratch_dir dir;
    write_file(dir / "plain", "a file, not a directory");
    const struct {
        std::string dir;
        std::string err;
    } cases[] = {
        {"plain", "PFPSAMPL: cannot create plain: File exists\n"},
        {"plain/set", "PFPSAMPL: cannot create plain/set: Not a directory\n"},
        {"set", "PFPSAMPL: cannot create set/shp.pfp: Is a directory\n"},
    };
    // A directory in the place of the third output lets DIR itself be accepted and makes only the
    // creation of shp.pfp fail.
    fs::create_directories(dir / "set" / "shp.pfp");
    for (const auto &each : cases) {
        SCOPED_TRACE(each.dir);
        run_result run = sample(dir.path(), {each.dir});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, each.err);
        EXPECT_EQ(run.out, "");
    }
}

// Every folder of DIR that is missing is made, as mkdir -p makes them.
TEST(Sample, MakesTheFoldersAboveDir)
{
    scratch_dir dir;
    run_result run = sample(dir.path(), {"--seed", "2", "a/b/c/"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(snapshot(dir / "a" / "b" / "c").size(), 3u);
    // The closing message repeats DIR as typed, trailing slash included.
    EXPECT_NE(run.out.find(" in a/b/c/\n"), std::string::npos) << run.out;
}

// --- in-process, on the in-memory file system ---------------------------------

struct sample_run {
    // Starts at -1 so that a run never filled in cannot pass for a success.
    int status = -1;
    std::string out, err;
};

sample_run sample_in_memory(memory_fs &files, const std::vector<std::string> &args)
{
    sample_run run;
    // Error messages go to this process's own stderr, so capture has to start before the run and
    // be collected right after it. GoogleTest allows one stderr capture at a time; console output
    // comes back separately in the result.
    testing::internal::CaptureStderr();
    in_process_run done = run_in_process_captured(files, "PFPSAMPL", args);
    run.err = testing::internal::GetCapturedStderr();
    run.status = done.status;
    run.out = done.console;
    return run;
}

// The set is made through the run's file system, folders too: in memory
// the same bytes as on the disk.
TEST(SampleInProcess, MakesItsFoldersAndFilesThroughTheRunsFileSystem)
{
    scratch_dir dir;
    ASSERT_EQ(sample(dir.path(), {"--seed", "5", "set"}).status, 0);
    memory_fs files;
    // Only the top folder is there beforehand; work/new and work/new/set are left for the program
    // to make.
    files.put_directory("work");
    sample_run run = sample_in_memory(files, {"--seed", "5", "work/new/set"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(files.kind("work/new"), memory_fs::node_kind::directory);
    for (const char *name : {"pfpdata.idx", "txt.pfp", "shp.pfp"})
        EXPECT_TRUE(files.bytes("work/new/set/"s + name) == read_file(dir / "set" / name)) << name;
    EXPECT_TRUE(files.open_files().empty());
}

// Each call that fails stops the run with status 1 and a message that names
// what it could not make or write, and why.
TEST(SampleInProcess, AFailedCallIsToldWithTheSystemsReason)
{
    // `nth` counts calls of one kind from 1, so the create cases fix the order of the files:
    // pfpdata.idx first, shp.pfp third. Write 30 must fall within shp.pfp, so a change in how the
    // output is split into writes can move it to another file. A failed close counts as a failed
    // write, since data may be lost there too.
    const struct {
        memory_fs::call call;
        long nth;
        int error;
        std::string err;
    } cases[] = {
        {memory_fs::call::make_directory, 1, EACCES, "PFPSAMPL: cannot create set/new: Permission denied\n"},
        {memory_fs::call::make_directory, 1, EROFS, "PFPSAMPL: cannot create set/new: Read-only file system\n"},
        {memory_fs::call::create, 1, EACCES, "PFPSAMPL: cannot create set/new/pfpdata.idx: Permission denied\n"},
        {memory_fs::call::create, 3, EDQUOT, "PFPSAMPL: cannot create set/new/shp.pfp: Disk quota exceeded\n"},
        {memory_fs::call::write, 1, ENOSPC, "PFPSAMPL: cannot write set/new/pfpdata.idx: No space left on device\n"},
        {memory_fs::call::write, 30, EIO, "PFPSAMPL: cannot write set/new/shp.pfp: Input/output error\n"},
        {memory_fs::call::close, 2, EIO, "PFPSAMPL: cannot write set/new/txt.pfp: Input/output error\n"},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.err);
        memory_fs files;
        files.put_directory("set");
        files.fail(each.call, each.nth, each.error);
        sample_run run = sample_in_memory(files, {"set/new"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, each.err);
        EXPECT_EQ(run.out, "");
        // A failed run must close what it had opened, whichever call stopped it.
        EXPECT_TRUE(files.open_files().empty());
    }
    // A folder above DIR that cannot be made.
    memory_fs files;
    files.put_directory("set");
    files.fail(memory_fs::call::make_directory, 2, EACCES);
    sample_run run = sample_in_memory(files, {"set/a/b"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "PFPSAMPL: cannot create set/a/b: Permission denied\n");
    EXPECT_FALSE(files.exists("set/a"));
}

// A folder's name reaches the console escaped, in the last line and in a
// failure's message alike.
TEST(SampleInProcess, NamesInItsMessagesAreEscaped)
{
    // The first string holds a real escape byte, the second a backslash and the digits 033, which
    // is the form a terminal shows without acting on it.
    const std::string dir = "set\033[7m", shown = "set\\033[7m";
    memory_fs files;
    sample_run run = sample_in_memory(files, {dir});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find('\033'), std::string::npos);
    EXPECT_NE(run.out.find(" in " + shown + "\n"), std::string::npos) << run.out;

    // Set only after the good run, so the count must begin here: the next create is that of
    // pfpdata.idx. The folder exists by now, and that alone must not stop the second run.
    files.fail(memory_fs::call::create, 1, EACCES);
    run = sample_in_memory(files, {dir});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "PFPSAMPL: cannot create " + shown + "/pfpdata.idx: Permission denied\n");
}

TEST(Sample, ReplacesALinkUnderAnOutputNameAndLeavesWhatItLedTo)
{
    scratch_dir dir;
    write_file(dir / "outside", "not the sample's");
    fs::create_directories(dir / "set");
    // Writing through this link would overwrite `outside`, so the output has to take the place of
    // the link itself.
    fs::create_symlink(dir / "outside", dir / "set" / "shp.pfp");
    run_result run = sample(dir.path(), {"set"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir / "outside"), "not the sample's");
    EXPECT_FALSE(fs::is_symlink(dir / "set" / "shp.pfp"));
    // file_size() follows links, so it counts only together with the check above. A full shp.pfp
    // passes easily, since one of its bodies alone has at least 1048576 bytes.
    EXPECT_GT(fs::file_size(dir / "set" / "shp.pfp"), 1000000u);
}

} // namespace
