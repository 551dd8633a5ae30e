// Which earlier outputs an unpacker writes over in place: only a regular
// file of one name, on the working directory's file system, that is none
// of the run's inputs and that may be written. Nothing else is ever opened
// for writing; it is replaced.
#include "forwarding_fs.h"
#include "harness.h"
#include "in_process.h"
#include "memory_fs.h"
#include "run.h"

#include <gtest/gtest.h>

#include <set>

namespace {

struct in_place_case {
    const char *label;
    file_info file;
    bool input; // the file is one the run has open for reading
    bool expected;
};

file_info plain_file()
{
    file_info file;
    file.regular = true;
    file.device = 1;
    file.inode = 40;
    file.links = 1;
    return file;
}

file_info changed(std::function<void(file_info &)> change)
{
    file_info file = plain_file();
    change(file);
    return file;
}

TEST(InPlace, OnlyAPlainFileOfTheToolsOwnIsWrittenOver)
{
    const in_place_case cases[] = {
        {"a plain file", plain_file(), false, true},
        {"a FIFO or a device", changed([](file_info &f) { f.regular = false; }), false, false},
        {"a file with a second name", changed([](file_info &f) { f.links = 2; }), false, false},
        {"a file whose names are not told", changed([](file_info &f) { f.links = 0; }), false, false},
        {"a file of another file system", changed([](file_info &f) { f.device = 2; }), false, false},
        {"a file bound over its name by a mount", changed([](file_info &f) { f.mount_root = true; }), false, false},
        {"a read-only file", changed([](file_info &f) { f.read_only = true; }), false, false},
        {"a file the system does not tell apart", changed([](file_info &f) { f.device = f.inode = 0; }), false,
         false},
        {"an input of the run", plain_file(), true, false},
    };
    for (const in_place_case &c : cases) {
        SCOPED_TRACE(c.label);
        memory_fs fs;
        tool_run run(fs);
        if (c.input)
            run.add_input(c.file.device, c.file.inode, "pfpdata.idx");
        EXPECT_EQ(run.may_write_in_place(c.file), c.expected);
    }
    // Where the working directory cannot be looked at, nothing is written over.
    memory_fs fs;
    fs.fail(memory_fs::call::look, 1, EIO);
    tool_run run(fs);
    EXPECT_FALSE(run.may_write_in_place(plain_file()));
}

// The names the run opened in place.
class recording_fs final : public forwarding_fs {
public:
    using forwarding_fs::forwarding_fs;
    int open_in_place(const std::string &name) override
    {
        opened.insert(name);
        return forwarding_fs::open_in_place(name);
    }
    std::set<std::string> opened;
};

// WORDOUT over its own earlier run, with some loose names now holding
// something else: each comes out as in a clean run, and only plain files
// are opened in place.
TEST(InPlace, AnythingElseIsReplacedAndNoFifoIsOpened)
{
    data_set set = small_data_set();
    memory_fs clean;
    clean.put_file("pfpdata.idx", set.index());
    clean.put_file("txt.pfp", set.txt_pfp);
    ASSERT_EQ(run_in_process_captured(clean, "WORDOUT").status, 0);

    memory_fs fs;
    fs.put_file("pfpdata.idx", set.index());
    fs.put_file("txt.pfp", set.txt_pfp);
    ASSERT_EQ(run_in_process_captured(fs, "WORDOUT").status, 0);
    fs.put_file("../outside", "outside");
    fs.put_file("mine.txt", "mine");
    fs.remove("t1.tx_");
    fs.put_fifo("t1.tx_");
    fs.remove("t2.tx_");
    fs.put_link("t2.tx_", "../outside");
    fs.remove("t3.tx_");
    fs.put_hard_link("t3.tx_", "mine.txt");
    fs.put_on_device("t4.tx_", 2);
    fs.remove("t5.tx_"); // a name that went: made anew

    recording_fs recording(fs);
    in_process_run run = run_in_process_captured(recording, "WORDOUT");
    EXPECT_EQ(run.status, 0) << run.console;
    for (int i = 0; i < 906; i++) {
        std::string name = "t" + std::to_string(i) + ".tx_";
        ASSERT_EQ(fs.kind(name), memory_fs::node_kind::file) << name;
        EXPECT_EQ(fs.bytes(name), clean.bytes(name)) << name;
    }
    EXPECT_TRUE(recording.opened.count("t0.tx_"));
    for (const char *never : {"t1.tx_", "t2.tx_", "t5.tx_"})
        EXPECT_FALSE(recording.opened.count(never)) << never;
    EXPECT_EQ(fs.bytes("mine.txt"), "mine");
    EXPECT_EQ(fs.bytes("../outside"), "outside");
    EXPECT_TRUE(fs.open_files().empty());
}

} // namespace
