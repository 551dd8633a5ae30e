// End-to-end tests of PFPINST: the repackers run in a fresh work folder on
// copies of a game folder's files, as the README's walk-throughs have it,
// then PFPINST puts their output into the game folder. Each test checks the
// console text exactly, the exit status, and every file of the game folder
// byte for byte.
#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#ifndef _WIN32
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

const std::string GAME_DIR = "../game";
const std::string BACKED_UP = "Installed: %s replaced; the old files are in PFPBAK/001 (PFPINST --restore puts them back).\n";

const std::string USAGE =
    "PFPINST   Tidewar data tools\n"
    "\nUsage: PFPINST [--dry-run | --restore] [--all] GAMEDIR\n"
    "       PFPINST --mod [--later-wins] [--dry-run] MOD.PFM [MOD.PFM ...] GAMEDIR\n"
    "       PFPINST --remove-mod NAME [--later-wins] [--dry-run] GAMEDIR\n"
    "       PFPINST --mods [--json] GAMEDIR\n"
    "\nPuts what FORMSIN and WORDSIN left in this folder into the game folder\n"
    "GAMEDIR in one step: _pfpdata.idx with _shp.pfp, newpfp.idx with newtxt.pfp,\n"
    "or both. First checks that the set passes PFPCHECK's checks as it will\n"
    "stand in the game, that every repacked body is its loose file here, and\n"
    "that the game's files are the ones this folder's were copied from. Keeps\n"
    "the game's files in GAMEDIR/PFPBAK before it replaces them.\n"
    "\n  --dry-run  makes every check and prints the plan; changes nothing\n"
    "  --restore  puts back the files that the last install replaced\n"
    "  --all      shows every line of a refusal, not ten a section\n"
    "  --mod      puts the mod files in after the game's mods, from any folder:\n"
    "             the whole list again on the game as it was before any mod\n"
    "  --remove-mod NAME  the list again without the mod NAME\n"
    "  --later-wins  an entry two mods change differently takes the later one\n"
    "             (by default that refuses the install)\n"
    "  --mods     lists the mods in the game, in order (--json for scripts)\n"
    "  --help     prints this, as do -h and /?\n"
    "  --version  prints the version\n"
    "\nA run that was cut off is finished or undone by the next PFPINST on that\n"
    "GAMEDIR, whatever it is asked to do: the game then holds the whole old set\n"
    "or the whole new set.\n"
    "\nExit status: 0 done, 1 a file could not be opened or nothing to do,\n"
    "2 a usage error, 5 refused (nothing changed), 6 a read or write failed.\n";

std::string installed(const std::string &names)
{
    std::string text = BACKED_UP;
    return text.replace(text.find("%s"), 2, names);
}

// A game folder as a DOS install has it, and a work folder beside it with
// copies of its three files, unpacked by FORMOUT and WORDOUT.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set = small_data_set();
        fs::create_directory(game());
        write_file(game() / "PFPDATA.IDX", set.index());
        write_file(game() / "TXT.PFP", set.txt_pfp);
        write_file(game() / "SHP.PFP", set.shp_pfp);
        fs::create_directory(work());
        set.write_to(work());
        ASSERT_EQ(run_tool("FORMOUT", work()).status, 0);
        ASSERT_EQ(run_tool("WORDOUT", work()).status, 0);
        old_game = snapshot(game());
    }

    fs::path game() const { return dir / "game"; }
    fs::path work() const { return dir / "work"; }

    // Appends to a loose file, as an edit that makes it longer.
    void edit(const std::string &loose, const std::string &more)
    {
        write_file(work() / loose, read_file(work() / loose) + more);
    }
    void repack(const std::string &tool) { ASSERT_EQ(run_tool(tool, work()).status, 0) << tool; }

    run_result install(const std::vector<std::string> &args = {GAME_DIR})
    {
        return run_tool("PFPINST", work(), args);
    }

    // PFPINST refuses with `lines` and changes nothing anywhere.
    void expect_refused(const std::string &lines, std::size_t problems)
    {
        auto work_before = snapshot(work());
        run_result run = install();
        EXPECT_EQ(run.status, 5);
        EXPECT_EQ(run.out, console(lines + "Refused: " + std::to_string(problems) +
                                   (problems == 1 ? " problem" : " problems") + "; the game was not changed.\n"));
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(snapshot(game()) == old_game) << "the game changed";
        EXPECT_FALSE(fs::exists(game() / "PFPBAK"));
        EXPECT_TRUE(snapshot(work()) == work_before) << "the work folder changed";
    }

    // The game folder's files, unpacked again in a folder of their own:
    // the loose file `loose` as the game has it now.
    std::string unpacked(const std::string &loose)
    {
        fs::path again = dir / "again";
        fs::remove_all(again);
        fs::create_directory(again);
        write_file(again / "pfpdata.idx", read_file(game() / "PFPDATA.IDX"));
        write_file(again / "txt.pfp", read_file(game() / "TXT.PFP"));
        write_file(again / "shp.pfp", read_file(game() / "SHP.PFP"));
        EXPECT_EQ(run_tool("FORMOUT", again).status, 0);
        EXPECT_EQ(run_tool("WORDOUT", again).status, 0);
        return read_file(again / loose);
    }

    std::string length_line(const char *label, int number, const entry_spec &entry, std::size_t grown)
    {
        return std::string(label) + " " + std::to_string(number) + " " + entry.name + ": " +
               std::to_string(entry.length) + " -> " + std::to_string(entry.length + static_cast<long>(grown)) +
               " bytes\n";
    }

    scratch_dir dir;
    data_set set;
    std::map<std::string, std::string> old_game;
};

TEST_F(InstallTest, ShpEditGoesInAndRestoreBringsBackTheOldFiles)
{
    edit("s3.shp", "edited");
    repack("FORMSIN");
    const std::string edited = read_file(work() / "s3.shp");

    run_result run = install();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console(length_line("shp", 3, set.shp[3], 6) + "shp: 1 entry changed\n" +
                               "Replaces in the game folder: PFPDATA.IDX with _pfpdata.idx, SHP.PFP with _shp.pfp.\n" +
                               installed("PFPDATA.IDX, SHP.PFP")));
    EXPECT_EQ(run.err, "");
    auto now = snapshot(game());
    EXPECT_EQ(now["PFPDATA.IDX"], read_file(work() / "_pfpdata.idx"));
    EXPECT_EQ(now["SHP.PFP"], read_file(work() / "_shp.pfp"));
    EXPECT_EQ(now["TXT.PFP"], old_game["TXT.PFP"]);
    // The files replaced are kept in the backup, and only those.
    for (const char *name : {"PFPDATA.IDX", "SHP.PFP"})
        EXPECT_EQ(now[std::string("PFPBAK/001/") + name], old_game[name]) << name;
    EXPECT_EQ(now.count("PFPBAK/001/TXT.PFP"), 0u);
    EXPECT_EQ(unpacked("s3.shp"), edited);

    run = install({"--restore", GAME_DIR});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console("Restored PFPDATA.IDX, SHP.PFP from PFPBAK/001; that backup is removed.\n"));
    EXPECT_TRUE(snapshot(game()) == old_game);

    run = install({"--restore", GAME_DIR});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, console("Nothing to restore: no backup in PFPBAK in the game folder.\n"));
}

#ifndef _WIN32
// Runs PFPINST in `dir` with `args` on a pseudo-terminal, as a user at a
// terminal would: what it showed there, and its exit status.
run_result on_a_terminal(const fs::path &dir, const std::vector<std::string> &args)
{
    std::string exe = tool_path("PFPINST");
    std::vector<char *> argv = {const_cast<char *>(exe.c_str())};
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    run_result result;
    int terminal = -1;
    pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0)
        return result;
    if (child == 0) {
        termios mode;
        tcgetattr(STDOUT_FILENO, &mode);
        mode.c_oflag &= static_cast<tcflag_t>(~OPOST); // LF stays LF
        tcsetattr(STDOUT_FILENO, TCSANOW, &mode);
        for (int sig = 1; sig < NSIG; sig++)
            signal(sig, SIG_DFL);
        if (chdir(dir.c_str()) == 0)
            execv(exe.c_str(), argv.data());
        _exit(127);
    }
    char buf[4096];
    for (;;) {
        ssize_t got = read(terminal, buf, sizeof buf);
        if (got > 0)
            result.out.append(buf, static_cast<std::size_t>(got));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the program has gone
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    close(terminal);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return result;
}
#endif

// On a terminal, an install that has taken longer than its delay (set to
// none here, so that no test waits on the clock) shows how many bytes it
// copied of the total on one line, rewritten in place and cleared before
// its last line; on a pipe the same run never shows it.
TEST_F(InstallTest, ProgressShowsOnATerminalOnly)
{
    if (windows_tools())
        GTEST_SKIP() << "the pseudo-terminal is the host's, not the Windows console";
#ifndef _WIN32
    edit("s3.shp", "edited");
    repack("FORMSIN");
    const fs::path kept = dir / "kept";
    fs::copy(game(), kept, fs::copy_options::recursive);
    const std::string expected =
        console(length_line("shp", 3, set.shp[3], 6) + "shp: 1 entry changed\n" +
                "Replaces in the game folder: PFPDATA.IDX with _pfpdata.idx, SHP.PFP with _shp.pfp.\n" +
                installed("PFPDATA.IDX, SHP.PFP"));
    ::setenv("PFPINST_PROGRESS_DELAY", "0", 1);
    run_result piped = install();
    fs::remove_all(game());
    fs::copy(kept, game(), fs::copy_options::recursive);
    run_result shown = on_a_terminal(work(), {GAME_DIR});
    ::unsetenv("PFPINST_PROGRESS_DELAY");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, expected);
    ASSERT_EQ(shown.status, 0) << shown.out;

    // The two new files: the old ones are moved into the backup.
    const std::uintmax_t total = fs::file_size(work() / "_pfpdata.idx") + fs::file_size(work() / "_shp.pfp");
    const std::string last = "\rCopied " + std::to_string(total) + " of " + std::to_string(total) + " bytes (100%)";
    std::size_t first = shown.out.find("\rCopied ");
    std::size_t end = shown.out.find(last);
    ASSERT_NE(first, std::string::npos) << shown.out;
    ASSERT_NE(end, std::string::npos) << shown.out;
    end += last.size();
    const std::string cleared = "\r" + std::string(last.size() - 1, ' ') + "\r";
    EXPECT_EQ(shown.out.substr(end, cleared.size()), cleared);
    // Each line of progress counts up, the total always the same.
    std::string lines = shown.out.substr(first, end - first);
    long long before = -1;
    for (std::size_t at = 0; at < lines.size();) {
        long long done = 0, of = 0;
        int percent = 0;
        ASSERT_EQ(std::sscanf(lines.c_str() + at, "\rCopied %lld of %lld bytes (%d%%)", &done, &of, &percent), 3)
            << lines;
        EXPECT_EQ(static_cast<std::uintmax_t>(of), total);
        EXPECT_GT(done, before);
        before = done;
        at = lines.find('\r', at + 1);
    }
    // Without the progress, what the terminal shows is what the pipe got.
    EXPECT_EQ(shown.out.substr(0, first) + shown.out.substr(end + cleared.size()), expected);
#endif
}

TEST_F(InstallTest, TextEditGoesIn)
{
    edit("t5.tx_", "more words");
    repack("WORDSIN");
    run_result run = install();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console(length_line("text", 5, set.text[5], 10) + "text: 1 entry changed\n" +
                               "Replaces in the game folder: PFPDATA.IDX with newpfp.idx, TXT.PFP with newtxt.pfp.\n" +
                               installed("PFPDATA.IDX, TXT.PFP")));
    EXPECT_EQ(read_file(game() / "PFPDATA.IDX"), read_file(work() / "newpfp.idx"));
    EXPECT_EQ(read_file(game() / "TXT.PFP"), read_file(work() / "newtxt.pfp"));
    EXPECT_EQ(unpacked("t5.tx_"), read_file(work() / "t5.tx_"));
}

// Both repackers on the one old index: each new index has only its own
// section new, and PFPINST puts in the text section of one and the shp
// section of the other. The chained order of old gives the same bytes.
TEST_F(InstallTest, BothRepacksOfOneIndexGoInTogether)
{
    edit("s3.shp", std::string(20000, 'x'));
    edit("t5.tx_", "more words");
    repack("FORMSIN");
    repack("WORDSIN");
    const std::string both_lines = length_line("text", 5, set.text[5], 10) + "text: 1 entry changed\n" +
                                   length_line("shp", 3, set.shp[3], 20000) + "shp: 1 entry changed\n";
    run_result run = install({"--dry-run", GAME_DIR});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console(both_lines +
                               "Replaces in the game folder: PFPDATA.IDX with newpfp.idx and _pfpdata.idx, TXT.PFP "
                               "with newtxt.pfp, SHP.PFP with _shp.pfp.\n"
                               "Dry run: the plan could go in; the game was not changed.\n"));
    EXPECT_TRUE(snapshot(game()) == old_game);

    run = install();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(unpacked("s3.shp"), read_file(work() / "s3.shp"));
    EXPECT_EQ(unpacked("t5.tx_"), read_file(work() / "t5.tx_"));
    const std::string merged = read_file(game() / "PFPDATA.IDX");

    // The chained order, from the same edits, in a second game folder.
    fs::path chained = dir / "chained";
    fs::create_directory(chained);
    for (const auto &[name, bytes] : old_game)
        write_file(chained / name, bytes);
    fs::rename(work() / "pfpdata.idx", work() / "pfpdata.orig");
    fs::rename(work() / "_pfpdata.idx", work() / "pfpdata.idx");
    repack("WORDSIN");
    run = install({"../chained"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, console(both_lines +
                               "Replaces in the game folder: PFPDATA.IDX with newpfp.idx, TXT.PFP with newtxt.pfp, "
                               "SHP.PFP with _shp.pfp.\n" +
                               installed("PFPDATA.IDX, TXT.PFP, SHP.PFP")));
    EXPECT_EQ(read_file(chained / "PFPDATA.IDX"), merged);
}

TEST_F(InstallTest, HalfAPairIsRefused)
{
    repack("FORMSIN");
    fs::remove(work() / "_shp.pfp");
    expect_refused("_pfpdata.idx: is here without _shp.pfp\n", 1);
}

TEST_F(InstallTest, ALooseFileEditedAfterTheRepackIsRefused)
{
    repack("FORMSIN");
    edit("s7.shp", "late");
    fs::remove(work() / "s9.shp");
    expect_refused("shp 7 s7: s7.shp changed since the repack\n"
                   "shp 9 s9: s9.shp changed since the repack; it is missing\n"
                   "Put the missing loose files back (or run FORMOUT in a fresh copy of the game's files), then "
                   "FORMSIN, then PFPINST.\n",
                   2);
}

TEST_F(InstallTest, AnEditAfterTheRepackIsAdvisedARepack)
{
    repack("FORMSIN");
    edit("s7.shp", "late");
    expect_refused("shp 7 s7: s7.shp changed since the repack\n"
                   "Run FORMSIN again, then PFPINST.\n",
                   1);
}

TEST_F(InstallTest, AGameChangedSinceTheCopyIsRefused)
{
    repack("FORMSIN");
    // Another install since: a text entry of the game's index is not the
    // work folder's any more.
    std::string index = old_game["PFPDATA.IDX"];
    index[4 + 16 * 2 + 8] ^= 1;
    write_file(game() / "PFPDATA.IDX", index);
    old_game = snapshot(game());
    expect_refused("text 2 t2: the game's files changed since they were copied\n", 1);
}

TEST_F(InstallTest, ASetThatFailsACheckOfPfpcheckIsRefused)
{
    // The text archive that stays is too short for the index: the set as
    // it would stand in the game fails, though the shp pair is sound.
    repack("FORMSIN");
    std::string txt = old_game["TXT.PFP"];
    write_file(game() / "TXT.PFP", txt.substr(0, txt.size() - 1));
    old_game = snapshot(game());
    int last = 905;
    while (set.text[static_cast<std::size_t>(last)].length <= 0)
        last--;
    expect_refused("text " + std::to_string(last) + " " + set.text[static_cast<std::size_t>(last)].name +
                       ": runs past the end of the archive\n",
                   1);
}

TEST_F(InstallTest, AGameFileThatIsALinkIsRefused)
{
    if (windows_tools())
        GTEST_SKIP() << "a symbolic link needs leave to make one on Windows";
    repack("FORMSIN");
    write_file(dir / "elsewhere", old_game["SHP.PFP"]);
    fs::remove(game() / "SHP.PFP");
    fs::create_symlink("../elsewhere", game() / "SHP.PFP");
    old_game = snapshot(game());
    expect_refused("SHP.PFP in the game folder: is a link, not a file of its own\n", 1);
    EXPECT_EQ(read_file(dir / "elsewhere"), set.shp_pfp);
}

TEST_F(InstallTest, NothingToInstall)
{
    run_result run = install();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              console("Nothing to install: no _pfpdata.idx with _shp.pfp, nor newpfp.idx with newtxt.pfp, here.\n"));
    EXPECT_TRUE(snapshot(game()) == old_game);
}

TEST_F(InstallTest, TwoInstallsKeepTwoBackupsAndRestoreTheNewestFirst)
{
    edit("s3.shp", "one");
    repack("FORMSIN");
    ASSERT_EQ(install().status, 0);
    auto first = snapshot(game());
    // The second edit starts from the game as the first left it.
    for (const char *name : {"PFPDATA.IDX", "SHP.PFP"})
        write_file(work() / (std::string(name) == "SHP.PFP" ? "shp.pfp" : "pfpdata.idx"), first[name]);
    edit("s4.shp", "two");
    repack("FORMSIN");
    run_result run = install();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("PFPBAK/002"), std::string::npos);

    ASSERT_EQ(install({"--restore", GAME_DIR}).status, 0);
    EXPECT_EQ(read_file(game() / "SHP.PFP"), first["SHP.PFP"]);
    EXPECT_EQ(read_file(game() / "PFPDATA.IDX"), first["PFPDATA.IDX"]);
    ASSERT_EQ(install({"--restore", GAME_DIR}).status, 0);
    EXPECT_EQ(read_file(game() / "SHP.PFP"), old_game["SHP.PFP"]);
    EXPECT_EQ(read_file(game() / "PFPDATA.IDX"), old_game["PFPDATA.IDX"]);
}

TEST(Pfpinst, HelpVersionAndUsageErrors)
{
    scratch_dir dir;
    struct usage_case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"--help"}, 0, USAGE},
        {{"-h"}, 0, USAGE},
        {{"/?"}, 0, USAGE},
        {{"--version"}, 0, "PFPINST (Tidewar data tools) " TIDEWAR_VERSION "\n"},
        {{}, 2, USAGE + "\nError. No game folder given\n"},
        {{"a", "b"}, 2, USAGE + "\nError. Too many arguments\n"},
        {{"--force", "a"}, 2, USAGE + "\nError. Unknown option --force\n"},
        {{"--dry-run", "--restore", "a"}, 2, USAGE + "\nError. --dry-run and --restore do not go together\n"},
        {{""}, 2, USAGE + "\nError. The game folder given is an empty name\n"},
        {{"nowhere"}, 1, "\nError. Could not open the game folder nowhere: No such file or directory\n"},
    };
    for (const usage_case &each : cases) {
        run_result run = run_tool("PFPINST", dir.path(), each.args);
        EXPECT_EQ(run.status, each.status) << each.out;
        EXPECT_EQ(run.out, console(each.out));
        EXPECT_TRUE(snapshot(dir.path()).empty());
    }
}

} // namespace

namespace {

// Two work folders copied from one game: an install from the first, then
// one from the second would undo the first's edit. Refused, whichever
// sections the two replace; the first folder's second round goes in.
class TwoFoldersTest : public InstallTest {
protected:
    fs::path other() const { return dir / "other"; }
    void SetUp() override
    {
        InstallTest::SetUp();
        fs::create_directory(other());
        for (const auto &item : fs::directory_iterator(work()))
            fs::copy_file(item.path(), other() / item.path().filename());
    }
    void edit_and_repack(const fs::path &folder, const std::string &loose, const char *tool)
    {
        write_file(folder / loose, read_file(folder / loose) + "an edit");
        ASSERT_EQ(run_tool(tool, folder).status, 0) << tool;
    }
};

class AnotherFolder : public TwoFoldersTest, public ::testing::WithParamInterface<int> {};

// The sections the first folder's install and the second's replace: the
// same one, the other one, and both from each.
TEST_P(AnotherFolder, ItsInstallIsNotUndone)
{
    const struct {
        const char *first_loose, *first_tool, *second_loose, *second_tool;
    } cases[] = {
        {"s3.shp", "FORMSIN", "s4.shp", "FORMSIN"},
        {"t5.tx_", "WORDSIN", "s4.shp", "FORMSIN"},
        {"s3.shp", "FORMSIN", "t6.tx_", "WORDSIN"},
    };
    if (GetParam() < 3) {
        const auto &each = cases[GetParam()];
        edit_and_repack(work(), each.first_loose, each.first_tool);
        ASSERT_EQ(install().status, 0);
        const auto installed_game = snapshot(game());
        edit_and_repack(other(), each.second_loose, each.second_tool);
        run_result run = run_tool("PFPINST", other(), {GAME_DIR});
        EXPECT_EQ(run.status, 5) << run.out;
        EXPECT_NE(run.out.find("Refused: "), std::string::npos) << run.out;
        EXPECT_TRUE(snapshot(game()) == installed_game) << "the game changed";
        return;
    }
    edit_and_repack(work(), "s3.shp", "FORMSIN");
    fs::rename(work() / "_pfpdata.idx", work() / "pfpdata.idx");
    edit_and_repack(work(), "t5.tx_", "WORDSIN");
    ASSERT_EQ(install().status, 0);
    const auto installed_game = snapshot(game());
    edit_and_repack(other(), "s4.shp", "FORMSIN");
    fs::rename(other() / "_pfpdata.idx", other() / "pfpdata.idx");
    edit_and_repack(other(), "t6.tx_", "WORDSIN");
    run_result run = run_tool("PFPINST", other(), {GAME_DIR});
    EXPECT_EQ(run.status, 5) << run.out;
    EXPECT_NE(run.out.find(console("TXT.PFP in the game folder: is not this folder's txt.pfp, nor what the last install from "
                           "this folder put there: another install or a patch since you copied it\n")),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(snapshot(game()) == installed_game) << "the game changed";
}

INSTANTIATE_TEST_SUITE_P(Sections, AnotherFolder, ::testing::Values(0, 1, 2, 3));

TEST_F(TwoFoldersTest, TheSameFoldersSecondRoundGoesIn)
{
    edit_and_repack(work(), "s3.shp", "FORMSIN");
    ASSERT_EQ(install().status, 0);
    edit_and_repack(work(), "s4.shp", "FORMSIN");
    run_result run = install();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(unpacked("s4.shp"), read_file(work() / "s4.shp"));
    EXPECT_EQ(unpacked("s3.shp"), read_file(work() / "s3.shp"));
    // The same set again is nothing to install, and makes no backup.
    run = install();
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.out, console("Nothing to install: the game already holds these files.\n"));
    EXPECT_FALSE(fs::exists(game() / "PFPBAK" / "003"));
}

} // namespace

namespace {

// Edits of a section that is not installed, never repacked, are named in
// the plan with the repacker to run; the install goes in all the same.
TEST_F(InstallTest, AnUnrepackedEditIsNamedInThePlan)
{
    edit("s3.shp", "more");
    repack("FORMSIN");
    edit("t5.tx_", "an edit never repacked");
    run_result run = install({"--dry-run", GAME_DIR});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(console("text: not installed: 1 loose file that differs from txt.pfp here: t5.tx_; run WORDSIN, "
                           "then PFPINST, to put the edits in\n")),
              std::string::npos)
        << run.out;
    for (int i = 6; i < 18; i++)
        edit("t" + std::to_string(i) + ".tx_", "more");
    run = install();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(console("text: not installed: 13 loose files that differ from txt.pfp here: t5.tx_, t6.tx_, "
                           "t7.tx_, t8.tx_, t9.tx_, t10.tx_, t11.tx_, t12.tx_, t13.tx_, t14.tx_, ...; run WORDSIN, "
                           "then PFPINST, to put the edits in\n")),
              std::string::npos)
        << run.out;
    EXPECT_EQ(unpacked("s3.shp"), read_file(work() / "s3.shp"));
}

} // namespace

namespace {

// A refusal shows ten problem lines a section, then how many more, and its
// advice stays in sight; --all shows every line.
TEST_F(InstallTest, ALongRefusalShowsTenLinesASection)
{
    repack("FORMSIN");
    for (int i = 0; i < 14; i++)
        edit("s" + std::to_string(i) + ".shp", "late");
    std::string ten;
    for (int i = 0; i < 10; i++)
        ten += "shp " + std::to_string(i) + " s" + std::to_string(i) + ": s" + std::to_string(i) +
               ".shp changed since the repack\n";
    expect_refused(ten + "... and 4 more (PFPINST --all shows every line)\nRun FORMSIN again, then PFPINST.\n", 14);
    run_result run = install({"--all", GAME_DIR});
    EXPECT_EQ(run.status, 5);
    EXPECT_NE(run.out.find(console("shp 13 s13: s13.shp changed since the repack\nRun FORMSIN again")), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("... and"), std::string::npos) << run.out;
}

} // namespace

namespace {

// A list of 100 MB, of many lines or of one, under an address-space limit
// of 16 MB: PFPINST keeps no more of it than a section's lines and refuses
// it for what it is, never running out of memory.
TEST_F(InstallTest, AHugeListIsRefusedForItsReason)
{
    if (windows_tools())
        GTEST_SKIP() << "the address-space limit is the host's, not the Windows program's";
    if (sanitized_build())
        GTEST_SKIP() << "a sanitized program reserves terabytes of address space before it starts";
    edit("s3.shp", "more");
    repack("FORMSIN");
    const std::string list = read_file(work() / "shplst.txt");
    for (bool one_line : {false, true}) {
        {
            std::ofstream out(work() / "shplst.txt", std::ios::binary | std::ios::trunc);
            std::string piece = one_line ? std::string(1 << 20, 'x') : std::string(list);
            for (std::size_t written = 0; written < (100u << 20); written += piece.size())
                out << piece;
        }
        run_result run = run_program({"/bin/sh", "-c", "ulimit -v 16000 && exec \"$0\" \"$1\"", tool_path("PFPINST"),
                                      GAME_DIR},
                                     work());
        EXPECT_EQ(run.status, 5) << run.out.substr(0, 300);
        EXPECT_NE(run.out.find("shplst.txt: names "), std::string::npos) << run.out.substr(0, 300);
        EXPECT_EQ(run.out.find("Out of memory"), std::string::npos);
        EXPECT_TRUE(snapshot(game()) == old_game);
    }
    write_file(work() / "shplst.txt", list);
}

} // namespace
