#include "harness.h"

#include <gtest/gtest.h>

TEST(Formout, UnpacksAWellFormedSet)
{
    scratch_dir dir;
    data_set set = small_data_set();
    set.write_to(dir.path());
    run_result run = run_tool("FORMOUT", dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_file(dir / "s5.shp"), body_of(set.shp_pfp, set.shp[5]));
    run = run_tool("FORMSIN", dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_file(dir / "_pfpdata.idx").size(), set.index().size());
}
