// End-to-end tests of PFPMOD: a game folder, a work folder beside it with
// copies of its files, unpacked, edited and repacked as the README has it,
// then PFPMOD makes a mod of the repack and lists it. Each test checks the
// console text exactly, the exit status, and the files byte for byte.
#include "harness.h"
#include "mod_sets.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>

namespace {

// The tools run with the work folder as their current folder, so this path leads from there to its
// sibling. Being relative, it also keeps messages that print a game file's path the same wherever
// the scratch folder lies.
const std::string GAME_DIR = "../game";
// Expected whenever a problem lies on the game's side, a patched body or another index. A refusal
// over loose files or over the repack alone goes without it. It stands after the problems and
// before the advice to run a repacker again.
const std::string RESTORE = "A mod is made on the game this folder was copied from; if you installed from here, "
                            "PFPINST --restore puts it back.\n";

// Compared byte for byte in two places: alone with status 0 for help, and ahead of the error line
// with status 2 for a usage error. A change to the tool's help text has to be made here in step.
const std::string USAGE =
    "PFPMOD   Tidewar data tools\n"
    "\nUsage: PFPMOD [--title TEXT] [--all] GAMEDIR OUT\n"
    "       PFPMOD --list [--game GAMEDIR] [--json] MOD\n"
    "\nMakes the mod file OUT of what the repack in this work folder changes in\n"
    "the game in GAMEDIR: the set PFPINST would install from here, compared\n"
    "with the game's, entry by entry. Only the changed entries go in, each with\n"
    "the digest of the game's body it replaces. The same checks as PFPINST's\n"
    "come first: every repacked body is its loose file, and the game is the one\n"
    "this folder's pfpdata.idx, txt.pfp and shp.pfp were copied from.\n"
    "\n  --title TEXT   the mod's title, at most 1024 bytes\n"
    "  OUT            a file name in this folder, say MYMOD.PFM\n"
    "  --all          a refusal shows every problem, not the first ten\n"
    "  --list MOD     shows what the mod file MOD changes\n"
    "  --game GAMEDIR with --list: whether that game has the base of each entry\n"
    "  --json         with --list: the listing as one JSON document, for scripts\n"
    "  --help         prints this, as do -h and /?\n"
    "  --version      prints the program's name and release\n"
    "  --             ends the options, for a name that starts with -\n"
    "\nExit status: 0 done, 1 a file could not be opened or nothing differs,\n"
    "2 a usage error, 5 refused (a check failed, a damaged mod file, a game\n"
    "without the mod's base), 6 a read or write failed.\n";

// Gives each test a game folder and a work folder made from one set, already unpacked but not yet
// repacked. A test then edits loose files, calls repack() and runs PFPMOD; without a repack there
// is nothing to make a mod of.
class ModTest : public ::testing::Test {
protected:
    // The game's set: the small one, unless a test's fixture gives another.
    virtual data_set game_set() const { return small_data_set(); }

    // A fatal failure in here makes GoogleTest skip the test's body, so no test runs on a folder
    // that was not unpacked.
    void SetUp() override
    {
        // Asked for here and not in a constructor: a virtual call made while the base is being
        // constructed would not reach a derived fixture's game_set().
        set = game_set();
        fs::create_directory(game());
        // The game's files have upper case names while the tests use lower case ones in the work
        // folder, so on a case-sensitive host PFPMOD has to match names regardless of case.
        write_file(game() / "PFPDATA.IDX", set.index());
        write_file(game() / "TXT.PFP", set.txt_pfp);
        write_file(game() / "SHP.PFP", set.shp_pfp);
        fs::create_directory(work());
        set.write_to(work());
        // FORMOUT gives the .shp files that FORMSIN takes back, WORDOUT the .tx_ files for
        // WORDSIN. Both are run, so a test may edit either kind.
        ASSERT_EQ(run_tool("FORMOUT", work()).status, 0);
        ASSERT_EQ(run_tool("WORDOUT", work()).status, 0);
    }

    fs::path game() const { return dir / "game"; }
    fs::path work() const { return dir / "work"; }
    // ASSERT_EQ returns from this helper only, so after a failed repack the test is marked failed
    // but goes on to its next line.
    void repack(const std::string &tool) { ASSERT_EQ(run_tool(tool, work()).status, 0) << tool; }
    run_result pfpmod(const std::vector<std::string> &args) { return run_tool("PFPMOD", work(), args); }

    // PFPMOD refuses with `lines`, nothing made and nothing changed.
    void expect_refused(const std::string &lines)
    {
        // Taken before the run, so that a mod file, a leftover or a changed input shows up as a
        // difference. MYMOD.PFM must not exist beforehand: an old one would be in both snapshots,
        // and the comparison could not tell that none was made.
        auto work_before = snapshot(work()), game_before = snapshot(game());
        run_result run = pfpmod({GAME_DIR, "MYMOD.PFM"});
        EXPECT_EQ(run.status, 5);
        EXPECT_EQ(run.out, console(lines));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(snapshot(work()), work_before);
        EXPECT_EQ(snapshot(game()), game_before);
    }

    scratch_dir dir;
    // Stays as SetUp() made it. Tests change copies of its data, so its lengths, addresses and
    // bodies serve as the reference for the game's original state.
    data_set set;
};

TEST_F(ModTest, OneEditedTextEntryMakesAModUnderOneKibibyte)
{
    write_file(work() / "t5.tx_", "Better words");
    repack("WORDSIN");
    auto game_before = snapshot(game());
    run_result run = pfpmod({"--title", "Better words", GAME_DIR, "MYMOD.PFM"});
    // Each entry is given as section, position, name and new body, with section 0 for text and 1
    // for shp. The expected file is built from the untouched set and not from anything PFPMOD
    // wrote.
    std::string want = mod_file_bytes(set, "Better words", {{0, 5, "t5", "Better words"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console("text 5 t5: " + std::to_string(set.text[5].length) + " -> 12 bytes\nMade MYMOD.PFM: 1 entry, " +
                               std::to_string(want.size()) + " bytes.\n"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(work() / "MYMOD.PFM"), want);
    EXPECT_LT(want.size(), 1024u);
    // A successful run leaves nothing under this name beside the finished mod.
    EXPECT_FALSE(fs::exists(work() / "MYMOD.PFM.PFPMOD-new"));
    EXPECT_EQ(snapshot(game()), game_before);

    // Its listing, and against the game it was made on.
    run = pfpmod({"--list", "MYMOD.PFM", "--game", GAME_DIR});
    EXPECT_EQ(run.status, 0);
    // With --game, each entry's line gains a verdict after the semicolon, and a closing line sums
    // them up.
    EXPECT_EQ(run.out, console("Mod: MYMOD.PFM\nTitle: Better words\ntext 5 t5: " + std::to_string(set.text[5].length) +
                               " -> 12 bytes; the game has its base\n1 entry.\nThe game has the base of every entry.\n"));
}

// The mod, rebuilt on the game it was made on, gives the very set the
// repack made: the small set has no shared body and no length below 0,
// which the repackers would lay out otherwise.
TEST_F(ModTest, TheModRebuiltOnTheGameIsTheRepack)
{
    // Three kinds of replacement in one mod: a short body, one of 3000 bytes and an empty one. The
    // empty one must still count as a change and not as a missing entry.
    write_file(work() / "t5.tx_", "Better words");
    write_file(work() / "t40.tx_", std::string(3000, 'w'));
    write_file(work() / "t41.tx_", "");
    repack("WORDSIN");
    ASSERT_EQ(pfpmod({GAME_DIR, "MYMOD.PFM"}).status, 0);
    // Starts from the original set and the mod's bytes alone, so a match with the repack shows
    // that the mod carries everything that was changed.
    rebuilt got = rebuild(set, {{"MYMOD.PFM", read_file(work() / "MYMOD.PFM")}});
    ASSERT_EQ(got.status, 0) << got.told;
    // EXPECT_TRUE on a comparison, where EXPECT_EQ would print both binary files in full when they
    // differ.
    EXPECT_TRUE(got.index == read_file(work() / "newpfp.idx")) << "the index differs";
    EXPECT_TRUE(got.txt_pfp == read_file(work() / "newtxt.pfp")) << "txt.pfp differs";
    // FORMSIN was not run, so the shp bodies must come out as the game has them.
    EXPECT_TRUE(got.shp_pfp == set.shp_pfp);
}

TEST_F(ModTest, BothRepacksWithARenamedShpEntry)
{
    // A renamed shp entry: its line in the list and its loose file.
    std::string list = read_file(work() / "shplst.txt");
    // The line end is part of the search, since a bare "s2" would also match the start of a longer
    // name. The four bytes of "s2" with CR and LF give way to the five of "abc" with the same
    // ending.
    list.replace(list.find("s2\r\n"), 4, "abc\r\n");
    write_file(work() / "shplst.txt", list);
    // The loose file has to follow its line in the list, as FORMSIN looks for the body under the
    // new name.
    fs::rename(work() / "s2.shp", work() / "abc.shp");
    // The entry is about to be emptied, which changes something only if it has a body. The search
    // starts at 7 and passes entries of length 0 or less: were entry 7 empty and entry 8 of 40
    // bytes, p would be 8.
    int p = 7;
    while (set.text[static_cast<std::size_t>(p)].length <= 0)
        p++;
    const std::string t = "t" + std::to_string(p);
    write_file(work() / (t + ".tx_"), "");
    repack("FORMSIN");
    repack("WORDSIN");
    run_result run = pfpmod({GAME_DIR, "B.PFM"});
    EXPECT_EQ(run.status, 0) << run.out;
    // The shp entry's body is the game's own. Its new name alone puts it in the mod, and the body
    // goes along, which is why its line below shows the same length twice.
    std::string want = mod_file_bytes(set, "", {{0, p, t, ""}, {1, 2, "abc", body_of(set.shp_pfp, set.shp[2])}});
    EXPECT_EQ(run.out, console("text " + std::to_string(p) + " " + t + ": " +
                               std::to_string(set.text[static_cast<std::size_t>(p)].length) + " -> 0 bytes\n" +
                               "shp 2 s2: renamed to abc, " + std::to_string(set.shp[2].length) + " -> " +
                               std::to_string(set.shp[2].length) + " bytes\nMade B.PFM: 2 entries, " +
                               std::to_string(want.size()) + " bytes.\n"));
    EXPECT_EQ(read_file(work() / "B.PFM"), want);

    // Rebuilt on the game: the set PFPINST makes of both repacks, the text
    // section of one index and the shp section of the other.
    rebuilt got = rebuild(set, {{"B.PFM", want}});
    ASSERT_EQ(got.status, 0) << got.told;
    std::string index = read_file(work() / "newpfp.idx");
    // Takes the 4272 bytes from 14500 up to 18772 out of FORMSIN's index and leaves the rest as
    // WORDSIN wrote it. Neither index alone describes both repacks, since each tool was run on the
    // same unmodified copy.
    index.replace(14500, 18772 - 14500, read_file(work() / "_pfpdata.idx"), 14500, 18772 - 14500);
    EXPECT_TRUE(got.index == index);
    EXPECT_TRUE(got.txt_pfp == read_file(work() / "newtxt.pfp"));
    EXPECT_TRUE(got.shp_pfp == read_file(work() / "_shp.pfp"));
}

TEST_F(ModTest, ALooseFileEditedAfterTheRepackIsRefused)
{
    write_file(work() / "t5.tx_", "Better words");
    repack("WORDSIN");
    // These changes must come after the repack: made before it, the first would simply be packed
    // and there would be nothing to refuse.
    write_file(work() / "t5.tx_", "Even better words");
    fs::remove(work() / "t9.tx_");
    // The count covers the problem lines only, here two; the advice to run WORDSIN again is not
    // one of them.
    expect_refused("text 5 t5: t5.tx_ changed since the repack\n"
                   "text 9 t9: t9.tx_ is missing; it changed since the repack\n"
                   "Run WORDSIN again, then PFPMOD.\n"
                   "Refused: 2 problems; no mod was made.\n");
}

TEST_F(ModTest, ALongRefusalShowsTenProblemsOrWithAllEvery)
{
    // Repacked without an edit, so the twelve files changed below are the only problems.
    repack("WORDSIN");
    std::string lines;
    for (int number = 20; number < 32; number++) {
        const std::string name = "t" + std::to_string(number);
        write_file(work() / (name + ".tx_"), "edited after the repack");
        lines += "text " + std::to_string(number) + " " + name + ": " + name + ".tx_ changed since the repack\n";
    }
    // Each turn moves past one line end, so after ten turns this is the offset just behind the
    // tenth line. The substr() below then keeps ten whole lines, and 12 - 10 leaves the "2 more".
    std::size_t tenth = 0;
    for (int i = 0; i < 10; i++)
        tenth = lines.find('\n', tenth) + 1;
    expect_refused(lines.substr(0, tenth) + "... and 2 more (--all shows every one)\n"
                   "Run WORDSIN again, then PFPMOD.\nRefused: 12 problems; no mod was made.\n");
    // The option lifts the limit on lines shown; status and total stay as they were without it.
    run_result run = pfpmod({"--all", GAME_DIR, "MYMOD.PFM"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, console(lines + "Run WORDSIN again, then PFPMOD.\nRefused: 12 problems; no mod was made.\n"));
}

// Each entry's problems in the entries' order, whichever side told them:
// the loose files', compared while the game's bodies are, and a patched
// body of the game's between them.
TEST_F(ModTest, EachEntrysProblemsAreToldInTheEntriesOrder)
{
    // A properly repacked change, so that the refusal comes from entries 3, 8 and 9 and not from a
    // lack of changes.
    write_file(work() / "t5.tx_", "Better words");
    repack("WORDSIN");
    write_file(work() / "t3.tx_", "edited after the repack");
    fs::remove(work() / "t9.tx_");
    std::string txt = set.txt_pfp;
    // Flipping one bit of the body's first byte leaves length, address and index as they were, so
    // only a comparison of contents can find it.
    txt[static_cast<std::size_t>(set.text[8].addr)] ^= 1;
    write_file(game() / "TXT.PFP", txt);
    // Problems of both sides together bring both closing hints, the game's first. The hints do not
    // add to the count of three.
    expect_refused("text 3 t3: t3.tx_ changed since the repack\n"
                   "text 8 t8: the game's body is not this folder's txt.pfp's: another install or a patch since "
                   "you copied it\n"
                   "text 9 t9: t9.tx_ is missing; it changed since the repack\n" +
                   RESTORE + "Run WORDSIN again, then PFPMOD.\nRefused: 3 problems; no mod was made.\n");
}

TEST_F(ModTest, AGameThatIsNotThisFoldersIsRefused)
{
    write_file(work() / "t5.tx_", "Better words");
    repack("WORDSIN");
    // A patch since the copy: the changed entry's old body is another.
    std::string txt = set.txt_pfp;
    txt[static_cast<std::size_t>(set.text[5].addr)] ^= 1;
    write_file(game() / "TXT.PFP", txt);
    // No loose file differs from the repack, so the advice to run WORDSIN again is absent.
    expect_refused("text 5 t5: the game's body is not this folder's txt.pfp's: another install or a patch since "
                   "you copied it\n" + RESTORE + "Refused: 1 problem; no mod was made.\n");
    // Another index.
    write_file(game() / "TXT.PFP", set.txt_pfp);
    // TXT.PFP was put back first, leaving the index as the sole difference. One byte at its end
    // makes two problems: the file no longer equals the folder's pfpdata.idx, and its tail no
    // longer equals the one in newpfp.idx.
    write_file(game() / "PFPDATA.IDX", set.index() + "x");
    // Named as the game folder names it (a Windows host takes the name as asked).
    expect_refused(std::string(windows_tools() ? "../game/pfpdata.idx" : "../game/PFPDATA.IDX") +
                   ": is not this folder's pfpdata.idx: another install or a patch since you "
                   "copied it\nnewpfp.idx: its tail is not the game's; a mod cannot carry that\n" +
                   RESTORE + "Refused: 2 problems; no mod was made.\n");
}

TEST_F(ModTest, WhatAModCannotCarryOrHalfAPairIsRefused)
{
    write_file(work() / "t5.tx_", "Better words");
    repack("WORDSIN");
    std::string index = read_file(work() / "newpfp.idx");
    // Overwrites the first four bytes and keeps the length, so the entries stay in place and the
    // header is the only thing that differs.
    write_file(work() / "newpfp.idx", "HEAD" + index.substr(4));
    expect_refused("newpfp.idx: its header is not the game's; a mod cannot carry that\n"
                   "Refused: 1 problem; no mod was made.\n");
    // The good index goes back before the other half of the pair is removed, so that the second
    // refusal has one cause.
    write_file(work() / "newpfp.idx", index);
    fs::remove(work() / "newtxt.pfp");
    expect_refused("newpfp.idx: is here without newtxt.pfp\nRefused: 1 problem; no mod was made.\n");
}

TEST_F(ModTest, NothingToMake)
{
    // No repacker has run yet, so neither pair of files exists. This is told apart from the case
    // below, where a pair exists but equals the game's set; both end with status 1.
    run_result run = pfpmod({GAME_DIR, "MYMOD.PFM"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, console("Nothing to put in a mod: no _pfpdata.idx with _shp.pfp, nor newpfp.idx with "
                               "newtxt.pfp, here.\n"));
    repack("WORDSIN");
    run = pfpmod({GAME_DIR, "MYMOD.PFM"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, console("Nothing to put in a mod: the set here is the game's.\n"));
    EXPECT_FALSE(fs::exists(work() / "MYMOD.PFM"));
}

TEST_F(ModTest, TheModFileReplacesALinkAndNeverAnInput)
{
    if (windows_tools())
        GTEST_SKIP() << "links in the work folder are a POSIX host's";
    write_file(work() / "t5.tx_", "Better words");
    repack("WORDSIN");
    write_file(dir / "victim", "not to be written");
    // A link's relative target is resolved from the folder holding the link, so this one leads to
    // the victim file beside the work folder. Opening MYMOD.PFM for writing in place would follow
    // it and overwrite that file.
    fs::create_symlink("../victim", work() / "MYMOD.PFM");
    EXPECT_EQ(pfpmod({GAME_DIR, "MYMOD.PFM"}).status, 0);
    EXPECT_FALSE(fs::is_symlink(work() / "MYMOD.PFM"));
    EXPECT_EQ(read_file(dir / "victim"), "not to be written");

    auto before = snapshot(work());
    // Here OUT names one of the folder's own inputs. The refusal has to come before any write,
    // which the equal snapshots confirm.
    run_result run = pfpmod({GAME_DIR, "txt.pfp"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, console("\nError. txt.pfp is the file txt.pfp: writing it would destroy an input\n"));
    EXPECT_EQ(snapshot(work()), before);
}

TEST_F(ModTest, AModListedAgainstAnotherGame)
{
    write_file(work() / "t5.tx_", "Better words");
    repack("WORDSIN");
    ASSERT_EQ(pfpmod({GAME_DIR, "MYMOD.PFM"}).status, 0);
    // The patch comes after the mod was made, so the mod holds the digest of the old body while
    // the game now has another.
    std::string txt = set.txt_pfp;
    txt[static_cast<std::size_t>(set.text[5].addr)] ^= 1;
    write_file(game() / "TXT.PFP", txt);
    run_result run = pfpmod({"--list", "MYMOD.PFM", "--game", GAME_DIR});
    // The listing is printed in full and the status still reports the missing base, so a script
    // can rely on the status alone.
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, console("Mod: MYMOD.PFM\nTitle: (none)\ntext 5 t5: " + std::to_string(set.text[5].length) +
                               " -> 12 bytes; made for another version of the game: expected SHA-256 " +
                               sha256_hex(body_of(set.txt_pfp, set.text[5])) + ", found " +
                               sha256_hex(body_of(txt, set.text[5])) +
                               "\n1 entry.\nThe game lacks the base of 1 entry: the mod was made for another "
                               "version of the game.\n"));

    // The same as JSON, read by Python's parser.
    run = pfpmod({"--list", "MYMOD.PFM", "--game", GAME_DIR, "--json"});
    EXPECT_EQ(run.status, 5);
    write_file(dir / "listing.json", run.out);
    // Takes the listing's path and the two expected digests as arguments. Malformed JSON or a
    // failed assert ends Python with a nonzero status, and the assert prints the object it was
    // checking to standard error.
    const std::string script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "e = d['entries'][0]\n"
        "assert d['program'] == 'PFPMOD' and d['status'] == 5 and d['lacking_base'] == 1, d\n"
        "assert d['title'] == {'text': '', 'hex': ''} and d['entry_count'] == 1, d\n"
        "assert (e['section'], e['position'], e['base_name']['text'], e['new_length']) == ('text', 5, 't5', 12), e\n"
        "assert e['game_has_base'] is False and e['base_sha256'] == sys.argv[2] and e['game_sha256'] == sys.argv[3], e\n";
    run_result parsed = run_program({"python3", "-c", script, (dir / "listing.json").string(),
                                     sha256_hex(body_of(set.txt_pfp, set.text[5])), sha256_hex(body_of(txt, set.text[5]))},
                                    dir.path());
    EXPECT_EQ(parsed.status, 0) << parsed.err;
}

// A game whose shp bodies are longer than the pieces PFPMOD reads at a
// time, laid out from the last entry to the first so that no two follow
// one another in the index's order, and one of them shared by two entries.
class ModLongBodiesTest : public ModTest {
protected:
    // Rebuilds shp.pfp from the small set with four long bodies. The text section and the index's
    // other contents stay as they were.
    data_set game_set() const override
    {
        data_set game = small_data_set();
        // A fixed seed gives the same bodies in every run, so a failure can be repeated.
        std::mt19937 random(77);
        std::vector<std::string> bodies;
        // The bodies are copied out first, because shp_pfp is cleared and filled anew below.
        for (const entry_spec &entry : game.shp)
            bodies.push_back(body_of(game.shp_pfp, entry));
        for (auto [number, length] : {std::pair<int, std::size_t>{3, 300000}, {4, 200000}, {5, 70000}, {8, 100000}}) {
            std::string &body = bodies[static_cast<std::size_t>(number)];
            body.resize(length);
            for (char &byte : body)
                byte = static_cast<char>(random() & 0xFF);
        }
        game.shp_pfp.clear();
        // The test comes before the decrement, so the unsigned counter runs from the last entry
        // down to 0 and stops there without wrapping.
        for (std::size_t number = game.shp.size(); number-- > 0;) {
            if (number == 9)
                continue; // s8's body
            // A filler byte before each body keeps neighbours from touching. The first body
            // written starts at address 1; if it had 10 bytes, the next filler would be at 11 and
            // the next body at 12.
            game.shp_pfp += '\xEE';
            game.shp[number].length = static_cast<std::int32_t>(bodies[number].size());
            game.shp[number].addr = static_cast<std::int32_t>(game.shp_pfp.size());
            game.shp_pfp += bodies[number];
        }
        // Done after the loop, once entry 8 has its final address. Both entries then point at the
        // same 100000 bytes.
        game.shp[9].length = game.shp[8].length;
        game.shp[9].addr = game.shp[8].addr;
        return game;
    }
};

TEST_F(ModLongBodiesTest, EditsAtTheSameLengthAreFoundWhereverTheirBytesLie)
{
    std::string s4 = read_file(work() / "s4.shp"), s9 = read_file(work() / "s9.shp");
    s4[150000] ^= 1; // past the first pieces read of it
    // Entry 8 must stay out of the mod although the game keeps a single body for both, so the
    // comparison has to go by entry and not by address.
    s9.back() ^= 1;  // the body it shares with s8 in the game
    write_file(work() / "s4.shp", s4);
    write_file(work() / "s9.shp", s9);
    repack("FORMSIN");
    run_result run = pfpmod({GAME_DIR, "MYMOD.PFM"});
    // Old and new lengths are equal in both entries, so lengths alone would show no change.
    std::string want = mod_file_bytes(set, "", {{1, 4, "s4", s4}, {1, 9, "s9", s9}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console("shp 4 s4: 200000 -> 200000 bytes\nshp 9 s9: 100000 -> 100000 bytes\n"
                               "Made MYMOD.PFM: 2 entries, " + std::to_string(want.size()) + " bytes.\n"));
    EXPECT_EQ(read_file(work() / "MYMOD.PFM"), want);
    // Removed so that the snapshots in expect_refused() can show that no mod is made in the cases
    // below.
    fs::remove(work() / "MYMOD.PFM");

    // A loose file edited again since the repack, at the same length and
    // late in its bytes.
    const std::string s3 = read_file(work() / "s3.shp");
    std::string edited = s3;
    edited[290000] ^= 1;
    write_file(work() / "s3.shp", edited);
    expect_refused("shp 3 s3: s3.shp changed since the repack\nRun FORMSIN again, then PFPMOD.\n"
                   "Refused: 1 problem; no mod was made.\n");
    // Undone before the next case, which expects the game's body as its one problem.
    write_file(work() / "s3.shp", s3);

    // The game patched since the copy, late in a long body: the entry
    // differs, and its body is not the one the folder's copy holds.
    std::string shp = set.shp_pfp;
    // Byte 250000 of the 300000 in entry 3, which was not edited in the repack.
    shp[static_cast<std::size_t>(set.shp[3].addr) + 250000] ^= 1;
    write_file(game() / "SHP.PFP", shp);
    expect_refused("shp 3 s3: the game's body is not this folder's shp.pfp's: another install or a patch since "
                   "you copied it\n" + RESTORE + "Refused: 1 problem; no mod was made.\n");
}

TEST_F(ModTest, HelpVersionAndUsageErrors)
{
    for (const char *help : {"--help", "-h", "/?"}) {
        run_result run = pfpmod({help});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, console(USAGE));
    }
    run_result run = pfpmod({"--version"});
    EXPECT_EQ(run.status, 0);
    // Built from the version macro, so a new release needs no change here.
    EXPECT_EQ(run.out, console(std::string("PFPMOD (Tidewar data tools) ") + TIDEWAR_VERSION + "\n"));
    // Pairs of arguments and the error they bring. The 1025-byte title is one past the limit, and
    // the name with an escape byte must come back as the visible text \033, so that it cannot act
    // on a terminal.
    const std::vector<std::pair<std::vector<std::string>, std::string>> errors = {
        {{}, "Both GAMEDIR and OUT are needed"},
        {{GAME_DIR}, "Both GAMEDIR and OUT are needed"},
        {{GAME_DIR, "a", "b"}, "Too many arguments"},
        {{"--frobnicate", GAME_DIR, "a"}, "Unknown option --frobnicate"},
        {{GAME_DIR, "../outside.pfm"}, "OUT must be a plain file name in this folder: ../outside.pfm"},
        {{GAME_DIR, "a\x1b[7m"}, "OUT must be a plain file name in this folder: a\\033[7m"},
        {{"", "a"}, "GAMEDIR is empty"},
        {{"--list"}, "Missing the value of --list"},
        {{"--list", "m", "x"}, "--list takes one mod file and no other argument"},
        {{"--json", GAME_DIR, "a"}, "--json is for --list only"},
        {{"--all", "--list", "m"}, "--all is for making a mod, not for --list"},
        {{"--title", std::string(1025, 'x'), GAME_DIR, "a"}, "The title is longer than 1024 bytes"},
    };
    for (const auto &[args, error] : errors) {
        run = pfpmod(args);
        EXPECT_EQ(run.status, 2) << error;
        // The usage text and the error go to standard output together, with a blank line between
        // them.
        EXPECT_EQ(run.out, console(USAGE + "\nError. " + error + "\n"));
    }
}

TEST_F(ModTest, AFailedWriteToStandardOutputIsAFailure)
{
    if (windows_tools())
        GTEST_SKIP() << "a closed pipe is a POSIX host's";
    run_options closed;
    // The reader takes no bytes at all, so even the short help text fails to get out.
    closed.stdout_bytes = 0;
    run_result run = run_tool("PFPMOD", work(), {"--help"}, closed);
    // Status 6 replaces the 0 that --help otherwise gives, and the reason goes to standard error
    // because standard output is the stream that failed.
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.err, console("PFPMOD: could not write to standard output: Broken pipe\n"));
}

TEST_F(ModTest, AModFileThatCannotBeOpenedGivesTheReason)
{
    run_result run = pfpmod({"--list", "NONE.PFM"});
    EXPECT_EQ(run.status, 1);
    // A file that cannot be opened gives status 1, apart from the 5 for a damaged one, and the
    // message carries the system's reason without the usage text.
    EXPECT_EQ(run.out, console("\nError. Could not open NONE.PFM: No such file or directory\n"));
}

} // namespace
