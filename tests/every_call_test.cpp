// Each tool run once per call of the file system that its run makes, with
// that call failing: call 1, then call 2, and so on to the last; and once
// per write with that write made short. Every run must end as the clean
// run did or stop with its message and status, leaving the inputs as they
// were. On the in-memory file system this takes seconds.
#include "failed_call.h"
#include "harness.h"
#include "in_process.h"
#include "tool_check.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

// The small set's files, and for a repacker the loose files and list that
// its unpacker makes of them. Over an earlier run, the directory also holds
// a repacker's earlier pair, or an unpacker's own earlier outputs, some
// longer and some shorter than the new ones, to be written over in place.
file_listing inputs_of(const std::string &tool, bool over_earlier)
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
    if (over_earlier && (tool == "FORMSIN" || tool == "WORDSIN")) {
        const tool_facts &facts = facts_of(tool);
        fs.put_file(facts.fixed_outputs[0], "an earlier output");
        fs.put_file(facts.fixed_outputs[1], "another earlier output");
    }
    if (over_earlier && (tool == "FORMOUT" || tool == "WORDOUT")) {
        int status = run_in_process_captured(fs, tool).status;
        EXPECT_EQ(status, 0);
        const char *ext = tool == "FORMOUT" ? ".shp" : ".tx_";
        const char prefix = tool == "FORMOUT" ? 's' : 't';
        fs.put_file(prefix + std::string("1") + ext, std::string(5000, 'x'));
        fs.put_file(prefix + std::string("2") + ext, "");
        if (tool == "FORMOUT")
            fs.put_file("shplst.txt", fs.bytes("shplst.txt") + "and an old tail\r\n");
    }
    file_listing files;
    for (const auto &[name, content] : fs.listing())
        files[name] = content.substr(1);
    return files;
}

// A tool, and whether it runs over an earlier run's files.
using every_call_case = std::tuple<std::string, bool>;

class EveryCall : public ::testing::TestWithParam<every_call_case> {};

TEST_P(EveryCall, FailsOnceAndTheRunStopsAsItShould)
{
    const auto &[tool, over_earlier] = GetParam();
    failed_call_check check(tool, inputs_of(tool, over_earlier));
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
    const auto &[tool, over_earlier] = GetParam();
    failed_call_check check(tool, inputs_of(tool, over_earlier));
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
    const auto &[tool, over_earlier] = GetParam();
    failed_call_check check(tool, inputs_of(tool, over_earlier));
    long writes = check.calls(memory_fs::call::write);
    for (long nth = 1; nth <= writes; nth++) {
        std::string failure = check.check(memory_fs::call::write, nth, ENOSPC);
        ASSERT_EQ(failure, "") << "write " << nth << " of " << writes << " failing";
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, EveryCall,
                         ::testing::Combine(::testing::Values("FORMOUT", "FORMSIN", "WORDOUT", "WORDSIN"),
                                            ::testing::Bool()),
                         [](const auto &test) {
                             return std::get<0>(test.param) + (std::get<1>(test.param) ? "OverAnEarlierRun" : "");
                         });

// A repack that fails on a loose file that is not there, once per call of
// that run with the call failing, among them the removal of each temporary
// file as the failed run cleans up: its status (4) and message stand, and
// each file left is told after them in a line of its own.
class EveryCallAfterAFailure : public ::testing::TestWithParam<every_call_case> {};

TEST_P(EveryCallAfterAFailure, KeepsTheFirstFailureAndTellsWhatIsLeft)
{
    const auto &[tool, over_earlier] = GetParam();
    file_listing files = inputs_of(tool, over_earlier);
    files.erase(tool == "FORMSIN" ? "s3.shp" : "t3.tx_");
    failed_call_check check(tool, files);
    ASSERT_EQ(check.clean_status(), 4);
    long removes = check.calls(memory_fs::call::remove);
    ASSERT_GE(removes, 2); // both temporary files
    for (long nth = 1; nth <= removes; nth++)
        ASSERT_EQ(check.check(memory_fs::call::remove, nth, EIO), "") << "remove " << nth << " of " << removes;
    long calls = check.calls(memory_fs::call::any);
    for (long nth = 1; nth <= calls; nth++)
        ASSERT_EQ(check.check(memory_fs::call::any, nth, EIO), "") << "call " << nth << " of " << calls;
}

INSTANTIATE_TEST_SUITE_P(Repackers, EveryCallAfterAFailure,
                         ::testing::Combine(::testing::Values("FORMSIN", "WORDSIN"), ::testing::Bool()),
                         [](const auto &test) {
                             return std::get<0>(test.param) + (std::get<1>(test.param) ? "OverAnEarlierRun" : "");
                         });

// The lines of a failed cleanup are told at the very end, after the
// failure's own message, one a file; a line like them anywhere else is
// part of the console before.
TEST(CleanupLines, AreTakenFromTheEndOnlyEachNamingAFile)
{
    const std::string failure = "        s1        s2Could not open s3.shp\n Operation Aborted!!!\n";
    std::vector<std::string> left;
    EXPECT_EQ(without_cleanup_lines(failure + "\nError. Could not remove _pfpdata.idx.FORMSIN-new\n"
                                              "\nError. The earlier _shp.pfp is left as _shp.pfp.FORMSIN-old\n",
                                    left),
              failure);
    EXPECT_EQ(left, (std::vector<std::string>{"_pfpdata.idx.FORMSIN-new", "_shp.pfp.FORMSIN-old"}));

    left.clear();
    const std::string before = "\nError. Could not remove _pfpdata.idx.FORMSIN-new\n" + failure;
    EXPECT_EQ(without_cleanup_lines(before, left), before);
    EXPECT_TRUE(left.empty());
}

// Over an earlier run each of the new calls is made, so that each can fail
// in turn above.
TEST(EveryCall, OverAnEarlierRunMakesTheNewCalls)
{
    for (const char *tool : {"FORMOUT", "WORDOUT"}) {
        failed_call_check check(tool, inputs_of(tool, true));
        EXPECT_GT(check.calls(memory_fs::call::truncate), 0) << tool;
        EXPECT_GT(check.calls(memory_fs::call::look), 0) << tool;
    }
    for (const char *tool : {"FORMSIN", "WORDSIN"}) {
        failed_call_check check(tool, inputs_of(tool, true));
        EXPECT_EQ(check.calls(memory_fs::call::rename), 3) << tool; // aside, the archive, the index
        EXPECT_EQ(check.calls(memory_fs::call::remove), 1) << tool; // the earlier archive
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


INSTANTIATE_TEST_SUITE_P(Unpackers, EveryCallOnASharedLooseFile, ::testing::Values("FORMOUT", "WORDOUT"),
                         [](const auto &test) { return test.param; });

} // namespace
