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

// The full text printed for --help, and printed before the message of most usage errors. It is
// compared byte for byte, so any change to the program's help, even to its spacing, has to be made
// here as well.
const std::string USAGE =
    "PFPDIFF   Tidewar data tools\n"
    "\nUsage: PFPDIFF [--json | --text [--codepage CP]] [--all] OLD NEW\n"
    "       PFPDIFF [--json | --text [--codepage CP]] [--all] --loose [SET]\n"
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
    "  --text     shows each changed text's lines as a unified diff, decoded as\n"
    "             PFPTEXT decodes them (texts up to 32768 bytes)\n"
    "  --codepage the code page of --text: CP437 (the default), CP850, CP1252, or\n"
    "             a table file of 256 lines, as PFPTEXT takes it\n"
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
    // Taken after the fixture is made and right before the run, so that the files of the fixture
    // count as the starting state.
    auto before = snapshot(dir);
    // The run is checked with EXPECT, not ASSERT, so one failure shows the status, the output, the
    // standard error and the changed files together.
    run_result run = run_tool("PFPDIFF", dir, args);
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.out, console(text));
    EXPECT_EQ(run.err, "");
    // EXPECT_TRUE rather than EXPECT_EQ: on a failure it prints this message, not the contents of
    // both snapshots.
    EXPECT_TRUE(snapshot(dir) == before) << "PFPDIFF changed a file";
}

// Holds no state. It only gives the two tests below the same parameter, so each case in diff_cases
// runs once with the sides as given and once with them swapped.
class DiffPair : public ::testing::TestWithParam<diff_case> {};

// Checks the fixture's own report exactly; the swapped test below leaves the wording to this one
// and looks at entry numbers only.
TEST_P(DiffPair, TellsWhatDiffersAndItsStatus)
{
    // A new folder for each test, since make writes its files anew and a file left by another case
    // could be picked up as part of a set.
    scratch_dir dir;
    diff_fixture fixture = GetParam().make(dir.path());
    expect_diff(dir.path(), fixture.args, fixture.status, fixture.report);
}

// The other way round, the same entries differ: OLD and NEW swap places.
TEST_P(DiffPair, NewAgainstOldTellsTheSameEntries)
{
    scratch_dir dir;
    // The report of the fixture is not used here, as it holds for one direction only.
    diff_fixture fixture = GetParam().make(dir.path());
    if (fixture.args[0] == "--loose")
        GTEST_SKIP() << "one side only";
    // Both runs use the same files. The --loose cases have been skipped by now; they may have a
    // single argument, and then args[1] would not exist.
    run_result forward = run_tool("PFPDIFF", dir.path(), fixture.args);
    run_result back = run_tool("PFPDIFF", dir.path(), {fixture.args[1], fixture.args[0]});
    // Holds for status 5 too: damage counts whichever side it is on.
    EXPECT_EQ(back.status, forward.status);
    // "SECTION N" of each entry line.
    auto entries = [](const std::string &out) {
        // Only section and position are kept. The rest of a line must differ between the
        // directions: "shp 12 s12: renamed to abd" turns into "shp 12 abd: renamed to s12", and
        // both reduce to "shp 12;".
        std::string numbers;
        for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
            // One line without its newline. The prefixes tested below end in a space, so the
            // totals ("text: 1 of 906...") drop out, as do the header and tail lines and the
            // problem lines, which start with the index's path.
            std::string line = out.substr(at, out.find('\n', at) - at);
            if (line.rfind("text ", 0) == 0 || line.rfind("shp ", 0) == 0)
                numbers += line.substr(0, line.find(' ', line.find(' ') + 1)) + ";";
        }
        return numbers;
    };
    // The entries must also come in the same order, since the strings are compared as a whole.
    EXPECT_EQ(entries(back.out), entries(forward.out));
}

INSTANTIATE_TEST_SUITE_P(Sets, DiffPair, ::testing::ValuesIn(diff_cases),
                         [](const ::testing::TestParamInfo<diff_case> &param_info) {
                             // Used as the last part of the test's name in place of a running
                             // number, so a case can be picked by label with --gtest_filter.
                             return std::string(param_info.param.label);
                         });

// Uses a set that is almost all empty entries, so that the whole listing can be written out by two
// loops.
TEST(Diff, AllListsTheSameEntriesToo)
{
    scratch_dir dir;
    data_set set = small_data_set();
    // The counts stay 906 and 267, as the report's totals demand; every entry gets an empty name
    // and an empty body.
    set.text.assign(906, {"", 0, 0});
    set.shp.assign(267, {"", 0, 0});
    // Length 3 at address 1: the body is "abc" out of "xabc". Reading from the start of the
    // archive would give "xab".
    set.text[0] = {"t0", 3, 1};
    set.shp[266] = {"s266", 2, 0};
    set.txt_pfp = "xabc";
    set.shp_pfp = "zz";
    fs::create_directories(dir / "old");
    fs::create_directories(dir / "new");
    set.write_to(dir / "old");
    // Changed after OLD is written, so NEW alone has the new name.
    set.shp[266].name = "s266b";
    set.write_to(dir / "new");
    // The header line, and the tail line at the end, appear for equal sides only because of --all;
    // without it the identical pair prints just the two totals.
    std::string expected = "header: same, 49445801\ntext 0 t0: same, 3 bytes\n";
    for (int i = 1; i < 906; i++)
        expected += "text " + std::to_string(i) + " \\000: same, 0 bytes\n";
    for (int i = 0; i < 266; i++)
        expected += "shp " + std::to_string(i) + " \\000: same, 0 bytes\n";
    // The renamed entry is listed in its place with its usual line, not with "same", and it is the
    // only one in the total.
    expected += "shp 266 s266: renamed to s266b\ntail: same, 7 bytes\n" + diff_sets::sections(0, 1);
    expect_diff(dir.path(), {"--all", "old", "new"}, 1, expected);
}

// Covers both ways to name a set: by folder and by the path of its index.
TEST(Diff, UpperCaseNamesOfAGameFolderAreFound)
{
    scratch_dir dir;
    data_set set = small_data_set();
    fs::create_directories(dir / "GAME");
    write_file(dir / "GAME" / "PFPDATA.IDX", set.index());
    write_file(dir / "GAME" / "TXT.PFP", set.txt_pfp);
    write_file(dir / "GAME" / "SHP.PFP", set.shp_pfp);
    // The folder GAME already has its files, so the new name reaches only the set written to the
    // current folder, in lower-case names.
    set.shp[1].name = "other";
    set.write_to(dir.path());
    expect_diff(dir.path(), {"GAME", "."}, 1, "shp 1 s1: renamed to other\n" + diff_sets::sections(0, 1));
    // The index is asked for in lower case while the file is PFPDATA.IDX. The archives beside it
    // have upper-case names too and must be found as well.
    expect_diff(dir.path(), {"GAME/pfpdata.idx", "pfpdata.idx"}, 1,
                "shp 1 s1: renamed to other\n" + diff_sets::sections(0, 1));
}

// The README's loop: unpack, edit, see what changed before the repack,
// repack, and see what the repack changes in the game.
TEST(Diff, TheEditLoopWithTheRepackers)
{
    // The untouched game and the working copy live in two folders, so the repacks can be compared
    // with a set no tool has written to.
    scratch_dir dir;
    data_set game = small_data_set();
    fs::create_directories(dir / "game");
    game.write_to(dir / "game");
    fs::path work = dir / "work";
    fs::create_directories(work);
    game.write_to(work);
    // ASSERT stops the test if an unpacker fails, since the edits below need the loose files it
    // writes.
    for (const char *unpacker : {"WORDOUT", "FORMOUT"})
        ASSERT_EQ(run_tool(unpacker, work).status, 0) << unpacker;
    std::size_t text_length = diff_sets::length_of(game.txt_pfp, game.text[12]);
    std::size_t shp_length = diff_sets::length_of(game.shp_pfp, game.shp[40]);
    // Replaces a whole text with 10 bytes; the shp below keeps its body and gets 4 more bytes. The
    // two expected lines are reused by all the comparisons that follow.
    write_file(work / "t12.tx_", "a new text");
    write_file(work / "s40.shp", read_file(work / "s40.shp") + "more");
    const std::string text_line = diff_sets::changed("text", 12, "t12", text_length, 10);
    const std::string shp_line = diff_sets::changed("shp", 40, "s40", shp_length, shp_length + 4);
    // Before the repack both edits show against the set in the working folder, which the edits
    // have not touched.
    expect_diff(work, {"--loose"}, 1, text_line + shp_line + diff_sets::sections(1, 1));

    // Each repacker writes an index and one archive under new names, so the files of the other and
    // the original set stay usable for the comparisons below.
    for (const char *repacker : {"WORDSIN", "FORMSIN"})
        ASSERT_EQ(run_tool(repacker, work).status, 0) << repacker;
    // Each repack against the game, and the loose files against each repack.
    expect_diff(work, {"../game", "newpfp.idx"}, 1, text_line + diff_sets::sections(1, 0));
    // _pfpdata.idx goes with _shp.pfp and the old txt.pfp, so only the shp edit shows.
    expect_diff(work, {"../game", "_pfpdata.idx"}, 1, shp_line + diff_sets::sections(0, 1));
    // newpfp.idx already holds the edited text but still uses shp.pfp, so the shp edit is what
    // remains. For _pfpdata.idx below it is the other way round.
    expect_diff(work, {"--loose", "newpfp.idx"}, 1, shp_line + diff_sets::sections(0, 1));
    expect_diff(work, {"--loose", "_pfpdata.idx"}, 1, text_line + diff_sets::sections(1, 0));
}

// A set that cannot be opened stops the run with status 3 and the error alone; no part of a report
// comes before it.
TEST(Diff, AFileThatCannotBeOpenedIsNamedWithTheReason)
{
    // The first two cases take a file away from a folder; the others name an index that was never
    // there.
    const struct {
        std::vector<std::string> args;
        // The file to delete before the run, relative to the scratch folder; an empty string means
        // none.
        const char *missing;
        // The path as the message must show it: the folder as given on the command line, then the
        // file looked for in it.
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
        // The identical pair, so that the file that cannot be opened is the only thing wrong.
        diff_cases[0].make(dir.path());
        if (*each.missing)
            fs::remove(dir / each.missing);
        expect_diff(dir.path(), each.args, 3,
                    "\nError. Could not open " + each.name + ": No such file or directory\n");
    }
    // An index given pairs with the archives the tools pair it with.
    scratch_dir dir;
    // Again the identical pair. With the index copied to newpfp.idx, opening the index succeeds,
    // and the error must name the archive that this index name calls for, although txt.pfp lies
    // beside it.
    diff_cases[0].make(dir.path());
    fs::copy_file(dir / "new" / "pfpdata.idx", dir / "new" / "newpfp.idx");
    expect_diff(dir.path(), {"old", "new/newpfp.idx"}, 3,
                "\nError. Could not open new/newtxt.pfp: No such file or directory\n");
    // The same for _pfpdata.idx: its txt.pfp is there, so _shp.pfp is the first file that fails.
    fs::copy_file(dir / "new" / "pfpdata.idx", dir / "new" / "_pfpdata.idx");
    expect_diff(dir.path(), {"old", "new/_pfpdata.idx"}, 3,
                "\nError. Could not open new/_shp.pfp: No such file or directory\n");
}

// A loose file that does not exist is a difference (status 1, "is missing"). One that exists but
// cannot be read must not pass for that: it ends the run with status 3.
TEST(Diff, ALooseFileThatIsThereButDoesNotOpenIsTrouble)
{
    if (windows_tools())
        GTEST_SKIP() << "the reason for a folder is the host's own";
    scratch_dir dir;
    data_set set = small_data_set();
    set.write_to(dir.path());
    diff_sets::write_loose(dir.path(), set);
    // The file has to go first, since a directory cannot be created under a name already taken by
    // a file.
    fs::remove(dir / "t3.tx_");
    fs::create_directory(dir / "t3.tx_");
    expect_diff(dir.path(), {"--loose"}, 3, "\nError. Could not open t3.tx_: Is a directory\n");
}

TEST(Diff, UsageErrorsPrintTheUsage)
{
    // Options may stand before, between or after the names, so the cases put them in each of these
    // places.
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
        {{"--text", "a", "b", "--codepage"}, "A value is needed after --codepage"},
        {{"--text", "--codepage=", "a", "b"}, "An empty value after --codepage"},
        {{"--codepage", "CP437", "a", "b"}, "--codepage goes with --text"},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.error);
        scratch_dir dir;
        // The folder is empty, and a and b do not exist in it. Status 2 rather than 3 shows that
        // the arguments are checked before any file is opened.
        expect_diff(dir.path(), each.args, 2, USAGE + "\nError. " + each.error + "\n");
    }
}

// --text: the changed text of entry 5 on both sides, decoded, as a
// unified diff after the entry's line; the same hunks as GNU diff -u gives
// on the decoded texts.
struct text_case {
    const char *label;
    // Raw bytes as they go into the archive, before any decoding.
    std::string old_body, new_body;
    // Put on the command line after --text and before the two folders.
    std::vector<std::string> options;
    // Compared twice: with the program's output, and with what diff -u prints after its two
    // heading lines.
    std::string shown;   // what follows the entry's line
    std::string decoded_old = "", decoded_new = ""; // for diff -u, where not the bodies themselves
};

// Must stay above text_cases, which uses it in its initializers: within one source file such
// objects are initialized in the order of their definitions.
const std::string EIGHT = "a\nb\nc\nd\ne\nf\ng\nh\n";

const text_case text_cases[] = {
    {"ALineChanged", "one\ntwo\nthree\n", "one\n2\nthree\n", {},
     "@@ -1,3 +1,3 @@\n one\n-two\n+2\n three\n"},
    {"ALineAdded", EIGHT, "a\nb\nc\nd\nnew\ne\nf\ng\nh\n", {},
     "@@ -2,6 +2,7 @@\n b\n c\n d\n+new\n e\n f\n g\n"},
    {"ALineRemoved", EIGHT + "i\nj\nk\nl\nm\nn\no\np\n", "b\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no\np\n", {},
     "@@ -1,4 +1,3 @@\n-a\n b\n c\n d\n"},
    {"TwoChangesFarApart", EIGHT + "i\nj\nk\nl\nm\n", "A\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nM\n", {},
     "@@ -1,4 +1,4 @@\n-a\n+A\n b\n c\n d\n@@ -10,4 +10,4 @@\n j\n k\n l\n-m\n+M\n"},
    {"TwoChangesNearShareAHunk", EIGHT, "A\nb\nc\nd\ne\nf\ng\nH\n", {},
     "@@ -1,8 +1,8 @@\n-a\n+A\n b\n c\n d\n e\n f\n g\n-h\n+H\n"},
    {"CarriageReturnLineFeedKept", "one\r\ntwo\r\n", "one\r\nTWO\r\n", {},
     "@@ -1,2 +1,2 @@\n one\r\n-two\r\n+TWO\r\n"},
    {"NoLineEndAtTheEnd", "one\ntwo", "one\ntwo\n", {},
     "@@ -1,2 +1,2 @@\n one\n-two\n\\ No newline at end of file\n+two\n"},
    {"NoLineEndOnEitherSide", "one\ntwo", "1\ntwo", {},
     "@@ -1,2 +1,2 @@\n-one\n+1\n two\n\\ No newline at end of file\n"},
    {"FromNothing", "", "new\n", {}, "@@ -0,0 +1 @@\n+new\n"},
    {"ATokenLikeTextAndControlBytes", "say {0x1F}\n", "say \x1F\x01\n", {},
     "@@ -1 +1 @@\n-say {{0x1F}\n+say {0x1F}{0x01}\n", "say {{0x1F}\n", "say {0x1F}{0x01}\n"},
    {"TheDosCodePageByDefault", "caf\x82\n", "caf\x8A\n", {},
     "@@ -1 +1 @@\n-caf\xC3\xA9\n+caf\xC3\xA8\n", "caf\xC3\xA9\n", "caf\xC3\xA8\n"},
    {"AnotherCodePage", "caf\x82\n", "caf\xE9\n", {"--codepage", "cp1252"},
     "@@ -1 +1 @@\n-caf\xE2\x80\x9A\n+caf\xC3\xA9\n", "caf\xE2\x80\x9A\n", "caf\xC3\xA9\n"},
    {"ATableFile", "caf\x82\n", "caf\x81\n", {"--codepage=table.txt"},
     "@@ -1 +1 @@\n-caf{0x82}\n+caf\xC3\xBF\n", "caf{0x82}\n", "caf\xC3\xBF\n"},
};

class DiffText : public ::testing::TestWithParam<text_case> {};

// Changes one text, so that the report is that entry's line, two heading lines, the hunks and the
// totals.
TEST_P(DiffText, ShowsTheChangedLinesAsDiffDoes)
{
    const text_case &each = GetParam();
    scratch_dir dir;
    data_set set = small_data_set();
    // The address is the archive's size before the body is appended. An empty body gets length 0
    // at the very end of the archive.
    set.text[5] = {"t5", static_cast<std::int32_t>(each.old_body.size()), static_cast<std::int32_t>(set.txt_pfp.size())};
    set.txt_pfp += each.old_body;
    fs::create_directories(dir / "old");
    fs::create_directories(dir / "new");
    set.write_to(dir / "old");
    // NEW's archive goes on from OLD's and holds both bodies. With an old body of 14 bytes at
    // address N, the new one lies at N + 14.
    set.text[5] = {"t5", static_cast<std::int32_t>(each.new_body.size()), static_cast<std::int32_t>(set.txt_pfp.size())};
    set.txt_pfp += each.new_body;
    set.write_to(dir / "new");
    // A table: ASCII, but for 0x81 as U+00FF and 0x82 undefined.
    std::string table;
    for (int byte = 0; byte < 256; byte++) {
        char line[16];
        // Bytes below 0x80 map to themselves, 0x81 to U+00FF, and the others to 0x100 + byte, so
        // 0x83 gives U+0183. The longest line, "U+0183\n", takes 7 characters and the final zero,
        // which fits the 16.
        std::snprintf(line, sizeof line, "U+%04X\n", byte == 0x81 ? 0xFF : byte < 0x80 ? byte : 0x100 + byte);
        // Byte 0x82 gets "-" in place of a code point, and is then shown as the token {0x82}. It
        // still takes up a line, so the table keeps its 256 lines.
        table += byte == 0x82 ? std::string("-\n") : std::string(line);
    }
    // Written for every case, though only the one with --codepage=table.txt reads it.
    write_file(dir / "table.txt", table);

    std::vector<std::string> args = {"--text"};
    args.insert(args.end(), each.options.begin(), each.options.end());
    args.insert(args.end(), {"old", "new"});
    // The headings name side, section, position and entry, not file names and times as diff does.
    // That is why the comparison with diff below leaves the headings out.
    const std::string head = "--- old: text 5 t5\n+++ new: text 5 t5\n";
    expect_diff(dir.path(), args, 1,
                diff_sets::changed("text", 5, "t5", each.old_body.size(), each.new_body.size()) + head + each.shown +
                    diff_sets::sections(1, 0));

    // GNU diff on the same decoded texts: the same hunks.
    write_file(dir / "a.txt", each.decoded_old.empty() && each.decoded_new.empty() ? each.old_body : each.decoded_old);
    // The bodies themselves are used only if both decoded strings are empty, so a case that needs
    // decoding has to give both sides.
    write_file(dir / "b.txt", each.decoded_old.empty() && each.decoded_new.empty() ? each.new_body : each.decoded_new);
    // Runs on files already decoded to UTF-8, so diff checks only how lines are grouped into
    // hunks, not the decoding.
    run_result gnu = run_program({"/usr/bin/diff", "-u", "a.txt", "b.txt"}, dir.path());
    // diff ends with 1 when the files differ and with 2 on trouble. Anything but 1 stops here,
    // before the output is cut up.
    ASSERT_EQ(gnu.status, 1) << gnu.err;
    // The inner find gives the end of the first heading line, the outer one that of the second; +
    // 1 is the start of the first hunk.
    std::size_t hunks = gnu.out.find('\n', gnu.out.find('\n') + 1) + 1;
    EXPECT_EQ(gnu.out.substr(hunks), each.shown);
}

INSTANTIATE_TEST_SUITE_P(Texts, DiffText, ::testing::ValuesIn(text_cases),
                         [](const ::testing::TestParamInfo<text_case> &param_info) {
                             // The label, so it has to be unique among text_cases and free of
                             // spaces.
                             return std::string(param_info.param.label);
                         });

TEST(Diff, TextIsShownOnlyForAChangedTextThatIsNotTooLong)
{
    const data_set set = small_data_set();
    // The length before the edit, for the case that replaces entry 5 with a longer text.
    std::size_t length5 = diff_sets::length_of(set.txt_pfp, set.text[5]);
    const struct {
        // Shown in the trace of a failure only, not as a test name, so it may hold spaces and
        // brackets.
        const char *label;
        std::function<void(data_set &)> edit;
        std::string report;
    } cases[] = {
        {"renamed only", [](data_set &s) { s.text[5].name = "x5"; },
         "text 5 t5: renamed to x5\n" + diff_sets::sections(1, 0)},
        {"a shp body changed", [](data_set &s) { s.shp[3].length--; },
         diff_sets::changed("shp", 3, "s3", diff_sets::length_of(set.shp_pfp, set.shp[3]),
                            diff_sets::length_of(set.shp_pfp, set.shp[3]) - 1) +
             diff_sets::sections(0, 1)},
        {"renamed and changed (entry 0 is empty)",
         [](data_set &s) {
             // Entry 0 goes from an empty body to the 4 bytes of "new\n". The old heading has the
             // name t0 and the new one x0, and the hunk starts at -0,0 as there is no old line.
             s.text[0] = {"x0", 4, static_cast<std::int32_t>(s.txt_pfp.size())};
             s.txt_pfp += "new\n";
         },
         "text 0 t0: renamed to x0, changed, 0 -> 4 bytes\n--- old: text 0 t0\n+++ new: text 0 x0\n"
         "@@ -0,0 +1 @@\n+new\n" +
             diff_sets::sections(1, 0)},
        {"too long",
         [](data_set &s) {
             // One byte over the limit of 32768. The change itself is still told with its lengths;
             // just the lines are replaced by a note.
             s.text[5] = {"t5", 32769, static_cast<std::int32_t>(s.txt_pfp.size())};
             s.txt_pfp += std::string(32769, 'x');
         },
         diff_sets::changed("text", 5, "t5", length5, 32769) +
             "text 5 t5: text not shown, longer than 32768 bytes\n" + diff_sets::sections(1, 0)},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.label);
        scratch_dir dir;
        // Takes the same kind of edit as the table of cases; the arguments it returns are not
        // used, because --text has to be added.
        diff_fixture fixture = diff_sets::two_folders(dir.path(), each.edit, 1, each.report);
        expect_diff(dir.path(), {"--text", "old", "new"}, 1, fixture.report);
    }
}

// Takes NEW's side from a file on disk: the second heading names the loose file instead of section
// and position.
TEST(Diff, TextOfALooseFile)
{
    scratch_dir dir;
    data_set set = small_data_set();
    const std::string old_text = "seven";
    // The length 5 is that of "seven" and has to change with it.
    set.text[7] = {"t7", 5, static_cast<std::int32_t>(set.txt_pfp.size())};
    set.txt_pfp += old_text;
    set.write_to(dir.path());
    diff_sets::write_loose(dir.path(), set);
    // Written after write_loose, which would otherwise put the old body back. The file has 5 + 2 +
    // 4 + 2 = 13 bytes, 8 more than the entry. "seven" shows as removed and added again, because
    // the old line has no end and the new one ends in CR LF.
    write_file(dir / "t7.tx_", old_text + "\r\nmore\r\n");
    expect_diff(dir.path(), {"--loose", "--text"}, 1,
                diff_sets::changed("text", 7, "t7", old_text.size(), old_text.size() + 8) +
                    "--- old: text 7 t7\n+++ loose: t7.tx_\n@@ -1 +1,2 @@\n-" + old_text +
                    "\n\\ No newline at end of file\n+" + old_text + "\r\n+more\r\n" + diff_sets::sections(1, 0));
}

TEST(Diff, ABadCodePageIsRefused)
{
    scratch_dir dir;
    // The pair with one changed text, so that there would be something to decode if the code page
    // were accepted.
    diff_cases[1].make(dir.path());
    // A valid line, so that the number of lines is what the table is refused for.
    write_file(dir / "short.txt", "U+0000\n");
    expect_diff(dir.path(), {"--text", "--codepage", "short.txt", "old", "new"}, 2,
                "\nError. short.txt is no code page table: the table has 1 lines, not 256\n");
    // CP999 is not one of the built-in names, so it is taken as the name of a table file, and
    // fails as any file that is not there: status 3, not 2.
    expect_diff(dir.path(), {"--text", "--codepage", "CP999", "old", "new"}, 3,
                "\nError. Could not open CP999: No such file or directory\n");
    // With --json the error is itself a JSON object on standard output, and the usage text is left
    // out. "file" is null since no file is at fault.
    expect_diff(dir.path(), {"--text", "--json", "old", "new"}, 2,
                "{\"type\": \"error\", \"program\": \"PFPDIFF\", \"version\": \"" TOOLS_RELEASE
                "\", \"kind\": \"usage\", \"file\": null, \"message\": \"--text shows lines for a person; with "
                "--json, take the texts from PFPTEXT export\", \"status\": 2}\n");
}

TEST(Diff, HelpAndVersionAreAnswered)
{
    // Arguments are read from left to right and the first one that settles the run wins: --help
    // before --bogus prints the help with status 0, --bogus before --help is an error with status
    // 2. After "--", -h is a file name, hence the status 3.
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
        // Nothing is in the folder, so an answer with status 0 also shows that a and b were not
        // opened.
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
    // A pair that differs, whose normal status would be 1; the failed output must override that.
    diff_fixture fixture = diff_cases[1].make(dir.path());
    run_options closed;
    // Standard output takes no byte at all, so the report fails with a broken pipe.
    closed.stdout_bytes = 0;
    run_result run = run_tool("PFPDIFF", dir.path(), fixture.args, closed);
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.err, "\nError. Could not write standard output: Broken pipe\n");

    // The argument after the script becomes $0, which passes the program's path without quoting it
    // into the script. exec replaces the shell, so the status is the program's own. Writes to
    // /dev/full fail as on a full disk.
    run = run_program({"/bin/sh", "-c", "exec \"$0\" --all old new > /dev/full", tool_path("PFPDIFF")}, dir.path());
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.err, "\nError. Could not write standard output: No space left on device\n");
    // The help would end with status 0 otherwise, so this checks that a short answer that never
    // got out is not taken for success.
    run = run_program({"/bin/sh", "-c", "exec \"$0\" --help > /dev/full", tool_path("PFPDIFF")}, dir.path());
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.err, "\nError. Could not write standard output: No space left on device\n");
}

} // namespace
