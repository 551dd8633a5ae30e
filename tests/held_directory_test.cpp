// A directory held by the host's file system: once held, a link swapped in
// for a folder or a file below it is never followed, and the held folder
// is the one every call reaches even after its name is taken over.
#include "harness.h"
#include "host_fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace {

TEST(HeldDirectory, ALinkSwappedInBelowItIsNeverFollowed)
{
    scratch_dir dir;
    const fs::path game = dir.path() / "game", outside = dir.path() / "outside";
    fs::create_directories(game / "PFPBAK");
    fs::create_directories(outside);
    std::ofstream(game / "TXT.PFP") << "the game's";
    std::ofstream(outside / "keep") << "someone else's";

    host_file_system files;
    ASSERT_TRUE(files.hold_directory(game.string()));
    const std::string held = game.string();
    int fd = files.create_new(held + "/PFPBAK/first");
    ASSERT_GE(fd, 0);
    files.close(fd);

    // PFPBAK moved aside and a link to a folder outside put in its place.
    fs::rename(game / "PFPBAK", game / "PFPBAK.aside");
    fs::create_directory_symlink(outside, game / "PFPBAK");
    // A game file swapped for a link to a file outside.
    fs::rename(game / "TXT.PFP", game / "TXT.PFP.aside");
    fs::create_symlink(outside / "keep", game / "TXT.PFP");

    EXPECT_EQ(files.create_new(held + "/PFPBAK/second"), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(files.make_directory(held + "/PFPBAK/001"));
    EXPECT_FALSE(files.rename(held + "/PFPBAK.aside/first", held + "/PFPBAK/first"));
    EXPECT_FALSE(files.list(held + "/PFPBAK", [](const std::string &) {}));
    EXPECT_EQ(files.open_read(held + "/TXT.PFP"), -1);
    EXPECT_EQ(files.open_in_place(held + "/TXT.PFP"), -1);
    name_info info;
    ASSERT_TRUE(files.look(held + "/TXT.PFP", info));
    EXPECT_EQ(info.kind, name_info::link); // the link itself, not its target
    EXPECT_FALSE(files.look(held + "/PFPBAK/keep", info));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(files.remove(held + "/TXT.PFP")); // the link goes, not its target
    EXPECT_TRUE(fs::exists(outside / "keep"));
    EXPECT_FALSE(fs::exists(outside / "second"));
    EXPECT_FALSE(fs::exists(outside / "001"));
    EXPECT_FALSE(fs::exists(outside / "first"));

    // The held folder itself renamed away and a link put under its name:
    // the calls still reach the folder that was held.
    fs::rename(game, dir.path() / "game.aside");
    fs::create_directory_symlink(outside, game);
    fd = files.create_new(held + "/third");
    ASSERT_GE(fd, 0);
    files.close(fd);
    EXPECT_TRUE(fs::exists(dir.path() / "game.aside" / "third"));
    EXPECT_FALSE(fs::exists(outside / "third"));

    // Let go, the name is what it names: the link is followed again.
    files.let_go_directory(held);
    fd = files.create_new(held + "/fourth");
    ASSERT_GE(fd, 0);
    files.close(fd);
    EXPECT_TRUE(fs::exists(outside / "fourth"));
}

} // namespace
