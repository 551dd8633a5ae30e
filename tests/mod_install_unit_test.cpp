// PFPINST's mods on the in-memory file system, run in-process: over random
// base sets and mods, every order of adding gives the same bytes and taking
// one out equals installing the others afresh; the record keeps what every
// state --restore can bring back needs, and nothing else; and a mod install
// and a mod removal with each call of the file system failing in turn leave
// the game its whole old set or its whole new one, with the mods listed to
// match.
#include "harness.h"
#include "in_process.h"
#include "memory_fs.h"
#include "mod_sets.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <set>

namespace {

const std::string GAME = "game";

std::string game_bytes(const memory_fs &fs)
{
    return fs.bytes(GAME + "/pfpdata.idx") + "|" + fs.bytes(GAME + "/txt.pfp") + "|" + fs.bytes(GAME + "/shp.pfp");
}

std::string bytes_of(const data_set &set)
{
    return set.index() + "|" + set.txt_pfp + "|" + set.shp_pfp;
}

// A game of `base` and the mod files `mods` beside it, in the working folder.
void load(memory_fs &fs, const data_set &base, const std::vector<std::string> &mods)
{
    fs.put_directory(GAME);
    fs.put_file(GAME + "/pfpdata.idx", base.index());
    fs.put_file(GAME + "/txt.pfp", base.txt_pfp);
    fs.put_file(GAME + "/shp.pfp", base.shp_pfp);
    for (std::size_t i = 0; i < mods.size(); i++)
        fs.put_file("M" + std::to_string(i) + ".PFM", mods[i]);
}

std::vector<entry_change> random_changes(std::mt19937 &random, int count, std::set<std::pair<int, int>> &taken)
{
    std::vector<entry_change> changes;
    while (static_cast<int>(changes.size()) < count) {
        entry_change change;
        change.section = random() % 4 == 0 ? 1 : 0;
        change.position = static_cast<int>(random() % (change.section == 0 ? 906 : 267));
        if (!taken.insert({change.section, change.position}).second)
            continue;
        change.new_name = (change.section == 0 ? "m" : "n") + std::to_string(change.position);
        for (std::size_t n = random() % 40 + 1; n > 0; n--)
            change.body += static_cast<char>(random());
        changes.push_back(change);
    }
    return changes;
}

struct mods_case {
    data_set base;
    std::vector<std::vector<entry_change>> changes;
    std::vector<std::string> files;
};

mods_case random_mods(unsigned seed, int count)
{
    std::mt19937 random(seed);
    mods_case made;
    made.base = random_base(random);
    std::set<std::pair<int, int>> taken;
    for (int i = 0; i < count; i++) {
        made.changes.push_back(random_changes(random, static_cast<int>(random() % 4) + 1, taken));
        made.files.push_back(mod_file_bytes(made.base, "mod " + std::to_string(i), made.changes.back()));
    }
    return made;
}

std::string expected(const mods_case &made, const std::vector<int> &in)
{
    std::map<std::pair<int, int>, entry_change> all;
    for (int i : in)
        for (const entry_change &change : made.changes[static_cast<std::size_t>(i)])
            all[{change.section, change.position}] = change;
    return bytes_of(expected_set(made.base, all));
}

std::string mod_name(int i)
{
    return "M" + std::to_string(i) + ".PFM";
}

TEST(ModInstall, EveryOrderGivesTheSameBytesAndRemovingOneIsAFreshInstall)
{
    for (unsigned seed = 1; seed <= 4; seed++) {
        mods_case made = random_mods(seed, 3);
        std::vector<int> order = {0, 1, 2};
        do {
            memory_fs fs;
            load(fs, made.base, made.files);
            for (int i : order)
                ASSERT_EQ(run_in_process_captured(fs, "PFPINST", {"--mod", mod_name(i), GAME}).status, 0);
            EXPECT_EQ(game_bytes(fs), expected(made, {0, 1, 2})) << "seed " << seed;
            for (int gone = 0; gone < 3; gone++) {
                memory_fs removed;
                load(removed, made.base, made.files);
                for (int i : order)
                    ASSERT_EQ(run_in_process_captured(removed, "PFPINST", {"--mod", mod_name(i), GAME}).status, 0);
                ASSERT_EQ(run_in_process_captured(removed, "PFPINST", {"--remove-mod", mod_name(gone), GAME}).status, 0);
                memory_fs fresh;
                load(fresh, made.base, made.files);
                std::vector<std::string> args = {"--mod"};
                std::vector<int> rest;
                for (int i = 0; i < 3; i++)
                    if (i != gone) {
                        args.push_back(mod_name(i));
                        rest.push_back(i);
                    }
                args.push_back(GAME);
                ASSERT_EQ(run_in_process_captured(fresh, "PFPINST", args).status, 0);
                EXPECT_EQ(game_bytes(removed), game_bytes(fresh)) << "seed " << seed << " without " << gone;
                EXPECT_EQ(game_bytes(removed), expected(made, rest));
            }
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

TEST(ModInstall, TenModsAddedAndRemovedAtRandomEqualAFreshInstall)
{
    mods_case made = random_mods(10, 10);
    std::mt19937 random(11);
    memory_fs fs;
    load(fs, made.base, made.files);
    std::vector<int> in;
    for (int step = 0; step < 30; step++) {
        int which = static_cast<int>(random() % 10);
        auto at = std::find(in.begin(), in.end(), which);
        if (at == in.end()) {
            ASSERT_EQ(run_in_process_captured(fs, "PFPINST", {"--mod", mod_name(which), GAME}).status, 0);
            in.push_back(which);
        } else {
            ASSERT_EQ(run_in_process_captured(fs, "PFPINST", {"--remove-mod", mod_name(which), GAME}).status, 0);
            in.erase(at);
        }
        ASSERT_EQ(game_bytes(fs), expected(made, in)) << "step " << step;
    }
}

// The name of a mod's copy in the record, and the copies the record holds.
std::string copy_name(const std::string &mod_file)
{
    sha256 hash;
    hash.update(mod_file.data(), mod_file.size());
    return to_hex(hash.finish()) + ".PFM";
}

std::set<std::string> copies_in_record(const memory_fs &fs)
{
    const std::string dir = GAME + "/PFPMODS/";
    std::set<std::string> names;
    for (const auto &[name, what] : fs.listing())
        if (name.rfind(dir, 0) == 0 && name.size() > dir.size() + 4 && name.compare(name.size() - 4, 4, ".PFM") == 0)
            names.insert(name.substr(dir.size()));
    return names;
}

std::string mods_line(std::size_t count)
{
    return count == 0 ? "No mods in the game.\n" : std::to_string(count) + (count == 1 ? " mod.\n" : " mods.\n");
}

TEST(ModInstall, TheRecordKeepsWhatEveryStateRestoreBringsBackNeedsAndNothingElse)
{
    mods_case made = random_mods(21, 6);
    std::mt19937 random(22);
    memory_fs fs;
    load(fs, made.base, made.files);
    // The states --restore can bring back, the game's own last.
    std::vector<std::vector<int>> states = {{}};
    int restores = 0;
    for (int step = 0; step < 40; step++) {
        const std::string what = "step " + std::to_string(step);
        if (random() % 3 == 0 && states.size() > 1) {
            ASSERT_EQ(run_in_process_captured(fs, "PFPINST", {"--restore", GAME}).status, 0) << what;
            states.pop_back();
            restores++;
            ASSERT_EQ(game_bytes(fs), expected(made, states.back())) << what;
            continue;
        }
        std::vector<int> in = states.back();
        int which = static_cast<int>(random() % made.files.size());
        auto at = std::find(in.begin(), in.end(), which);
        std::vector<std::string> args = {at == in.end() ? "--mod" : "--remove-mod", mod_name(which), GAME};
        if (at == in.end())
            in.push_back(which);
        else
            in.erase(at);
        ASSERT_EQ(run_in_process_captured(fs, "PFPINST", args).status, 0) << what;
        states.push_back(in);
        ASSERT_EQ(game_bytes(fs), expected(made, in)) << what;
        // The copies of the mods of every state there is a way back to,
        // and no other.
        std::set<std::string> wanted;
        for (const std::vector<int> &state : states)
            for (int i : state)
                wanted.insert(copy_name(made.files[static_cast<std::size_t>(i)]));
        EXPECT_EQ(copies_in_record(fs), wanted) << what;
    }
    ASSERT_GT(restores, 5);
    // Every state is there to go back to, with its mods.
    while (states.size() > 1) {
        ASSERT_EQ(run_in_process_captured(fs, "PFPINST", {"--restore", GAME}).status, 0);
        states.pop_back();
        ASSERT_EQ(game_bytes(fs), expected(made, states.back()));
        in_process_run listed = run_in_process_captured(fs, "PFPINST", {"--mods", GAME});
        ASSERT_EQ(listed.status, 0) << listed.console;
        EXPECT_NE(listed.console.find(mods_line(states.back().size())), std::string::npos) << listed.console;
    }
}

// The inode of the file under `name`.
std::uint64_t inode_of(memory_fs &fs, const std::string &name)
{
    name_info info;
    EXPECT_TRUE(fs.look(name, info)) << name;
    return info.inode;
}

// A base file copied into the record is a file of its own: no game file nor
// backup (which --restore links back into the game) is the same file, so
// nothing that writes a game file in place changes the base.
TEST(ModInstall, TheRecordsBaseCopiesAreFilesOfTheirOwn)
{
    const std::vector<std::vector<std::vector<std::string>>> cases = {
        {{"--mod", "M0.PFM", GAME}},
        {{"--mod", "M0.PFM", GAME}, {"--restore", GAME}},
        {{"--mod", "M0.PFM", GAME}, {"--mod", "M1.PFM", GAME}, {"--restore", GAME}},
    };
    mods_case made = random_mods(31, 2);
    for (std::size_t c = 0; c < cases.size(); c++) {
        memory_fs fs;
        load(fs, made.base, made.files);
        for (const std::vector<std::string> &args : cases[c])
            ASSERT_EQ(run_in_process_captured(fs, "PFPINST", args).status, 0) << "case " << c;
        std::set<std::uint64_t> others;
        std::vector<std::string> copies;
        for (const auto &[name, what] : fs.listing()) {
            if (what.empty() || what[0] != 'f')
                continue;
            bool in_record = name.rfind(GAME + "/PFPMODS/", 0) == 0;
            bool base_copy = in_record && (name.size() < 4 || name.compare(name.size() - 4, 4, ".PFM") != 0) &&
                             name.find("/LIST.") == std::string::npos && name.find("PFPINST.MRK") == std::string::npos;
            if (base_copy)
                copies.push_back(name);
            else if (!in_record)
                others.insert(inode_of(fs, name));
        }
        ASSERT_FALSE(copies.empty()) << "case " << c;
        for (const std::string &copy : copies)
            EXPECT_EQ(others.count(inode_of(fs, copy)), 0u) << "case " << c << ": " << copy;
    }
}

// How a run is cut short at one of its calls.
enum class cut { failing_call, kill, power_cut };

// A mod install (`args`) after `before` mods went in (and the runs
// `then`), cut short at each of its calls in turn: a failed call ends it
// with its status and the system's reason, nothing left open; the next run
// leaves the game the old set or the new one, and --mods tells the mods
// that set holds. A whole run after it leaves no copy of mod `pruned` (-1
// for none), which no state needs.
void every_call(const std::vector<std::string> &args, const std::vector<int> &before, const std::vector<int> &after,
                cut how, const std::vector<std::vector<std::string>> &then = {}, int pruned = -1)
{
    mods_case made = random_mods(7, 3);
    auto prepared = [&](memory_fs &fs) {
        load(fs, made.base, made.files);
        for (int i : before)
            ASSERT_EQ(run_in_process_captured(fs, "PFPINST", {"--mod", mod_name(i), GAME}).status, 0);
        for (const std::vector<std::string> &run : then)
            ASSERT_EQ(run_in_process_captured(fs, "PFPINST", run).status, 0);
    };
    const std::string pruned_copy =
        pruned < 0 ? "" : GAME + "/PFPMODS/" + copy_name(made.files[static_cast<std::size_t>(pruned)]);
    long calls = 0;
    {
        memory_fs fs;
        prepared(fs);
        long start = fs.calls(memory_fs::call::any);
        ASSERT_EQ(run_in_process_captured(fs, "PFPINST", args).status, 0);
        calls = fs.calls(memory_fs::call::any) - start;
        if (!pruned_copy.empty()) {
            EXPECT_FALSE(fs.exists(pruned_copy));
        }
    }
    ASSERT_GT(calls, 50);
    const std::string old_set = expected(made, before), new_set = expected(made, after);
    for (long nth = 1; nth <= calls; nth++) {
        const std::string what = "call " + std::to_string(nth) + " of " + std::to_string(calls);
        memory_fs fs;
        prepared(fs);
        if (how == cut::failing_call)
            fs.fail(memory_fs::call::any, nth, EIO);
        else
            fs.stop_after(nth - 1);
        in_process_run failed = run_in_process_captured(fs, "PFPINST", args);
        if (how == cut::failing_call) {
            EXPECT_EQ(fs.open_files().size(), 0u) << what;
            if (failed.status != 0) {
                EXPECT_NE(failed.console.find("\nError. Could not "), std::string::npos) << what << ": " << failed.console;
            }
            if (failed.status == 0) {
                EXPECT_EQ(game_bytes(fs), new_set) << what;
            }
        }
        fs.end_process(how == cut::power_cut);
        in_process_run listed = run_in_process_captured(fs, "PFPINST", {"--mods", GAME});
        ASSERT_EQ(listed.status, 0) << what << ": " << failed.console << listed.console;
        std::string now = game_bytes(fs);
        std::size_t count = (now == new_set ? after : before).size();
        EXPECT_TRUE(now == old_set || now == new_set) << what << ": " << failed.console;
        EXPECT_NE(listed.console.find(count == 0 ? "No mods in the game.\n"
                                                 : std::to_string(count) + (count == 1 ? " mod.\n" : " mods.\n")),
                  std::string::npos)
            << what << ": " << listed.console;
        // And the game goes on: the mod list can be changed again.
        if (nth % 7 == 0) {
            in_process_run again = run_in_process_captured(fs, "PFPINST", {"--mod", mod_name(2), GAME});
            EXPECT_EQ(again.status, 0) << what << ": " << again.console;
            if (!pruned_copy.empty()) {
                EXPECT_FALSE(fs.exists(pruned_copy)) << what;
            }
        }
    }
}

TEST(ModInstall, EveryCallOfAModInstallFailingLeavesAWholeSet)
{
    every_call({"--mod", mod_name(1), GAME}, {0}, {0, 1}, cut::failing_call);
}

TEST(ModInstall, EveryCallOfAModRemovalFailingLeavesAWholeSet)
{
    every_call({"--remove-mod", mod_name(0), GAME}, {0, 1}, {1}, cut::failing_call);
}

TEST(ModInstall, AModInstallAndARemovalCutAtEveryCall)
{
    for (cut how : {cut::kill, cut::power_cut}) {
        every_call({"--mod", mod_name(1), GAME}, {0}, {0, 1}, how);
        every_call({"--mod", mod_name(0), mod_name(1), GAME}, {}, {0, 1}, how);
        every_call({"--remove-mod", mod_name(0), GAME}, {0, 1}, {1}, how);
    }
}

// The state with mod 1 in was undone by --restore: the removal of mod 0
// takes its list and mod 1's copy out of the record.
const std::vector<std::vector<std::string>> UNDONE = {{"--mod", "M1.PFM", "game"}, {"--restore", "game"}};

TEST(ModInstall, EveryCallOfARunThatTidiesTheRecordFailingLeavesAWholeSet)
{
    every_call({"--remove-mod", mod_name(0), GAME}, {0}, {}, cut::failing_call, UNDONE, 1);
}

TEST(ModInstall, ARunThatTidiesTheRecordCutAtEveryCall)
{
    for (cut how : {cut::kill, cut::power_cut})
        every_call({"--remove-mod", mod_name(0), GAME}, {0}, {}, how, UNDONE, 1);
}

} // namespace
