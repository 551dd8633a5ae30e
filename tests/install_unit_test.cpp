// PFPINST in-process on the in-memory file system, for what a run of the
// program cannot show: every call of an install and of a restore failing in
// turn, the run cut off after its Nth call, and a power cut at that point
// that forgets every write not yet synced. Whatever happens, the game holds
// its whole old set or its whole new set once PFPINST has run again.
#include "forwarding_fs.h"
#include "harness.h"
#include "in_process.h"
#include "install_folders.h"
#include "memory_fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <set>
#include <map>
#include <cerrno>

void put_game_and_work_folder(memory_fs &memory)
{
    data_set set = small_data_set();
    memory.put_directory("game");
    memory.put_file("game/PFPDATA.IDX", set.index());
    memory.put_file("game/TXT.PFP", set.txt_pfp);
    memory.put_file("game/SHP.PFP", set.shp_pfp);
    memory.put_file("pfpdata.idx", set.index());
    memory.put_file("shp.pfp", set.shp_pfp);
    EXPECT_EQ(run_in_process_captured(memory, "FORMOUT").status, 0);
    memory.put_file("s3.shp", memory.bytes("s3.shp") + "edited, and longer");
    EXPECT_EQ(run_in_process_captured(memory, "FORMSIN").status, 0);
}

namespace {

const std::string GAME = "game";
const char *const GAME_FILES[] = {"PFPDATA.IDX", "TXT.PFP", "SHP.PFP"};

void load(memory_fs &fs, const file_listing &files)
{
    fs.put_listing(files);
}

// The game's three files.
struct game_set {
    std::string files[3];
    bool operator==(const game_set &other) const
    {
        return std::equal(std::begin(files), std::end(files), std::begin(other.files));
    }
};

game_set game_of(const memory_fs &fs)
{
    game_set set;
    for (int i = 0; i < 3; i++)
        set.files[i] = fs.exists(GAME + "/" + GAME_FILES[i]) ? "f" + fs.bytes(GAME + "/" + GAME_FILES[i]) : "-";
    return set;
}

// Everything under the game folder but its three files.
// An empty backup folder whose mark is not whole is no backup of
// PFPINST's: a run cut off (or failing) between the folder and its mark,
// or between the mark's removal and the folder's, leaves one, and no run
// uses or removes it. The tests leave it out of what is left.
bool empty_and_unmarked(const memory_fs &fs, const std::string &name)
{
    const std::string root = GAME + "/PFPBAK/";
    if (name.compare(0, root.size(), root) != 0 || name.size() < root.size() + 3)
        return false;
    const std::string dir = name.substr(0, root.size() + 3);
    const std::string mark = dir + "/PFPINST.MRK";
    std::string bytes = fs.exists(mark) ? fs.bytes(mark) : "";
    if (std::count(bytes.begin(), bytes.end(), '\n') == 4)
        return false;
    for (const auto &item : fs.listing())
        if (item.first.compare(0, dir.size() + 1, dir + "/") == 0 && item.first != mark)
            return false;
    return true;
}

std::vector<std::string> extras(const memory_fs &fs)
{
    std::vector<std::string> names;
    for (const auto &item : fs.listing())
        if (item.first.compare(0, GAME.size() + 1, GAME + "/") == 0 && !empty_and_unmarked(fs, item.first) &&
            std::find(std::begin(GAME_FILES), std::end(GAME_FILES), item.first.substr(GAME.size() + 1)) ==
                std::end(GAME_FILES))
            names.push_back(item.first);
    std::sort(names.begin(), names.end());
    return names;
}

// No backup left: PFPBAK gone with the last one, or left empty where
// its removal failed.
bool no_backup(const std::vector<std::string> &left)
{
    return left.empty() || left == std::vector<std::string>{"game/PFPBAK"};
}

file_listing work_folder()
{
    memory_fs memory;
    put_game_and_work_folder(memory);
    return memory.listing();
}

struct outcome {
    in_process_run run;
    game_set game;
    std::vector<std::string> extras;
    std::size_t open = 0;
};

outcome run_on(const file_listing &files, const std::vector<std::string> &args,
               const std::function<void(memory_fs &)> &prepare = {},
               const std::function<void(memory_fs &)> &after = {})
{
    memory_fs memory;
    load(memory, files);
    if (prepare)
        prepare(memory);
    outcome result;
    result.run = run_in_process_captured(memory, "PFPINST", args);
    result.open = memory.open_files().size();
    if (after)
        after(memory);
    result.game = game_of(memory);
    result.extras = extras(memory);
    return result;
}

std::string last_line(const std::string &console)
{
    std::string text = console.substr(0, console.size() - (console.empty() ? 0 : 1));
    std::size_t at = text.rfind('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
}

bool starts_with(const std::string &text, const std::string &start)
{
    return text.compare(0, start.size(), start) == 0;
}

// The state of the game after a run that failed or was cut off, and after
// the next run's recovery (a dry run: it changes nothing itself).
struct settled {
    game_set game;
    std::vector<std::string> extras;
    std::string told; // the first line of the next run
};

settled settle(memory_fs &fs)
{
    in_process_run again = run_in_process_captured(fs, "PFPINST", {"--dry-run", GAME});
    // Once the game holds the new set, there is nothing to install again.
    EXPECT_TRUE(again.status == 0 || again.status == 5 ||
                (again.status == 1 && last_line(again.console) == "Nothing to install: the game already holds these files."))
        << again.console;
    return {game_of(fs), extras(fs), again.console.substr(0, again.console.find('\n') + 1)};
}

class Install : public ::testing::Test {
protected:
    void SetUp() override
    {
        before = work_folder();
        memory_fs memory;
        load(memory, before);
        old_set = game_of(memory);
        in_process_run clean = run_in_process_captured(memory, "PFPINST", {GAME});
        ASSERT_EQ(clean.status, 0) << clean.console;
        installed = memory.listing();
        new_set = game_of(memory);
        calls = memory.calls(memory_fs::call::any);
        writes = memory.calls(memory_fs::call::write);
        ASSERT_FALSE(old_set == new_set);
        // The backup holds the files replaced, moved there: the index and
        // the shp archive.
        EXPECT_EQ(extras(memory), (std::vector<std::string>{"game/PFPBAK", "game/PFPBAK/001", "game/PFPBAK/001/DONE",
                                                               "game/PFPBAK/001/PFPDATA.IDX", "game/PFPBAK/001/PFPINST.MRK",
                                                               "game/PFPBAK/001/SHP.PFP"}));
        for (int i : {0, 2})
            EXPECT_EQ(memory.bytes(GAME + "/PFPBAK/001/" + GAME_FILES[i]), old_set.files[i].substr(1));
    }

    // The whole old set and no backup, or the whole new set with its backup.
    void expect_whole(const game_set &game, const std::vector<std::string> &left, const std::string &what)
    {
        if (game == old_set) {
            for (const std::string &name : left)
                EXPECT_TRUE(name == "game/PFPBAK") << what << ": left " << name;
        } else {
            EXPECT_TRUE(game == new_set) << what << ": a mixed set";
            EXPECT_EQ(left, extras_installed()) << what;
        }
    }
    std::vector<std::string> extras_installed() const
    {
        memory_fs fs;
        load(fs, installed);
        return extras(fs);
    }

    file_listing before, installed;
    game_set old_set, new_set;
    long calls = 0, writes = 0;
};

// Each call fails once; the run ends with its status and message, and the
// game keeps its old set (or, where the failure did no harm, the install
// went through), with no backup left of an install that did not happen.
TEST_F(Install, EveryCallFailsOnce)
{
    ASSERT_GT(calls, 100);
    for (long nth = 1; nth <= calls; nth++) {
        outcome after = run_on(before, {GAME}, [&](memory_fs &fs) { fs.fail(memory_fs::call::any, nth, EIO); });
        std::string what = "call " + std::to_string(nth) + " of " + std::to_string(calls);
        EXPECT_EQ(after.open, 0u) << what;
        const std::string verdict = last_line(after.run.console);
        if (after.run.status == 0) {
            EXPECT_TRUE(starts_with(verdict, "Installed: ")) << what << ": " << after.run.console;
            EXPECT_TRUE(after.game == new_set) << what;
        } else if (after.run.status == 1) {
            EXPECT_NE(after.run.console.find("\nError. Could not open "), std::string::npos) << what;
            EXPECT_TRUE(after.game == old_set) << what;
        } else {
            ASSERT_EQ(after.run.status, 6) << what << ": " << after.run.console;
            EXPECT_NE(after.run.console.find("\nError. Could not "), std::string::npos) << what;
            EXPECT_TRUE(verdict == "Failed: the game was not changed." ||
                        verdict == "Failed: the game has its old files back.")
                << what << ": " << verdict;
            EXPECT_TRUE(after.game == old_set) << what;
            for (const std::string &name : after.extras)
                EXPECT_TRUE(name == "game/PFPBAK" || starts_with(name, "game/PFPINST.$"))
                    << what << ": " << name << "\n" << after.run.console;
        }
        if (HasFailure())
            return;
    }
}

TEST_F(Install, EveryWriteShortOrOnAFullDisk)
{
    for (int error : {0, ENOSPC})
        for (long nth = 1; nth <= writes; nth++) {
            outcome after = run_on(before, {GAME}, [&](memory_fs &fs) {
                if (error)
                    fs.fail(memory_fs::call::write, nth, error);
                else
                    fs.short_write(nth);
            });
            std::string what = (error ? "full disk at write " : "short write ") + std::to_string(nth);
            // A short write is written on from where it stopped.
            if (!error && after.run.status == 0) {
                EXPECT_TRUE(after.game == new_set) << what;
                continue;
            }
            ASSERT_EQ(after.run.status, 6) << what << ": " << after.run.console;
            EXPECT_EQ(last_line(after.run.console), "Failed: the game was not changed.") << what;
            EXPECT_TRUE(after.game == old_set) << what;
        }
}

// A run cut off after any call, then the game's files written over in
// place (a patch, a game folder copied over the game; a file the run had
// moved into the backup is made anew): the backup still holds the old
// files, so that the original is never lost; the next run then finds the
// game changed and keeps the backup.
TEST_F(Install, AGameFileWrittenInPlaceAfterACutNeverChangesItsBackup)
{
    long backed_up = 0;
    for (long nth = 0; nth <= calls; nth++) {
        memory_fs memory;
        load(memory, before);
        memory.stop_after(nth);
        run_in_process_captured(memory, "PFPINST", {GAME});
        memory.end_process(false);
        for (const char *name : GAME_FILES) {
            if (!memory.exists(GAME + "/" + name)) {
                memory.put_file(GAME + "/" + name, "patched");
                continue;
            }
            int fd = memory.open_in_place(GAME + "/" + name);
            ASSERT_GE(fd, 0) << name;
            ASSERT_EQ(memory.pwrite(fd, "patched", 7, 0), 7);
            memory.close(fd);
        }
        const std::string what = "cut off after call " + std::to_string(nth);
        for (int i = 0; i < 3; i++) {
            const std::string kept = GAME + "/PFPBAK/001/" + GAME_FILES[i];
            if (!memory.exists(kept) || memory.bytes(kept).size() + 1 != old_set.files[i].size())
                continue;
            backed_up++;
            EXPECT_TRUE("f" + memory.bytes(kept) == old_set.files[i]) << what << ": " << kept << " changed";
        }
        if (HasFailure())
            return;
    }
    EXPECT_GT(backed_up, 0);
}

// The run stops after its Nth call, as a kill there leaves it, or as a
// power cut does (every write not synced forgotten); the next run settles it.
TEST_F(Install, CutOffAtEveryStep)
{
    std::map<std::string, long> told;
    for (bool power_lost : {false, true})
        for (long nth = 0; nth <= calls; nth++) {
            memory_fs memory;
            load(memory, before);
            memory.stop_after(nth);
            run_in_process_captured(memory, "PFPINST", {GAME});
            memory.end_process(power_lost);
            settled state = settle(memory);
            std::string what = std::string(power_lost ? "power cut" : "cut off") + " after call " +
                               std::to_string(nth) + " of " + std::to_string(calls);
            expect_whole(state.game, state.extras, what);
            // The next run says what it did, and it did that.
            if (starts_with(state.told, "Finished the install into PFPBAK/001 that was cut off")) {
                EXPECT_EQ(state.told, "Finished the install into PFPBAK/001 that was cut off: the game holds the "
                                      "new files.\n");
                EXPECT_TRUE(state.game == new_set) << what;
            } else if (state.told == "Undid the install that was cut off (PFPBAK/001): the game holds its old "
                                     "files.\n" ||
                       state.told == "Removed PFPBAK/001, a backup left incomplete by a run that was cut off; the "
                                     "game was not changed.\n" ||
                       state.told == "Removed the temporary files of a run that was cut off; the game was not "
                                     "changed.\n" ||
                       state.told == "Removed PFPBAK/001, an empty backup folder left by a run that was cut off.\n") {
                EXPECT_TRUE(state.game == old_set) << what;
            } else {
                EXPECT_FALSE(starts_with(state.told, "Finished") || starts_with(state.told, "Undid") ||
                             starts_with(state.told, "Removed"))
                    << what << ": " << state.told;
            }
            told[state.told.substr(0, 8)]++;
            if (HasFailure())
                return;
        }
    // Every way of settling a cut-off install was taken at some cut.
    for (const char *start : {"Finished", "Removed "})
        EXPECT_GT(told[start], 0) << start;
}

// An install cut off once its journal was written, whose new files then
// went (removed by hand): the next run cannot finish it, and undoes it.
TEST_F(Install, ACutOffInstallWithoutItsNewFilesIsUndone)
{
    for (long nth = 0; nth <= calls; nth++) {
        memory_fs memory;
        load(memory, before);
        memory.stop_after(nth);
        run_in_process_captured(memory, "PFPINST", {GAME});
        memory.end_process(false);
        if (!memory.exists(GAME + "/PFPBAK/001/JOURNAL") || !memory.exists(GAME + "/PFPINST.$01"))
            continue;
        for (const char *temp : {"/PFPINST.$01", "/PFPINST.$03"})
            memory.remove(GAME + temp);
        settled state = settle(memory);
        EXPECT_EQ(state.told, "Undid the install that was cut off (PFPBAK/001): the game holds its old files.\n");
        EXPECT_TRUE(state.game == old_set);
        EXPECT_TRUE(no_backup(state.extras));
        return;
    }
    FAIL() << "no cut left the journal and the new files";
}

// The restore, each call failing in turn and cut off at each step: the game
// holds the installed set with its backup whole, or the old set again with
// the backup gone.
TEST_F(Install, RestoreFailsOrIsCutOffAtEveryStep)
{
    outcome clean = run_on(installed, {"--restore", GAME});
    ASSERT_EQ(clean.run.status, 0) << clean.run.console;
    EXPECT_EQ(clean.run.console, "Restored PFPDATA.IDX, SHP.PFP from PFPBAK/001; that backup is removed.\n");
    EXPECT_TRUE(clean.game == old_set);
    EXPECT_TRUE(clean.extras.empty());
    long restore_calls = 0;
    run_on(installed, {"--restore", GAME}, {}, [&](memory_fs &fs) { restore_calls = fs.calls(memory_fs::call::any); });

    auto check = [&](const game_set &game, const std::vector<std::string> &left, const std::string &what) {
        if (game == new_set)
            EXPECT_EQ(left, extras_installed()) << what;
        else {
            EXPECT_TRUE(game == old_set) << what << ": a mixed set";
            EXPECT_TRUE(no_backup(left)) << what;
        }
    };
    for (long nth = 1; nth <= restore_calls; nth++) {
        memory_fs memory;
        load(memory, installed);
        memory.fail(memory_fs::call::any, nth, EIO);
        in_process_run run = run_in_process_captured(memory, "PFPINST", {"--restore", GAME});
        std::string what = "restore call " + std::to_string(nth) + " failing";
        EXPECT_TRUE(run.status == 0 || run.status == 6 ||
                    (run.status == 1 && starts_with(run.console, "\nError. Could not open the game folder game: ")))
            << what << ": " << run.console;
        EXPECT_EQ(memory.open_files().size(), 0u) << what;
        if (run.status == 6) {
            EXPECT_TRUE(starts_with(last_line(run.console), "Failed: ")) << what;
        }
        settled state = settle(memory);
        check(state.game, state.extras, what);
        if (HasFailure())
            return;
    }
    for (bool power_lost : {false, true})
        for (long nth = 0; nth <= restore_calls; nth++) {
            memory_fs memory;
            load(memory, installed);
            memory.stop_after(nth);
            run_in_process_captured(memory, "PFPINST", {"--restore", GAME});
            memory.end_process(power_lost);
            settled state = settle(memory);
            check(state.game, state.extras,
                  std::string(power_lost ? "power cut" : "cut off") + " after restore call " + std::to_string(nth));
            if (HasFailure())
                return;
        }
}

// A power cut right after a whole install keeps it: every sync it needs
// was made.
TEST_F(Install, APowerCutAfterTheInstallKeepsIt)
{
    memory_fs memory;
    load(memory, before);
    ASSERT_EQ(run_in_process_captured(memory, "PFPINST", {GAME}).status, 0);
    memory.end_process(true);
    EXPECT_TRUE(game_of(memory) == new_set);
    EXPECT_EQ(extras(memory), extras_installed());
}

} // namespace

namespace {

// The state of the transaction's table (installer/transaction.cpp) that
// the files in the game folder tell, 1 to 7.
int state_of(const memory_fs &fs)
{
    const file_listing files = fs.listing();
    auto has = [&](const std::string &name) { return files.count(name) != 0; };
    // The first word of each line after the first: the temporary names,
    // or with `target` the second word: the game files.
    auto names_in = [](const std::string &journal, bool target) {
        std::vector<std::string> names;
        std::size_t at = journal.find('\n');
        while (at != std::string::npos && at + 1 < journal.size()) {
            std::size_t end = journal.find('\n', at + 1);
            std::string line = journal.substr(at + 1, end - at - 1);
            at = end;
            if (starts_with(line, "from "))
                continue; // an install's work folder
            std::size_t space = line.find(' ');
            names.push_back(target ? line.substr(space + 1, line.find(' ', space + 1) - space - 1)
                                   : line.substr(0, space));
        }
        return names;
    };
    bool done = false;
    for (const char *number : {"001", "002"}) {
        const std::string dir = GAME + "/PFPBAK/" + number;
        if (!has(dir))
            continue;
        const std::string journal = has(dir + "/JOURNAL") ? fs.bytes(dir + "/JOURNAL") : "";
        if (starts_with(journal, "PFPINST install\n")) {
            for (const std::string &temp : names_in(journal, false))
                if (!has(GAME + "/" + temp))
                    return 4;
            return 3;
        }
        if (starts_with(journal, "PFPINST restore\n")) {
            for (const std::string &target : names_in(journal, true))
                if (!has(dir + "/" + target))
                    return 7;
            return 6;
        }
        if (has(dir + "/DONE")) {
            done = true;
            continue;
        }
        for (const auto &item : files)
            if (starts_with(item.first, dir + "/"))
                return 2;
        return 7;
    }
    return done ? 5 : 1;
}

std::vector<std::string> temps_in(const memory_fs &fs)
{
    std::vector<std::string> temps;
    for (const auto &item : fs.listing())
        if (starts_with(item.first, GAME + "/PFPINST.$"))
            temps.push_back(item.first);
    std::sort(temps.begin(), temps.end());
    return temps;
}

// Each state of the table, cut there as a kill and as a power cut, with
// every set of the run's temporary files removed afterwards, then PFPINST
// run again in one mode: the game holds the whole old or the whole new
// set, the first line says which, and the old set can be brought back
// until the game holds it.
class EveryState : public Install, public ::testing::WithParamInterface<const char *> {
protected:
    void check(const std::function<void(memory_fs &)> &cut_run, const file_listing &start, const game_set &unchanged,
               std::set<int> &reached, const std::string &what)
    {
        const std::string mode = GetParam();
        std::vector<std::string> args = {GAME};
        if (mode != "install")
            args.insert(args.begin(), "--" + mode);
        std::vector<std::string> temps;
        for (unsigned mask = 0; mask == 0 || mask < (1u << temps.size()); mask++) {
            memory_fs memory;
            load(memory, start);
            cut_run(memory);
            if (mask == 0) {
                temps = temps_in(memory);
                reached.insert(state_of(memory));
            }
            std::string removed;
            for (std::size_t i = 0; i < temps.size(); i++)
                if (mask & (1u << i)) {
                    memory.remove(temps[i]);
                    removed += " " + temps[i];
                }
            const std::string where = what + ", removed:" + removed + ", then " + mode;
            in_process_run again = run_in_process_captured(memory, "PFPINST", args);
            const game_set game = game_of(memory);
            ASSERT_TRUE(game == old_set || game == new_set) << where << ": a mixed set\n" << again.console;
            const std::string first = again.console.substr(0, again.console.find('\n'));
            const std::string told = where + "\n" + again.console;
            if (starts_with(first, "Finished the install")) {
                EXPECT_TRUE(mode == "restore" || game == new_set) << told;
            }
            if (starts_with(first, "Undid") || starts_with(first, "Finished the restore")) {
                EXPECT_TRUE(mode == "install" || game == old_set) << told;
            }
            // "Removed ...; the game was not changed": it holds the set it held before the cut run.
            if (starts_with(first, "Removed") && mode == "dry-run" && first.find("an empty backup") == std::string::npos) {
                EXPECT_TRUE(game == unchanged) << told;
            }
            if (mode == "install") {
                EXPECT_TRUE(game == new_set && (again.status == 0 || again.status == 1)) << told;
            } else if (mode == "restore") {
                EXPECT_TRUE(game == old_set && (again.status == 0 || again.status == 1)) << told;
            } else {
                EXPECT_TRUE(again.status == 0 || again.status == 1) << told;
                // A dry run that settled a cut-off run does not say it changed nothing.
                bool settled = starts_with(first, "Finished") || starts_with(first, "Undid") || starts_with(first, "Removed");
                if (again.status == 0) {
                    EXPECT_EQ(last_line(again.console),
                              settled ? "Dry run: the plan could go in; the game was changed only to settle the run "
                                        "that was cut off."
                                      : "Dry run: the plan could go in; the game was not changed.")
                        << told;
                }
            }
            EXPECT_EQ(memory.open_files().size(), 0u) << where;
            if (game == new_set) {
                in_process_run back = run_in_process_captured(memory, "PFPINST", {"--restore", GAME});
                EXPECT_EQ(back.status, 0) << where << ": the old set is lost\n" << back.console;
                EXPECT_TRUE(game_of(memory) == old_set) << where << ": the old set is lost";
            }
            if (HasFailure())
                return;
        }
    }
};

TEST_P(EveryState, OfAnInstall)
{
    std::set<int> reached;
    for (bool power_lost : {false, true})
        for (long nth = 0; nth <= calls; nth++) {
            check(
                [&](memory_fs &fs) {
                    fs.stop_after(nth);
                    run_in_process_captured(fs, "PFPINST", {GAME});
                    fs.end_process(power_lost);
                },
                before, old_set, reached,
                std::string(power_lost ? "power cut" : "cut off") + " after install call " + std::to_string(nth));
            if (HasFailure())
                return;
        }
    // An empty backup folder is told as state 7 too: it is also state 2.
    const std::set<int> states = {1, 2, 3, 4, 5};
    EXPECT_TRUE(std::includes(reached.begin(), reached.end(), states.begin(), states.end()));
}

TEST_P(EveryState, OfARestore)
{
    long restore_calls = 0;
    {
        memory_fs memory;
        load(memory, before);
        ASSERT_EQ(run_in_process_captured(memory, "PFPINST", {GAME}).status, 0);
        long at = memory.calls(memory_fs::call::any);
        ASSERT_EQ(run_in_process_captured(memory, "PFPINST", {"--restore", GAME}).status, 0);
        restore_calls = memory.calls(memory_fs::call::any) - at;
    }
    std::set<int> reached;
    for (bool power_lost : {false, true})
        for (long nth = 0; nth <= restore_calls; nth++) {
            check(
                [&](memory_fs &fs) {
                    run_in_process_captured(fs, "PFPINST", {GAME});
                    fs.stop_after(nth);
                    run_in_process_captured(fs, "PFPINST", {"--restore", GAME});
                    fs.end_process(power_lost);
                },
                before, new_set, reached,
                std::string(power_lost ? "power cut" : "cut off") + " after restore call " + std::to_string(nth));
            if (HasFailure())
                return;
        }
    const std::set<int> states = {1, 5, 6, 7};
    EXPECT_TRUE(std::includes(reached.begin(), reached.end(), states.begin(), states.end()));
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryState, ::testing::Values("install", "dry-run", "restore"));

} // namespace

namespace {

// Hands each call on, and at its `nth` does `action` first: a second
// user's run started at that moment, a signal sent.
class at_call_fs : public forwarding_fs {
public:
    at_call_fs(memory_fs &inner, long nth, std::function<void()> action)
        : forwarding_fs(inner), nth_(nth), action_(std::move(action))
    {
    }
    long count() const { return count_; }

    int open_read(const std::string &name) override { return tick(), forwarding_fs::open_read(name); }
    int create_new(const std::string &name) override { return tick(), forwarding_fs::create_new(name); }
    bool info(int fd, file_info &info) override { return tick(), forwarding_fs::info(fd, info); }
    bool close(int fd) override { return tick(), forwarding_fs::close(fd); }
    bool remove(const std::string &name) override { return tick(), forwarding_fs::remove(name); }
    bool rename(const std::string &from, const std::string &to) override
    {
        return tick(), forwarding_fs::rename(from, to);
    }
    bool look(const std::string &name, name_info &info) override { return tick(), forwarding_fs::look(name, info); }
    bool list(const std::string &dir, const std::function<void(const std::string &)> &each) override
    {
        return tick(), forwarding_fs::list(dir, each);
    }
    bool sync(int fd) override { return tick(), forwarding_fs::sync(fd); }
    bool sync_directory(const std::string &dir) override { return tick(), forwarding_fs::sync_directory(dir); }
    bool link(const std::string &existing, const std::string &name) override
    {
        return tick(), forwarding_fs::link(existing, name);
    }
    bool make_directory(const std::string &name) override { return tick(), forwarding_fs::make_directory(name); }
    bool remove_directory(const std::string &name) override
    {
        return tick(), forwarding_fs::remove_directory(name);
    }
    int lock_directory(const std::string &dir) override { return tick(), forwarding_fs::lock_directory(dir); }

private:
    void tick()
    {
        if (++count_ == nth_)
            action_();
    }
    long nth_, count_ = 0;
    std::function<void()> action_;
};

// A second PFPINST on the same files at the chosen call.
struct second_run_fs : at_call_fs {
    second_run_fs(memory_fs &inner, long nth, std::vector<std::string> args)
        : at_call_fs(inner, nth, [this, &inner, args] { status = run_in_process(inner, "PFPINST", args); })
    {
    }
    int status = -1; // the second run's
};

// A second PFPINST started at any call of a first one on the same game
// folder is refused at once, or (started before the first took the lock)
// does the whole install, which the first then finds done; the game holds
// the whole new set with one backup.
TEST_F(Install, TwoRunsAtOnce)
{
    const std::string locked =
        "\nError. Another PFPINST is working on this game folder (game); let it end, then run PFPINST again.\n";
    bool refused = false;
    for (long nth = 1;; nth++) {
        memory_fs memory;
        load(memory, before);
        second_run_fs both(memory, nth, {GAME});
        in_process_run first = run_in_process_captured(both, "PFPINST", {GAME});
        const std::string what = "second run at call " + std::to_string(nth) + "\n" + first.console;
        if (both.status == -1)
            break; // the first run made fewer calls
        if (both.status == 5) {
            refused = true;
            EXPECT_NE(first.console.find(locked), std::string::npos) << what;
            EXPECT_EQ(first.status, 0) << what;
            EXPECT_NE(first.console.find("Installed: "), std::string::npos) << what;
        } else {
            EXPECT_FALSE(refused) << what << ": a second run went in after the first took the lock";
            EXPECT_EQ(both.status, 0) << what;
            EXPECT_EQ(first.status, 1) << what;
            EXPECT_EQ(last_line(first.console), "Nothing to install: the game already holds these files.") << what;
        }
        EXPECT_TRUE(game_of(memory) == new_set) << what;
        EXPECT_EQ(extras(memory), extras_installed()) << what;
        EXPECT_EQ(memory.open_files().size(), 0u) << what;
        if (HasFailure())
            return;
    }
    EXPECT_TRUE(refused);
}

// The same for a restore: a second restore at any call of the first is
// refused, and the game holds its old set with no backup left.
TEST_F(Install, TwoRestoresAtOnce)
{
    bool refused = false;
    for (long nth = 1;; nth++) {
        memory_fs memory;
        load(memory, installed);
        second_run_fs both(memory, nth, {"--restore", GAME});
        in_process_run first = run_in_process_captured(both, "PFPINST", {"--restore", GAME});
        const std::string what = "second restore at call " + std::to_string(nth) + "\n" + first.console;
        if (both.status == -1)
            break;
        if (both.status == 5) {
            refused = true;
            EXPECT_EQ(first.status, 0) << what;
        } else {
            EXPECT_FALSE(refused) << what;
            EXPECT_EQ(both.status, 0) << what;
            EXPECT_EQ(first.status, 1) << what; // nothing left to restore
        }
        EXPECT_TRUE(game_of(memory) == old_set) << what;
        EXPECT_TRUE(no_backup(extras(memory))) << what;
        if (HasFailure())
            return;
    }
    EXPECT_TRUE(refused);
}

// Moves folder `from` with all it holds to `to`, a name at a time (the
// in-memory file system renames no folder whole).
void move_folder(memory_fs &memory, const std::string &from, const std::string &to)
{
    std::vector<std::string> inside;
    for (const auto &item : memory.listing())
        if (item.first.compare(0, from.size() + 1, from + "/") == 0)
            inside.push_back(item.first);
    std::sort(inside.begin(), inside.end(),
              [](const std::string &a, const std::string &b) { return a.size() < b.size(); });
    memory.make_directory(to);
    for (const std::string &item : inside)
        memory.rename(item, to + item.substr(from.size()));
    memory.remove_directory(from);
}

// Puts a link to `target` in place of `name`, as a process racing in the
// game folder would: what stood there is moved aside first (a folder with
// all it holds), so that nothing of the game is lost by the swap itself.
void swap_for_link(memory_fs &memory, const std::string &name, const std::string &target)
{
    if (memory.exists(name)) {
        if (memory.kind(name) == memory_fs::node_kind::directory)
            move_folder(memory, name, name + ".aside");
        else
            memory.rename(name, name + ".aside");
    }
    memory.put_link(name, target);
}

// Undoes swap_for_link: the link goes, the folder or file comes back.
void swap_back(memory_fs &memory, const std::string &name)
{
    memory.remove(name);
    if (memory.kind(name + ".aside") == memory_fs::node_kind::directory)
        move_folder(memory, name + ".aside", name);
    else
        memory.rename(name + ".aside", name);
}

file_listing outside_of(const memory_fs &memory)
{
    file_listing outside;
    for (const auto &item : memory.listing())
        if (item.first.compare(0, 8, "outside/") == 0 || item.first == "outside")
            outside.insert(item);
    return outside;
}

// A link to a folder (or a file) outside the game folder swapped in for
// PFPBAK, a backup folder or a game file before each call of an install
// and of a restore in turn is never followed: nothing outside is written,
// the run goes through or fails (or refuses) with its message, and a swap
// of PFPBAK or a backup folder leaves the game whole.
TEST_F(Install, ALinkSwappedInIsNeverFollowed)
{
    struct swap_case {
        const char *mode;
        const char *name;
        const char *target;
    };
    const swap_case cases[] = {
        {"install", "game/PFPBAK", "outside"},          {"install", "game/PFPBAK/001", "outside"},
        {"install", "game/TXT.PFP", "outside/keep"},     {"install", "game/PFPDATA.IDX", "outside/keep"},
        {"restore", "game/PFPBAK", "outside"},          {"restore", "game/PFPBAK/001", "outside"},
        {"restore", "game/SHP.PFP", "outside/keep"},     {"restore", "game/PFPDATA.IDX", "outside/keep"},
    };
    for (const swap_case &swap : cases) {
        const bool restore = std::string(swap.mode) == "restore";
        const bool backups = std::string(swap.target) == "outside";
        long swapped = 0;
        for (long nth = 1;; nth++) {
            memory_fs memory;
            load(memory, restore ? installed : before);
            memory.put_file("outside/keep", "a file of someone else's");
            const file_listing outside = outside_of(memory);
            bool done = false;
            at_call_fs racing(memory, nth, [&] {
                swap_for_link(memory, swap.name, swap.target);
                done = true;
            });
            std::vector<std::string> args = {GAME};
            if (restore)
                args.insert(args.begin(), "--restore");
            in_process_run run = run_in_process_captured(racing, "PFPINST", args);
            const std::string what = std::string(swap.mode) + ", " + swap.name + " swapped at call " +
                                     std::to_string(nth) + "\n" + run.console;
            if (!done)
                break; // the run made fewer calls
            swapped++;
            EXPECT_TRUE(outside_of(memory) == outside) << what << "something outside the game folder was written";
            EXPECT_TRUE(run.status == 0 || !last_line(run.console).empty()) << what;
            // A game file swapped after the run last touched it is the
            // racing process's; the others are the set the run put in.
            const game_set &expected = restore ? old_set : new_set;
            for (int i = 0; i < 3 && run.status == 0; i++) {
                if (GAME + "/" + GAME_FILES[i] != swap.name) {
                    EXPECT_EQ(game_of(memory).files[i], expected.files[i]) << what;
                }
            }
            // PFPBAK swapped while the game's files move into it: they
            // cannot all go, nor come back, until PFPBAK is there again;
            // then the next run makes the set whole.
            if (backups && !(game_of(memory) == old_set || game_of(memory) == new_set)) {
                EXPECT_EQ(run.status, 6) << what;
                EXPECT_EQ(last_line(run.console),
                          "Failed: the next PFPINST on this game folder finishes or undoes the install.")
                    << what;
                swap_back(memory, swap.name);
                settled state = settle(memory);
                EXPECT_TRUE(state.game == old_set || state.game == new_set) << what << state.told;
            }
            EXPECT_EQ(memory.open_files().size(), 0u) << what;
            if (HasFailure())
                return;
        }
        EXPECT_GT(swapped, 10) << swap.mode << ", " << swap.name;
    }
}


} // namespace

namespace {

const std::string MARK = "PFPINST backup folder: PFPINST made it, and uses and removes it.\nPFPDATA.IDX\nTXT.PFP\nSHP.PFP\n";

// A folder of the user's own in PFPBAK, numbered as a backup would be, is
// never used nor removed, by any run; backups are numbered past it.
TEST_F(Install, AUsersFolderInTheBackupsIsKept)
{
    for (const char *number : {"000", "001", "007"}) {
        const std::string mine = GAME + "/PFPBAK/" + number;
        auto prepare = [&](memory_fs &fs) {
            fs.put_directory(GAME + "/PFPBAK");
            fs.put_directory(mine);
            fs.put_file(mine + "/PFPDATA.IDX", "my own copy");
            fs.put_file(mine + "/DONE", "PFPINST install\nPFPINST.$01 PFPDATA.IDX 11 0 0\n");
        };
        const std::string next = std::string(number) == "007" ? "008" : std::string(number) == "001" ? "002" : "001";
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{GAME}, {"--dry-run", GAME}, {"--restore", GAME}}) {
            memory_fs memory;
            load(memory, before);
            prepare(memory);
            in_process_run run = run_in_process_captured(memory, "PFPINST", args);
            const std::string what = std::string(number) + " " + args[0] + "\n" + run.console;
            EXPECT_EQ(memory.bytes(mine + "/PFPDATA.IDX"), "my own copy") << what;
            EXPECT_TRUE(memory.exists(mine + "/DONE")) << what;
            if (args[0] == GAME) {
                EXPECT_EQ(run.status, 0) << what;
                EXPECT_NE(run.console.find("the old files are in PFPBAK/" + next + " "), std::string::npos) << what;
                // and the restore takes that backup, not the user's folder
                in_process_run back = run_in_process_captured(memory, "PFPINST", {"--restore", GAME});
                EXPECT_EQ(back.status, 0) << what << back.console;
                EXPECT_TRUE(game_of(memory) == old_set) << what;
                EXPECT_EQ(memory.bytes(mine + "/PFPDATA.IDX"), "my own copy") << what;
            } else if (args[0] == "--restore") {
                EXPECT_EQ(run.status, 1) << what;
                EXPECT_EQ(run.console, "Nothing to restore: no backup in PFPBAK in the game folder.\n");
            }
        }
    }
}

TEST_F(Install, TheLastBackupNumberIsToldAsItIs)
{
    memory_fs memory;
    load(memory, before);
    memory.put_directory(GAME + "/PFPBAK");
    memory.put_directory(GAME + "/PFPBAK/999");
    in_process_run run = run_in_process_captured(memory, "PFPINST", {GAME});
    EXPECT_EQ(run.status, 5);
    EXPECT_NE(run.console.find("PFPBAK in the game folder: holds a folder numbered 999, the last number a backup "
                               "can have; move the folders in it aside, or bring back and remove backups with "
                               "PFPINST --restore\n"),
              std::string::npos)
        << run.console;
    EXPECT_TRUE(game_of(memory) == old_set);
    EXPECT_EQ(extras(memory), std::vector<std::string>{"game/PFPBAK"});
    EXPECT_TRUE(memory.exists(GAME + "/PFPBAK/999"));
}

// A journal that names anything but PFPINST's own names for its kind of
// run, or is not one PFPINST writes, is refused by every run, status 5,
// with what to do; nothing is renamed, created or removed.
TEST_F(Install, AHostileJournalIsRefused)
{
    const std::string D(64, '0');
    const struct {
        std::string journal, reason;
    } cases[] = {
        {"PFPINST install\nfrom 0 0\nPFPINST.$01 ../PFPDATA.IDX 5 0 0 " + D + " 5 " + D + "\n", "it names a file that is none of PFPINST's"},
        {"PFPINST install\nfrom 0 0\nTXT.PFP PFPDATA.IDX 5 0 0 " + D + " 5 " + D + "\n", "it names a file that is none of PFPINST's"},
        {"PFPINST restore\nPFPINST.$01 PFPDATA.IDX 5 0 0 " + D + " 5 " + D + "\n", "it names a file that is none of PFPINST's"},
        {"PFPINST install\nfrom 0 0\nPFPINST.$01 PFPDATA.IDX\x9b 5 0 0 " + D + " 5 " + D + "\n", "it names a file that is none of PFPINST's"},
        {"PFPINST install\nfrom 0 0\nPFPINST.$01 PFPDATA.IDX 5 0 0 " + D + " 5 " + D + "\nPFPINST.$01 SHP.PFP 5 0 0 " + D + " 5 " + D + "\n", "it names a file twice"},
        {"PFPINST install\nfrom 0 0\nPFPINST.$01 PFPDATA.IDX 5 0 0 " + D + " 5 " + D + "\nPFPINST.$02 pfpdata.idx 5 0 0 " + D + " 5 " + D + "\n", "it names a file twice"},
        {"PFPINST install\nfrom 0 0\nPFPINST.$01 PFPDATA.IDX five 0 0\n",
         "a line is not a temporary name, a game file, a length, an identity and digests"},
        {"PFPINST install\nfrom 0 0\nPFPINST.$01 PFPDATA.IDX 5 0 0 " + D + " 5 " + D, "its last line is cut off"},
        {"PFPINST upgrade\nPFPINST.$01 PFPDATA.IDX 5 0 0 " + D + " 5 " + D + "\n", "it names no install or restore"},
        {"PFPINST install\nfrom 0 0\n", "it names no file"},
        {"PFPINST install\nPFPINST.$01 PFPDATA.IDX 5 0 0 " + D + " 5 " + D + "\n",
         "it does not say which folder the install came from"},
        {"PFPINST install\nfrom 0 0\n" + std::string(2000, 'x') + "\n", "it is longer than any journal"},
    };
    for (const auto &each : cases)
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{GAME}, {"--dry-run", GAME}, {"--restore", GAME}}) {
            memory_fs memory;
            load(memory, before);
            memory.put_directory(GAME + "/PFPBAK");
            memory.put_directory(GAME + "/PFPBAK/001");
            memory.put_file(GAME + "/PFPBAK/001/PFPINST.MRK", MARK);
            memory.put_file(GAME + "/PFPBAK/001/JOURNAL", each.journal);
            memory.put_file(GAME + "/PFPINST.$01", "new");
            const file_listing start = memory.listing();
            in_process_run run = run_in_process_captured(memory, "PFPINST", args);
            EXPECT_EQ(run.status, 5) << each.reason << "\n" << run.console;
            EXPECT_EQ(run.console, "\nError. game/PFPBAK/001/JOURNAL is not a journal of PFPINST: " + each.reason +
                                       "\nMove the folder PFPBAK out of the game folder, check that the game's "
                                       "files are whole, and run PFPINST again.\nRefused: 1 problem; the game was "
                                       "not changed.\n");
            EXPECT_TRUE(memory.listing() == start) << each.reason;
        }
}

} // namespace

namespace {

// Two names that the game and the tools would both take for one game
// file are refused, both named, whichever the tools would open.
TEST_F(Install, TwoNamesOfOneGameFileAreRefused)
{
    for (const char *second : {"pfpdata.idx", "Txt.pfp"}) {
        memory_fs memory;
        load(memory, before);
        memory.put_file(GAME + "/" + second, "another");
        const file_listing start = memory.listing();
        for (const char *mode : {"", "--dry-run"}) {
            std::vector<std::string> args = {GAME};
            if (*mode)
                args.insert(args.begin(), mode);
            in_process_run run = run_in_process_captured(memory, "PFPINST", args);
            const std::string first = std::string(second) == "Txt.pfp" ? "TXT.PFP" : "PFPDATA.IDX";
            EXPECT_EQ(run.status, 5) << run.console;
            EXPECT_EQ(run.console, first + ", " + second +
                                       " in the game folder: are names of one game file, which the game and the "
                                       "tools take for one; move all but one out of the game folder\n"
                                       "Refused: 1 problem; the game was not changed.\n");
            EXPECT_TRUE(memory.listing() == start);
        }
    }
}

} // namespace

namespace {

// A backup's file that changed after the backup was made is never put
// back, and the run says which; nothing changes.
TEST_F(Install, ABackupChangedSinceItWasMadeIsNotUsed)
{
    for (const char *changed : {"SHP.PFP", "PFPDATA.IDX"}) {
        memory_fs memory;
        load(memory, installed);
        const std::string kept = GAME + "/PFPBAK/001/" + changed;
        memory.put_file(kept, memory.bytes(kept) + "x");
        const file_listing start = memory.listing();
        in_process_run run = run_in_process_captured(memory, "PFPINST", {"--restore", GAME});
        EXPECT_EQ(run.status, 5) << run.console;
        EXPECT_EQ(run.console, kept + ": is not the file that was kept: its length or SHA-256 changed since the "
                                      "backup was made; it is not put back\nRefused: 1 problem; the game was not "
                                      "changed.\n");
        EXPECT_TRUE(memory.listing() == start) << changed;
    }
}

// The same for the undo of a cut-off install whose new file went: the
// changed backup is not used; the next runs keep saying so.
TEST_F(Install, ACutOffInstallIsNotUndoneFromAChangedBackup)
{
    for (long nth = 0; nth <= calls; nth++) {
        memory_fs memory;
        load(memory, before);
        memory.stop_after(nth);
        run_in_process_captured(memory, "PFPINST", {GAME});
        memory.end_process(false);
        // cut after the index was renamed, the archive not yet
        if (!memory.exists(GAME + "/PFPBAK/001/JOURNAL") || memory.exists(GAME + "/PFPINST.$01") ||
            !memory.exists(GAME + "/PFPINST.$03"))
            continue;
        memory.remove(GAME + "/PFPINST.$03");
        const std::string kept = GAME + "/PFPBAK/001/PFPDATA.IDX";
        memory.put_file(kept, "changed");
        const file_listing start = memory.listing();
        in_process_run run = run_in_process_captured(memory, "PFPINST", {"--dry-run", GAME});
        EXPECT_EQ(run.status, 5) << run.console;
        EXPECT_EQ(run.console, kept + ": is not the file that was kept: its length or SHA-256 changed since the "
                                      "backup was made; it is not put back\nRefused: 1 problem; the game was not "
                                      "changed.\n");
        EXPECT_TRUE(memory.listing() == start);
        return;
    }
    FAIL() << "no cut left the index renamed and the archive not";
}

// --restore replaces only a game file that is still what the install put
// there: over a patched or edited one it refuses, and nothing is lost.
TEST_F(Install, ARestoreOverAChangedGameFileIsRefused)
{
    for (const char *changed : {"SHP.PFP", "PFPDATA.IDX"}) {
        memory_fs memory;
        load(memory, installed);
        const std::string file = GAME + "/" + changed;
        std::string bytes = memory.bytes(file);
        bytes[bytes.size() - 1] ^= 1; // the same length, other bytes
        memory.put_file(file, bytes);
        const file_listing start = memory.listing();
        in_process_run run = run_in_process_captured(memory, "PFPINST", {"--restore", GAME});
        EXPECT_EQ(run.status, 5) << run.console;
        EXPECT_EQ(run.console, std::string(changed) +
                                   " in the game folder: is not the file the install into PFPBAK/001 put there: it "
                                   "changed since (a patch, an edit, another install); move it out of the game "
                                   "folder, then run PFPINST --restore\nRefused: 1 problem; the game was not "
                                   "changed.\n");
        EXPECT_TRUE(memory.listing() == start) << changed;
    }
}

// Writes the last byte of this folder's shp archive over in place, and
// of the loose file whose body ends it, as the install starts its checks
// of the bodies: FORMSIN run again on an edit while PFPINST reads.
class archive_written_fs : public forwarding_fs {
public:
    explicit archive_written_fs(memory_fs &inner) : forwarding_fs(inner), inner_(inner) {}
    int open_read(const std::string &name) override
    {
        if (name == "shplst.txt" && !written_) {
            written_ = true;
            // The last line of the list whose file is not empty.
            const std::string list = inner_.bytes(name), archive = inner_.bytes("_shp.pfp");
            std::string last;
            for (std::size_t end = list.size(); last.empty() && end > 0;) {
                std::size_t start = list.rfind('\n', end - 1);
                start = start == std::string::npos ? 0 : start + 1;
                std::string line = list.substr(start, end - start);
                line.erase(line.find_last_not_of("\r\n\x1a") + 1);
                if (!line.empty() && !inner_.bytes(line + ".shp").empty())
                    last = line + ".shp";
                end = start > 0 ? start - 1 : 0;
            }
            const std::string body = inner_.bytes(last);
            EXPECT_FALSE(body.empty());
            EXPECT_EQ(archive.substr(archive.size() - body.size()), body) << last << " ends the archive";
            flip_last_byte("_shp.pfp");
            flip_last_byte(last);
        }
        return forwarding_fs::open_read(name);
    }

private:
    void flip_last_byte(const std::string &name)
    {
        const std::string bytes = inner_.bytes(name);
        const char other = static_cast<char>(bytes.back() ^ 1);
        int fd = inner_.open_in_place(name);
        EXPECT_EQ(inner_.pwrite(fd, &other, 1, static_cast<std::int64_t>(bytes.size()) - 1), 1) << name;
        inner_.close(fd);
    }
    memory_fs &inner_;
    bool written_ = false;
};

// The digest of each new file is of what went into the game, however its
// bytes were read: a restore then knows it as the file the install put
// there.
TEST_F(Install, ANewArchiveWrittenWhileItIsReadIsRecordedAsItWentIn)
{
    memory_fs memory;
    load(memory, before);
    archive_written_fs writing(memory);
    in_process_run install = run_in_process_captured(writing, "PFPINST", {GAME});
    ASSERT_EQ(install.status, 0) << install.console;
    EXPECT_EQ(memory.bytes(GAME + "/SHP.PFP"), memory.bytes("_shp.pfp"));
    in_process_run restore = run_in_process_captured(memory, "PFPINST", {"--restore", GAME});
    EXPECT_EQ(restore.status, 0) << restore.console;
    EXPECT_TRUE(game_of(memory) == old_set);
}

} // namespace

namespace {

// SIGINT, SIGTERM or SIGHUP at any call of an install or a restore: before
// the journal the run ends with 128 + the signal, its temporary files and
// half-made backup gone, the game untouched; from the journal on it is
// held until the game holds the whole new set, then the run ends so.
// Raises SIGINT as the install makes its new shp archive, and cannot
// remove that file afterwards.
class signal_and_stuck_fs : public forwarding_fs {
public:
    explicit signal_and_stuck_fs(memory_fs &inner) : forwarding_fs(inner) {}
    int create_new(const std::string &name) override
    {
        if (is_shp_temp(name))
            std::raise(SIGINT);
        return forwarding_fs::create_new(name);
    }
    bool remove(const std::string &name) override
    {
        if (!is_shp_temp(name))
            return forwarding_fs::remove(name);
        errno = EACCES;
        return false;
    }

private:
    static bool is_shp_temp(const std::string &name) { return name == GAME + "/PFPINST.$03"; }
};

// A signal before the journal is told first, as a failure's message is,
// then the file its cleanup could not remove, then the verdict.
TEST_F(Install, ASignalIsToldBeforeWhatItsCleanupLeaves)
{
    memory_fs memory;
    load(memory, before);
    signal_and_stuck_fs signalled(memory);
    in_process_run run = run_in_process_captured(signalled, "PFPINST", {GAME});
    EXPECT_EQ(run.status, 130) << run.console;
    const std::size_t stopped = run.console.find("\nError. Stopped by SIGINT\n");
    const std::size_t left = run.console.find("Error. Could not remove game/PFPINST.$03: Permission denied\n");
    ASSERT_NE(stopped, std::string::npos) << run.console;
    ASSERT_NE(left, std::string::npos) << run.console;
    EXPECT_LT(stopped, left) << run.console;
    EXPECT_EQ(run.console.find("Stopped by", left), std::string::npos) << run.console;
    EXPECT_EQ(last_line(run.console), "Failed: the game was not changed.") << run.console;
    EXPECT_TRUE(game_of(memory) == old_set);
    EXPECT_TRUE(memory.exists(GAME + "/PFPINST.$03"));
}

TEST_F(Install, ASignalAtAnyCallLeavesAWholeSet)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        for (bool restoring : {false, true}) {
            bool held = false, stopped = false;
            for (long nth = 1;; nth++) {
                memory_fs memory;
                load(memory, restoring ? installed : before);
                at_call_fs signalled(memory, nth, [signal] { std::raise(signal); });
                std::vector<std::string> args = {GAME};
                if (restoring)
                    args.insert(args.begin(), "--restore");
                in_process_run run = run_in_process_captured(signalled, "PFPINST", args);
                const std::string what = std::string(restoring ? "restore" : "install") + ", signal " +
                                         std::to_string(signal) + " at call " + std::to_string(nth) + "\n" +
                                         run.console;
                if (signalled.count() < nth)
                    break;
                EXPECT_EQ(memory.open_files().size(), 0u) << what;
                const game_set unchanged = restoring ? new_set : old_set, changed = restoring ? old_set : new_set;
                if (run.status == 0) {
                    // The signal came with the last call, the lock let go.
                    EXPECT_EQ(signalled.count(), nth) << what;
                    continue;
                }
                ASSERT_EQ(run.status, 128 + signal) << what;
                if (game_of(memory) == unchanged) {
                    EXPECT_FALSE(held) << what << ": stopped unchanged after a run that held the signal";
                    stopped = true;
                    EXPECT_EQ(last_line(run.console), "Failed: the game was not changed.") << what;
                    // At most PFPBAK itself is left, made before the signal.
                    const std::vector<std::string> left = extras(memory);
                    if (restoring || !left.empty()) {
                        EXPECT_TRUE(restoring ? left == extras_installed() : no_backup(left)) << what;
                    }
                } else {
                    ASSERT_TRUE(game_of(memory) == changed) << what << ": a mixed set";
                    held = true;
                    EXPECT_NE(run.console.find(restoring ? "Restored " : "Installed: "), std::string::npos) << what;
                    EXPECT_TRUE(starts_with(last_line(run.console), "Stopped by ")) << what;
                    EXPECT_TRUE(restoring ? no_backup(extras(memory)) : extras(memory) == extras_installed()) << what;
                }
                if (HasFailure())
                    return;
            }
            EXPECT_TRUE(held && stopped) << signal << (restoring ? " restore" : " install");
        }
}

} // namespace

namespace {

// A backup the earlier release made (no mark, a journal without witnesses
// or digests) is PFPINST's all the same: --restore brings it back.
TEST_F(Install, ABackupOfTheEarlierReleaseIsRestored)
{
    memory_fs memory;
    load(memory, installed);
    memory.remove(GAME + "/PFPBAK/001/PFPINST.MRK");
    memory.put_file(GAME + "/PFPBAK/001/DONE",
                    "PFPINST install\nPFPINST.$01 PFPDATA.IDX " + std::to_string(new_set.files[0].size() - 1) +
                        "\nPFPINST.$03 SHP.PFP " + std::to_string(new_set.files[2].size() - 1) + "\n");
    in_process_run run = run_in_process_captured(memory, "PFPINST", {"--restore", GAME});
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(run.console, "Restored PFPDATA.IDX, SHP.PFP from PFPBAK/001; that backup is removed.\n");
    EXPECT_TRUE(game_of(memory) == old_set);
    EXPECT_TRUE(extras(memory).empty()) << extras(memory).size();
}

} // namespace
