// Replays the fuzz seeds (fuzz/corpus) and the inputs that once broke a
// promise (fuzz/regressions) through the built tools, with the checks of
// the fuzz targets; an input a _faults target found (its name begins with
// "faults-") also as that target runs it, in memory with its call failing.
#include "failed_call.h"
#include "harness.h"
#include "tool_check.h"

#include <gtest/gtest.h>

#ifndef FUZZ_DIR
#define FUZZ_DIR "fuzz"
#endif

class FuzzInputs : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzInputs, KeepThePromises)
{
    const std::string tool = GetParam();
    int replayed = 0;
    for (const char *folder : {"corpus", "regressions"}) {
        fs::path inputs = fs::path(FUZZ_DIR) / folder / tool;
        if (!fs::is_directory(inputs))
            continue;
        for (const auto &input : fs::directory_iterator(inputs)) {
            if (input.path().filename().string()[0] == '.')
                continue;
            scratch_dir root;
            fs::create_directory(root / "work");
            fs::create_directory(root / "sentinel");
            write_file(root / "sentinel" / "keep.txt", "outside the working directory");
            for (const auto &[name, bytes] : split_files(tool, read_file(input.path())))
                write_file(root / "work" / name, bytes);
            auto run = [](const std::string &which, const fs::path &dir) {
                run_result result = run_tool(which, dir);
                EXPECT_EQ(result.err, "") << which;
                return result.status;
            };
            EXPECT_EQ(check_tool_run(tool, root / "work", run), "") << input.path();
            if (input.path().filename().string().rfind("faults-", 0) == 0) {
                EXPECT_EQ(check_fault_input(tool, read_file(input.path())), "") << input.path();
            }
            replayed++;
        }
    }
    EXPECT_GT(replayed, 0) << "no seeds for " << tool;
}

INSTANTIATE_TEST_SUITE_P(AllTools, FuzzInputs, ::testing::Values("FORMOUT", "FORMSIN", "WORDOUT", "WORDSIN"));
