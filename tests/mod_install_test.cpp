// End-to-end tests of PFPINST's mods: a game folder of a random base set,
// mod files encoded from the documented layout, and PFPINST run from a
// folder of its own (a player's, no work folder). Each checks the console
// exactly, the exit status and the game folder's bytes.
#include "harness.h"
#include "mod_sets.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Checks installing, listing, removing and restoring mods by running the tool on a small game
// folder and comparing the result with bytes worked out separately. The fixture writes `base` to
// the game folder, `mod` encodes changes against it, `pfpinst` runs the tool, and `expected`
// applies the same changes to `base` in memory. `mod` and `expected` read `base` as it stands when
// called, so a test that puts other files in the game has to swap `base` at the right moment. Runs
// within a test build on the record and backups left by earlier ones, so their order matters. The
// game path is relative because the tool runs in the player folder, a sibling of the game folder.
const std::string GAME = "../game";

// GoogleTest builds a new fixture object for each test, so `dir` and `base` start afresh and a
// test may change both freely.
class mod_install : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixed seed gives each test the same base set, so a failure can be repeated.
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
        // The file is encoded from `base` as it is now. Call this before swapping `base` if the
        // mod is to be made for the earlier game.
        write_file(player() / name, mod_file_bytes(base, title, changes));
    }
    run_result pfpinst(std::vector<std::string> args)
    {
        // The game folder goes last, after options and mod names. An empty list therefore runs the
        // tool with the folder alone, which asks for a repack install.
        args.push_back(GAME);
        return run_tool("PFPINST", player(), args);
    }
    // The game's three files.
    std::string set_bytes() const
    {
        // The order index, text, shp and the separators must match `bytes_of`, since tests compare
        // the two strings directly.
        return read_file(game() / "pfpdata.idx") + "|" + read_file(game() / "txt.pfp") + "|" +
               read_file(game() / "shp.pfp");
    }
    static std::string bytes_of(const data_set &set) { return set.index() + "|" + set.txt_pfp + "|" + set.shp_pfp; }
    // One byte of `file` changed, in a file of its own (a hard link is
    // broken first).
    static void flip_byte(const fs::path &file, std::size_t at)
    {
        std::string bytes = read_file(file);
        fs::remove(file);
        // Flipping the lowest bit keeps the file's length, so a length check alone can't notice
        // it. A second call with the same offset puts the byte back. `at` must lie inside the
        // file, as the index isn't checked.
        bytes[at] ^= 1;
        write_file(file, bytes);
    }
    // What `changes` make of the base.
    std::string expected(const std::vector<entry_change> &changes) const
    {
        // Keyed by section and position, so a later change of the same entry replaces an earlier
        // one, while changes of different entries give the same set in whatever order they are
        // listed.
        std::map<std::pair<int, int>, entry_change> settled;
        for (const entry_change &change : changes)
            settled[{change.section, change.position}] = change;
        return bytes_of(expected_set(base, settled));
    }

    scratch_dir dir;
    data_set base;
};

// Section 0 is text and 1 is shp. The names "t3" and "s2" are placeholders that `named` swaps for
// the entry's own name in the base; "TEN" is a real rename and stays.
const entry_change TEXT_3 = {0, 3, "t3", "a new line for entry three\r\n"};
const entry_change TEXT_3_OTHER = {0, 3, "t3", "another line for entry three\r\n"};
const entry_change TEXT_7 = {0, 7, "TEN", "a renamed entry\r\n"};
const entry_change SHP_2 = {1, 2, "s2", std::string("\x01\x02\x03\x04", 4)};

std::string base_name(const data_set &set, int section, int position)
{
    const std::vector<entry_spec> &entries = section ? set.shp : set.text;
    // Cuts the stored name at its first NUL. A name without one is returned whole, because `find`
    // then gives `npos` and `substr` takes everything.
    return entries[static_cast<std::size_t>(position)].name.substr(0, entries[static_cast<std::size_t>(position)].name.find('\0'));
}

TEST_F(mod_install, installs_lists_and_restores)
{
    // Copies, because the shared constants must keep their placeholder names for the other tests.
    entry_change text = TEXT_3, shp = SHP_2;
    text.new_name = base_name(base, 0, 3);
    shp.new_name = base_name(base, 1, 2);
    mod("A.PFM", {text}, "Mod A");
    mod("B.PFM", {shp}, "Mod B");
    const std::string before = set_bytes();

    // The sizes are the entry's body in the base and the body in the mod. The new text is 26
    // characters plus CR LF, so this line ends in "-> 28 bytes"; the shp line below ends in "-> 4
    // bytes".
    const std::string text_line = "text 3 " + text.new_name + ": " +
                                  std::to_string(body_of(base.txt_pfp, base.text[3]).size()) + " -> " +
                                  std::to_string(text.body.size()) + " bytes\n";
    const std::string shp_line = "shp 2 " + shp.new_name + ": " + std::to_string(body_of(base.shp_pfp, base.shp[2]).size()) +
                                 " -> " + std::to_string(shp.body.size()) + " bytes\n";
    // The dry run comes first, on a game without mods, so the checks after it can show that it
    // wrote neither game files nor a record.
    run_result run = pfpinst({"--mod", "--dry-run", "A.PFM", "B.PFM"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, console("The mods, in the order they go in:\n"
                       "  A.PFM, Mod A: 1 entry\n    " + text_line +
                       "  B.PFM, Mod B: 1 entry\n    " + shp_line +
                       "Replaces pfpdata.idx, txt.pfp, shp.pfp with the base set and 2 mods (2 entries changed).\n"
                       "Dry run: the plan could go in; the game was not changed.\n"));
    EXPECT_EQ(set_bytes(), before);
    EXPECT_FALSE(fs::exists(game() / "PFPMODS"));

    run = pfpinst({"--mod", "A.PFM", "B.PFM"});
    ASSERT_EQ(run.status, 0) << run.out;
    // Backup number 001 also shows that the dry run before it used up no number.
    EXPECT_NE(run.out.find(console("Installed: pfpdata.idx, txt.pfp, shp.pfp replaced; the old files are in PFPBAK/001 "
                           "(PFPINST --restore puts them back).\n")),
              std::string::npos)
        << run.out;
    EXPECT_EQ(set_bytes(), expected({text, shp}));

    run = pfpinst({"--mods"});
    EXPECT_EQ(run.status, 0);
    // The entry lines are the very strings the dry run printed, so the plan and the record must
    // describe a change alike, old size included.
    EXPECT_EQ(run.out, console("Mods in the game, in the order they went in:\n1. A.PFM: Mod A\n   " + text_line +
                           "2. B.PFM: Mod B\n   " + shp_line + "2 mods.\n"));
    run = pfpinst({"--mods", "--json"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(console("\"mods\": [\n    {\"name\": \"A.PFM\", \"title\": \"Mod A\", \"length\": ")), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(console("\"entries\": [{\"section\": \"text\", \"position\": 3, ")), std::string::npos) << run.out;

    // The mods' own files are not needed any more.
    fs::remove(player() / "A.PFM");
    fs::remove(player() / "B.PFM");
    // With both mod files deleted, this passes only if the tool rebuilds the game from what it
    // keeps in the game folder.
    run = pfpinst({"--remove-mod", "A.PFM"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(set_bytes(), expected({shp}));
    run = pfpinst({"--mods"});
    // B moves up from number 2 to 1: the numbers are places in the present list, not lasting
    // identities.
    EXPECT_NE(run.out.find(console("1. B.PFM: Mod B\n")), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(console("1 mod.\n")), std::string::npos) << run.out;

    // Restore undoes the removal, then the install.
    run = pfpinst({"--restore"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(set_bytes(), expected({text, shp}));
    // The list must go back together with the game files. If only the three files were restored,
    // this would still say one mod.
    EXPECT_NE(pfpinst({"--mods"}).out.find(console("2 mods.\n")), std::string::npos);
    run = pfpinst({"--restore"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(set_bytes(), before);
    run = pfpinst({"--mods"});
    EXPECT_EQ(run.out, console("No mods in the game.\n"));
}

// The same change of the same entry in the record: the entry's own name.
entry_change named(const data_set &set, entry_change change)
{
    // Names other than the two placeholders pass through untouched, so a deliberate rename such as
    // TEXT_7 survives. With the entry's own name put in, the change alters the body alone, and
    // tests can use `new_name` as the label the tool prints.
    if (change.new_name == "t3" || change.new_name == "s2")
        change.new_name = base_name(set, change.section, change.position);
    return change;
}

TEST_F(mod_install, conflict_refused_unless_later_wins)
{
    entry_change a = named(base, TEXT_3), b = named(base, TEXT_3_OTHER);
    mod("A.PFM", {a});
    mod("B.PFM", {b});
    const std::string before = set_bytes();
    const std::string label = "text 3 " + a.new_name;
    // Both mods change text 3 with different bodies, and without `--later-wins` the order on the
    // command line doesn't settle it. The run must stop before it writes anything, the record
    // folder included.
    run_result run = pfpinst({"--mod", "A.PFM", "B.PFM"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, console(label + ": changed to different bytes by A.PFM and by B.PFM\n"
                               "Refused: 1 problem; the game was not changed.\n"));
    EXPECT_EQ(set_bytes(), before);
    EXPECT_FALSE(fs::exists(game() / "PFPMODS"));

    run = pfpinst({"--mod", "--later-wins", "A.PFM", "B.PFM"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(console(label + ": the change of B.PFM overrides that of A.PFM\n")), std::string::npos) << run.out;
    // Only B's change is expected: the overridden change of A must leave no trace in the bytes.
    EXPECT_EQ(set_bytes(), expected({b}));
}

TEST_F(mod_install, identical_change_no_conflict)
{
    entry_change a = named(base, TEXT_3);
    mod("A.PFM", {a}, "one");
    // B carries A's change byte for byte plus one of its own. Equal changes of one entry agree, so
    // the run needs no `--later-wins` and the entry is changed once.
    mod("B.PFM", {a, named(base, SHP_2)}, "two");
    run_result run = pfpinst({"--mod", "A.PFM", "B.PFM"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(set_bytes(), expected({a, named(base, SHP_2)}));
}

TEST_F(mod_install, wrong_base_refused_naming_entry_and_digests)
{
    data_set other = base;
    // Alters the first byte of text 3's body in the set the mod is made from, while the game keeps
    // the real base. The lengths stay equal, so the digest is what tells the two bodies apart.
    other.txt_pfp[static_cast<std::size_t>(other.text[3].addr)] ^= 0x20;
    entry_change a = named(base, TEXT_3);
    write_file(player() / "A.PFM", mod_file_bytes(other, "", {a}));
    const std::string body = body_of(other.txt_pfp, other.text[3]), found = body_of(base.txt_pfp, base.text[3]);
    const auto before = snapshot(game());
    run_result run = pfpinst({"--mod", "A.PFM"});
    EXPECT_EQ(run.status, 5);
    // "Expected" is the digest of the body the mod was made from and "found" that of the body in
    // the game. Swapping them would mislead the player, so the test pins which is which.
    EXPECT_EQ(run.out, console("A.PFM: text 3 " + a.new_name + ": made for another version of the game: expected SHA-256 " +
                           sha256_hex(body) + ", found " + sha256_hex(found) +
                           "\nRefused: 1 problem; the game was not changed.\n"));
    EXPECT_EQ(snapshot(game()), before);
}

TEST_F(mod_install, remove_one_of_three_is_a_fresh_install_of_two)
{
    entry_change a = named(base, TEXT_3), b = TEXT_7, c = named(base, SHP_2);
    mod("A.PFM", {a});
    mod("B.PFM", {b});
    mod("C.PFM", {c});
    ASSERT_EQ(pfpinst({"--mod", "A.PFM"}).status, 0);
    // Two runs on purpose: the second has to build on the record of the first, while the fresh
    // install below puts its mods in with a single run.
    ASSERT_EQ(pfpinst({"--mod", "B.PFM", "C.PFM"}).status, 0);
    EXPECT_EQ(set_bytes(), expected({a, b, c}));
    // The lower-case name must find B.PFM, so mod names are matched without regard to case.
    run_result run = pfpinst({"--remove-mod", "b.pfm"});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string removed = set_bytes();

    scratch_dir fresh;
    fs::create_directory(fresh / "game");
    fs::create_directory(fresh / "player");
    base.write_to(fresh / "game");
    write_file(fresh / "player" / "A.PFM", read_file(player() / "A.PFM"));
    write_file(fresh / "player" / "C.PFM", read_file(player() / "C.PFM"));
    ASSERT_EQ(run_tool("PFPINST", fresh / "player", {"--mod", "A.PFM", "C.PFM", GAME}).status, 0);
    EXPECT_EQ(removed, read_file(fresh / "game" / "pfpdata.idx") + "|" + read_file(fresh / "game" / "txt.pfp") + "|" +
                           read_file(fresh / "game" / "shp.pfp"));
    // Comparing two runs of the tool would miss a mistake common to both, so the result is also
    // held against the set computed in memory.
    EXPECT_EQ(removed, expected({a, c}));
}

TEST_F(mod_install, refusals_of_names_and_of_a_repack)
{
    mod("A.PFM", {named(base, TEXT_3)});
    ASSERT_EQ(pfpinst({"--mod", "A.PFM"}).status, 0);
    const auto before = snapshot(game());
    // Each case pairs the arguments with the wanted status and console text. The statuses differ
    // by kind: 2 for a name that can't be used, 1 for a mod that isn't there, 5 for a refused
    // install.
    const std::vector<std::pair<std::vector<std::string>, run_result>> cases = {
        {{"--mod", "A.PFM"},
         {2, "\nError. A mod named A.PFM is in the game already; take it out first with PFPINST --remove-mod A.PFM\n", ""}},
        {{"--remove-mod", "B.PFM"},
         {1, "\nError. No mod named B.PFM is in the game; PFPINST --mods lists them\n", ""}},
        {{"--remove-mod", "../A.PFM"},
         {2, "\nError. The mod name ../A.PFM is not a plain file name\n", ""}},
        // A repack install from a work folder holding nothing to install
        // is refused first for the game's mods.
        {{},
         {5, "The game holds 1 mod (A.PFM): a repack install would put them out without a record; take them out with "
             "PFPINST --remove-mod NAME, or make the repack a mod with PFPMOD and put it in with PFPINST --mod\n"
             "Refused: 1 problem; the game was not changed.\n", ""}},
    };
    // The cases share one game folder, so each must leave it untouched or the ones after it would
    // start from another state.
    for (const auto &[args, want] : cases) {
        run_result run = pfpinst(args);
        EXPECT_EQ(run.status, want.status) << run.out;
        EXPECT_EQ(run.out, console(want.out));
        EXPECT_EQ(snapshot(game()), before);
    }
}

// The last mod taken out, a game changed since (a repack, a patch) takes
// mods on itself as its base.
TEST_F(mod_install, mods_again_after_the_last_went_out_and_the_game_changed)
{
    entry_change a = named(base, TEXT_3);
    mod("A.PFM", {a});
    ASSERT_EQ(pfpinst({"--mod", "A.PFM"}).status, 0);
    ASSERT_EQ(pfpinst({"--remove-mod", "A.PFM"}).status, 0);
    data_set patched = base;
    // Text 5 is changed, while the mod changes text 3. The body A.PFM was made from is still in
    // the game, so the same file can go in again.
    patched.txt_pfp[static_cast<std::size_t>(patched.text[5].addr)] ^= 0x20;
    patched.write_to(game());
    EXPECT_EQ(pfpinst({"--mods"}).out, console("No mods in the game.\n"));
    data_set was = base;
    // From here `expected` must build on the patched game. A.PFM isn't encoded again, so it
    // remains a mod made from the earlier base.
    base = patched;
    run_result run = pfpinst({"--mod", "A.PFM"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(set_bytes(), expected({a}));
    ASSERT_EQ(pfpinst({"--remove-mod", "A.PFM"}).status, 0);
    // Taking the mod out must give the patched game. Getting the first base back would mean that
    // the tool had reused its old copy and lost the patch.
    EXPECT_EQ(set_bytes(), bytes_of(patched));
    base = was;
}

TEST_F(mod_install, record_copy_changed_is_not_used)
{
    mod("A.PFM", {named(base, TEXT_3)});
    mod("B.PFM", {named(base, SHP_2)});
    ASSERT_EQ(pfpinst({"--mod", "A.PFM", "B.PFM"}).status, 0);
    // The record's copy of the base, spoilt.
    flip_byte(game() / "PFPMODS" / "txt.pfp", 0);
    // Taken after the byte is flipped, so the comparison at the end shows that the refused removal
    // left even the spoilt copy as it was.
    const auto before = snapshot(game());
    // Removing A means building the game again from the kept base with B alone. A spoilt base copy
    // would go straight into the game, so it has to be checked before use.
    run_result run = pfpinst({"--remove-mod", "A.PFM"});
    EXPECT_EQ(run.status, 5);
    EXPECT_NE(run.out.find(console("PFPMODS/txt.pfp: is not the file that was kept: its length or SHA-256 changed since it "
                           "was recorded\nRefused: 1 problem; the game was not changed.\n")),
              std::string::npos)
        << run.out;
    EXPECT_EQ(snapshot(game()), before);
}
TEST_F(mod_install, another_game_with_the_same_base_entries_takes_the_mod)
{
    entry_change a = named(base, TEXT_3);
    mod("A.PFM", {a});
    // Another game: an entry the mod does not change has another body.
    data_set other = base;
    // Unlike the test that patches a game after its mods went out, this game has had no mods, so
    // there is no earlier record. The mod is accepted because the entry it changes matches, though
    // the whole archive differs.
    other.txt_pfp[static_cast<std::size_t>(other.text[5].addr)] ^= 0x20;
    other.write_to(game());
    data_set was = base;
    base = other;
    run_result run = pfpinst({"--mod", "A.PFM"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(set_bytes(), expected({a}));
    base = was;
}

TEST_F(mod_install, hostile_mod_refused_and_a_changed_game_told)
{
    // The space after `\x1a` is needed: a hex escape takes in all the hex digits that follow, so
    // an "a" right behind it would become part of the number.
    write_file(player() / "BAD.PFM", "TWMOX\r\n\x1a and more");
    const auto before = snapshot(game());
    run_result run = pfpinst({"--mod", "BAD.PFM"});
    EXPECT_EQ(run.status, 5);
    // `rfind` from position 0 tests for a prefix, so the reason that follows the fixed words is
    // left open here.
    EXPECT_EQ(run.out.rfind(console("\nError. The mod BAD.PFM is refused: "), 0), 0u) << run.out;
    EXPECT_EQ(snapshot(game()), before);

    mod("A.PFM", {named(base, TEXT_3)});
    ASSERT_EQ(pfpinst({"--mod", "A.PFM"}).status, 0);
    // A patch of the game after the mods went in: the record no longer
    // tells the game, and nothing is built on it.
    write_file(game() / "txt.pfp", base.txt_pfp + "patched");
    const auto patched = snapshot(game());
    // The first list spells out its type because the loop deduces its element type from it; a bare
    // braced list gives nothing to deduce from. Listing must refuse just as removal does, since
    // the recorded list no longer describes these files.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--mods"}, {"--remove-mod", "A.PFM"}}) {
        run = pfpinst(args);
        EXPECT_EQ(run.status, 5);
        EXPECT_EQ(run.out, console("The game's files are none that its mods made: they changed since (a patch, an edit, a "
                           "repack install); PFPINST --restore puts back what the last install replaced\n"
                           "Refused: 1 problem; the game was not changed.\n"));
        EXPECT_EQ(snapshot(game()), patched);
    }
}
} // namespace

// A game whose shp.pfp is longer than one piece of a game file's digest
// (4 MiB): its digest is taken on several threads where it is read beside
// the run (the first mod's record of it) and as its bytes pass where it is
// copied (the next mod's base copy, the backup's check), and each must
// find the same; a copy spoilt past its first piece is told.
TEST_F(mod_install, a_long_archive_is_recorded_and_checked_in_pieces)
{
    entry_spec &long_entry = base.shp[9];
    // The new body goes at the end of the archive, so its address is the size before the append
    // below. Taken afterwards, it would point past the data.
    long_entry.addr = static_cast<std::int32_t>(base.shp_pfp.size());
    // This is 9437307 bytes, more than two 4 MiB pieces (8388608), so the archive has at least
    // three pieces and the digest must join them in order.
    long_entry.length = (9 << 20) + 123;
    base.shp_pfp += made_up_bytes(static_cast<std::size_t>(long_entry.length), 41);
    // SetUp has already written the shorter set, so the game is written again before a mod is
    // encoded or installed. The index changes too, as entry 9 has a new address and length.
    base.write_to(game());
    const std::string before = set_bytes();
    entry_change a = named(base, TEXT_3), b = named(base, SHP_2);
    mod("A.PFM", {a});
    mod("B.PFM", {b});

    run_result run = pfpinst({"--mod", "A.PFM"});
    ASSERT_EQ(run.status, 0) << run.out;
    // A run of its own, so that it meets the record made by the first. The two installs and the
    // removal below leave three backups to go back through.
    run = pfpinst({"--mod", "B.PFM"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(set_bytes(), expected({a, b}));
    run = pfpinst({"--remove-mod", "A.PFM"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(set_bytes(), expected({b}));
    run = pfpinst({"--restore"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(set_bytes(), expected({a, b}));

    // The record's copy of the base's shp.pfp, spoilt in its second piece.
    const fs::path base_copy = game() / "PFPMODS" / "shp.pfp";
    ASSERT_EQ(read_file(base_copy), base.shp_pfp);
    // Offset 5242887 lies past the first 4194304 bytes, so a check that stopped after one piece
    // would miss the change.
    flip_byte(base_copy, (5 << 20) + 7);
    const auto spoilt = snapshot(game());
    run = pfpinst({"--remove-mod", "B.PFM"});
    EXPECT_EQ(run.status, 5);
    EXPECT_NE(run.out.find(console("PFPMODS/shp.pfp: is not the file that was kept: its length or SHA-256 changed since "
                                   "it was recorded\n")),
              std::string::npos)
        << run.out;
    EXPECT_EQ(snapshot(game()), spoilt);
    // The same flip again undoes the damage, so the restores below start from the record as it was
    // kept.
    flip_byte(base_copy, (5 << 20) + 7);

    // Back to the base, through each backup, checked as it is put back.
    for (int undo = 0; undo < 2; undo++) {
        run = pfpinst({"--restore"});
        ASSERT_EQ(run.status, 0) << run.out;
    }
    EXPECT_EQ(set_bytes(), before);
}
