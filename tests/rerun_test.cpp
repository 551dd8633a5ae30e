// Runs over a tool's own earlier outputs. An unpacker writes over its
// earlier plain files in place: the bytes, the console and the status are
// those of a first run, whatever the earlier files' lengths, and each file
// stays the file it was. What is no plain file of its own is replaced as
// before (Outputs/Replaced.*). A repacker's earlier pair is replaced whole
// by a run that succeeds, kept byte for byte by one that fails, and no
// temporary file stays either way.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

// The system's number for the file under `path`, 0 where there is none.
ino_t inode_of(const fs::path &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The directory after a clean run of `tool`.
struct clean_run {
    run_result run;
    std::map<std::string, std::string> files;
};

clean_run run_clean(const std::string &tool, const std::function<void(const fs::path &)> &prepare)
{
    scratch_dir dir;
    prepare(dir.path());
    clean_run clean{run_tool(tool, dir.path()), {}};
    clean.files = snapshot(dir.path());
    return clean;
}

class Rerun : public ::testing::TestWithParam<std::string> {};

// Every third loose file made longer, every third shorter, the list given
// an old tail: the new run leaves no old byte behind.
TEST_P(Rerun, OverLongerAndShorterFilesGivesTheFirstRunsBytes)
{
    const std::string tool = GetParam();
    data_set set = small_data_set();
    clean_run first = run_clean(tool, [&](const fs::path &dir) { set.write_to(dir); });
    ASSERT_EQ(first.run.status, 0) << first.run.out;

    scratch_dir dir;
    set.write_to(dir.path());
    ASSERT_EQ(run_tool(tool, dir.path()).status, 0);
    std::map<std::string, ino_t> inodes;
    int changed = 0;
    for (const auto &[name, bytes] : snapshot(dir.path())) {
        if (name == "pfpdata.idx" || name == "txt.pfp" || name == "shp.pfp")
            continue;
        inodes[name] = inode_of(dir / name);
        if (name == "shplst.txt")
            write_file(dir / name, bytes + "old1\r\nold2\r\n");
        else if (changed % 3 == 0)
            write_file(dir / name, bytes + std::string(3000, 'o'));
        else if (changed % 3 == 1)
            write_file(dir / name, bytes.substr(0, bytes.size() / 2));
        changed++;
    }

    run_result again = run_tool(tool, dir.path());
    EXPECT_EQ(again.status, first.run.status);
    EXPECT_EQ(again.out, first.run.out);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(snapshot(dir.path()), first.files);
    int moved = 0;
    for (const auto &[name, inode] : inodes)
        moved += inode_of(dir / name) != inode;
    EXPECT_EQ(moved, 0) << "files made anew instead of written over in place";
}

INSTANTIATE_TEST_SUITE_P(Unpackers, Rerun, ::testing::Values("FORMOUT", "WORDOUT"),
                         [](const auto &test) { return test.param; });

// A loose file's name that holds a file bound over it by a mount: one of
// a tmpfs, another file system, and one of the working directory's own
// file system from outside the directory. Neither is written through; the
// name cannot be removed either, so the output cannot be created, as for
// a directory.
TEST(Rerun, AFileBoundOverALooseNameIsNotWrittenThrough)
{
    if (windows_tools())
        GTEST_SKIP() << "mounts are made on the host and seen differently through Wine";
    auto sh = [](const std::string &command) { return std::system((command + " 2>/dev/null").c_str()) == 0; };
    for (bool other_file_system : {true, false}) {
        SCOPED_TRACE(other_file_system ? "another file system" : "the same file system");
        scratch_dir parent;
        fs::path work = parent / "work", other = parent / "other";
        fs::create_directories(work);
        fs::create_directories(other);
        small_data_set().write_to(work);
        ASSERT_EQ(run_tool("FORMOUT", work).status, 0);
        if (other_file_system && !sh("mount -t tmpfs none '" + other.string() + "'"))
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
        const std::string bytes = "bytes outside the working directory";
        write_file(other / "outside", bytes);
        bool bound = sh("mount --bind '" + (other / "outside").string() + "' '" + (work / "s3.shp").string() + "'");

        run_result run = bound ? run_tool("FORMOUT", work) : run_result{};
        std::string outside = read_file(other / "outside");
        if (bound)
            sh("umount '" + (work / "s3.shp").string() + "'");
        if (other_file_system)
            sh("umount '" + other.string() + "'");
        if (!bound)
            GTEST_SKIP() << "cannot bind a file over another here";
        EXPECT_EQ(run.status, 1);
        std::string tail = "\nCould not create s3.shp\n";
        EXPECT_TRUE(run.out.size() >= tail.size() &&
                    run.out.compare(run.out.size() - tail.size(), tail.size(), tail) == 0)
            << run.out;
        EXPECT_EQ(outside, bytes);
    }
}

// A repacker's directory: the set, the loose files its unpacker made, and
// the pair of an earlier repack; `fault` then spoils something.
struct repack_case {
    const char *label;
    const char *tool;
    std::function<void(const fs::path &)> fault; // none: the run succeeds
    int status;
};

void PrintTo(const repack_case &c, std::ostream *os)
{
    *os << c.label;
}

void prepare_repack(const std::string &tool, const fs::path &dir)
{
    small_data_set().write_to(dir);
    run_result unpack = run_tool(tool == "FORMSIN" ? "FORMOUT" : "WORDOUT", dir);
    ASSERT_EQ(unpack.status, 0) << unpack.out;
}

std::vector<std::string> pair_of(const std::string &tool)
{
    return tool == "FORMSIN" ? std::vector<std::string>{"_shp.pfp", "_pfpdata.idx"}
                             : std::vector<std::string>{"newtxt.pfp", "newpfp.idx"};
}

class Repack : public ::testing::TestWithParam<repack_case> {};

TEST_P(Repack, KeepsTheEarlierPairUnlessTheWholeRunSucceeds)
{
    const repack_case &c = GetParam();
    clean_run fresh = run_clean(c.tool, [&](const fs::path &dir) { prepare_repack(c.tool, dir); });
    ASSERT_EQ(fresh.run.status, 0) << fresh.run.out;

    scratch_dir dir;
    prepare_repack(c.tool, dir.path());
    if (HasFatalFailure())
        return;
    for (const std::string &output : pair_of(c.tool))
        write_file(dir / output, "the earlier " + output);
    if (c.fault)
        c.fault(dir.path());
    auto before = snapshot(dir.path());

    run_result run = run_tool(c.tool, dir.path());
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_EQ(run.err, "");
    auto expected = before;
    if (!c.fault) {
        EXPECT_EQ(run.out, fresh.run.out);
        for (const std::string &output : pair_of(c.tool))
            expected[output] = fresh.files[output];
    }
    EXPECT_EQ(snapshot(dir.path()), expected);
}

const repack_case repack_cases[] = {
    {"FormsinSucceeds", "FORMSIN", {}, 0},
    {"FormsinListLineWithATrailingSpace", "FORMSIN",
     [](const fs::path &dir) {
         std::string list = read_file(dir / "shplst.txt");
         list.insert(list.find("\r\n", list.find("s3\r\n")), " ");
         write_file(dir / "shplst.txt", list);
     },
     4},
    {"FormsinLastLooseFileMissing", "FORMSIN", [](const fs::path &dir) { fs::remove(dir / "s266.shp"); }, 4},
    {"FormsinLooseFileIsADirectory", "FORMSIN",
     [](const fs::path &dir) {
         fs::remove(dir / "s9.shp");
         fs::create_directory(dir / "s9.shp");
     },
     4},
    {"WordsinSucceeds", "WORDSIN", {}, 0},
    {"WordsinLooseFileMissing", "WORDSIN", [](const fs::path &dir) { fs::remove(dir / "t700.tx_"); }, 4},
    {"WordsinLooseFileIsADirectory", "WORDSIN",
     [](const fs::path &dir) {
         fs::remove(dir / "t905.tx_");
         fs::create_directory(dir / "t905.tx_");
     },
     4},
};

INSTANTIATE_TEST_SUITE_P(Repackers, Repack, ::testing::ValuesIn(repack_cases),
                         [](const auto &test) { return std::string(test.param.label); });

} // namespace
