#include "copy.h"
#include "index_format.h"
#include "names.h"
#include "shp_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

// find_input_name() looks in the working directory of the process: each
// test runs in a fresh directory of its own.
class InputName : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "tidewar-names-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        old_dir_ = fs::current_path();
        fs::current_path(dir_);
        forget_input_names();
    }
    void TearDown() override
    {
        fs::current_path(old_dir_);
        fs::remove_all(dir_);
    }
    static void touch(const std::string &name) { std::ofstream(name) << name; }

    fs::path dir_, old_dir_;
};

TEST_F(InputName, TheDirectoryIsListedOncePerRun)
{
    touch("PFPDATA.IDX");
    EXPECT_EQ(find_input_name("pfpdata.idx"), "PFPDATA.IDX");
    // The names found on the first look serve the whole run, so a repacker
    // does not list the directory again for each of hundreds of files.
    touch("ABC.TX_");
    EXPECT_EQ(find_input_name("abc.tx_"), "abc.tx_");
    // An exact name is still found as it is.
    touch("abc.shp");
    EXPECT_EQ(find_input_name("abc.shp"), "abc.shp");
}
