// WORDSIN opens its new index (under its temporary name) a second time, to
// patch it in place; what it finds then must be the file it made. A file put under the name in the
// meantime is refused, and a name read back from it is checked again.
#include "forwarding_fs.h"
#include "harness.h"
#include "in_process.h"
#include "memory_fs.h"
#include "screens.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// The in-memory file system, with something done to it just before a file
// is opened for update.
class swapping_fs final : public forwarding_fs {
public:
    swapping_fs(memory_fs &fs, std::function<void(memory_fs &, const std::string &)> swap)
        : forwarding_fs(fs), fs_(fs), swap_(std::move(swap))
    {
    }
    int open_update(const std::string &name) override
    {
        swap_(fs_, name);
        return forwarding_fs::open_update(name);
    }

private:
    memory_fs &fs_;
    std::function<void(memory_fs &, const std::string &)> swap_;
};

struct swap_case {
    const char *label;
    std::function<void(memory_fs &, const std::string &name)> swap;
    std::string console; // after the help screen
    int status;
};

class SwappedIndex : public ::testing::TestWithParam<swap_case> {};

TEST_P(SwappedIndex, IsRefused)
{
    const swap_case &c = GetParam();
    data_set set = small_data_set();
    memory_fs memory;
    memory.put_file("pfpdata.idx", set.index());
    memory.put_file("txt.pfp", set.txt_pfp);
    ASSERT_EQ(run_in_process_captured(memory, "WORDOUT").status, 0);
    memory.put_file("../outside", "outside");

    swapping_fs swapping(memory, c.swap);
    in_process_run run = run_in_process_captured(swapping, "WORDSIN");

    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.console, WORDSIN_HELP + c.console);
    EXPECT_EQ(memory.bytes("pfpdata.idx"), set.index());
    EXPECT_EQ(memory.bytes("../outside"), "outside");
    EXPECT_FALSE(memory.exists("newtxt.pfp")) << "the run went on";
    EXPECT_FALSE(memory.exists("newpfp.idx"));
    EXPECT_FALSE(memory.exists("newpfp.idx.WORDSIN-new"));
    EXPECT_TRUE(memory.open_files().empty());
}

const swap_case cases[] = {
    {"AnotherFile",
     [](memory_fs &fs, const std::string &name) {
         std::string copy = fs.bytes(name);
         fs.remove(name);
         fs.put_file(name, copy);
     },
     "Failed to open newpfp.idx. Aborting.\n", 3},
    {"ALinkOutside",
     [](memory_fs &fs, const std::string &name) {
         fs.remove(name);
         fs.put_link(name, "../outside");
     },
     "Failed to open newpfp.idx. Aborting.\n", 3},
};

INSTANTIATE_TEST_SUITE_P(Wordsin, SwappedIndex, ::testing::ValuesIn(cases),
                         [](const auto &test) { return std::string(test.param.label); });

// The file itself changed under the run: the name it now gives is checked
// before it is used.
TEST(Wordsin, ChecksEachNameItReadsBack)
{
    data_set set = small_data_set();
    memory_fs memory;
    memory.put_file("pfpdata.idx", set.index());
    memory.put_file("txt.pfp", set.txt_pfp);
    ASSERT_EQ(run_in_process_captured(memory, "WORDOUT").status, 0);

    swapping_fs swapping(memory, [](memory_fs &fs, const std::string &name) {
        // The third entry's name becomes a path out of the directory.
        int fd = fs.open_update(name);
        fs.pwrite(fd, "../x\0\0\0\0", 8, 4 + 2 * 16);
        fs.close(fd);
    });
    in_process_run run = run_in_process_captured(swapping, "WORDSIN");

    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.console, WORDSIN_HELP + "t0 t1 \nError. newpfp.idx holds an entry name that is not a plain file "
                                          "name: ../x\n");
    EXPECT_FALSE(memory.exists("../x.tx_"));
    EXPECT_TRUE(memory.open_files().empty());
}

} // namespace
