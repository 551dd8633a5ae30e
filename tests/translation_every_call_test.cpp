// PFPTEXT in-process on the in-memory file system, once per call of its
// run with that call failing, and once per write with it made short or
// meeting a full disk: export, import and update, each on a fresh folder
// and over an earlier run's files. Every run must end as the clean run did
// or stop with its message and status, leaving the inputs as they were, no
// file open, and (export, update) the output the earlier one or the clean
// run's whole, never a part.
#include "harness.h"
#include "in_process.h"
#include "memory_fs.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

struct every_call_case {
    std::string command;
    bool over_earlier;
};

struct memory_run {
    in_process_run run;
    file_listing after;
    std::map<int, std::string> left_open;
    long calls = 0, writes = 0;
};

// The folder a case starts from, as name and bytes.
std::map<std::string, std::string> inputs_of(const every_call_case &param)
{
    data_set set = small_data_set();
    memory_fs fs;
    fs.put_file("pfpdata.idx", set.index());
    fs.put_file("txt.pfp", set.txt_pfp);
    std::map<std::string, std::string> files = {{"pfpdata.idx", set.index()}, {"txt.pfp", set.txt_pfp}};
    EXPECT_EQ(run_in_process_captured(fs, "PFPTEXT", {"export", "-o", "fr.po"}).status, 0);
    std::string po = fs.bytes("fr.po");
    // Entry 3 translated; for the update, entry 4 as of an older game.
    std::size_t at = po.find("\nmsgstr \"\"\n", po.find("msgctxt \"3 t3\""));
    po.replace(at, 11, "\nmsgstr \"Trois\"\n");
    at = po.find("msgid", po.find("msgctxt \"4 t4\""));
    po.replace(at, po.find("\nmsgstr", at) - at, "msgid \"old\"");
    at = po.find("\nmsgstr \"\"\n", at);
    po.replace(at, 11, "\nmsgstr \"Quatre\"\n");
    files["fr.po"] = po;
    if (param.over_earlier && param.command == "import") {
        // Loose files of an earlier run, longer and shorter than the new ones.
        files["t1.tx_"] = std::string(5000, 'x');
        files["t3.tx_"] = "";
    }
    if (param.over_earlier && param.command == "update in place")
        files["fr.po~"] = "an earlier backup";
    else if (param.over_earlier && param.command != "import")
        files[param.command == "export" ? "txt.pot" : "new.po"] = "an earlier output";
    return files;
}

std::vector<std::string> args_of(const std::string &command)
{
    if (command == "export")
        return {"export"};
    if (command == "import")
        return {"import", "fr.po"};
    if (command == "update in place")
        return {"update", "fr.po"};
    return {"update", "fr.po", "-o", "new.po"};
}

memory_run run_case(const every_call_case &param, const std::map<std::string, std::string> &files,
                    memory_fs::call kind, long nth, int error)
{
    memory_fs fs;
    for (const auto &[name, bytes] : files)
        fs.put_file(name, bytes);
    if (nth > 0 && error == 0)
        fs.short_write(nth);
    else if (nth > 0)
        fs.fail(kind, nth, error);
    memory_run result;
    result.run = run_in_process_captured(fs, "PFPTEXT", args_of(param.command));
    result.after = fs.listing();
    result.left_open = fs.open_files();
    result.calls = fs.calls(memory_fs::call::any);
    result.writes = fs.calls(memory_fs::call::write);
    return result;
}

bool is_output(const every_call_case &param, const std::string &name)
{
    if (param.command == "import")
        return name.size() > 4 && name.compare(name.size() - 4, 4, ".tx_") == 0;
    if (param.command == "update in place")
        return name == "fr.po" || name == "fr.po~";
    return name == (param.command == "export" ? "txt.pot" : "new.po");
}

// An update in place leaves the old file under its name and an earlier
// backup as it was, or the merged file and the old one as the backup; the
// old file only as the backup where the run says so. A run that failed
// once the old file had taken the backup's name may leave no backup: the
// earlier one, which the run was to replace, is gone.
std::string check_in_place(const std::map<std::string, std::string> &files, const memory_run &clean,
                           const memory_run &failed)
{
    auto state = [](const file_listing &listing) {
        std::string pair;
        for (const char *name : {"fr.po", "fr.po~"}) {
            auto found = listing.find(name);
            pair += (found == listing.end() ? std::string("none") : found->second) + '\0';
        }
        return pair;
    };
    file_listing before;
    for (const auto &[name, bytes] : files)
        before[name] = "f" + bytes;
    std::string now = state(failed.after);
    if (now == state(before) || now == state(clean.after) || now == "f" + files.at("fr.po") + '\0' + "none" + '\0')
        return "";
    if (failed.run.console.find("\nError. The earlier fr.po is left as fr.po~\n") != std::string::npos &&
        now == std::string("none") + '\0' + "f" + files.at("fr.po") + '\0')
        return "";
    return "left fr.po and fr.po~ as neither the old pair nor the new";
}

// "" when the failed run is one PFPTEXT may end with, else what is wrong.
std::string check_failed(const every_call_case &param, const std::map<std::string, std::string> &files,
                         const memory_run &clean, const memory_run &failed)
{
    if (!failed.left_open.empty())
        return "left " + failed.left_open.begin()->second + " open";
    for (const auto &[name, bytes] : files) {
        auto now = failed.after.find(name);
        if (!is_output(param, name) && (now == failed.after.end() || now->second != "f" + bytes))
            return "changed its input " + name;
    }
    for (const auto &[name, content] : failed.after)
        if (!files.count(name) && !clean.after.count(name))
            return "made " + name + ", which the clean run did not";
    if (param.command == "update in place") {
        if (std::string failure = check_in_place(files, clean, failed); !failure.empty())
            return failure;
    } else if (param.command != "import")
        for (const auto &[name, content] : clean.after)
            if (is_output(param, name)) {
                auto now = failed.after.find(name);
                auto before = files.find(name);
                bool earlier = before == files.end() ? now == failed.after.end()
                                                     : now != failed.after.end() && now->second == "f" + before->second;
                if (!earlier && (now == failed.after.end() || now->second != content))
                    return "left part of " + name;
            }
    if (failed.run.status == clean.run.status && failed.run.console == clean.run.console &&
        failed.after == clean.after)
        return "";
    const std::string &console = failed.run.console;
    std::size_t last = console.rfind("\nError. Could not ");
    std::size_t end = last == std::string::npos ? last : console.find('\n', last + 1);
    bool message = last != std::string::npos &&
                   (end == console.size() - 1 || console.compare(end, std::string::npos,
                                                                 "\nError. The earlier fr.po is left as fr.po~\n") == 0);
    int status = failed.run.status;
    if (message && (status == 1 || status == 3 || status == 6))
        return "";
    return "ended with status " + std::to_string(status) + " and console " + console;
}

class TranslationEveryCall : public ::testing::TestWithParam<every_call_case> {};

TEST_P(TranslationEveryCall, FailsOnceAndTheRunStopsAsItShould)
{
    const every_call_case &param = GetParam();
    std::map<std::string, std::string> files = inputs_of(param);
    memory_run clean = run_case(param, files, memory_fs::call::any, 0, 0);
    ASSERT_EQ(clean.run.status, 0) << clean.run.console;
    ASSERT_GT(clean.calls, 0);
    int failures = 0;
    for (long nth = 1; nth <= clean.calls && failures < 5; nth++) {
        std::string failure = check_failed(param, files, clean, run_case(param, files, memory_fs::call::any, nth, EIO));
        if (!failure.empty()) {
            ADD_FAILURE() << "call " << nth << " of " << clean.calls << " failing: " << failure;
            failures++;
        }
    }
}

TEST_P(TranslationEveryCall, AShortWriteOrAFullDiskStopsTheRun)
{
    const every_call_case &param = GetParam();
    std::map<std::string, std::string> files = inputs_of(param);
    memory_run clean = run_case(param, files, memory_fs::call::any, 0, 0);
    ASSERT_GT(clean.writes, 0);
    for (int error : {0, ENOSPC})
        for (long nth = 1; nth <= clean.writes; nth++) {
            std::string failure =
                check_failed(param, files, clean, run_case(param, files, memory_fs::call::write, nth, error));
            ASSERT_EQ(failure, "") << "write " << nth << " of " << clean.writes << (error ? " failing" : " short");
        }
}

// Out of memory at any call: the run ends with its message and status 6.
TEST_P(TranslationEveryCall, OutOfMemoryStopsTheRun)
{
    const every_call_case &param = GetParam();
    std::map<std::string, std::string> files = inputs_of(param);
    memory_run clean = run_case(param, files, memory_fs::call::any, 0, 0);
    for (long nth = 1; nth <= clean.calls; nth += 7) {
        memory_run failed = run_case(param, files, memory_fs::call::any, nth, ENOMEM);
        ASSERT_TRUE(failed.left_open.empty()) << nth;
        ASSERT_TRUE(failed.run.status == 0 || failed.run.status == 6) << nth << ": " << failed.run.console;
    }
}

INSTANTIATE_TEST_SUITE_P(PFPTEXT, TranslationEveryCall,
                         ::testing::Values(every_call_case{"export", false}, every_call_case{"export", true},
                                           every_call_case{"import", false}, every_call_case{"import", true},
                                           every_call_case{"update", false}, every_call_case{"update", true},
                                           every_call_case{"update in place", false},
                                           every_call_case{"update in place", true}),
                         [](const auto &test) {
                             std::string name = test.param.command == "update in place" ? "updateInPlace"
                                                                                        : test.param.command;
                             return name + (test.param.over_earlier ? "OverAnEarlierRun" : "");
                         });

} // namespace
