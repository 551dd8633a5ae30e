// PFPCHECK run in-process on the in-memory file system, for what a run of
// the program cannot show: which files it reads, and a read or an open
// that fails under it.
#include "forwarding_fs.h"
#include "harness.h"
#include "memory_fs.h"
#include "version.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

int pfpcheck_main(file_system &fs, int argc, char **argv);

namespace {

// The in-memory file system, counting the reads of each file by name.
class read_counting_fs final : public forwarding_fs {
public:
    explicit read_counting_fs(memory_fs &fs) : forwarding_fs(fs) {}
    std::map<std::string, long> reads;

    int open_read(const std::string &name) override
    {
        int fd = forwarding_fs::open_read(name);
        names_[fd] = name;
        return fd;
    }
    std::int64_t pread(int fd, void *buf, std::size_t count, std::int64_t pos) override
    {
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

check_run run_check(file_system &fs, std::vector<std::string> args)
{
    args.insert(args.begin(), "PFPCHECK");
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    check_run run;
    testing::internal::CaptureStdout();
    run.status = pfpcheck_main(fs, static_cast<int>(args.size()), argv.data());
    std::fflush(stdout);
    run.out = testing::internal::GetCapturedStdout();
    return run;
}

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
    const auto before = files.listing();

    check_run run = run_check(counting, {"--list"});
    EXPECT_EQ(run.status, 5);
    EXPECT_GT(counting.reads["pfpdata.idx"], 0);
    EXPECT_EQ(counting.reads.count("txt.pfp"), 0u);
    EXPECT_EQ(counting.reads.count("shp.pfp"), 0u);
    EXPECT_EQ(files.calls(memory_fs::call::create), 0);
    EXPECT_EQ(files.calls(memory_fs::call::write), 0);
    EXPECT_EQ(files.calls(memory_fs::call::remove), 0);
    EXPECT_TRUE(files.listing() == before);
    EXPECT_TRUE(files.open_files().empty());
}

TEST(CheckInProcess, EveryOpenOrReadThatFailsIsToldAndClosesAll)
{
    const struct {
        memory_fs::call call;
        long nth;
        int status;
        const char *text;
    } cases[] = {
        {memory_fs::call::open, 1, 1, "\nError. Could not open pfpdata.idx\n"},
        {memory_fs::call::open, 2, 1, "\nError. Could not open txt.pfp\n"},
        {memory_fs::call::open, 3, 1, "\nError. Could not open shp.pfp\n"},
        {memory_fs::call::info, 2, 1, "\nError. Could not open txt.pfp\n"},
        {memory_fs::call::read, 1, 6, "\nError. Could not read pfpdata.idx\n"},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.text);
        memory_fs files;
        put_set(files, small_data_set());
        files.fail(each.call, each.nth, EIO);
        check_run run = run_check(files, {});
        EXPECT_EQ(run.status, each.status);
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
    EXPECT_EQ(run.out, "{\n  \"program\": \"PFPCHECK\",\n  \"version\": \"" + std::string(tools_version()) +
                           "\",\n  \"error\": {\"kind\": \"read\", \"file\": {\"text\": \"pfpdata.idx\", "
                           "\"hex\": \"706670646174612e696478\"}, \"message\": \"Could not read pfpdata.idx\"},\n"
                           "  \"status\": 6\n}\n");
    EXPECT_TRUE(files.open_files().empty());
}

} // namespace
