// The install transaction.
#include "transaction.h"

#include "index_format.h"
#include "installer.h"
#include "journal.h"
#include "names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

static const char MSG_UNDONE[] = "Failed: the game has its old files back.\n";
static const char MSG_INSTALL_LEFT[] = "Failed: the next PFPINST on this game folder finishes or undoes the install.\n";
static const char MSG_RESTORE_LEFT[] =
    "Failed: the next PFPINST on this game folder finishes the restore, or the game keeps its files.\n";
static const char MSG_INSTALLED[] = "Installed: %s replaced; the old files are in %s (PFPINST --restore puts them back).\n";
static const char MSG_RESTORED[] = "Restored %s from %s; that backup is removed.\n";
static const char MSG_NOTHING_TO_RESTORE[] = "Nothing to restore: no backup in %s in the game folder.\n";
static const char PROBLEM_BACKUP_NOT_FOLDER[] = "%s in the game folder: is not a folder of its own";
static const char PROBLEM_BACKUPS_FULL[] = "%s in the game folder: holds %d backups; remove the oldest";
static const char PROBLEM_NOT_IN_BACKUP[] = "%s: is missing from the backup";

// What the next run says of a run that was cut off.
static const char MSG_REMOVED_INCOMPLETE[] =
    "Removed %s, a backup left incomplete by a run that was cut off; the game was not changed.\n";
static const char MSG_FINISHED_RESTORE[] =
    "Finished the restore from %s that was cut off: the game holds its old files again.\n";
static const char MSG_FINISHED_INSTALL[] = "Finished the install into %s that was cut off: the game holds the new files.\n";
static const char MSG_UNDID_INSTALL[] = "Undid the install that was cut off (%s): the game holds its old files.\n";
static const char MSG_REMOVED_TEMPS[] =
    "Removed the temporary files of a run that was cut off; the game was not changed.\n";

// Removes backup folder `dir` and all in it, its journal last.
static bool remove_backup(game_folder &game, const std::string &dir)
{
    std::vector<std::string> names;
    if (!game.list(dir, names))
        return false;
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return (a == JOURNAL) < (b == JOURNAL) || ((a == JOURNAL) == (b == JOURNAL) && a < b);
    });
    for (const std::string &name : names)
        if (!game.remove(dir + "/" + name))
            return false;
    return game.remove_directory(dir) && game.sync_directory(game.backups());
}

// Renames the temporary files of `plan` that are still there over their
// targets, then syncs the game folder.
static bool rename_temps(game_folder &game, const journal &plan)
{
    for (const replacement &file : plan.files) {
        name_info::kind_type kind = name_info::none;
        if (!game.look(game.path(file.temp), kind))
            return false;
        if (kind == name_info::regular && !game.rename(game.path(file.temp), game.path(file.target)))
            return false;
    }
    return game.sync_directory(game.folder());
}

// Puts the files `targets` of backup folder `number` back into the game
// and removes that backup: temporary files, synced, a journal, the renames.
// Once its journal is written, a failure leaves the rest to the next run.
static bool restore_from(game_folder &game, const std::string &number, const std::vector<std::string> &targets)
{
    const std::string dir = game.backup(number);
    if (targets.empty()) {
        // Nothing was replaced: the journal goes first, so that no later
        // run takes the install for one to finish.
        return game.remove(dir + "/" + JOURNAL) && game.sync_directory(dir) && remove_backup(game, dir);
    }
    journal plan{RESTORE_KIND, {}};
    for (std::size_t i = 0; i < targets.size(); i++) {
        replacement file{restore_temp(i), targets[i], 0};
        std::string temp = game.path(file.temp);
        game.fs().remove(temp); // a leftover of a run cut off
        if (!game.keep_as(dir + "/" + file.target, temp))
            return false;
        file.length = game.length_of(temp);
        plan.files.push_back(file);
    }
    return game.sync_directory(game.folder()) && write_journal(game, dir, plan) && rename_temps(game, plan) &&
           remove_backup(game, dir);
}

// The numbered backup folders, oldest first; false on a failure, or when
// PFPBAK is there but not a folder of its own (then `refused`).
static bool backup_folders(game_folder &game, std::vector<std::string> &numbers, bool &refused)
{
    numbers.clear();
    refused = false;
    name_info::kind_type kind = name_info::none;
    if (!game.look(game.backups(), kind))
        return false;
    if (kind == name_info::none)
        return true;
    if (kind != name_info::directory) {
        std::printf("%s\n", line_of(PROBLEM_BACKUP_NOT_FOLDER, BACKUP_DIR).c_str());
        refused = true;
        return false;
    }
    std::vector<std::string> names;
    if (!game.list(game.backups(), names))
        return false;
    for (const std::string &name : names) {
        bool numbered = name.size() == 3 && std::all_of(name.begin(), name.end(), [](char c) {
                            return c >= '0' && c <= '9';
                        });
        if (!numbered)
            continue;
        // Only folders of their own count: a link is never followed.
        if (!game.look(game.backup(name), kind))
            return false;
        if (kind == name_info::directory)
            numbers.push_back(name);
    }
    std::sort(numbers.begin(), numbers.end());
    return true;
}

// Finishes or undoes what every cut-off run left; one line on each.
// Gives 0, or the status to stop with; `settling` tells that a failure
// struck while a cut-off run was being settled.
int settle(game_folder &game, bool &settling)
{
    settling = false;
    std::vector<std::string> numbers;
    bool refused = false;
    if (!backup_folders(game, numbers, refused))
        return refused ? REFUSED : STATUS_IO;
    bool told = false;
    for (const std::string &number : numbers) {
        const std::string dir = game.backup(number);
        const std::string shown = shown_backup(number);
        std::vector<std::string> names;
        if (!game.list(dir, names))
            return STATUS_IO;
        auto has = [&](const char *name) { return std::find(names.begin(), names.end(), name) != names.end(); };
        settling = has(JOURNAL) || !has(DONE_NAME);
        if (!has(JOURNAL) && has(DONE_NAME)) {
            // A whole backup; a restore may have been cut off while its
            // journal was written: its temporary files go below.
            if (has(JOURNAL_NEW) && !game.remove(dir + "/" + JOURNAL_NEW))
                return STATUS_IO;
            continue;
        }
        if (!has(JOURNAL)) {
            if (!remove_backup(game, dir))
                return STATUS_IO;
            std::printf(MSG_REMOVED_INCOMPLETE, shown.c_str());
            told = true;
            continue;
        }
        journal plan;
        if (!read_journal(game, dir + "/" + JOURNAL, plan))
            return STATUS_IO;
        if (plan.kind == RESTORE_KIND) {
            if (!rename_temps(game, plan) || !remove_backup(game, dir))
                return STATUS_IO;
            std::printf(MSG_FINISHED_RESTORE, shown.c_str());
            told = true;
            continue;
        }
        // An install: every new file was whole and synced before the journal
        // was written, so it can be finished unless something else changed
        // the game since.
        bool whole = true;
        std::vector<std::string> renamed;
        for (const replacement &file : plan.files) {
            if (game.length_of(game.path(file.temp)) == file.length)
                continue;
            renamed.push_back(file.target);
            if (game.length_of(game.path(file.target)) != file.length)
                whole = false;
        }
        if (whole) {
            if (!rename_temps(game, plan) || !game.rename(dir + "/" + JOURNAL, dir + "/" + DONE_NAME) ||
                !game.sync_directory(dir))
                return STATUS_IO;
            std::printf(MSG_FINISHED_INSTALL, shown.c_str());
        } else {
            if (!restore_from(game, number, renamed))
                return STATUS_IO;
            std::printf(MSG_UNDID_INSTALL, shown.c_str());
        }
        told = true;
    }
    // Temporary files that no journal names any more.
    settling = false;
    bool removed = false;
    for (std::size_t i = 0; i < GAME_FILES; i++)
        for (const std::string &temp : {install_temp(i), restore_temp(i)}) {
            name_info::kind_type kind = name_info::none;
            if (!game.look(game.path(temp), kind))
                return STATUS_IO;
            if (kind == name_info::none)
                continue;
            if (!game.remove(game.path(temp)))
                return STATUS_IO;
            removed = true;
        }
    if (removed && !told)
        std::printf(MSG_REMOVED_TEMPS);
    return 0;
}

// Makes backup folder PFPBAK/NNN, whole: the game's three files in it and
// synced. Gives its number, or "" on a failure (printed).
static std::string make_backup(game_folder &game, const std::string (&found)[GAME_FILES], bool &full)
{
    std::vector<std::string> numbers;
    bool refused = false;
    full = false;
    if (!backup_folders(game, numbers, refused))
        return "";
    name_info::kind_type kind = name_info::none;
    if (!game.look(game.backups(), kind))
        return "";
    if (kind == name_info::none &&
        (!game.make_directory(game.backups()) || !game.sync_directory(game.folder())))
        return "";
    int next = numbers.empty() ? 1 : std::atoi(numbers.back().c_str()) + 1;
    if (next > BACKUPS_MAX) {
        full = true;
        return "";
    }
    char number[16];
    std::snprintf(number, sizeof number, "%03d", next);
    const std::string dir = game.backup(number);
    if (!game.make_directory(dir))
        return "";
    if (!game.sync_directory(game.backups())) {
        remove_backup(game, dir);
        return "";
    }
    for (int i = 0; i < GAME_FILES; i++)
        if (!game.keep_as(game.path(found[i]), dir + "/" + found[i])) {
            remove_backup(game, dir);
            return "";
        }
    if (!game.sync_directory(dir)) {
        remove_backup(game, dir);
        return "";
    }
    return number;
}

// The install itself, once every check passed.
int commit(game_folder &game, install_plan &plan)
{
    const std::string (&found)[GAME_FILES] = plan.found;
    const std::vector<int> &replaced = plan.replaced;
    bool full = false;
    std::string number = make_backup(game, found, full);
    if (number.empty()) {
        if (full)
            std::printf("%s\n", line_of(PROBLEM_BACKUPS_FULL, BACKUP_DIR, BACKUPS_MAX).c_str());
        return stop_unchanged(game, full ? REFUSED : STATUS_IO);
    }
    const std::string dir = game.backup(number);
    const std::string shown = shown_backup(number);

    // The new files, whole and synced, under their temporary names.
    journal record{INSTALL_KIND, {}};
    bool written = true;
    for (int which : replaced) {
        replacement file{install_temp(static_cast<std::size_t>(which)), found[which], 0};
        stream out(game.run(), game.path(file.temp));
        bool ok = which == IDX ? game.write_synced(out, plan.head, plan.index, SHP_SECTION_END)
                               : game.write_synced(out, "", plan.archive[which == TXT ? 0 : 1], 0);
        record.files.push_back(file);
        if (!ok) {
            written = false;
            break;
        }
        file.length = out.size();
        record.files.back().length = out.size();
    }
    game.run().close_all(); // Windows renames no file that is open
    if (!written || !game.sync_directory(game.folder()) || !write_journal(game, dir, record)) {
        for (const replacement &file : record.files)
            game.fs().remove(game.path(file.temp));
        game.fs().remove(dir + "/" + JOURNAL_NEW);
        remove_backup(game, dir);
        return stop_unchanged(game, STATUS_IO);
    }

    // The renames; the journal marked done.
    if (!rename_temps(game, record) || !game.rename(dir + "/" + JOURNAL, dir + "/" + DONE_NAME) ||
        !game.sync_directory(dir)) {
        std::vector<std::string> targets;
        for (const replacement &file : record.files) {
            if (game.kind_of(game.path(file.temp)) != name_info::none)
                continue; // not renamed: the game's old file is there
            targets.push_back(file.target);
        }
        // Undone, the new files not renamed are left over; otherwise the
        // journal and every file stay for the next run to settle.
        if (!restore_from(game, number, targets))
            return stop_unchanged(game, STATUS_IO, MSG_INSTALL_LEFT);
        for (const replacement &file : record.files)
            game.fs().remove(game.path(file.temp));
        return stop_unchanged(game, STATUS_IO, MSG_UNDONE);
    }
    std::string names;
    for (const replacement &file : record.files)
        names += (names.empty() ? "" : ", ") + file.target;
    std::printf(MSG_INSTALLED, names.c_str(), shown.c_str());
    return game.run().finish(DONE);
}

int restore(game_folder &game)
{
    std::vector<std::string> numbers;
    bool refused = false;
    if (!backup_folders(game, numbers, refused))
        return refused ? REFUSED : stop_unchanged(game, STATUS_IO);
    for (auto number = numbers.rbegin(); number != numbers.rend(); ++number) {
        const std::string dir = game.backup(*number);
        name_info::kind_type kind = name_info::none;
        if (!game.look(dir + "/" + DONE_NAME, kind))
            return stop_unchanged(game, STATUS_IO);
        if (kind != name_info::regular)
            continue;
        journal record;
        if (!read_journal(game, dir + "/" + DONE_NAME, record))
            return stop_unchanged(game, STATUS_IO);
        std::vector<std::string> targets;
        for (const replacement &file : record.files) {
            if (!game.look(dir + "/" + file.target, kind))
                return stop_unchanged(game, STATUS_IO);
            if (kind != name_info::regular) {
                std::printf("%s\n", line_of(PROBLEM_NOT_IN_BACKUP,
                                             shown_path(shown_backup(*number) + "/" + file.target).c_str())
                                         .c_str());
                return stop_unchanged(game, REFUSED, MSG_REFUSED_ONE);
            }
            targets.push_back(file.target);
        }
        std::string names;
        for (const std::string &target : targets)
            names += (names.empty() ? "" : ", ") + target;
        if (!restore_from(game, *number, targets))
            return stop_unchanged(game, STATUS_IO, MSG_RESTORE_LEFT);
        std::printf(MSG_RESTORED, names.c_str(), shown_backup(*number).c_str());
        return game.run().finish(DONE);
    }
    std::printf(MSG_NOTHING_TO_RESTORE, BACKUP_DIR);
    return game.run().finish(CANNOT_OPEN);
}
