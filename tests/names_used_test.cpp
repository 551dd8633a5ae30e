// The names a tool checks are the names it uses, and one file is judged by
// what the file system says: the unpackers in-process on the in-memory file
// system, with the index changed under them at every call of their run, on
// a file system that folds case, and with memory running out.
#include "forwarding_fs.h"
#include "harness.h"
#include "in_process.h"
#include "memory_fs.h"
#include "names.h"
#include "screens.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

// The in-memory file system, with the first entry of a section renamed in
// "pfpdata.idx" itself (the same file, as another program writing it
// would leave it) just before the `at`th call of the run.
class renaming_fs final : public forwarding_fs {
public:
    renaming_fs(memory_fs &fs, long at, std::int64_t entry_pos) : forwarding_fs(fs), fs_(fs), at_(at), pos_(entry_pos) {}

    int open_read(const std::string &name) override { return tick(), forwarding_fs::open_read(name); }
    int create_new(const std::string &name) override { return tick(), forwarding_fs::create_new(name); }
    int open_update(const std::string &name) override { return tick(), forwarding_fs::open_update(name); }
    bool info(int fd, file_info &info) override { return tick(), forwarding_fs::info(fd, info); }
    std::int64_t pread(int fd, void *buf, std::size_t count, std::int64_t pos) override
    {
        return tick(), forwarding_fs::pread(fd, buf, count, pos);
    }
    std::int64_t pwrite(int fd, const void *buf, std::size_t count, std::int64_t pos) override
    {
        return tick(), forwarding_fs::pwrite(fd, buf, count, pos);
    }
    bool close(int fd) override { return tick(), forwarding_fs::close(fd); }
    bool remove(const std::string &name) override { return tick(), forwarding_fs::remove(name); }
    bool look(const std::string &name, name_info &info) override { return tick(), forwarding_fs::look(name, info); }
    long calls = 0;

private:
    void tick()
    {
        if (++calls != at_)
            return;
        int fd = fs_.open_update("pfpdata.idx");
        fs_.pwrite(fd, "../pwn\0\0", 8, pos_);
        fs_.close(fd);
    }
    memory_fs &fs_;
    long at_;
    std::int64_t pos_;
};

struct race_case {
    const char *tool;
    const char *archive;
    std::int64_t first_entry;
};

class IndexChangedDuringTheRun : public ::testing::TestWithParam<race_case> {};

TEST_P(IndexChangedDuringTheRun, NeverLetsAnUncheckedNameThrough)
{
    const race_case &c = GetParam();
    data_set set = small_data_set();
    auto make = [&](memory_fs &fs) {
        fs.put_file("pfpdata.idx", set.index());
        fs.put_file(c.archive, c.tool == std::string("FORMOUT") ? set.shp_pfp : set.txt_pfp);
    };
    memory_fs clean_fs;
    make(clean_fs);
    renaming_fs counting(clean_fs, 0, c.first_entry);
    ASSERT_EQ(run_in_process_captured(counting, c.tool).status, 0);

    for (long at = 1; at <= counting.calls; at++) {
        memory_fs fs;
        make(fs);
        renaming_fs renaming(fs, at, c.first_entry);
        in_process_run run = run_in_process_captured(renaming, c.tool);
        for (const auto &[name, content] : fs.listing())
            ASSERT_TRUE(name.find('/') == std::string::npos) << "call " << at << ": " << name << " was made";
        ASSERT_TRUE(run.status == 0 || run.status == 5 || run.status == 6) << "call " << at << ": status " << run.status;
        ASSERT_TRUE(fs.open_files().empty()) << "call " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Unpackers, IndexChangedDuringTheRun,
                         ::testing::Values(race_case{"FORMOUT", "shp.pfp", 14500}, race_case{"WORDOUT", "txt.pfp", 4}),
                         [](const auto &test) { return std::string(test.param.tool); });

// On a file system that folds case, "abc" and "ABC" are one loose file: the
// unpacker tells it from the file itself, as it does for one name twice.
TEST(CaseFoldingFileSystem, TwoNamesOfOneLooseFileAreTold)
{
    for (const char *tool : {"FORMOUT", "WORDOUT"}) {
        SCOPED_TRACE(tool);
        data_set set = small_data_set();
        bool shp = tool == std::string("FORMOUT");
        std::vector<entry_spec> &entries = shp ? set.shp : set.text;
        // The second entry "S0" after "s0" (or "T0" after "t0"), with another body.
        entries[1].name = shp ? "S0" : "T0";
        entries[1].addr = entries[0].addr;
        entries[1].length = entries[0].length + 1;
        memory_fs fs;
        fs.fold_case();
        fs.put_file("pfpdata.idx", set.index());
        fs.put_file(shp ? "shp.pfp" : "txt.pfp", shp ? set.shp_pfp : set.txt_pfp);
        in_process_run run = run_in_process_captured(fs, tool);
        EXPECT_EQ(run.status, 5);
        std::string warning = shp ? "\nWarning. Entry S0 overwrites the loose file of an earlier entry\n"
                                  : "\nWarning. Entry T0 overwrites the loose file of an earlier entry\n";
        EXPECT_NE(run.console.find(warning), std::string::npos) << run.console;
        EXPECT_EQ(run.console.find(warning), run.console.rfind(warning));
    }
}

// A failed allocation anywhere ends the run with its message and status 6,
// its files closed: never an abort.
TEST(OutOfMemory, EndsTheRunWithItsMessage)
{
    for (const char *tool : {"FORMOUT", "WORDOUT"}) {
        SCOPED_TRACE(tool);
        data_set set = small_data_set();
        bool shp = tool == std::string("FORMOUT");
        memory_fs fs;
        fs.put_file("pfpdata.idx", set.index());
        fs.put_file(shp ? "shp.pfp" : "txt.pfp", shp ? set.shp_pfp : set.txt_pfp);
        fs.fail(memory_fs::call::create, 5, ENOMEM);
        in_process_run run = run_in_process_captured(fs, tool);
        EXPECT_EQ(run.status, 6);
        const std::string message = "\nError. Out of memory\n";
        ASSERT_GE(run.console.size(), message.size());
        EXPECT_EQ(run.console.substr(run.console.size() - message.size()), message);
        EXPECT_TRUE(fs.open_files().empty());
    }
}

} // namespace
