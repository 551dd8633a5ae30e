// PFPCHECK run in-process on the in-memory file system, for what a run of
// the program cannot show: which files it reads, and a read or an open
// that fails under it.
#include "forwarding_fs.h"
#include "harness.h"
#include "memory_fs.h"
#include "version.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>

using namespace std::string_literals;

// Calls the checker's main function directly on an in-memory file system, then compares its exit
// status, its captured stdout and the state of that file system with what is expected. A test
// fills a memory_fs with an index and two archives, arms a failing call or spoils a file where it
// needs one, and passes the arguments to run_check, which builds argv and captures the output.
// Most setups start from small_data_set through put_set. The tests also look at open_files
// afterwards where a descriptor could be left behind.
int pfpcheck_main(file_system &fs, int argc, char **argv);

namespace {

// The in-memory file system, counting the reads of each file by name.
class read_counting_fs final : public forwarding_fs {
public:
    explicit read_counting_fs(memory_fs &fs) : forwarding_fs(fs) {}
    std::map<std::string, long> reads;

    // Keeps the name under the returned descriptor, because pread gets only the number. A number
    // handed out again takes the newer name.
    int open_read(const std::string &name) override
    {
        int fd = forwarding_fs::open_read(name);
        names_[fd] = name;
        return fd;
    }
    std::int64_t pread(int fd, void *buf, std::size_t count, std::int64_t pos) override
    {
        // Counts before forwarding, so a read that fails is counted too. A descriptor that did not
        // come through open_read would be counted under the empty name.
        reads[names_[fd]]++;
        return forwarding_fs::pread(fd, buf, count, pos);
    }

private:
    std::map<int, std::string> names_;
};

struct check_run {
    int status = -1;
    std::string out;
};

// Takes args by value because it adds the program name in front. The pointers in argv point into
// these strings, so args must stay unchanged until the program returns.
check_run run_check(file_system &fs, std::vector<std::string> args)
{
    // Must come before the pointers are taken: an insertion moves the strings, and the text of a
    // short string can lie inside the string object itself.
    args.insert(args.begin(), "PFPCHECK");
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    // A program may rely on argv[argc] being null. The count passed below is args.size(), so this
    // last element is not an argument.
    argv.push_back(nullptr);
    check_run run;
    testing::internal::CaptureStdout();
    run.status = pfpcheck_main(fs, static_cast<int>(args.size()), argv.data());
    std::fflush(stdout);
    run.out = testing::internal::GetCapturedStdout();
    return run;
}

// The index bytes are made here, so a test that wants a wrong entry must change the set before
// this call.
void put_set(memory_fs &fs, const data_set &set)
{
    fs.put_file("pfpdata.idx", set.index());
    fs.put_file("txt.pfp", set.txt_pfp);
    fs.put_file("shp.pfp", set.shp_pfp);
}

TEST(CheckInProcess, ReadsTheIndexOnlyAndWritesNothing)
{
    memory_fs files;
    read_counting_fs counting(files);
    data_set set = small_data_set();
    set.text[905].length++; // a problem, so that every check runs to its end
    put_set(files, set);
    // Taken after the set is in place, so that any difference later comes from the run alone.
    const auto before = files.listing();

    check_run run = run_check(counting, {"--list"});
    EXPECT_EQ(run.status, 5);
    // Shows that the reads do pass through the counter; without it the two zeros below would prove
    // nothing.
    EXPECT_GT(counting.reads["pfpdata.idx"], 0);
    // Asks with count, as the index operator would add the name to the map. Only reads are
    // counted, so opening the archives is still allowed.
    EXPECT_EQ(counting.reads.count("txt.pfp"), 0u);
    EXPECT_EQ(counting.reads.count("shp.pfp"), 0u);
    EXPECT_EQ(files.calls(memory_fs::call::create), 0);
    EXPECT_EQ(files.calls(memory_fs::call::write), 0);
    EXPECT_EQ(files.calls(memory_fs::call::remove), 0);
    EXPECT_TRUE(files.listing() == before);
    EXPECT_TRUE(files.open_files().empty());
}

TEST(CheckInProcess, EveryOpenOrReadThatFailsIsToldWithItsReasonAndClosesAll)
{
    // nth picks the call of that kind that fails. The opens go index, txt.pfp, shp.pfp, so failing
    // the third one must name shp.pfp. A failed open ends with status 1, a failed read with 6.
    const struct {
        memory_fs::call call;
        long nth;
        int error;
        int status;
        const char *text;
    } cases[] = {
        {memory_fs::call::open, 1, EIO, 1, "\nError. Could not open pfpdata.idx: Input/output error\n"},
        {memory_fs::call::open, 1, EACCES, 1, "\nError. Could not open pfpdata.idx: Permission denied\n"},
        {memory_fs::call::open, 2, EACCES, 1, "\nError. Could not open txt.pfp: Permission denied\n"},
        {memory_fs::call::open, 3, EMFILE, 1, "\nError. Could not open shp.pfp: Too many open files\n"},
        {memory_fs::call::info, 2, EIO, 1, "\nError. Could not open txt.pfp: Input/output error\n"},
        {memory_fs::call::read, 1, EIO, 6, "\nError. Could not read pfpdata.idx: Input/output error\n"},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.text);
        memory_fs files;
        put_set(files, small_data_set());
        files.fail(each.call, each.nth, each.error);
        check_run run = run_check(files, {});
        EXPECT_EQ(run.status, each.status);
        // Compares the whole output, so a second message or a leftover report line would fail the
        // test.
        EXPECT_EQ(run.out, each.text);
        EXPECT_TRUE(files.open_files().empty());
    }
}

TEST(CheckInProcess, ReadThatFailsIsToldInTheJsonDocument)
{
    memory_fs files;
    put_set(files, small_data_set());
    files.fail(memory_fs::call::read, 1, EIO);
    check_run run = run_check(files, {"--json"});
    EXPECT_EQ(run.status, 6);
    // The version comes from tools_version(), so a new version needs no change here. "hex" repeats
    // the name byte by byte, 70 for p and 66 for f, two digits for each of its 11 bytes.
    EXPECT_EQ(run.out, "{\n  \"program\": \"PFPCHECK\",\n  \"version\": \"" + std::string(tools_version()) +
                           "\",\n  \"error\": {\"kind\": \"read\", \"file\": {\"text\": \"pfpdata.idx\", "
                           "\"hex\": \"706670646174612e696478\"}, \"message\": \"Could not read pfpdata.idx: "
                           "Input/output error\"},\n"
                           "  \"status\": 6\n}\n");
    EXPECT_TRUE(files.open_files().empty());
}

// What stands under a name that does not open, as the system tells it.
TEST(CheckInProcess, FileThatDoesNotOpenIsToldWithTheSystemsReason)
{
    const struct {
        const char *name;
        std::function<void(memory_fs &)> put;
        const char *reason;
    } cases[] = {
        {"txt.pfp", [](memory_fs &fs) { fs.put_directory("txt.pfp"); }, "Is a directory"},
        {"txt.pfp", [](memory_fs &fs) { fs.put_link("txt.pfp", "nowhere"); }, "No such file or directory"},
        {"shp.pfp", [](memory_fs &fs) { fs.put_fifo("shp.pfp"); }, "Not a regular file"},
        {"pfpdata.idx", [](memory_fs &) {}, "No such file or directory"},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.reason);
        memory_fs files;
        data_set set = small_data_set();
        // Leaves out the file under test, so that put finds its name free and the other two files
        // are good.
        for (const auto &[name, bytes] : std::map<std::string, std::string>{
                 {"pfpdata.idx", set.index()}, {"txt.pfp", set.txt_pfp}, {"shp.pfp", set.shp_pfp}})
            if (name != each.name)
                files.put_file(name, bytes);
        each.put(files);
        check_run run = run_check(files, {});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "\nError. Could not open "s + each.name + ": " + each.reason + "\n");
        EXPECT_TRUE(files.open_files().empty());
    }
}

// A name given on the command line reaches the console escaped in every
// message: ESC [ 7 m would turn a terminal's colours around.
TEST(CheckInProcess, NamesInEveryMessageAreEscaped)
{
    // The first string holds a real ESC byte, the second the four characters \033 that must be
    // printed in its place.
    const std::string index = "set\033[7m.idx", shown = "set\\033[7m.idx";
    data_set set = small_data_set();
    const struct {
        const char *what;
        std::function<void(memory_fs &)> prepare;
        std::vector<std::string> args;
        int status;
        std::string text;
    } cases[] = {
        {"too short", [&](memory_fs &fs) { fs.put_file(index, set.index().substr(0, 100)); }, {index}, 5,
         "\nError. " + shown + " is too short: 100 bytes, 18772 needed\n1 problem found.\n"},
        {"read fails", [&](memory_fs &fs) { fs.put_file(index, set.index()), fs.fail(memory_fs::call::read, 1, EIO); },
         {index}, 6, "\nError. Could not read " + shown + ": Input/output error\n"},
        {"missing", [](memory_fs &) {}, {index}, 1, "\nError. Could not open " + shown + ": No such file or directory\n"},
        {"missing archive", [&](memory_fs &fs) { fs.put_file("pfpdata.idx", set.index()); }, {"pfpdata.idx", index}, 1,
         "\nError. Could not open " + shown + ": No such file or directory\n"},
        {"unknown option", [](memory_fs &) {}, {"--\033[7m"}, 2, "\nError. Unknown option --\\033[7m\n"},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.what);
        memory_fs files;
        // Both archives are present in all cases, so a failure comes from the index, the named
        // archive or the option.
        files.put_file("txt.pfp", set.txt_pfp);
        files.put_file("shp.pfp", set.shp_pfp);
        each.prepare(files);
        check_run run = run_check(files, each.args);
        EXPECT_EQ(run.status, each.status);
        // Searches the whole output, which also covers the part before the tail compared below.
        EXPECT_EQ(run.out.find('\033'), std::string::npos);
        // Compares only the end, since a report may print other lines first. With 90 characters
        // printed and 60 expected it starts at 30; a shorter output is compared whole, so substr
        // gets no wrapped-around position.
        EXPECT_EQ(run.out.substr(run.out.size() < each.text.size() ? 0 : run.out.size() - each.text.size()), each.text);
    }
}

} // namespace
