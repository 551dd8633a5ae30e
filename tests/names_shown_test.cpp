// What the tools do with the names they meet, end to end: the name FORMSIN
// stores is checked as it is stored, names reach a terminal safely, two
// names the host takes for one file are told, and a folder of any size
// costs no more memory.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A list line of 9 to 11 characters is a plain name as a whole while its
// first 8, which the index keeps, name a device: refused like any bad line,
// before anything is written.
TEST(FormsinStoredName, IsCheckedAsTheIndexWillHoldIt)
{
    for (const std::string line : {"NUL     x", "lpt1    ab", "CONIN$  q"}) {
        SCOPED_TRACE(line);
        scratch_dir dir;
        data_set set = small_data_set();
        std::string list;
        for (std::size_t i = 0; i < set.shp.size(); i++) {
            std::string name = i == 4 ? line : set.shp[i].name;
            list += name + "\r\n";
            write_file(dir / (name + ".shp"), body_of(set.shp_pfp, set.shp[i]));
        }
        write_file(dir / "shplst.txt", list);
        set.write_to(dir.path());
        auto before = snapshot(dir.path());

        run_result run = run_tool("FORMSIN", dir.path());
        EXPECT_EQ(run.status, 5);
        EXPECT_EQ(run.out, console("\nError. shplst.txt holds an entry name that is not a plain file name: " +
                                   line.substr(0, 8) + "\n"));
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// Two entries of one name "a\x9B[31m" (0x9B starts a control sequence on an
// 8-bit terminal) with different bodies: the old progress line keeps the
// name's bytes where the console is a file or a pipe, the warning of our
// own shows them escaped.
data_set c1_set()
{
    data_set set = small_data_set();
    set.shp[1].name = set.shp[2].name = "a\x9B[31m";
    return set;
}

std::string c1_progress(const data_set &set, const std::string &shown)
{
    std::string text = "\nShp Files in shp.pfp\n";
    char field[32];
    for (std::size_t i = 0; i < set.shp.size(); i++) {
        std::string name = i == 1 || i == 2 ? shown : set.shp[i].name;
        std::snprintf(field, sizeof field, "%-10s", name.c_str());
        text += field;
        if (i == 2)
            text += "\nWarning. Entry a\\233[31m overwrites the loose file of an earlier entry\n";
    }
    return text;
}

TEST(C1Controls, AreEscapedInMessagesAndKeptInProgressOnAPipe)
{
    if (windows_tools())
        GTEST_SKIP() << "Wine stores such names on the host in UTF-8";
    scratch_dir dir;
    data_set set = c1_set();
    set.write_to(dir.path());
    run_result run = run_tool("FORMOUT", dir.path());
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, c1_progress(set, "a\x9B[31m"));
}

// The same run on a terminal, as a user sees it: there the progress line
// escapes them too.
TEST(C1Controls, AreEscapedEverywhereOnATerminal)
{
    if (windows_tools())
        GTEST_SKIP() << "the Windows console shows these bytes as letters of its code page";
    scratch_dir dir;
    data_set set = c1_set();
    set.write_to(dir.path());
    std::string exe = tool_path("FORMOUT");

    int terminal = -1;
    pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0) << "no pseudo-terminal here";
    if (child == 0) {
        termios mode;
        tcgetattr(STDOUT_FILENO, &mode);
        mode.c_oflag &= static_cast<tcflag_t>(~OPOST); // LF stays LF
        tcsetattr(STDOUT_FILENO, TCSANOW, &mode);
        for (int sig = 1; sig < NSIG; sig++)
            signal(sig, SIG_DFL);
        if (chdir(dir.path().c_str()) == 0)
            execl(exe.c_str(), exe.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t got = read(terminal, buf, sizeof buf);
        if (got > 0)
            out.append(buf, static_cast<std::size_t>(got));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the program has gone
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    close(terminal);
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 5);
    EXPECT_EQ(out, c1_progress(set, "a\\233[31m"));
}

// A folder of 100,000 unrelated files, the inputs in upper case so that
// the folder is listed to find them: the run needs no more memory than in
// an empty folder (a few MiB of address space in all).
TEST(LargeFolder, CostsNoMoreMemory)
{
    if (windows_tools())
        GTEST_SKIP() << "the address-space limit is the host's, not the Windows program's";
    if (sanitized_build())
        GTEST_SKIP() << "a sanitized program reserves terabytes of address space before it starts";
    scratch_dir dir;
    for (int i = 0; i < 100000; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "unrelated%06d.dat", i);
        int fd = open((dir / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name;
        close(fd);
    }
    data_set set = small_data_set();
    write_file(dir / "PFPDATA.IDX", set.index());
    write_file(dir / "TXT.PFP", set.txt_pfp);
    write_file(dir / "SHP.PFP", set.shp_pfp);
    for (const char *tool : {"WORDOUT", "FORMOUT", "FORMSIN", "WORDSIN"}) {
        SCOPED_TRACE(tool);
        run_result run = run_program({"/bin/sh", "-c", "ulimit -v 16000 && exec \"$0\"", tool_path(tool)}, dir.path());
        EXPECT_EQ(run.status, 0) << run.out.substr(run.out.size() > 200 ? run.out.size() - 200 : 0);
        EXPECT_EQ(run.err, "");
    }
}

// Under Wine a long name has a short name beside it ("a+b.tx_" is also
// "A_B~~PVK.TX_" there, as "A_B~1.TX_" is on Windows): an entry of the
// short name writes the other's file, and is told as one name twice is.
TEST(ShortNames, OfOneFileAreTold)
{
    if (!windows_tools())
        GTEST_SKIP() << "short names are the Windows programs' (run the windows-wine preset)";
    scratch_dir dir;
    data_set set = small_data_set();
    set.text[1].name = "a+b";
    set.text[2].name = "A_B~~PVK";
    set.text[2].length = set.text[1].length + 1;
    set.text[2].addr = set.text[1].addr;
    set.write_to(dir.path());
    run_result run = run_tool("WORDOUT", dir.path());
    if (fs::exists(dir / "a+b.tx_") && fs::exists(dir / "A_B~~PVK.tx_"))
        GTEST_SKIP() << "this Wine gives a+b.tx_ another short name";
    EXPECT_EQ(run.status, 5);
    EXPECT_NE(run.out.find(console("\nWarning. Entry A_B~~PVK overwrites the loose file of an earlier entry\n")),
              std::string::npos)
        << run.out;
}

} // namespace
