// An output whose name links to an input is refused, as an output that
// cannot be created, and the input stays as it is.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

namespace {

// Runs each tool of the table in a scratch directory where one of its output names has been made a
// link to one of its inputs. A row gives the tool, the link and the console text and exit status
// to expect; the parameterized test sets up the files, runs the tool and compares the input's
// bytes from before and after. Repacker rows run their unpacker first, since the link has to go in
// after the loose files exist.
enum class link_kind { symbolic, hard };

struct link_case {
    const char *label;
    const char *tool;
    const char *unpacker; // run first to give the repacker its loose files, or ""
    const char *output;   // the output name that links to...
    const char *input;    // ...this input
    link_kind kind;
    std::string console;
    int status;
};

// The range includes last: with "%-10s", 's' and 3 it gives s0 to s3, each padded to ten columns,
// 40 characters in all. A formatted name past 31 characters would be cut to fit the field.
std::string names_until(const char *format, char prefix, int last)
{
    std::string text;
    char field[32];
    for (int i = 0; i <= last; i++) {
        std::snprintf(field, sizeof field, format, (prefix + std::to_string(i)).c_str());
        text += field;
    }
    return text;
}

const link_case cases[] = {
    {"FormoutListToIndex", "FORMOUT", "", "shplst.txt", "pfpdata.idx", link_kind::symbolic, FORMOUT_USAGE, 1},
    {"FormoutLooseFileToArchive", "FORMOUT", "", "s3.shp", "shp.pfp", link_kind::hard,
     "\nShp Files in shp.pfp\n" + names_until("%-10s", 's', 3) + "\nCould not create s3.shp\n", 1},
    {"FormsinIndexToIndex", "FORMSIN", "FORMOUT", "_pfpdata.idx", "pfpdata.idx", link_kind::symbolic,
     FORMSIN_USAGE + "Open of _pfpdata.idx failed\n", 4},
    {"FormsinArchiveToList", "FORMSIN", "FORMOUT", "_shp.pfp", "shplst.txt", link_kind::hard,
     FORMSIN_USAGE + "Open of _shp.pfp failed\n", 4},
    {"WordoutLooseFileToArchive", "WORDOUT", "", "t2.tx_", "txt.pfp", link_kind::symbolic,
     WORDOUT_HELP + "...\nError. Could not create t2.tx_\n", 3},
    {"WordsinIndexToIndex", "WORDSIN", "WORDOUT", "newpfp.idx", "pfpdata.idx", link_kind::hard,
     WORDSIN_HELP + "Failed to open newpfp.idx. Aborting.\n", 3},
    // The index is closed by the time the archive is created.
    {"WordsinArchiveToIndex", "WORDSIN", "WORDOUT", "newtxt.pfp", "pfpdata.idx", link_kind::symbolic,
     WORDSIN_HELP + "Failed to open newtxt.pfp. Aborting.\n", 3},
};

class LinkedOutput : public ::testing::TestWithParam<link_case> {};

TEST_P(LinkedOutput, IsRefusedAndTheInputStays)
{
    if (windows_tools())
        GTEST_SKIP() << "the Windows programs cannot tell which file a name links to";
    const link_case &c = GetParam();
    scratch_dir dir;
    small_data_set().write_to(dir.path());
    if (*c.unpacker) {
        ASSERT_EQ(run_tool(c.unpacker, dir.path()).status, 0);
    }
    // Creating a link fails if its name is taken, and the unpacker may have left a file there.
    // Removing a name that is absent is no error.
    fs::remove(dir / c.output);
    // A symbolic link's target is resolved from the link's own folder, so the bare name is enough;
    // a hard link needs the full path to an existing file.
    if (c.kind == link_kind::symbolic)
        fs::create_symlink(c.input, dir / c.output);
    else
        fs::create_hard_link(dir / c.input, dir / c.output);
    // Read after the unpacker has run, so that only the tool under test can account for a
    // difference.
    std::string input = read_file(dir / c.input);

    run_result run = run_tool(c.tool, dir.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, console(c.console));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(dir / c.input), input);
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Tools, LinkedOutput, ::testing::ValuesIn(cases),
                         [](const auto &test) { return std::string(test.param.label); });

} // namespace
