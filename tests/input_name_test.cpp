// The DOS-style lookup of inputs: what it finds, and that one listing of a
// directory serves every name a run said it would look up.
#include "input_names.h"
#include "memory_fs.h"

#include <gtest/gtest.h>

namespace {

TEST(InputNames, FindsTheOneNameThatDiffersOnlyInCase)
{
    memory_fs fs;
    fs.put_file("PFPDATA.IDX", "i");
    fs.put_file("Txt.pfp", "t");
    fs.put_file("TXT.PFP", "t");
    fs.put_directory("sub");
    fs.put_file("sub/ABC.SHP", "s");
    input_names names(fs);
    EXPECT_EQ(names.find("pfpdata.idx"), "PFPDATA.IDX");
    EXPECT_EQ(names.find("txt.pfp"), "txt.pfp"); // two of them: neither
    EXPECT_EQ(names.find("missing.tx_"), "missing.tx_");
    EXPECT_EQ(names.find("sub/abc.shp"), "sub/ABC.SHP");
}

// A repacker looks up hundreds of loose files: the names it expects are
// found with one listing, and a name it did not expect costs one more.
TEST(InputNames, OneListingServesEveryNameExpected)
{
    memory_fs fs;
    for (int i = 0; i < 300; i++)
        fs.put_file("E" + std::to_string(i) + ".TX_", "x");
    input_names names(fs);
    for (int i = 0; i < 300; i++)
        names.expect("e" + std::to_string(i) + ".tx_");
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(names.find("e" + std::to_string(i) + ".tx_"), "E" + std::to_string(i) + ".TX_");
    EXPECT_EQ(fs.calls(memory_fs::call::list), 1);

    // A name found afresh after the listing: the directory changed since.
    fs.put_file("NEW.TX_", "x");
    EXPECT_EQ(names.find("new.tx_"), "NEW.TX_");
    EXPECT_EQ(names.find("e7.tx_"), "E7.TX_");
    EXPECT_EQ(fs.calls(memory_fs::call::list), 2);
}

// The listing passes by the names no expected name could be: those that
// differ in their first letter's case or their length, or are long, must
// still be found, and a name of another length never taken for one.
TEST(InputNames, NamesOfEveryLengthAndCaseAreFound)
{
    memory_fs fs;
    const std::string long_name(70, 'L'), longer_name(90, 'M');
    for (const std::string &name : {std::string("A"), std::string("Bc.x"), long_name, longer_name,
                                    std::string("cd.x"), std::string("CD.XY")})
        fs.put_file(name, "x");
    input_names names(fs);
    for (const char *name : {"a", "bc.x", "bc.xy", "cd.x", "cd.xy"})
        names.expect(name);
    names.expect(std::string(70, 'l'));
    EXPECT_EQ(names.find("a"), "A");
    EXPECT_EQ(names.find("bc.x"), "Bc.x");
    EXPECT_EQ(names.find("bc.xy"), "bc.xy"); // not there: Bc.x is not it
    EXPECT_EQ(names.find("cd.xy"), "CD.XY");
    EXPECT_EQ(names.find(std::string(70, 'l')), long_name);
    EXPECT_EQ(names.find(std::string(90, 'm')), longer_name);
    EXPECT_EQ(names.find(std::string(80, 'm')), std::string(80, 'm'));
}

// Names expected in two directories in turn, and again in one: each
// directory listed once, every name found, a name expected twice counted
// once.
TEST(InputNames, NamesExpectedInDirectoriesInTurnAreFound)
{
    memory_fs fs;
    fs.put_directory("one");
    fs.put_directory("two");
    input_names names(fs);
    for (int i = 0; i < 100; i++) {
        fs.put_file("one/A" + std::to_string(i) + ".SHP", "x");
        fs.put_file("two/B" + std::to_string(i) + ".SHP", "x");
        names.expect("one/a" + std::to_string(i) + ".shp");
        names.expect("two/b" + std::to_string(i) + ".shp");
        names.expect("two/b" + std::to_string(i / 2) + ".shp");
    }
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(names.find("one/a" + std::to_string(i) + ".shp"), "one/A" + std::to_string(i) + ".SHP");
        ASSERT_EQ(names.find("two/b" + std::to_string(i) + ".shp"), "two/B" + std::to_string(i) + ".SHP");
    }
    EXPECT_EQ(fs.calls(memory_fs::call::list), 2);
}

TEST(InputNames, AFailedListingFindsNothing)
{
    memory_fs fs;
    fs.put_file("PFPDATA.IDX", "i");
    fs.fail(memory_fs::call::list, 1, EIO);
    input_names names(fs);
    EXPECT_EQ(names.find("pfpdata.idx"), "pfpdata.idx");
}

} // namespace
