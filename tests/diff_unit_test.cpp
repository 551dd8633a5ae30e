// PFPDIFF run in-process on the in-memory file system, for what a run of
// the program cannot show: each call of a run failing in turn, which
// bodies it reads, and its fuzz seeds replayed with the fuzz target's
// checks (fuzz/diff_input.h).
#include "diff_input.h"
#include "diff_sets.h"
#include "forwarding_fs.h"
#include "harness.h"
#include "in_process.h"
#include "memory_fs.h"
#include "text_diff.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <random>

#ifndef FUZZ_DIR
#define FUZZ_DIR "fuzz"
#endif

namespace {

// A fixture of the end-to-end table, read into memory from the folder it
// was made in.
struct memory_fixture {
    file_listing files;
    diff_fixture fixture;
};

memory_fixture load(const char *label)
{
    for (const diff_case &each : diff_cases) {
        if (std::string(each.label) != label)
            continue;
        scratch_dir dir;
        memory_fixture made;
        made.fixture = each.make(dir.path());
        for (const auto &item : fs::recursive_directory_iterator(dir.path())) {
            std::string name = fs::relative(item.path(), dir.path()).generic_string();
            made.files[name] = item.is_directory() ? "d" : "f" + read_file(item.path());
        }
        return made;
    }
    throw std::invalid_argument(label);
}

void put(memory_fs &fs, const file_listing &files)
{
    // Folders first, so that their files have somewhere to go.
    for (const auto &[name, content] : files)
        if (content == "d")
            fs.put_directory(name);
    for (const auto &[name, content] : files)
        if (content != "d")
            fs.put_file(name, content.substr(1));
}

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The run with the `nth` call failing must go as the clean one did, or
// stop with status 3 or 6 and its message after a beginning of the clean
// run's console; either way nothing changed and nothing is left open.
std::string check_failed_run(const file_listing &files, const std::vector<std::string> &args,
                             const in_process_run &clean, long nth)
{
    memory_fs fs;
    put(fs, files);
    const file_listing before = fs.listing();
    fs.fail(memory_fs::call::any, nth, EIO);
    in_process_run run = run_in_process_captured(fs, "PFPDIFF", args);
    if (!fs.open_files().empty())
        return "left " + fs.open_files().begin()->second + " open";
    if (fs.listing() != before)
        return "changed a file";
    if (run.status == clean.status && run.console == clean.console)
        return "";
    bool json = args[0] == "--json";
    std::size_t message = json ? run.console.rfind("{\"type\": \"error\"") : run.console.rfind("\nError. Could not ");
    if (message == std::string::npos || (run.status != 3 && run.status != 6))
        return "status " + std::to_string(run.status) + ", console ..." +
               run.console.substr(run.console.size() > 200 ? run.console.size() - 200 : 0);
    std::string told = run.console.substr(message);
    const char *verb = run.status == 3 ? "Could not open " : "Could not read ";
    if (told.find(verb) == std::string::npos || !ends_with(told, json ? "\"status\": " + std::to_string(run.status) + "}\n"
                                                                      : "\n"))
        return "status " + std::to_string(run.status) + " with the message " + told;
    if (clean.console.compare(0, message, run.console, 0, message) != 0)
        return "the console before the message is not the clean run's";
    return "";
}

// A code page table of 256 lines, each byte the character of its value.
std::string identity_table()
{
    std::string table;
    for (int byte = 0; byte < 256; byte++) {
        char line[16];
        std::snprintf(line, sizeof line, "U+%04X\r\n", byte);
        table += line;
    }
    return table;
}

enum class report_kind { plain, json, text };

class EveryCall : public ::testing::TestWithParam<std::tuple<const char *, report_kind>> {};

TEST_P(EveryCall, FailsOnceAndTheRunStopsAsItShould)
{
    const auto &[label, kind] = GetParam();
    memory_fixture made = load(label);
    std::vector<std::string> args = made.fixture.args;
    if (kind == report_kind::json)
        args.insert(args.begin(), "--json");
    if (kind == report_kind::text) {
        // The texts shown, through a table read from a file that may fail too.
        args.insert(args.begin(), {"--text", "--codepage", "page.txt"});
        made.files["page.txt"] = "f" + identity_table();
    }
    memory_fs clean_fs;
    put(clean_fs, made.files);
    in_process_run clean = run_in_process_captured(clean_fs, "PFPDIFF", args);
    ASSERT_EQ(clean.status, made.fixture.status);
    long calls = clean_fs.calls(memory_fs::call::any);
    ASSERT_GT(calls, 10);
    int failures = 0;
    for (long nth = 1; nth <= calls && failures < 5; nth++) {
        std::string failure = check_failed_run(made.files, args, clean, nth);
        if (!failure.empty()) {
            ADD_FAILURE() << "call " << nth << " of " << calls << " failing: " << failure;
            failures++;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pfpdiff, EveryCall,
                         ::testing::Combine(::testing::Values("OneBodyChangedAtTheSameLength", "TailDiffers",
                                                              "TextRepackAgainstShpRepack", "ADamagedSide",
                                                              "LooseEditedMissingAndAListLineChanged"),
                                            ::testing::Values(report_kind::plain, report_kind::json,
                                                              report_kind::text)),
                         [](const auto &test) {
                             report_kind kind = std::get<1>(test.param);
                             return std::string(std::get<0>(test.param)) +
                                    (kind == report_kind::json ? "Json" : kind == report_kind::text ? "Text" : "");
                         });

// The in-memory file system, counting the bytes read of each file by name.
class read_counting_fs final : public forwarding_fs {
public:
    explicit read_counting_fs(memory_fs &fs) : forwarding_fs(fs) {}
    std::map<std::string, std::int64_t> bytes;

    int open_read(const std::string &name) override
    {
        int fd = forwarding_fs::open_read(name);
        names_[fd] = name;
        return fd;
    }
    std::int64_t pread(int fd, void *buf, std::size_t count, std::int64_t pos) override
    {
        std::int64_t got = forwarding_fs::pread(fd, buf, count, pos);
        bytes[names_[fd]] += got > 0 ? got : 0;
        return got;
    }

private:
    std::map<int, std::string> names_;
};

std::map<std::string, std::int64_t> bytes_read(const char *label, std::vector<std::string> options)
{
    memory_fixture made = load(label);
    memory_fs fs;
    put(fs, made.files);
    read_counting_fs counting(fs);
    options.insert(options.end(), made.fixture.args.begin(), made.fixture.args.end());
    in_process_run run = run_in_process_captured(counting, "PFPDIFF", options);
    EXPECT_EQ(run.status, made.fixture.status);
    return counting.bytes;
}

TEST(DiffInProcess, BodiesAtOnePlaceOfOneFileAreNotRead)
{
    // Both indexes pair with the same archives: no byte of them is read,
    // not even for the entry whose length differs.
    auto read = bytes_read("TwoIndexesOfOneArchivePair", {});
    EXPECT_EQ(read.count("txt.pfp"), 0u);
    EXPECT_EQ(read.count("shp.pfp"), 0u);
    EXPECT_GT(read["pfpdata.idx"], 0);
}

TEST(DiffInProcess, BodiesOfOtherLengthsAreNotReadButForTheirDigests)
{
    // A body grown: its length tells it, and the others are read to be
    // compared. Its own bytes are read only for the digests that --json
    // shows.
    data_set set = small_data_set();
    std::int64_t text_bytes = 0;
    for (const entry_spec &entry : set.text)
        text_bytes += static_cast<std::int64_t>(body_of(set.txt_pfp, entry).size());
    std::int64_t length = static_cast<std::int64_t>(body_of(set.txt_pfp, set.text[10]).size());
    auto plain = bytes_read("OneBodyGrown", {});
    EXPECT_EQ(plain["old/txt.pfp"], text_bytes - length);
    EXPECT_EQ(plain["new/txt.pfp"], text_bytes - length);
    auto json = bytes_read("OneBodyGrown", {"--json"});
    EXPECT_EQ(json["old/txt.pfp"], text_bytes);
    EXPECT_EQ(json["new/txt.pfp"], text_bytes + 1);
    // Every digest: every body of both sides once.
    auto all = bytes_read("OneBodyGrown", {"--json", "--all"});
    EXPECT_EQ(all["old/txt.pfp"], text_bytes);
    EXPECT_EQ(all["new/txt.pfp"], text_bytes + 1);
}

TEST(DiffInProcess, TheFuzzSeedsKeepThePromises)
{
    int replayed = 0;
    for (const char *folder : {"corpus", "regressions"}) {
        fs::path inputs = fs::path(FUZZ_DIR) / folder / "PFPDIFF";
        if (!fs::is_directory(inputs))
            continue;
        for (const auto &input : fs::directory_iterator(inputs)) {
            EXPECT_EQ(check_diff_run(read_file(input.path())), "") << input.path();
            replayed++;
        }
    }
    EXPECT_GT(replayed, 0) << "no seeds for PFPDIFF";
}


// The lines --text keeps as common: a common subsequence of both sides,
// and the longest one (as an O(n m) table finds its length) wherever the
// search is not given up; seeded, small alphabets, so that lines repeat.
TEST(DiffLines, KeepTheLongestCommonSubsequence)
{
    auto kept = [](const std::vector<int> &lines, const std::vector<bool> &changed) {
        std::vector<int> out;
        for (std::size_t i = 0; i < lines.size(); i++)
            if (!changed[i])
                out.push_back(lines[i]);
        return out;
    };
    auto longest = [](const std::vector<int> &a, const std::vector<int> &b) {
        std::vector<std::vector<int>> table(a.size() + 1, std::vector<int>(b.size() + 1));
        for (std::size_t i = a.size(); i-- > 0;)
            for (std::size_t j = b.size(); j-- > 0;)
                table[i][j] = a[i] == b[j] ? table[i + 1][j + 1] + 1 : std::max(table[i + 1][j], table[i][j + 1]);
        return table[0][0];
    };
    std::mt19937 random(26);
    for (int round = 0; round < 20000; round++) {
        SCOPED_TRACE(round);
        std::vector<int> a(random() % (round < 19000 ? 12 : 300)), b(random() % (round < 19000 ? 12 : 300));
        const unsigned alphabet = 1 + random() % 4;
        for (int &line : a)
            line = static_cast<int>(random() % alphabet);
        for (int &line : b)
            line = static_cast<int>(random() % alphabet);
        line_edits edits = diff_lines(a, b);
        std::vector<int> from_a = kept(a, edits.removed), from_b = kept(b, edits.added);
        ASSERT_EQ(from_a, from_b);
        ASSERT_EQ(static_cast<int>(from_a.size()), longest(a, b));
    }
    // Past the edits searched for, the part is given up on: still a common
    // subsequence, the lines at both ends kept.
    std::vector<int> a(20000), b(20000);
    for (std::size_t i = 0; i < a.size(); i++) {
        a[i] = static_cast<int>(i);
        b[i] = i < 10 || i >= 19990 ? static_cast<int>(i) : static_cast<int>(i) + 100000;
    }
    line_edits edits = diff_lines(a, b);
    std::vector<int> from_a = kept(a, edits.removed), from_b = kept(b, edits.added);
    EXPECT_EQ(from_a, from_b);
    EXPECT_EQ(from_a.size(), 20u);
}

} // namespace
