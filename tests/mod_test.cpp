// Mods on the in-memory file system: the rebuild of a set from its base
// and a list of mods, over random base sets and random mods (any order of
// the same mods, any mod taken out, any sequence of adds and removes gives
// the set the list defines); a wrong base, a conflict, the same change in
// two mods, a mod made on another game; every refusal of a hostile mod
// file; and PFPMOD with each call of its run failing in turn, and on a
// host that compares the game's side in line.
#include "forwarding_fs.h"
#include "harness.h"
#include "in_process.h"
#include "memory_fs.h"
#include "mod_sets.h"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <set>

namespace {

using change_map = std::map<std::pair<int, int>, entry_change>;
using mod_list = std::vector<std::pair<std::string, std::string>>;

// Random changes of `count` entries, none of them in `taken` (which gains
// them): a new body of 0 to 60 bytes, sometimes a new name.
std::vector<entry_change> random_changes(std::mt19937 &random, int count, std::set<std::pair<int, int>> &taken)
{
    std::vector<entry_change> changes;
    while (static_cast<int>(changes.size()) < count) {
        entry_change change;
        change.section = random() % 4 == 0 ? 1 : 0;
        change.position = static_cast<int>(random() % (change.section == 0 ? 906 : 267));
        if (!taken.insert({change.section, change.position}).second)
            continue;
        change.new_name = (random() % 3 == 0 ? "r" : change.section == 0 ? "t" : "s") + std::to_string(change.position);
        for (std::size_t n = random() % 61; n > 0; n--)
            change.body += static_cast<char>(random());
        changes.push_back(change);
    }
    return changes;
}

void add_to(change_map &all, const std::vector<entry_change> &changes)
{
    for (const entry_change &change : changes)
        all[{change.section, change.position}] = change;
}

// The rebuild's set, compared with the one the list of changes defines.
std::string differs_from_expected(const rebuilt &got, const data_set &base, const change_map &changes)
{
    if (got.status != 0)
        return "status " + std::to_string(got.status) + ": " + got.told;
    data_set want = expected_set(base, changes);
    if (got.index != want.index())
        return "the index differs";
    if (got.txt_pfp != want.txt_pfp)
        return "txt.pfp differs";
    if (got.shp_pfp != want.shp_pfp)
        return "shp.pfp differs";
    return "";
}

TEST(ModRebuild, ThreeModsInEveryOrderAndEachTakenOut)
{
    for (std::uint32_t seed = 1; seed <= 6; seed++) {
        std::mt19937 random(seed);
        data_set base = random_base(random);
        std::set<std::pair<int, int>> taken;
        std::vector<std::vector<entry_change>> changes;
        for (int m = 0; m < 3; m++)
            changes.push_back(random_changes(random, static_cast<int>(random() % 6) + 1, taken));
        // One change made by two mods alike is no conflict.
        changes[2].push_back(changes[0][0]);
        mod_list mods;
        for (int m = 0; m < 3; m++)
            mods.push_back({"m" + std::to_string(m) + ".pfm", mod_file_bytes(base, "mod", changes[static_cast<std::size_t>(m)])});

        change_map all;
        for (const auto &each : changes)
            add_to(all, each);
        rebuilt first = rebuild(base, mods);
        ASSERT_EQ(differs_from_expected(first, base, all), "") << "seed " << seed;
        std::vector<int> order = {0, 1, 2};
        while (std::next_permutation(order.begin(), order.end())) {
            mod_list ordered;
            for (int m : order)
                ordered.push_back(mods[static_cast<std::size_t>(m)]);
            rebuilt again = rebuild(base, ordered);
            EXPECT_EQ(again.status, 0) << again.told;
            EXPECT_TRUE(again.index == first.index && again.txt_pfp == first.txt_pfp && again.shp_pfp == first.shp_pfp)
                << "seed " << seed << ": another order gave other bytes";
        }
        for (int out = 0; out < 3; out++) {
            mod_list rest;
            change_map kept;
            for (int m = 0; m < 3; m++)
                if (m != out) {
                    rest.push_back(mods[static_cast<std::size_t>(m)]);
                    add_to(kept, changes[static_cast<std::size_t>(m)]);
                }
            EXPECT_EQ(differs_from_expected(rebuild(base, rest), base, kept), "")
                << "seed " << seed << ", mod " << out << " taken out";
        }
    }
}

TEST(ModRebuild, TenModsAddedAndRemovedAtRandomGiveTheSetOfTheList)
{
    for (std::uint32_t seed = 1; seed <= 3; seed++) {
        std::mt19937 random(100 + seed);
        data_set base = random_base(random);
        std::set<std::pair<int, int>> taken;
        std::vector<std::vector<entry_change>> changes;
        mod_list mods;
        for (int m = 0; m < 10; m++) {
            changes.push_back(random_changes(random, static_cast<int>(random() % 4) + 1, taken));
            mods.push_back({"m" + std::to_string(m) + ".pfm", mod_file_bytes(base, "", changes.back())});
        }
        std::vector<int> installed;
        rebuilt held = rebuild(base, {});
        for (int step = 0; step < 20; step++) {
            bool add = installed.empty() || (installed.size() < 10 && random() % 2 == 0);
            if (add) {
                int m;
                do
                    m = static_cast<int>(random() % 10);
                while (std::find(installed.begin(), installed.end(), m) != installed.end());
                installed.push_back(m);
            } else {
                installed.erase(installed.begin() + static_cast<long>(random() % installed.size()));
            }
            // The set held after the step is the rebuild of the list on the
            // base; it must equal a fresh one in another order, and what
            // the list defines.
            mod_list list, reversed;
            change_map all;
            for (int m : installed) {
                list.push_back(mods[static_cast<std::size_t>(m)]);
                add_to(all, changes[static_cast<std::size_t>(m)]);
            }
            reversed.assign(list.rbegin(), list.rend());
            held = rebuild(base, list);
            rebuilt fresh = rebuild(base, reversed);
            ASSERT_EQ(differs_from_expected(held, base, all), "") << "seed " << seed << ", step " << step;
            ASSERT_TRUE(fresh.index == held.index && fresh.txt_pfp == held.txt_pfp && fresh.shp_pfp == held.shp_pfp)
                << "seed " << seed << ", step " << step;
        }
    }
}

TEST(ModRebuild, NoModsLeaveTheBaseAsItIs)
{
    std::mt19937 random(7);
    data_set base = random_base(random);
    rebuilt got = rebuild(base, {});
    ASSERT_EQ(got.status, 0) << got.told;
    EXPECT_EQ(got.index, base.index());
    EXPECT_EQ(got.txt_pfp, base.txt_pfp);
    EXPECT_EQ(got.shp_pfp, base.shp_pfp);
}

TEST(ModRebuild, AWrongBaseIsRefusedNamingTheEntryAndBothDigests)
{
    data_set base = small_data_set();
    int p = 5;
    while (base.text[static_cast<std::size_t>(p)].length <= 0)
        p++;
    const std::string name = "t" + std::to_string(p);
    entry_change change{0, p, name, "new words"};
    std::string mod = mod_file_bytes(base, "", {change});
    // The game the player has: the entry's body is another.
    data_set other = base;
    const entry_spec &entry = other.text[static_cast<std::size_t>(p)];
    other.txt_pfp[static_cast<std::size_t>(entry.addr)] ^= 1;
    rebuilt got = rebuild(other, {{"A.PFM", mod}});
    EXPECT_EQ(got.status, 5);
    EXPECT_EQ(got.told, "A.PFM: text " + std::to_string(p) + " " + name +
                            ": made for another version of the game: expected SHA-256 " +
                            sha256_hex(body_of(base.txt_pfp, entry)) + ", found " +
                            sha256_hex(body_of(other.txt_pfp, entry)) + "\n");
    // Another name in the game is named too.
    data_set renamed = base;
    renamed.text[static_cast<std::size_t>(p)].name = "x5";
    got = rebuild(renamed, {{"A.PFM", mod}});
    EXPECT_EQ(got.status, 5);
    EXPECT_NE(got.told.find("; the entry is named x5 in the game"), std::string::npos) << got.told;
}

TEST(ModRebuild, AConflictIsRefusedAndWithLaterWinsTheLaterOneGoesIn)
{
    data_set base = small_data_set();
    entry_change a{0, 5, "t5", "from A"}, b{0, 5, "t5", "from B"}, c{1, 7, "s7", "shp of A"};
    mod_list mods = {{"A.PFM", mod_file_bytes(base, "", {a, c})}, {"B.PFM", mod_file_bytes(base, "", {b})}};
    rebuilt got = rebuild(base, mods);
    EXPECT_EQ(got.status, 5);
    EXPECT_EQ(got.told, "text 5 t5: changed to different bytes by A.PFM and by B.PFM\n");

    got = rebuild(base, mods, true);
    EXPECT_EQ(got.told, "text 5 t5: the change of B.PFM overrides that of A.PFM\n");
    change_map want;
    add_to(want, {b, c});
    EXPECT_EQ(differs_from_expected(got, base, want), "");
}

TEST(ModRebuild, TheSameChangeInTwoModsIsNoConflict)
{
    data_set base = small_data_set();
    entry_change same{0, 9, "nine", "the same words"};
    mod_list mods = {{"A.PFM", mod_file_bytes(base, "A", {same})},
                     {"B.PFM", mod_file_bytes(base, "B", {same, {0, 10, "t10", ""}})}};
    rebuilt got = rebuild(base, mods);
    EXPECT_EQ(got.told, "");
    change_map want;
    add_to(want, {same, {0, 10, "t10", ""}});
    EXPECT_EQ(differs_from_expected(got, base, want), "");
}

TEST(ModRebuild, AModMadeOnOneGameGoesOnAnotherWithTheSameBases)
{
    data_set base = small_data_set();
    entry_change change{1, 3, "s3", "a new ship"};
    std::string mod = mod_file_bytes(base, "", {change});
    // Another release: other bodies elsewhere, laid out otherwise, the
    // changed entry's base the same.
    data_set other = base;
    other.shp_pfp = std::string(100, 'x') + other.shp_pfp;
    for (entry_spec &entry : other.shp)
        entry.addr += 100;
    other.text[0].length = 0;
    change_map want;
    add_to(want, {change});
    EXPECT_EQ(differs_from_expected(rebuild(other, {{"A.PFM", mod}}), other, want), "");
}

TEST(ModRebuild, ANewNameOfAnotherEntrysLooseFileIsRefused)
{
    data_set base = small_data_set();
    entry_change change{0, 5, "t6", "other words"};
    rebuilt got = rebuild(base, {{"A.PFM", mod_file_bytes(base, "", {change})}});
    EXPECT_EQ(got.status, 5);
    EXPECT_EQ(got.told, "The new set: text 6 t6: overwrites an earlier loose file\n");
}

// Each call of a rebuild failing in turn: the rebuild stops with status 1
// or 6 and a line giving the system's reason, or goes on to the clean
// rebuild's set; no file is left open.
TEST(ModRebuild, EveryCallFailingStopsItWithItsReason)
{
    data_set base = small_data_set();
    mod_list mods = {{"A.PFM", mod_file_bytes(base, "A", {{0, 3, "t3", "abc"}, {1, 2, "z2", "defg"}})},
                     {"B.PFM", mod_file_bytes(base, "B", {{0, 9, "t9", std::string(70000, 'b')}})}};
    rebuild_faults clean_faults;
    rebuilt clean = rebuild(base, mods, false, &clean_faults);
    ASSERT_EQ(clean.status, 0) << clean.told;
    for (long nth = 1; nth <= clean_faults.calls; nth++) {
        rebuild_faults faults;
        faults.failing = nth;
        rebuilt got = rebuild(base, mods, false, &faults);
        ASSERT_EQ(faults.left_open, 0u) << "call " << nth;
        if (got.status == 0) {
            ASSERT_TRUE(got.index == clean.index && got.txt_pfp == clean.txt_pfp && got.shp_pfp == clean.shp_pfp)
                << "call " << nth;
            continue;
        }
        // -1 and -2: the base could not be opened, or an output could not
        // be made, which the caller tells.
        ASSERT_TRUE(got.status == 1 || got.status == 6 || got.status < 0) << "call " << nth << ": " << got.told;
        // A write that fails only when the caller closes its output is the
        // caller's to tell (run.finish does).
        if (got.status > 0 && !got.told.empty()) {
            const std::string reason = ": Input/output error\n";
            ASSERT_TRUE(got.told.size() > reason.size() &&
                        got.told.compare(got.told.size() - reason.size(), reason.size(), reason) == 0)
                << "call " << nth << ": " << got.told;
        }
    }
}

// --- hostile mod files -----------------------------------------------------------

struct hostile_case {
    const char *what;
    std::function<std::string(const data_set &)> bytes;
    std::string reason;
};

std::string good_mod(const data_set &base)
{
    return mod_file_bytes(base, "title", {{0, 3, "t3", "abc"}, {1, 2, "s2", "defg"}});
}

std::string spoil(std::string bytes, std::size_t at, const std::string &with)
{
    return bytes.replace(at, with.size(), with);
}

constexpr std::size_t RECORD_1 = 20 + 5;       // after the header and the title "title"
constexpr std::size_t RECORD_2 = RECORD_1 + 96;

const std::vector<hostile_case> &hostile_cases()
{
    static const std::vector<hostile_case> cases = {
        {"empty", [](const data_set &) { return std::string(); }, "it is not a mod file"},
        {"wrong magic", [](const data_set &b) { return spoil(good_mod(b), 0, "PK"); }, "it is not a mod file"},
        {"header cut", [](const data_set &b) { return good_mod(b).substr(0, 12); }, "it is too short for a mod file"},
        {"another version", [](const data_set &b) { return spoil(good_mod(b), 8, le32(2)); },
         "it is a mod file of format 2, this release reads 1"},
        {"long title", [](const data_set &b) { return spoil(good_mod(b), 12, le32(5000)); },
         "its title is longer than 1024 bytes"},
        {"no entries", [](const data_set &) { return mod_header(1, "t", 0); }, "it changes no entry"},
        {"too many entries", [](const data_set &b) { return spoil(good_mod(b), 16, le32(2000)); },
         "it names more entries than the index has"},
        {"directory past the end", [](const data_set &b) { return spoil(good_mod(b), 16, le32(40)); },
         "its directory runs past the end of the file"},
        {"body past the end", [](const data_set &b) { std::string m = good_mod(b); return m.substr(0, m.size() - 1); },
         "shp 2: its body runs past the end of the file"},
        {"bytes after the last body", [](const data_set &b) { return good_mod(b) + "x"; },
         "its lengths do not add up: 1 byte after the last body"},
        {"a length that does not add up", [](const data_set &b) { return spoil(good_mod(b), RECORD_1 + 60, le32(2)); },
         "its lengths do not add up: 1 byte after the last body"},
        {"a length below 0", [](const data_set &b) { return spoil(good_mod(b), RECORD_2 + 60, le32(-1)); },
         "shp 2: a length below 0"},
        {"unknown section", [](const data_set &b) { return spoil(good_mod(b), RECORD_2, "\x02"); },
         "an entry of an unknown section"},
        {"position outside its section", [](const data_set &b) { return spoil(good_mod(b), RECORD_2 + 4, le32(267)); },
         "an entry at position 267 of the shp section, which has 267"},
        {"two changes of one entry", [](const data_set &b) { return spoil(good_mod(b), RECORD_2, std::string("\0\0\0\0", 4) + le32(3)); },
         "two changes of text 3"},
        {"out of index order", [](const data_set &b) { return spoil(good_mod(b), RECORD_2, std::string("\0\0\0\0", 4) + le32(1)); },
         "text 1: the entries are not in index order"},
        {"a path for a name", [](const data_set &b) { return spoil(good_mod(b), RECORD_1 + 52, "../x"); },
         "text 3: a name that is not a plain file name: ../x"},
        {"a control byte in a name", [](const data_set &b) { return spoil(good_mod(b), RECORD_1 + 8, "\x1b["); },
         "text 3: a name that is not a plain file name: \\033["},
        {"a device name", [](const data_set &b) { return spoil(good_mod(b), RECORD_2 + 52, std::string("CON\0", 4)); },
         "shp 2: a name that is not a plain file name: CON"},
        {"bytes after a name's end", [](const data_set &b) { return spoil(good_mod(b), RECORD_1 + 52 + 5, "z"); },
         "text 3: a name field with bytes after its end"},
        {"a body without its digest", [](const data_set &b) { std::string m = good_mod(b); m[m.size() - 1] ^= 1; return m; },
         "shp 2: its body does not have its SHA-256"},
    };
    return cases;
}

TEST(HostileModFiles, EachIsRefusedWithItsReason)
{
    data_set base = small_data_set();
    for (const hostile_case &each : hostile_cases()) {
        memory_fs fs;
        fs.put_file("bad.pfm", each.bytes(base));
        in_process_run got = run_in_process_captured(fs, "PFPMOD", {"--list", "bad.pfm"});
        EXPECT_EQ(got.status, 5) << each.what;
        EXPECT_EQ(got.console, "\nError. The mod bad.pfm is refused: " + each.reason + "\n") << each.what;
        // The rebuild refuses it the same way, before anything is written.
        rebuilt built = rebuild(base, {{"bad.pfm", each.bytes(base)}});
        EXPECT_EQ(built.status, 5) << each.what;
        EXPECT_EQ(built.told, "Error. The mod bad.pfm is refused: " + each.reason + "\n") << each.what;
    }
}

TEST(HostileModFiles, TheGoodOneIsRead)
{
    data_set base = small_data_set();
    memory_fs fs;
    fs.put_file("good.pfm", good_mod(base));
    in_process_run got = run_in_process_captured(fs, "PFPMOD", {"--list", "good.pfm"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.console, "Mod: good.pfm\nTitle: title\ntext 3 t3: " + std::to_string(base.text[3].length) +
                               " -> 3 bytes\nshp 2 s2: " + std::to_string(base.shp[2].length) +
                               " -> 4 bytes\n2 entries.\n");
}

// --- PFPMOD on the in-memory file system ---------------------------------------------

memory_fs from_listing(const file_listing &files)
{
    memory_fs fs;
    for (const auto &[name, content] : files)
        if (content[0] == 'd')
            fs.put_directory(name);
    for (const auto &[name, content] : files)
        if (content[0] == 'f')
            fs.put_file(name, content.substr(1));
    return fs;
}

// The small set in the game folder "game" and copied into the work folder.
void put_game_and_copy(memory_fs &fs, const data_set &set)
{
    fs.put_directory("game");
    for (const std::string &dir : {std::string("game/"), std::string()}) {
        fs.put_file(dir + "pfpdata.idx", set.index());
        fs.put_file(dir + "txt.pfp", set.txt_pfp);
        fs.put_file(dir + "shp.pfp", set.shp_pfp);
    }
}

// A work folder after a text repack of one edited entry, beside the game
// folder "game"; with the mod made of it when `with_mod`.
file_listing work_folder(bool with_mod)
{
    memory_fs fs;
    put_game_and_copy(fs, small_data_set());
    EXPECT_EQ(run_in_process_captured(fs, "WORDOUT").status, 0);
    fs.put_file("t5.tx_", "Edited words");
    EXPECT_EQ(run_in_process_captured(fs, "WORDSIN").status, 0);
    if (with_mod) {
        EXPECT_EQ(run_in_process_captured(fs, "PFPMOD", {"game", "MYMOD.PFM"}).status, 0);
    }
    return fs.listing();
}

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The in-memory file system of a host that cannot compare two files
// beside the run (Windows): PFPMOD compares the game's bodies in line.
class compares_in_line final : public forwarding_fs {
public:
    using forwarding_fs::forwarding_fs;
    std::unique_ptr<pending_compare> compare_beside(int, int, std::vector<range_pair>) override { return nullptr; }
};

// PFPMOD on `fs`, or on `fs` as such a host where `in_line`.
in_process_run run_pfpmod(memory_fs &fs, const std::vector<std::string> &args, bool in_line)
{
    compares_in_line host(fs);
    return in_line ? run_in_process_captured(host, "PFPMOD", args) : run_in_process_captured(fs, "PFPMOD", args);
}

// The index entry that has a body, from `number` on.
int with_body(const std::vector<entry_spec> &entries, int number)
{
    while (entries[static_cast<std::size_t>(number)].length <= 0)
        number++;
    return number;
}

// Work folders after repacks, beside the game folder "game": each gives
// PFPMOD a mod to make or a refusal with problems found by both sides.
struct repacked_folder {
    const char *what;
    bool text, shp;                       // which sections were repacked
    std::vector<std::string> after;       // files changed (or, "-name", removed) after the repacks
    std::vector<int> text_patch, shp_patch; // entries whose bodies the game changed since the copy
};

file_listing folder_of(const repacked_folder &folder)
{
    const data_set set = small_data_set();
    memory_fs fs;
    put_game_and_copy(fs, set);
    if (folder.shp) {
        EXPECT_EQ(run_in_process_captured(fs, "FORMOUT").status, 0);
        fs.put_file("s4.shp", "a new ship");
        fs.put_file("s200.shp", fs.bytes("s200.shp") + "and more");
        EXPECT_EQ(run_in_process_captured(fs, "FORMSIN").status, 0);
    }
    if (folder.text) {
        EXPECT_EQ(run_in_process_captured(fs, "WORDOUT").status, 0);
        fs.put_file("t5.tx_", "Edited words");
        fs.put_file("t600.tx_", "");
        EXPECT_EQ(run_in_process_captured(fs, "WORDSIN").status, 0);
    }
    for (const std::string &name : folder.after)
        if (name[0] == '-')
            fs.remove(name.substr(1));
        else
            fs.put_file(name, "changed after the repack");
    for (int section : {0, 1}) {
        const std::string name = section == 0 ? "game/txt.pfp" : "game/shp.pfp";
        std::string archive = fs.bytes(name);
        const std::vector<entry_spec> &entries = section == 0 ? set.text : set.shp;
        for (int number : section == 0 ? folder.text_patch : folder.shp_patch)
            archive[static_cast<std::size_t>(entries[static_cast<std::size_t>(number)].addr)] ^= 1;
        fs.put_file(name, archive);
    }
    return fs.listing();
}

// On a host that compares in line, PFPMOD tells the same lines in the same
// order, gives the same status and makes the same mod file, byte for byte.
TEST(ModInLine, TellsAndMakesWhatTheComparisonBesideTheRunDoes)
{
    const data_set set = small_data_set();
    const int t = with_body(set.text, 8), s = with_body(set.shp, 1);
    const repacked_folder folders[] = {
        {"a text repack", true, false, {}, {}, {}},
        {"an shp repack", false, true, {}, {}, {}},
        {"both repacks", true, true, {}, {}, {}},
        {"both, the game patched since the copy", true, true, {}, {t}, {s}},
        // Each entry's problems in the entries' order, whichever side
        // finds them: the loose files' before and after a patched body.
        {"loose files changed and gone around patched bodies", true, true,
         {"t3.tx_", "-t9.tx_", "s0.shp", "s250.shp"}, {t, with_body(set.text, 700)}, {s, with_body(set.shp, 100)}},
    };
    for (const repacked_folder &folder : folders) {
        SCOPED_TRACE(folder.what);
        const file_listing files = folder_of(folder);
        memory_fs beside_fs = from_listing(files), in_line_fs = from_listing(files);
        in_process_run beside = run_pfpmod(beside_fs, {"game", "MYMOD.PFM"}, false);
        in_process_run in_line = run_pfpmod(in_line_fs, {"game", "MYMOD.PFM"}, true);
        EXPECT_EQ(beside.status, folder.after.empty() && folder.text_patch.empty() ? 0 : 5) << beside.console;
        EXPECT_EQ(in_line.status, beside.status);
        EXPECT_EQ(in_line.console, beside.console);
        EXPECT_TRUE(in_line_fs.listing() == beside_fs.listing());
    }
}

// Runs PFPMOD on `files` with each call failing in turn: every run ends as
// the clean one did, or with status 1 or 6 and an error naming the
// system's reason; the inputs stay as they were, nothing is left open, and
// the only file made is the clean run's mod file, whole.
void every_call_of(const file_listing &files, const std::vector<std::string> &args, const std::string &made,
                   bool in_line = false)
{
    memory_fs clean_fs = from_listing(files);
    in_process_run clean = run_pfpmod(clean_fs, args, in_line);
    ASSERT_EQ(clean.status, 0) << clean.console;
    const file_listing after = clean_fs.listing();
    long calls = clean_fs.calls(memory_fs::call::any);
    ASSERT_GT(calls, 3);
    for (long nth = 1; nth <= calls; nth++) {
        memory_fs fs = from_listing(files);
        fs.fail(memory_fs::call::any, nth, EIO);
        in_process_run got = run_pfpmod(fs, args, in_line);
        std::string where = "call " + std::to_string(nth) + " of " + std::to_string(calls) + ": ";
        ASSERT_TRUE(fs.open_files().empty()) << where << "left " << fs.open_files().begin()->second << " open";
        file_listing now = fs.listing();
        for (const auto &[name, content] : files)
            ASSERT_EQ(now.count(name) ? now.at(name) : "", content) << where << "changed " << name;
        for (const auto &[name, content] : now)
            if (!files.count(name)) {
                ASSERT_TRUE(name == made && content == after.at(made)) << where << "made " << name;
            }
        if (got.status == clean.status && got.console == clean.console && now == after)
            continue;
        ASSERT_TRUE(got.status == 1 || got.status == 6) << where << got.status << " " << got.console;
        // A plain failure ends with its line; a JSON one holds it.
        bool told = ends_with(got.console, ": Input/output error\n") ||
                    (ends_with(got.console, "}\n") && got.console.find(": Input/output error\"") != std::string::npos);
        ASSERT_TRUE(told) << where << got.console;
        ASSERT_EQ(now.count(made), 0u) << where << "the mod file is there after a failure";
    }
}

TEST(ModEveryCall, MakingAMod)
{
    every_call_of(work_folder(false), {"--title", "A title", "game", "MYMOD.PFM"}, "MYMOD.PFM");
}

TEST(ModEveryCall, MakingAModComparingInLine)
{
    every_call_of(work_folder(false), {"--title", "A title", "game", "MYMOD.PFM"}, "MYMOD.PFM", true);
}

TEST(ModEveryCall, ListingAModAgainstTheGame)
{
    every_call_of(work_folder(true), {"--list", "MYMOD.PFM", "--game", "game"}, "");
    every_call_of(work_folder(true), {"--list", "MYMOD.PFM", "--json"}, "");
}

TEST(ModEveryCall, ShortWritesAndAFullDiskLeaveNoModFile)
{
    const file_listing files = work_folder(false);
    memory_fs clean_fs = from_listing(files);
    ASSERT_EQ(run_in_process_captured(clean_fs, "PFPMOD", {"game", "MYMOD.PFM"}).status, 0);
    long writes = clean_fs.calls(memory_fs::call::write);
    ASSERT_GT(writes, 0);
    for (long nth = 1; nth <= writes; nth++)
        for (bool full : {false, true}) {
            memory_fs fs = from_listing(files);
            if (full)
                fs.fail(memory_fs::call::write, nth, ENOSPC);
            else
                fs.short_write(nth);
            in_process_run got = run_in_process_captured(fs, "PFPMOD", {"game", "MYMOD.PFM"});
            if (got.status == 0) {
                EXPECT_EQ(fs.bytes("MYMOD.PFM"), clean_fs.bytes("MYMOD.PFM"));
                continue;
            }
            EXPECT_EQ(got.status, 6) << got.console;
            EXPECT_FALSE(fs.exists("MYMOD.PFM"));
            EXPECT_FALSE(fs.exists("MYMOD.PFM.PFPMOD-new"));
        }
}

} // namespace
