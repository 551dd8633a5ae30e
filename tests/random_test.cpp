// Many seeded data sets, well-formed and damaged, through every tool (each
// seed gives one index and pair of archives, and the list and loose files
// each tool reads); each run must keep the promises of check_tool_run. TIDEWAR_RANDOM_COUNT sets
// how many sets each tool gets (default 25) and TIDEWAR_RANDOM_SEED the
// first seed (default 1); a failure names its seed, so that
//   TIDEWAR_RANDOM_SEED=<seed> TIDEWAR_RANDOM_COUNT=1 tools_random_test
// runs that one set again.
#include "harness.h"
#include "random_sets.h"
#include "tool_check.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>

static std::uint32_t env_number(const char *name, std::uint32_t fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10)) : fallback;
}

class RandomSets : public ::testing::TestWithParam<std::string> {};

TEST_P(RandomSets, EveryRunKeepsThePromises)
{
    const std::string tool = GetParam();
    const std::uint32_t first = env_number("TIDEWAR_RANDOM_SEED", 1);
    const std::uint32_t count = env_number("TIDEWAR_RANDOM_COUNT", 25);
    std::map<int, int> statuses;
    for (std::uint32_t seed = first; seed < first + count; seed++) {
        scratch_dir root;
        fs::create_directory(root / "work");
        fs::create_directory(root / "sentinel");
        write_file(root / "sentinel" / "keep.txt", "outside the working directory");
        for (const auto &[name, bytes] : random_case(tool, seed))
            write_file(root / "work" / name, bytes);

        std::string errors;
        auto run = [&](const std::string &which, const fs::path &dir) {
            run_result result = run_tool(which, dir);
            if (!result.err.empty())
                errors += which + " wrote to standard error: " + result.err;
            statuses[which == tool ? result.status : -1]++;
            return result.status;
        };
        std::string failure = check_tool_run(tool, root / "work", run);
        if (failure.empty())
            failure = errors;
        EXPECT_EQ(failure, "") << tool << " on seed " << seed << " (TIDEWAR_RANDOM_SEED=" << seed
                               << " TIDEWAR_RANDOM_COUNT=1 reruns it)";
    }
    // The generator must reach both the whole run and the refusals.
    if (first == 1 && count >= 25) {
        EXPECT_TRUE(statuses.count(0)) << tool << " never succeeded";
        EXPECT_TRUE(statuses.count(5)) << tool << " never met damaged input";
    }
}

INSTANTIATE_TEST_SUITE_P(AllTools, RandomSets, ::testing::Values("FORMOUT", "FORMSIN", "WORDOUT", "WORDSIN"));
