// End-to-end tests of PFPCHECK: each test runs the built program in a fresh
// directory and checks the console text exactly, the exit status, an empty
// standard error, and that every file is as it was (it writes nothing).
// The summary lines are worked out here byte by byte from the entries.
#include "check_sets.h"
#include "harness.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

#ifndef PFPSAMPL
#error "PFPSAMPL must name the built PFPSAMPL program"
#endif
#ifndef TOOLS_RELEASE
#error "TOOLS_RELEASE must be the project's version"
#endif

using namespace std::string_literals;

namespace {

// Compared in full with what the program prints, by the usage-error tests as well as the help
// tests, so a reworded help screen has to be changed here too, to the byte. The doubled
// backslashes stand for single ones on the console: \\ooo is printed as \ooo.
const std::string USAGE =
    "PFPCHECK   Tidewar data tools\n"
    "\nUsage: PFPCHECK [--list] [--json] [INDEX [TXT [SHP]]]\n"
    "\nTells whether an index and its archives belong together: every body lies\n"
    "inside its archive, every name is a plain file name, the entries of one\n"
    "loose file have one body, and no two bodies overlap. Reads the index and\n"
    "the archives' lengths only; writes nothing.\n"
    "\n  INDEX      the index, by default pfpdata.idx\n"
    "  TXT        the text archive, by default txt.pfp; - leaves the text unchecked\n"
    "  SHP        the shp archive, by default shp.pfp; - leaves the shp unchecked\n"
    "  --list     also prints every entry: section, number, name, length, addr\n"
    "  --json     prints the whole report as one JSON document, for scripts\n"
    "  --help     prints this, as do -h and /?\n"
    "  --version  prints the program's name and release\n"
    "  --         ends the options, for a name that starts with -\n"
    "\nEntries are numbered from 0 in each section. In names, space, backslash,\n"
    "control bytes and bytes from 128 on are shown as \\ooo, an empty name as \\000.\n"
    "\nExit status: 0 the index and its archives agree, 5 a problem was found,\n"
    "1 a file could not be opened, 2 a usage error, 6 a file could not be read.\n";

// The verdict for a run that checked both sections. With - given for an archive the program words
// it differently, so DashLeavesASectionUnchecked spells those lines out itself.
const std::string AGREE = "The index and its archives agree.\n";

// Runs PFPCHECK in `dir` and checks its status and console, and that no
// file of the directory changed.
void expect_check(const fs::path &dir, const std::vector<std::string> &args, int status, const std::string &text)
{
    // Taken before the program starts, since the comparison at the end is what shows that the run
    // wrote nothing. The checks are EXPECT, not ASSERT, so one failing run tells a wrong status, a
    // wrong text and a changed file together.
    auto before = snapshot(dir);
    run_result run = run_tool("PFPCHECK", dir, args);
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.out, console(text));
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(snapshot(dir) == before) << "PFPCHECK changed a file";
}

// The summary line of a checked section, the covered bytes counted one by
// one over the archive.
std::string summary(const char *label, const std::vector<entry_spec> &entries, std::int64_t archive_size)
{
    // One flag for each byte of the archive, so a byte inside several bodies, shared or
    // overlapping, is counted once. The cost grows with the archive: a set whose archive is
    // gigabytes long needs its count worked out another way.
    std::vector<bool> covered(static_cast<std::size_t>(archive_size));
    // Each body is cut to the archive at both ends, and one with a length of 0 or less covers
    // nothing. In an archive of 10 bytes, addr 8 with length 5 marks bytes 8 and 9, and addr -3
    // with length 5 marks bytes 0 and 1. The end is added in 64 bits because addr and length can
    // both be INT32_MAX, whose sum no 32-bit number holds.
    for (const entry_spec &entry : entries)
        for (std::int64_t pos = std::max<std::int64_t>(entry.addr, 0);
             entry.length > 0 && pos < std::min<std::int64_t>(std::int64_t{entry.addr} + entry.length, archive_size);
             pos++)
            covered[static_cast<std::size_t>(pos)] = true;
    auto count = std::count(covered.begin(), covered.end(), true);
    return label + ": "s + std::to_string(entries.size()) + " entries, " + std::to_string(count) +
           " bytes covered, " + std::to_string(archive_size - count) + " bytes not covered\n";
}

// Fits only runs where both sections were checked, because no problems gives AGREE. Exactly one
// problem takes the singular.
std::string last_line(std::size_t problems)
{
    if (problems == 0)
        return AGREE;
    return std::to_string(problems) + (problems == 1 ? " problem" : " problems") + " found.\n";
}

// The whole console of a run on `set` that finds `problems`.
std::string report(const data_set &set, const std::vector<std::string> &problems)
{
    // The problem lines come first, in the order given, then the text summary, the shp summary and
    // the verdict. The order matters, as the result is compared as one string.
    std::string text;
    for (const std::string &line : problems)
        text += line + "\n";
    return text + summary("text", set.text, static_cast<std::int64_t>(set.txt_pfp.size())) +
           summary("shp", set.shp, static_cast<std::int64_t>(set.shp_pfp.size())) + last_line(problems.size());
}

// --- damaged and well-formed sets -------------------------------------------

class CheckSet : public ::testing::TestWithParam<set_case> {};

// Runs once for each element of set_cases. The expected summaries are worked out from the edited
// set, so a case lists only its problem lines and never the byte counts its edit changes.
TEST_P(CheckSet, TellsEachProblemOnItsLine)
{
    const set_case &param = GetParam();
    // A new set for each case, since the edit changes it in place. The edit has to come before
    // write_to, or the files would hold the unedited entries while report() counted the edited
    // ones.
    data_set set = small_data_set();
    param.edit(set);
    scratch_dir dir;
    set.write_to(dir.path());
    std::vector<std::string> problems = param.problems;
    // The Windows lines are put after the common ones. That fits the program's order only while a
    // case has no common problem that would be told later than its Windows ones.
    if (windows_tools())
        problems.insert(problems.end(), param.windows_problems.begin(), param.windows_problems.end());
    expect_check(dir.path(), {}, problems.empty() ? 0 : 5, report(set, problems));
}

// GoogleTest builds each test's name from the label, so labels must be unique and made of letters,
// digits and underscores only. A label with a space or a hyphen would be refused when the tests
// are registered.
INSTANTIATE_TEST_SUITE_P(Sets, CheckSet, ::testing::ValuesIn(set_cases),
                         [](const ::testing::TestParamInfo<set_case> &param_info) {
                             return std::string(param_info.param.label);
                         });

// An index that cannot hold both sections ends the check at once: no entry is judged and no
// summary line is printed. The length needed is 4 bytes, 906 text entries of 16 bytes and 267 shp
// entries of 16 bytes: 4 + 14496 + 4272 = 18772.
TEST(Check, IndexShorterThanItsSectionsIsTheOnlyProblemTold)
{
    // An empty file, one that stops where the first text entry would start, and one a single byte
    // short of the length needed.
    for (std::size_t size : {0, 4, 18771}) {
        SCOPED_TRACE(size);
        data_set set = small_data_set();
        set.text[905].length++; // not told: nothing past the length is checked
        scratch_dir dir;
        set.write_to(dir.path());
        // Must follow write_to, which puts the whole index under the same name.
        write_file(dir / "pfpdata.idx", set.index().substr(0, size));
        expect_check(dir.path(), {}, 5,
                     "\nError. pfpdata.idx is too short: " + std::to_string(size) + " bytes, 18772 needed\n" +
                         "1 problem found.\n");
    }
}

// Checks that the end of a body is worked out in more than 32 bits. A wrapped sum would turn
// negative and hide or invent a problem.
TEST(Check, ArchiveBeyondTwoGibibytesHoldsBodiesNearTheTopOfTheIndex)
{
    // Sparse, so that it costs no disk; its bytes are never read.
    data_set set = small_data_set();
    // The body runs from 2147483637 up to 2147483737, which is 90 more than INT32_MAX but well
    // inside the archive of 3221225472 bytes.
    set.shp[266] = {"s266", 100, INT32_MAX - 10};
    scratch_dir dir;
    set.write_to(dir.path());
    // Widened before the shift, as 3 << 30 does not fit a 32-bit int.
    const std::int64_t big = std::int64_t{3} << 30;
    fs::resize_file(dir / "shp.pfp", static_cast<std::uintmax_t>(big));
    // Starts with the 100 bytes of s266, which the loop leaves out by multiplying its length by
    // false. Negative lengths add 0. A plain sum is right only while no two of the other shp
    // bodies share a byte.
    std::int64_t covered = 100;
    for (const entry_spec &entry : set.shp)
        covered += std::max(entry.length, 0) * (entry.name != "s266");
    // The file's size and write time are compared here instead of the snapshots expect_check
    // takes.
    auto written = fs::last_write_time(dir / "shp.pfp");
    run_result run = run_tool("PFPCHECK", dir.path());
    EXPECT_EQ(run.status, 0);
    // The shp line is put together from the sum above, because summary() would need more than
    // three billion flags for this archive. The text line can still use it.
    EXPECT_EQ(run.out, console(summary("text", set.text, static_cast<std::int64_t>(set.txt_pfp.size())) +
                               "shp: 267 entries, " + std::to_string(covered) + " bytes covered, " +
                               std::to_string(big - covered) + " bytes not covered\n" + AGREE));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(fs::file_size(dir / "shp.pfp"), static_cast<std::uintmax_t>(big));
    EXPECT_TRUE(fs::last_write_time(dir / "shp.pfp") == written);
}

// --- sets the tools make ----------------------------------------------------

void sample_set(const fs::path &dir, int seed)
{
    // A failed ASSERT leaves only this function, not the test that called it. Callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE, without which they would go on with a set that was
    // never made.
    run_result run = run_program({PFPSAMPL, "--seed", std::to_string(seed), dir.string()}, dir.parent_path());
    ASSERT_EQ(run.status, 0) << run.err;
}

// Signed, so that it can be compared with and subtracted from the 64-bit sums of addr and length
// without mixing signed and unsigned numbers.
std::int64_t size_of(const fs::path &path)
{
    return static_cast<std::int64_t>(fs::file_size(path));
}

// The summary lines of `index` with the two archives in `dir`.
std::string summaries(const fs::path &dir, const std::string &index, const std::string &txt, const std::string &shp)
{
    // The text entries start at byte 4 and the shp entries right behind them, at 4 + 906 * 16 =
    // 14500. The index and the archives are named separately because the repackers write theirs
    // under new names.
    std::string bytes = read_file(dir / index);
    return summary("text", entries_of(bytes, 4, 906), size_of(dir / txt)) +
           summary("shp", entries_of(bytes, 14500, 267), size_of(dir / shp));
}

// Ties the generator to the checker: what PFPSAMPL writes must pass without a problem. The
// expected counts are read back from the files it made, so no seed needs numbers of its own here.
TEST(Check, SetsOfTheSampleGeneratorAgree)
{
    for (int seed : {1, 2, 3}) {
        SCOPED_TRACE(seed);
        scratch_dir dir;
        ASSERT_NO_FATAL_FAILURE(sample_set(dir / "set", seed));
        expect_check(dir / "set", {}, 0, summaries(dir / "set", "pfpdata.idx", "txt.pfp", "shp.pfp") + AGREE);
    }
}

// Runs an unpacker, shortens one loose file, and runs its repacker.
void unpack_edit_repack(const fs::path &dir, const char *unpacker, const char *repacker, const std::string &loose)
{
    // The first 3 bytes of the loose file are kept. Shortening it makes the new archive smaller
    // and moves the bodies packed after it, so the old index no longer fits the new archive. Like
    // sample_set, this has to be called through ASSERT_NO_FATAL_FAILURE.
    run_result run = run_tool(unpacker, dir);
    ASSERT_EQ(run.status, 0) << run.out;
    write_file(dir / loose, read_file(dir / loose).substr(0, 3));
    run = run_tool(repacker, dir);
    ASSERT_EQ(run.status, 0) << run.out;
}

// Cuts a name at its first NUL, the padding of a short name in its fixed field. A name that fills
// the field has no NUL: find gives npos and substr then keeps the whole name.
std::string name_of(const entry_spec &entry)
{
    return entry.name.substr(0, entry.name.find('\0'));
}

// Each repacker renews only its own section of the index. FORMSIN copies the text entries
// unchanged, so its index still holds the old text addresses and cannot go with a text archive
// that was repacked separately. The test expects that pair to be caught, and the two repacks done
// one after the other to agree.
TEST(Check, BothArchivesRepackedFromOneOldIndexAreCaught)
{
    scratch_dir dir;
    ASSERT_NO_FATAL_FAILURE(sample_set(dir / "set", 21));
    const std::string index = read_file(dir / "set" / "pfpdata.idx");
    const std::vector<entry_spec> text = entries_of(index, 4, 906), shp = entries_of(index, 14500, 267);
    // Each archive gets a directory of its own with a copy of the same old index, so neither
    // repack sees the other's result.
    for (const char *part : {"shp", "txt"}) {
        fs::create_directories(dir / part);
        fs::copy_file(dir / "set" / "pfpdata.idx", dir / part / "pfpdata.idx");
        fs::copy_file(dir / "set" / (part + ".pfp"s), dir / part / (part + ".pfp"s));
    }
    ASSERT_NO_FATAL_FAILURE(unpack_edit_repack(dir / "shp", "FORMOUT", "FORMSIN", name_of(shp[8]) + ".shp"));
    ASSERT_NO_FATAL_FAILURE(unpack_edit_repack(dir / "txt", "WORDOUT", "WORDSIN", name_of(text[8]) + ".tx_"));

    // The files a user about to copy into the game would put side by side.
    fs::path game = dir / "game";
    fs::create_directories(game);
    fs::copy_file(dir / "shp" / "_pfpdata.idx", game / "_pfpdata.idx");
    fs::copy_file(dir / "shp" / "_shp.pfp", game / "_shp.pfp");
    fs::copy_file(dir / "txt" / "newtxt.pfp", game / "newtxt.pfp");

    // The text entries of the old index, against the new text archive.
    std::string problems;
    std::size_t count = 0;
    // Works out which entries must be told: those with a body whose old end lies beyond the new,
    // shorter text archive. Empty entries are passed over, since they have no bytes to lose. The
    // old entries can be used because the index made by FORMSIN holds the same text section.
    for (std::size_t i = 0; i < text.size(); i++)
        if (text[i].length > 0 && std::int64_t{text[i].addr} + text[i].length > size_of(game / "newtxt.pfp")) {
            problems += "text " + std::to_string(i) + " " + name_of(text[i]) + ": runs past the end of the archive\n";
            count++;
        }
    // Without a single body past the end the rest would only compare an agreeing set, and the test
    // would show nothing.
    ASSERT_GT(count, 0u);
    expect_check(game, {"_pfpdata.idx", "newtxt.pfp", "_shp.pfp"}, 5,
                 problems + summaries(game, "_pfpdata.idx", "newtxt.pfp", "_shp.pfp") + last_line(count));

    // The right order: the text archive repacked from the index that the
    // shp repack made.
    fs::path txt = dir / "txt-after-shp";
    fs::create_directories(txt);
    // The copy takes the name pfpdata.idx, so the text repack starts from entries that already
    // describe the new shp archive. The index it writes, newpfp.idx, then fits both new archives.
    fs::copy_file(dir / "shp" / "_pfpdata.idx", txt / "pfpdata.idx");
    fs::copy_file(dir / "set" / "txt.pfp", txt / "txt.pfp");
    ASSERT_NO_FATAL_FAILURE(unpack_edit_repack(txt, "WORDOUT", "WORDSIN", name_of(text[8]) + ".tx_"));
    fs::copy_file(dir / "shp" / "_shp.pfp", txt / "_shp.pfp");
    expect_check(txt, {"newpfp.idx", "newtxt.pfp", "_shp.pfp"}, 0,
                 summaries(txt, "newpfp.idx", "newtxt.pfp", "_shp.pfp") + AGREE);
}

// --- the command line -------------------------------------------------------

TEST(Check, DashLeavesASectionUnchecked)
{
    // One problem is planted in each section, so the line that is missing shows which section was
    // left out.
    data_set set = small_data_set();
    set.text[905].length++;
    set.shp[4].name = "s3";
    scratch_dir dir;
    set.write_to(dir.path());
    // Kept for the runs further down, where the set is whole again. That works because the byte
    // added to entry 905 lies past the end of the archive and is never counted, and a changed name
    // does not alter a count.
    const std::string text_summary = summary("text", set.text, static_cast<std::int64_t>(set.txt_pfp.size()));
    const std::string shp_summary = summary("shp", set.shp, static_cast<std::int64_t>(set.shp_pfp.size()));
    const std::string text_problem = "text 905 t905: runs past the end of the archive\n";
    const std::string shp_problem = "shp 4 s3: overwrites an earlier loose file\n";
    const std::string no_text = "text: not checked, - given for its archive\n";
    const std::string no_shp = "shp: not checked, - given for its archive\n";

    // SHP is not given and keeps its default, so the shp archive is still checked. The "not
    // checked" line stands where the summary of the text would be.
    expect_check(dir.path(), {"pfpdata.idx", "-"}, 5, shp_problem + no_text + shp_summary + "1 problem found.\n");
    expect_check(dir.path(), {"pfpdata.idx", "txt.pfp", "-"}, 5,
                 text_problem + text_summary + no_shp + "1 problem found.\n");
    // Status 0 although both planted problems are still there: with no archive to check, not even
    // the repeated loose name is told.
    expect_check(dir.path(), {"pfpdata.idx", "-", "-"}, 0,
                 no_text + no_shp + "The index holds both sections; no archive was checked.\n");

    // An archive left unchecked need not exist; one checked that agrees says so.
    set = small_data_set();
    set.write_to(dir.path());
    // Removing the archive shows that - keeps the program from opening it at all, as a missing
    // archive that is checked gives status 1.
    fs::remove(dir / "shp.pfp");
    expect_check(dir.path(), {"pfpdata.idx", "txt.pfp", "-"}, 0,
                 text_summary + no_shp + "The index and its text archive agree.\n");
    fs::remove(dir / "txt.pfp");
    expect_check(dir.path(), {"pfpdata.idx", "-", "-"}, 0,
                 no_text + no_shp + "The index holds both sections; no archive was checked.\n");
}

// The files exist in upper case only, while the names looked for are lower case. Both ways to a
// name are covered: the defaults in the first run, names from the command line in the second.
TEST(Check, UpperCaseNamesAreFound)
{
    data_set set = small_data_set();
    scratch_dir dir;
    write_file(dir / "PFPDATA.IDX", set.index());
    write_file(dir / "TXT.PFP", set.txt_pfp);
    write_file(dir / "SHP.PFP", set.shp_pfp);
    expect_check(dir.path(), {}, 0, report(set, {}));
    fs::rename(dir / "PFPDATA.IDX", dir / "_PFPDATA.IDX");
    expect_check(dir.path(), {"_pfpdata.idx", "txt.pfp", "shp.pfp"}, 0, report(set, {}));
}

TEST(Check, FileThatCannotBeOpenedIsNamed)
{
    // Besides the defaults, the cases cover an archive still needed when the other is given as -,
    // and an option's spelling taken as the name of the index after --.
    const struct {
        const char *missing;
        std::vector<std::string> args;
    } cases[] = {
        {"pfpdata.idx", {}},
        {"txt.pfp", {}},
        {"shp.pfp", {}},
        {"other.idx", {"other.idx"}},
        {"shp.pfp", {"pfpdata.idx", "-"}},
        {"txt.pfp", {"pfpdata.idx", "txt.pfp", "-"}},
        {"--list", {"--", "--list"}},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.missing);
        scratch_dir dir;
        small_data_set().write_to(dir.path());
        if (fs::exists(dir / each.missing))
            fs::remove(dir / each.missing);
        expect_check(dir.path(), each.args, 1,
                     "\nError. Could not open "s + each.missing + ": No such file or directory\n");
    }
    // A directory is no input either.
    scratch_dir dir;
    small_data_set().write_to(dir.path());
    fs::remove(dir / "txt.pfp");
    fs::create_directory(dir / "txt.pfp");
    expect_check(dir.path(), {}, 1, "\nError. Could not open txt.pfp: Is a directory\n");
}

// An index named by the user reaches the terminal escaped: ESC [ 7 m in its
// name would turn the terminal's colours around. (Not under Wine, whose file
// names hold no control bytes.)
TEST(Check, IndexNameWithControlBytesIsShownEscaped)
{
    if (windows_tools())
        GTEST_SKIP() << "Windows file names hold no control bytes";
    // \033 is the octal escape for the ESC byte, while the expected text has \\033, a backslash
    // and three digits. The name is shown by two different errors, so the index is first cut short
    // and then removed.
    const std::string name = "set\033[7m.idx";
    scratch_dir dir;
    data_set set = small_data_set();
    set.write_to(dir.path());
    write_file(dir / name, set.index().substr(0, 100));
    expect_check(dir.path(), {name}, 5,
                 "\nError. set\\033[7m.idx is too short: 100 bytes, 18772 needed\n1 problem found.\n");
    fs::remove(dir / name);
    expect_check(dir.path(), {name}, 1, "\nError. Could not open set\\033[7m.idx: No such file or directory\n");
}

// Nothing is checked after a usage error, although a well-formed set is in place: the whole usage
// is printed first and the error last. Options are matched exactly, so --LIST is unknown, and
// words after -- count as names, which makes four of them in the fourth case.
TEST(Check, UsageErrorsPrintTheUsage)
{
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--bogus"}, "Unknown option --bogus"},
        {{"-l"}, "Unknown option -l"},
        {{"--LIST"}, "Unknown option --LIST"},
        {{"pfpdata.idx", "--", "-x", "--list", "more"}, "Too many arguments"},
        {{"a", "b", "c", "d"}, "Too many arguments"},
        {{"-"}, "- stands for an archive only, not for the index"},
        {{"--list", "-", "txt.pfp"}, "- stands for an archive only, not for the index"},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.error);
        scratch_dir dir;
        small_data_set().write_to(dir.path());
        expect_check(dir.path(), each.args, 2, USAGE + "\nError. " + each.error + "\n");
    }
}

// The directory is left empty on purpose. Help and version must answer without any input file, and
// the names given after -- must fail to open.
TEST(Check, HelpAndVersionAreAnswered)
{
    // Help wins over what follows it, an error over what follows that.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string text;
    } cases[] = {
        {{"--help"}, 0, USAGE},
        {{"-h"}, 0, USAGE},
        {{"/?"}, 0, USAGE},
        {{"--list", "--help", "--bogus"}, 0, USAGE},
        {{"pfpdata.idx", "/?"}, 0, USAGE},
        {{"--json", "-h"}, 0, USAGE},
        {{"--version"}, 0, "PFPCHECK (Tidewar data tools) " TOOLS_RELEASE "\n"},
        {{"--list", "--version", "--help"}, 0, "PFPCHECK (Tidewar data tools) " TOOLS_RELEASE "\n"},
        {{"--bogus", "--help"}, 2, USAGE + "\nError. Unknown option --bogus\n"},
        // Windows takes "?" for no name a file can have.
        {{"--", "/?"}, 1,
         "\nError. Could not open /?: "s + (windows_tools() ? "Invalid argument" : "No such file or directory") + "\n"},
        {{"--", "-h"}, 1, "\nError. Could not open -h: No such file or directory\n"},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.args[0] + " " + (each.args.size() > 1 ? each.args[1] : ""));
        scratch_dir dir;
        expect_check(dir.path(), each.args, each.status, each.text);
    }
}

// --- the list ----------------------------------------------------------------

TEST(Check, ListPrintsEveryEntryInColumns)
{
    data_set set = list_fixture();
    scratch_dir dir;
    set.write_to(dir.path());
    // A name is padded to 8 characters and each number set right in 11, with a space before it. An
    // escaped name longer than that pushes the numbers along: two\040word is 11 characters long,
    // so its row is 3 wider than that of t0. The rows are written out in full to pin this down.
    std::string expected = "section entry  name          length        addr\n"
                           "text        0  t0                 3           0\n"
                           "text        1  two\\040word           2           3\n"
                           "text        2  \\351t\\351           0           0\n";
    // Entries 3 to 904 are empty. The number is padded to three places, and 3 - size() is
    // unsigned, so the loop must not reach a four-digit number.
    for (int i = 3; i < 905; i++) {
        std::string number = std::to_string(i);
        expected += "text      " + std::string(3 - number.size(), ' ') + number +
                    "  \\000               0           0\n";
    }
    expected += "text      905  ABCDEFGH           5           5\n"
                "shp         0  s0                -1 -2147483648\n"
                "shp         1  x\\001\\177  2147483647           0\n";
    for (int i = 2; i < 266; i++) {
        std::string number = std::to_string(i);
        expected += "shp       " + std::string(3 - number.size(), ' ') + number +
                    "  \\000               0           0\n";
    }
    // The problems follow the list. Entry 0 has a negative length and so no body to judge. Entry 1
    // claims INT32_MAX bytes from 0, so it runs past the 8-byte archive and also lies over bytes 4
    // to 7, the body of entry 266. Names with a space or with bytes from 128 on are escaped when
    // shown but are no problem.
    expected += "shp       266  a\\134b             4           4\n"
                "shp 1 x\\001\\177: runs past the end of the archive\n"
                "shp 1 x\\001\\177: is not a plain file name\n"
                "shp 266 a\\134b: is not a plain file name\n"
                "shp 266 a\\134b: overlaps the body of entry 1\n"
                "text: 906 entries, 10 bytes covered, 0 bytes not covered\n"
                "shp: 267 entries, 8 bytes covered, 0 bytes not covered\n"
                "4 problems found.\n";
    expect_check(dir.path(), {"--list"}, 5, expected);
}

// Checks properties of each line instead of the exact text. A list row of the widest set takes 15
// + 32 + 12 + 12 = 71 columns, and a line telling that text 904 runs past the end takes 9 + 32 +
// 34 = 75.
TEST(Check, EveryLineIsPlainTextWithinEightyColumns)
{
    // The widest a line can get: names of eight escaped bytes, numbers of
    // eleven characters, the last entry of a section.
    data_set set = widest_names_set();
    scratch_dir dir;
    set.write_to(dir.path());
    run_result run = run_tool("PFPCHECK", dir.path(), {"--list"});
    EXPECT_EQ(run.status, 5);
    std::istringstream lines(run.out);
    std::size_t widest = 0;
    for (std::string line; std::getline(lines, line);) {
        // Windows programs end lines with a carriage return and a line feed, and getline takes off
        // only the line feed. The return left over would count as a column and fail the test for
        // printable characters.
        if (windows_tools() && !line.empty() && line.back() == '\r')
            line.pop_back();
        widest = std::max(widest, line.size());
        // Bytes from 128 on fail whichever sign char has: as negative numbers they are below 0x20,
        // as positive ones above 0x7E.
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) << line;
    }
    EXPECT_LE(widest, 80u);
    // These two searches make sure the wide names really were printed, as a program that printed
    // less would pass the width check too.
    EXPECT_NE(run.out.find("text 904 \\001\\002\\003\\004\\005\\006\\007\\010: runs past the end of the archive"),
              std::string::npos);
    EXPECT_NE(run.out.find("shp 266 \\377\\377\\377\\377\\377\\377\\377\\377: overlaps the body of entry 265"),
              std::string::npos);
}

// The report is the result: standard output on a full disk (/dev/full, as
// `PFPCHECK > /dev/full` gives it) loses it, and the run fails with status
// 6 and says so on standard error, whether the report is short, long
// (--list) or JSON, the help or a failure's.
TEST(Check, AReportThatCannotBeWrittenFailsTheRun)
{
    if (windows_tools())
        GTEST_SKIP() << "the descriptors would be Wine's, not the tool's";
    scratch_dir dir;
    small_data_set().write_to(dir.path());
    // The last case would end with status 1 if its message could be printed. Losing the output
    // outweighs that, and the run ends with 6 like the others.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"--json"}, {"--list"}, {"--list", "--json"}, {"--help"}, {"other.idx"}};
    for (const auto &args : cases) {
        // The shell is there only to redirect the output. The program's path becomes $0 and its
        // arguments "$@", so they are passed on without being split again, and exec puts the
        // program in the shell's place, so the status is the program's own.
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", tool_path("PFPCHECK")};
        argv.insert(argv.end(), args.begin(), args.end());
        run_result run = run_program(argv, dir.path());
        EXPECT_EQ(run.status, 6) << args.size();
        EXPECT_EQ(run.err, "\nError. Could not write standard output: No space left on device\n") << args.size();
    }
}

} // namespace
