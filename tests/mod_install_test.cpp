// End-to-end tests of PFPINST's mods: a game folder of a random base set,
// mod files encoded from the documented layout, and PFPINST run from a
// folder of its own (a player's, no work folder). Each checks the console
// exactly, the exit status and the game folder's bytes.
#include "harness.h"
#include "mod_sets.h"

#include <gtest/gtest.h>

#include <random>

namespace {

const std::string GAME = "../game";

class mod_install : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 random(25);
        base = random_base(random);
        fs::create_directory(dir / "game");
        fs::create_directory(dir / "player");
        base.write_to(dir / "game");
    }
    fs::path game() const { return dir / "game"; }
    fs::path player() const { return dir / "player"; }
    // A mod file in the player's folder.
    void mod(const std::string &name, const std::vector<entry_change> &changes, const std::string &title = "")
    {
        write_file(player() / name, mod_file_bytes(base, title, changes));
    }
    run_result pfpinst(std::vector<std::string> args)
    {
        args.push_back(GAME);
        return run_tool("PFPINST", player(), args);
    }
    // The game's three files.
    std::string set_bytes() const
    {
        return read_file(game() / "pfpdata.idx") + "|" + read_file(game() / "txt.pfp") + "|" +
               read_file(game() / "shp.pfp");
    }
    static std::string bytes_of(const data_set &set) { return set.index() + "|" + set.txt_pfp + "|" + set.shp_pfp; }
    // What `changes` make of the base.
    std::string expected(const std::vector<entry_change> &changes) const
    {
        std::map<std::pair<int, int>, entry_change> settled;
        for (const entry_change &change : changes)
            settled[{change.section, change.position}] = change;
        return bytes_of(expected_set(base, settled));
    }

    scratch_dir dir;
    data_set base;
};

const entry_change TEXT_3 = {0, 3, "t3", "a new line for entry three\r\n"};
const entry_change TEXT_3_OTHER = {0, 3, "t3", "another line for entry three\r\n"};
const entry_change TEXT_7 = {0, 7, "TEN", "a renamed entry\r\n"};
const entry_change SHP_2 = {1, 2, "s2", std::string("\x01\x02\x03\x04", 4)};

std::string base_name(const data_set &set, int section, int position)
{
    const std::vector<entry_spec> &entries = section ? set.shp : set.text;
    return entries[static_cast<std::size_t>(position)].name.substr(0, entries[static_cast<std::size_t>(position)].name.find('\0'));
}

TEST_F(mod_install, installs_lists_and_restores)
{
    entry_change text = TEXT_3, shp = SHP_2;
    text.new_name = base_name(base, 0, 3);
    shp.new_name = base_name(base, 1, 2);
    mod("A.PFM", {text}, "Mod A");
    mod("B.PFM", {shp}, "Mod B");
    const std::string before = set_bytes();

    run_result run = pfpinst({"--mod", "--dry-run", "A.PFM", "B.PFM"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("The mods, in the order they go in:\n  A.PFM, Mod A: 1 entry\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Dry run: the plan could go in; the game was not changed.\n"), std::string::npos);
    EXPECT_EQ(set_bytes(), before);
    EXPECT_FALSE(fs::exists(game() / "PFPMODS"));

    run = pfpinst({"--mod", "A.PFM", "B.PFM"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Installed: pfpdata.idx, txt.pfp, shp.pfp replaced; the old files are in PFPBAK/001 "
                           "(PFPINST --restore puts them back).\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(set_bytes(), expected({text, shp}));

    run = pfpinst({"--mods"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Mods in the game, in the order they went in:\n1. A.PFM: Mod A\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("2. B.PFM: Mod B\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2 mods.\n"), std::string::npos) << run.out;

    // The mods' own files are not needed any more.
    fs::remove(player() / "A.PFM");
    fs::remove(player() / "B.PFM");
    run = pfpinst({"--remove-mod", "A.PFM"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(set_bytes(), expected({shp}));
    run = pfpinst({"--mods"});
    EXPECT_NE(run.out.find("1. B.PFM: Mod B\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1 mod.\n"), std::string::npos) << run.out;

    // Restore undoes the removal, then the install.
    run = pfpinst({"--restore"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(set_bytes(), expected({text, shp}));
    EXPECT_NE(pfpinst({"--mods"}).out.find("2 mods.\n"), std::string::npos);
    run = pfpinst({"--restore"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(set_bytes(), before);
    run = pfpinst({"--mods"});
    EXPECT_EQ(run.out, "No mods in the game.\n");
}
} // namespace
