// End-to-end tests of PFPDIFF: each test runs the built program in a fresh
// directory and checks the console text exactly, the exit status, an empty
// standard error, and that every file is as it was (it writes nothing).
#include "diff_sets.h"
#include "harness.h"

#include <gtest/gtest.h>

#ifndef TOOLS_RELEASE
#error "TOOLS_RELEASE must be the project's version"
#endif

using namespace std::string_literals;

namespace {

const std::string USAGE =
    "PFPDIFF   Tidewar data tools\n"
    "\nUsage: PFPDIFF [--json] [--all] OLD NEW\n"
    "       PFPDIFF [--json] [--all] --loose [SET]\n"
    "\nTells what changed between two sets, entry by entry: each entry's name and\n"
    "body by section and position, and the index's header and tail. A set is a\n"
    "folder (its pfpdata.idx, txt.pfp and shp.pfp, in any case) or an index with\n"
    "the archives beside it that the tools pair it with: newpfp.idx with\n"
    "newtxt.pfp and shp.pfp, _pfpdata.idx with txt.pfp and _shp.pfp, any other\n"
    "with txt.pfp and shp.pfp. Reads only; writes nothing.\n"
    "\n  --loose    compares SET (by default this folder's) with the loose files and\n"
    "             shplst.txt here: which files were edited, before a repack\n"
    "  --all      also lists the entries that are the same\n"
    "  --json     prints JSON Lines: an object per entry listed, a summary last\n"
    "  --help     prints this, as do -h and /?\n"
    "  --version  prints the program's name and release\n"
    "  --         ends the options, for a name that starts with -\n"
    "\nEntries are numbered from 0 in each section. In names, space, backslash,\n"
    "control bytes and bytes from 128 on are shown as \\ooo, an empty name as \\000.\n"
    "\nExit status: 0 no difference, 1 differences, 2 a usage error, 3 a file could\n"
    "not be opened, 5 a set is damaged (compared where it can be, its problems\n"
    "told), 6 a read or a write failed.\n";

// Runs PFPDIFF in `dir` and checks its status and console, and that no
// file of the directory changed.
void expect_diff(const fs::path &dir, const std::vector<std::string> &args, int status, const std::string &text)
{
    auto before = snapshot(dir);
    run_result run = run_tool("PFPDIFF", dir, args);
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.out, console(text));
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(snapshot(dir) == before) << "PFPDIFF changed a file";
}

class DiffPair : public ::testing::TestWithParam<diff_case> {};

TEST_P(DiffPair, TellsWhatDiffersAndItsStatus)
{
    scratch_dir dir;
    diff_fixture fixture = GetParam().make(dir.path());
    expect_diff(dir.path(), fixture.args, fixture.status, fixture.report);
}

// The other way round, the same entries differ: OLD and NEW swap places.
TEST_P(DiffPair, NewAgainstOldTellsTheSameEntries)
{
    scratch_dir dir;
    diff_fixture fixture = GetParam().make(dir.path());
    if (fixture.args[0] == "--loose")
        GTEST_SKIP() << "one side only";
    run_result forward = run_tool("PFPDIFF", dir.path(), fixture.args);
    run_result back = run_tool("PFPDIFF", dir.path(), {fixture.args[1], fixture.args[0]});
    EXPECT_EQ(back.status, forward.status);
    // "SECTION N" of each entry line.
    auto entries = [](const std::string &out) {
        std::string numbers;
        for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
            std::string line = out.substr(at, out.find('\n', at) - at);
            if (line.rfind("text ", 0) == 0 || line.rfind("shp ", 0) == 0)
                numbers += line.substr(0, line.find(' ', line.find(' ') + 1)) + ";";
        }
        return numbers;
    };
    EXPECT_EQ(entries(back.out), entries(forward.out));
}

INSTANTIATE_TEST_SUITE_P(Sets, DiffPair, ::testing::ValuesIn(diff_cases),
                         [](const ::testing::TestParamInfo<diff_case> &param_info) {
                             return std::string(param_info.param.label);
                         });

TEST(Diff, AllListsTheSameEntriesToo)
{
    scratch_dir dir;
    data_set set = small_data_set();
    set.text.assign(906, {"", 0, 0});
    set.shp.assign(267, {"", 0, 0});
    set.text[0] = {"t0", 3, 1};
    set.shp[266] = {"s266", 2, 0};
    set.txt_pfp = "xabc";
    set.shp_pfp = "zz";
    fs::create_directories(dir / "old");
    fs::create_directories(dir / "new");
    set.write_to(dir / "old");
    set.shp[266].name = "s266b";
    set.write_to(dir / "new");
    std::string expected = "header: same, 49445801\ntext 0 t0: same, 3 bytes\n";
    for (int i = 1; i < 906; i++)
        expected += "text " + std::to_string(i) + " \\000: same, 0 bytes\n";
    for (int i = 0; i < 266; i++)
        expected += "shp " + std::to_string(i) + " \\000: same, 0 bytes\n";
    expected += "shp 266 s266: renamed to s266b\ntail: same, 7 bytes\n" + diff_sets::sections(0, 1);
    expect_diff(dir.path(), {"--all", "old", "new"}, 1, expected);
}

TEST(Diff, UpperCaseNamesOfAGameFolderAreFound)
{
    scratch_dir dir;
    data_set set = small_data_set();
    fs::create_directories(dir / "GAME");
    write_file(dir / "GAME" / "PFPDATA.IDX", set.index());
    write_file(dir / "GAME" / "TXT.PFP", set.txt_pfp);
    write_file(dir / "GAME" / "SHP.PFP", set.shp_pfp);
    set.shp[1].name = "other";
    set.write_to(dir.path());
    expect_diff(dir.path(), {"GAME", "."}, 1, "shp 1 s1: renamed to other\n" + diff_sets::sections(0, 1));
    expect_diff(dir.path(), {"GAME/pfpdata.idx", "pfpdata.idx"}, 1,
                "shp 1 s1: renamed to other\n" + diff_sets::sections(0, 1));
}

// The README's loop: unpack, edit, see what changed before the repack,
// repack, and see what the repack changes in the game.
TEST(Diff, TheEditLoopWithTheRepackers)
{
    scratch_dir dir;
    data_set game = small_data_set();
    fs::create_directories(dir / "game");
    game.write_to(dir / "game");
    fs::path work = dir / "work";
    fs::create_directories(work);
    game.write_to(work);
    for (const char *unpacker : {"WORDOUT", "FORMOUT"})
        ASSERT_EQ(run_tool(unpacker, work).status, 0) << unpacker;
    std::size_t text_length = diff_sets::length_of(game.txt_pfp, game.text[12]);
    std::size_t shp_length = diff_sets::length_of(game.shp_pfp, game.shp[40]);
    write_file(work / "t12.tx_", "a new text");
    write_file(work / "s40.shp", read_file(work / "s40.shp") + "more");
    const std::string text_line = diff_sets::changed("text", 12, "t12", text_length, 10);
    const std::string shp_line = diff_sets::changed("shp", 40, "s40", shp_length, shp_length + 4);
    expect_diff(work, {"--loose"}, 1, text_line + shp_line + diff_sets::sections(1, 1));

    for (const char *repacker : {"WORDSIN", "FORMSIN"})
        ASSERT_EQ(run_tool(repacker, work).status, 0) << repacker;
    // Each repack against the game, and the loose files against each repack.
    expect_diff(work, {"../game", "newpfp.idx"}, 1, text_line + diff_sets::sections(1, 0));
    expect_diff(work, {"../game", "_pfpdata.idx"}, 1, shp_line + diff_sets::sections(0, 1));
    expect_diff(work, {"--loose", "newpfp.idx"}, 1, shp_line + diff_sets::sections(0, 1));
    expect_diff(work, {"--loose", "_pfpdata.idx"}, 1, text_line + diff_sets::sections(1, 0));
}

TEST(Diff, AFileThatCannotBeOpenedIsNamedWithTheReason)
{
    const struct {
        std::vector<std::string> args;
        const char *missing;
        std::string name;
    } cases[] = {
        {{"old", "new"}, "new/pfpdata.idx", "new/pfpdata.idx"},
        {{"old", "new"}, "old/shp.pfp", "old/shp.pfp"},
        {{"old/pfpdata.idx", "gone.idx"}, "", "gone.idx"},
        {{"new/newpfp.idx", "old"}, "", "new/newpfp.idx"},
        {{"old", "new/_pfpdata.idx"}, "", "new/_pfpdata.idx"},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        scratch_dir dir;
        diff_cases[0].make(dir.path());
        if (*each.missing)
            fs::remove(dir / each.missing);
        expect_diff(dir.path(), each.args, 3,
                    "\nError. Could not open " + each.name + ": No such file or directory\n");
    }
    // An index given pairs with the archives the tools pair it with.
    scratch_dir dir;
    diff_cases[0].make(dir.path());
    fs::copy_file(dir / "new" / "pfpdata.idx", dir / "new" / "newpfp.idx");
    expect_diff(dir.path(), {"old", "new/newpfp.idx"}, 3,
                "\nError. Could not open new/newtxt.pfp: No such file or directory\n");
    fs::copy_file(dir / "new" / "pfpdata.idx", dir / "new" / "_pfpdata.idx");
    expect_diff(dir.path(), {"old", "new/_pfpdata.idx"}, 3,
                "\nError. Could not open new/_shp.pfp: No such file or directory\n");
}

TEST(Diff, ALooseFileThatIsThereButDoesNotOpenIsTrouble)
{
    if (windows_tools())
        GTEST_SKIP() << "the reason for a folder is the host's own";
    scratch_dir dir;
    data_set set = small_data_set();
    set.write_to(dir.path());
    diff_sets::write_loose(dir.path(), set);
    fs::remove(dir / "t3.tx_");
    fs::create_directory(dir / "t3.tx_");
    expect_diff(dir.path(), {"--loose"}, 3, "\nError. Could not open t3.tx_: Is a directory\n");
}

TEST(Diff, UsageErrorsPrintTheUsage)
{
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{}, "Two sets are needed, OLD and NEW"},
        {{"old"}, "Two sets are needed, OLD and NEW"},
        {{"a", "b", "c"}, "Too many arguments"},
        {{"--loose", "a", "b"}, "Too many arguments"},
        {{"--bogus", "a", "b"}, "Unknown option --bogus"},
        {{"a", "-x", "b"}, "Unknown option -x"},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.error);
        scratch_dir dir;
        expect_diff(dir.path(), each.args, 2, USAGE + "\nError. " + each.error + "\n");
    }
}

TEST(Diff, HelpAndVersionAreAnswered)
{
    const struct {
        std::vector<std::string> args;
        int status;
        std::string text;
    } cases[] = {
        {{"--help"}, 0, USAGE},
        {{"-h"}, 0, USAGE},
        {{"/?"}, 0, USAGE},
        {{"a", "b", "--help", "--bogus"}, 0, USAGE},
        {{"--json", "-h"}, 0, USAGE},
        {{"--version"}, 0, "PFPDIFF (Tidewar data tools) " TOOLS_RELEASE "\n"},
        {{"--bogus", "--help"}, 2, USAGE + "\nError. Unknown option --bogus\n"},
        {{"--", "-h", "/?"}, 3, "\nError. Could not open -h: No such file or directory\n"},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.args[0]);
        scratch_dir dir;
        expect_diff(dir.path(), each.args, each.status, each.text);
    }
}

// A report cut off is no report: a standard output that cannot take it
// ends the run with status 6, told on standard error.
TEST(Diff, AStandardOutputThatFailsIsStatusSix)
{
    if (windows_tools())
        GTEST_SKIP() << "the pipe is Wine's";
    scratch_dir dir;
    diff_fixture fixture = diff_cases[1].make(dir.path());
    run_options closed;
    closed.stdout_bytes = 0;
    run_result run = run_tool("PFPDIFF", dir.path(), fixture.args, closed);
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.err, "\nError. Could not write standard output: Broken pipe\n");

    run = run_program({"/bin/sh", "-c", "exec \"$0\" --all old new > /dev/full", tool_path("PFPDIFF")}, dir.path());
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.err, "\nError. Could not write standard output: No space left on device\n");
    run = run_program({"/bin/sh", "-c", "exec \"$0\" --help > /dev/full", tool_path("PFPDIFF")}, dir.path());
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.err, "\nError. Could not write standard output: No space left on device\n");
}

} // namespace
