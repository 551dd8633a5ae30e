// Each tool run once per call of the file system that its run makes, with
// that call failing: call 1, then call 2, and so on to the last; and once
// per write with that write made short. Every run must end as the clean
// run did or stop with its message and status, leaving the inputs as they
// were. On the in-memory file system this takes seconds.
#include "failed_call.h"
#include "harness.h"
#include "in_process.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

// The small set's files, and for a repacker the loose files and list that
// its unpacker makes of them.
file_listing inputs_of(const std::string &tool)
{
    data_set set = small_data_set();
    memory_fs fs;
    fs.put_file("pfpdata.idx", set.index());
    fs.put_file(tool[0] == 'F' ? "shp.pfp" : "txt.pfp", tool[0] == 'F' ? set.shp_pfp : set.txt_pfp);
    if (tool == "FORMSIN" || tool == "WORDSIN") {
        int status = run_in_process_captured(fs, tool == "FORMSIN" ? "FORMOUT" : "WORDOUT").status;
        EXPECT_EQ(status, 0);
        fs.remove(tool == "FORMSIN" ? "shp.pfp" : "txt.pfp");
    }
    file_listing files;
    for (const auto &[name, content] : fs.listing())
        files[name] = content.substr(1);
    return files;
}

class EveryCall : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryCall, FailsOnceAndTheRunStopsAsItShould)
{
    const std::string tool = GetParam();
    failed_call_check check(tool, inputs_of(tool));
    ASSERT_EQ(check.clean_status(), 0);
    long calls = check.calls(memory_fs::call::any);
    ASSERT_GT(calls, 0);
    int failures = 0;
    for (long nth = 1; nth <= calls && failures < 5; nth++) {
        std::string failure = check.check(memory_fs::call::any, nth, EIO);
        if (!failure.empty()) {
            ADD_FAILURE() << "call " << nth << " of " << calls << " failing: " << failure;
            failures++;
        }
    }
}

TEST_P(EveryCall, AShortWriteChangesNothing)
{
    const std::string tool = GetParam();
    failed_call_check check(tool, inputs_of(tool));
    long writes = check.calls(memory_fs::call::write);
    ASSERT_GT(writes, 0);
    for (long nth = 1; nth <= writes; nth++) {
        std::string failure = check.check(memory_fs::call::write, nth, 0);
        ASSERT_EQ(failure, "") << "write " << nth << " of " << writes << " made short";
    }
}

// A full disk is a failed write like any other: the run stops with its
// message and status 6, whichever write meets it.
TEST_P(EveryCall, ADiskFullAtEveryWriteStopsTheRun)
{
    const std::string tool = GetParam();
    failed_call_check check(tool, inputs_of(tool));
    long writes = check.calls(memory_fs::call::write);
    for (long nth = 1; nth <= writes; nth++) {
        std::string failure = check.check(memory_fs::call::write, nth, ENOSPC);
        ASSERT_EQ(failure, "") << "write " << nth << " of " << writes << " failing";
    }
}

// An unpacker on a set where two entries share a loose file: the look at
// each name and the status call of each open tell the warning, so a
// failed one must stop the run rather than lose the warning.
class EveryCallOnASharedLooseFile : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryCallOnASharedLooseFile, FailsOnceAndTheRunStopsAsItShould)
{
    const std::string tool = GetParam();
    data_set set = small_data_set();
    std::vector<entry_spec> &entries = tool == "FORMOUT" ? set.shp : set.text;
    entries[2].name = entries[1].name;
    file_listing files = {{"pfpdata.idx", set.index()},
                          {tool == "FORMOUT" ? "shp.pfp" : "txt.pfp", tool == "FORMOUT" ? set.shp_pfp : set.txt_pfp}};
    failed_call_check check(tool, files);
    ASSERT_EQ(check.clean_status(), 5);
    for (memory_fs::call kind : {memory_fs::call::look, memory_fs::call::info}) {
        long calls = check.calls(kind);
        ASSERT_GT(calls, 2);
        for (long nth = 1; nth <= calls; nth++)
            ASSERT_EQ(check.check(kind, nth, EIO), "") << "call " << nth << " of " << calls << " failing";
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, EveryCall, ::testing::Values("FORMOUT", "FORMSIN", "WORDOUT", "WORDSIN"),
                         [](const auto &test) { return test.param; });

INSTANTIATE_TEST_SUITE_P(Unpackers, EveryCallOnASharedLooseFile, ::testing::Values("FORMOUT", "WORDOUT"),
                         [](const auto &test) { return test.param; });

} // namespace
