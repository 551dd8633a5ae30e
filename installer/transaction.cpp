// The install transaction: a backup of the game's files, the new files
// staged under temporary names, a journal, the renames; the undo, and the
// settling of what a run that was cut off left.
//
// The states of a game folder, each told by the files present; what a cut
// (a kill, a power cut) in that state leaves, and what the next run does,
// whatever it was asked to do (settle). N is a backup's number; "temps"
// are PFPINST.$01 to $03 (an install's new files) or PFPINST.$11 to $13 (a
// restore's old files); a "witness" is what the journal records of each
// temp, its length and identity, which its rename keeps (journal.h).
//
// 1. No backup under way. PFPBAK is missing or holds whole backups only
//    (PFPBAK/N with DONE and no JOURNAL). The game holds a whole set.
//    The next run: nothing to settle.
// 2. A backup being made. PFPBAK/N, numbered past the highest number in
//    PFPBAK, gets its mark (PFPINST.MRK, journal.h) before anything else;
//    no JOURNAL or DONE; install temps may be there, being written. The
//    game is untouched. The next run removes what the mark names, the
//    mark, the folder and the temps. Cut before the mark is whole, the
//    folder is not PFPINST's: it stays, empty, and is never used.
// 3. An install's journal with its temps. PFPBAK/N/JOURNAL (install),
//    synced, naming each temp, whole and synced, with its witness, and
//    the length and digest of the game file it replaces. No game file
//    moved or replaced yet.
// 4. Renames begun. As 3, with the game files being replaced moved into
//    PFPBAK/N (renamed there, so that the old file is never copied, and
//    nothing that writes a game file in place can reach the backup), the
//    folder synced, then the temps renamed over their targets: the game
//    may hold a mix, or lack a file. In 3 and 4 the next run looks at each
//    file: its temp still there with its witness (pending), or its target
//    carrying the witness (renamed: only where the old file is in the
//    backup; where the system tells no identity, a target of the temp's
//    length whose bytes differ from the backup's), or neither (lost: a
//    temp removed by someone). With none lost it finishes: the old files
//    of the pending temps moved, the temps renamed, the folder synced,
//    JOURNAL renamed DONE (state 5). With one lost the new set cannot be
//    made whole: it undoes, each old file in the backup brought back as a
//    restore does (state 6), and the pending temps removed.
// 5. Done. PFPBAK/N/DONE: the install is whole, the backup kept for
//    --restore. A JOURNAL.NEW beside it is a restore cut off while it wrote
//    its journal: it goes, with the restore's temps; the game is untouched.
// 6. A restore's journal. PFPBAK/N/JOURNAL (restore), synced, naming each
//    restore temp (a link or synced copy of the backup's file) with its
//    witness; some may be renamed over their targets already, and the
//    game may hold a mix. The next run finishes it: each temp still there
//    is renamed; one that is gone, whose target does not carry its witness
//    (nor, where no identity is told, the backup's bytes), is made again
//    from the backup first; the folder synced; then state 7.
// 7. A backup being removed. Every rename of the restore is synced; the
//    backup's files go, JOURNAL last, then the folder. Cut with JOURNAL
//    still there it is state 6 again, every target carrying its witness;
//    cut after, PFPBAK/N holds its mark alone and the next run removes it;
//    cut after the mark went, an empty folder is left that is not
//    PFPINST's.
//
// A numbered folder in PFPBAK without a whole mark is never used nor
// removed, and nothing but the names a mark and a journal name is removed
// from one that has it; one the earlier release made (its journal, no
// mark) gets its mark at the first look. One run at a time: the lock on
// the game folder is held from the first look to the last sync.
//
// What holds in every state:
// - No game file is moved or replaced before the journal naming every
//   temp with its witness, and the old file's length and digest, is
//   synced; none is replaced before its old file is in the backup, synced.
// - Outside states 4 and 6 the game holds the whole old set or the whole
//   new one; in 4 and 6 the journal lets the next run make it whole.
// - A target counts as the new file only on its witness, never on a name
//   or a length alone.
// - The old set stays in the backup until the game holds it again: a
//   backup's files go only after every rename and the folder's sync, and
//   none is put back unless its length and digest are those recorded.
// - A signal (signals.h) stops a run in states 2 and 5 only, before its
//   journal; in 3, 4 and 6 it waits until the set is whole.
#include "transaction.h"

#include "index_format.h"
#include "installer.h"
#include "journal.h"
#include "names.h"
#include "sha256.h"
#include "signals.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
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
static const char PROBLEM_BACKUPS_FULL[] =
    "%s in the game folder: holds a folder numbered %d, the last number a backup can have; "
    "move the folders in it aside, or bring back and remove backups with PFPINST --restore";
static const char PROBLEM_KEPT_CHANGED[] =
    "%s: is not the file that was kept: its length or SHA-256 changed since the backup was made; it is not put back";
static const char PROBLEM_NOT_INSTALLED[] =
    "%s in the game folder: is not the file the install into %s put there: it changed since (a patch, an edit, "
    "another install); move it out of the game folder, then run PFPINST --restore";

// What the next run says of a run that was cut off.
static const char MSG_REMOVED_INCOMPLETE[] =
    "Removed %s, a backup left incomplete by a run that was cut off; the game was not changed.\n";
static const char MSG_REMOVED_EMPTY[] = "Removed %s, an empty backup folder left by a run that was cut off.\n";
static const char MSG_FINISHED_RESTORE[] =
    "Finished the restore from %s that was cut off: the game holds its old files again.\n";
static const char MSG_FINISHED_INSTALL[] = "Finished the install into %s that was cut off: the game holds the new files.\n";
static const char MSG_UNDID_INSTALL[] = "Undid the install that was cut off (%s): the game holds its old files.\n";
static const char MSG_REMOVED_TEMPS[] =
    "Removed the temporary files of a run that was cut off; the game was not changed.\n";

// Removes backup folder `dir` and only what PFPINST put in it: the game's
// files that its mark names, DONE and JOURNAL.NEW, then the journal, then
// the mark, then the folder. A folder whose mark is not whole (one being
// made) holds nothing else of PFPINST's.
static bool remove_backup(game_folder &game, const std::string &dir)
{
    backup_mark mark;
    int marked = read_mark(game, dir, mark);
    if (marked < 0)
        return false;
    std::vector<std::string> names;
    if (marked == 1)
        names = {mark.names[IDX], mark.names[TXT], mark.names[SHP], DONE_NAME, JOURNAL_NEW, JOURNAL};
    names.push_back(MARK_NAME);
    for (const std::string &name : names) {
        name_info::kind_type kind = name_info::none;
        if (!game.look(dir + "/" + name, kind))
            return false;
        if (kind != name_info::none && !game.remove(dir + "/" + name))
            return false;
    }
    if (!game.remove_directory(dir) || !game.sync_directory(game.backups()))
        return false;
    // PFPBAK goes with the last backup, where nothing else is in it.
    return !game.fs().remove_directory(game.backups()) || game.sync_directory(game.folder());
}

// Removes the files `names` that a run made, in order, after a failure or
// a signal. A removal that fails stops none of the rest: each file left is
// told on a line of its own, after the failure's message and before the
// verdict, and only a file that is there is told. Gives the files left.
static std::vector<std::string> clean_up(game_folder &game, const std::vector<std::string> &names)
{
    std::vector<std::string> left;
    for (const std::string &name : names) {
        name_info info;
        if ((game.fs().look(name, info) && info.kind == name_info::none) || game.fs().remove(name) ||
            errno == ENOENT)
            continue;
        std::printf(MSG_CANNOT_REMOVE, shown_path(name).c_str(), why().c_str());
        left.push_back(name);
    }
    return left;
}

// The same for the install's backup folder `dir`, into which no game file
// was moved, and for the new files `temps`: the temps first, then the
// journal, then the mark and the folder, and PFPBAK where nothing else is
// in it. Where the journal cannot go, the folder stays with it for the
// next run, which undoes the install; then false. The folders' syncs are
// quiet: what a power cut brings back is settled by the next run as well.
static bool discard_backup(game_folder &game, const std::string &dir, const std::vector<std::string> &temps = {})
{
    std::vector<std::string> names = temps;
    names.push_back(dir + "/" + JOURNAL_NEW);
    names.push_back(dir + "/" + JOURNAL);
    const std::vector<std::string> left = clean_up(game, names);
    game.fs().sync_directory(game.folder());
    if (std::find(left.begin(), left.end(), names.back()) != left.end())
        return false;
    game.fs().sync_directory(dir);
    // A folder that holds a file told above is left with it, untold.
    if (clean_up(game, {dir + "/" + MARK_NAME}).empty() && !game.fs().remove_directory(dir) && errno != ENOENT &&
        errno != ENOTEMPTY && errno != EEXIST)
        std::printf(MSG_CANNOT_REMOVE, shown_path(dir).c_str(), why().c_str());
    game.fs().sync_directory(game.backups());
    if (!game.fs().remove_directory(game.backups()) && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
        std::printf(MSG_CANNOT_REMOVE, shown_path(game.backups()).c_str(), why().c_str());
    game.fs().sync_directory(game.folder());
    return true;
}

// Records the witness of the file under `name`, just made: its length and
// identity. False (printed) where it cannot be told.
static bool witness_of(game_folder &game, const std::string &name, replacement &file)
{
    name_info info;
    if (!game.look(game.path(name), info))
        return false;
    file.length = info.kind == name_info::regular ? game.length_of(game.path(name)) : -1;
    file.device = info.device;
    file.inode = info.inode;
    if (file.length >= 0)
        return true;
    std::printf(MSG_CANNOT_READ, shown_path(game.path(name)).c_str(), system_reason(ERROR_NOT_REGULAR).c_str());
    return false;
}

// Whether the file under `name` carries the witness of `file`: 1 yes, 0
// no, -1 a failed look (printed). Where the journal holds no identity
// (the system told none), `unknown` is the answer.
static int carries(game_folder &game, const std::string &name, const replacement &file, int unknown)
{
    name_info info;
    if (!game.look(game.path(name), info))
        return -1;
    if (info.kind != name_info::regular)
        return 0;
    if (file.device == 0 && file.inode == 0)
        return unknown;
    return info.device == file.device && info.inode == file.inode && game.length_of(game.path(name)) == file.length;
}

// Moves each game file that an install's temp still waits to replace into
// backup folder `dir`, where it is not there yet, and syncs the folder:
// the old file is kept by its own name before its game name can go.
static bool move_into_backup(game_folder &game, const std::string &dir, const journal &plan)
{
    for (const replacement &file : plan.files) {
        name_info::kind_type temp = name_info::none, kept = name_info::none, target = name_info::none;
        if (!game.look(game.path(file.temp), temp) || !game.look(dir + "/" + file.target, kept) ||
            !game.look(game.path(file.target), target))
            return false;
        if (temp == name_info::regular && kept == name_info::none && target == name_info::regular &&
            !game.rename(game.path(file.target), dir + "/" + file.target))
            return false;
    }
    return game.sync_directory(dir);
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

// Whether the backup's copy `kept` of `file.target` is still the file that
// was kept: 1 yes, 0 no (told), -1 a failure (printed).
static int still_kept(game_folder &game, const std::string &kept, const replacement &file)
{
    std::int64_t length = 0;
    std::string digest;
    name_info::kind_type kind = name_info::none;
    if (!game.look(kept, kind))
        return -1;
    if (kind == name_info::regular) {
        if (!game.digest_of(kept, length, digest))
            return -1;
        if (length == file.kept_length && digest == file.kept_digest)
            return 1;
    }
    std::printf("%s\n", line_of(PROBLEM_KEPT_CHANGED, shown_path(kept).c_str()).c_str());
    return 0;
}

// Puts the backup's copies of the files `kept` (their targets, with the
// length and digest each had as the backup was made) back into the game
// and removes that backup: the copies checked first, then temporary files,
// synced, a journal, the renames. Gives 0, STATUS_IO (printed), or
// REFUSED where a copy changed, with nothing changed. A failure before
// its journal, where no journal stands in the backup folder (a --restore;
// an undo's is the install's), takes its temporary files back and sets
// `unchanged`; once a journal is there, a failure leaves the rest to the
// next run.
static int restore_from(game_folder &game, const std::string &number, const std::vector<replacement> &kept,
                        bool may_stop = false, bool *unchanged = nullptr)
{
    const std::string dir = game.backup(number);
    if (kept.empty()) {
        // Nothing was replaced: the journal goes first, so that no later
        // run takes the install for one to finish.
        bool removed = game.remove(dir + "/" + JOURNAL) && game.sync_directory(dir) && remove_backup(game, dir);
        return removed ? 0 : STATUS_IO;
    }
    std::vector<replacement> checked = kept;
    std::vector<std::string> temps;
    for (std::size_t i = 0; i < checked.size(); i++)
        temps.push_back(game.path(restore_temp(i)));
    temps.push_back(dir + "/" + JOURNAL_NEW);
    // With no journal in place a failure changed nothing: the temporary
    // files go.
    auto failed = [&](int status) {
        if (status > 128)
            tell_stopped(game);
        if (game.kind_of(dir + "/" + JOURNAL) == name_info::none) {
            clean_up(game, temps);
            if (unchanged)
                *unchanged = true;
        }
        return status;
    };
    for (replacement &each : checked) {
        // A backup of the earlier release recorded no digest: it is taken
        // as it is, and the restore's journal records it.
        if (each.kept_digest.empty() &&
            !game.digest_of(dir + "/" + each.target, each.kept_length, each.kept_digest))
            return failed(STATUS_IO);
        if (int whole = still_kept(game, dir + "/" + each.target, each); whole != 1)
            return whole < 0 ? failed(STATUS_IO) : REFUSED;
    }
    journal plan;
    plan.kind = RESTORE_KIND;
    std::int64_t to_copy = 0; // where the files cannot be hard links
    for (const replacement &each : checked)
        to_copy += each.kept_length;
    game.start_progress(to_copy);
    for (std::size_t i = 0; i < checked.size(); i++) {
        replacement file = checked[i];
        file.temp = restore_temp(i);
        file.digest = file.kept_digest;
        std::string temp = game.path(file.temp);
        game.fs().remove(temp); // a leftover of a run cut off
        if (!game.keep_as(dir + "/" + file.target, temp) || !witness_of(game, file.temp, file)) {
            game.end_progress();
            return failed(STATUS_IO);
        }
        plan.files.push_back(file);
        if (may_stop && caught_signal())
            break;
    }
    game.end_progress();
    // A signal stops a restore only before its journal.
    if (may_stop && caught_signal())
        return failed(signal_status(caught_signal()));
    if (!game.sync_directory(game.folder()) || !write_journal(game, dir, plan))
        return failed(STATUS_IO);
    return rename_temps(game, plan) && remove_backup(game, dir) ? 0 : STATUS_IO;
}

// Finishes the restore of a journal (state 6): a temp that is gone, whose
// target is not the backup's file, is made again from the backup, checked
// first, before the renames; the backup goes once they are synced.
static int finish_restore(game_folder &game, const std::string &dir, const journal &plan)
{
    for (const replacement &file : plan.files) {
        if (game.kind_of(game.path(file.temp)) == name_info::regular)
            continue;
        // A backup's file gone is one being removed (state 7): its renames
        // were synced before.
        const std::string kept = dir + "/" + file.target;
        int same = game.kind_of(kept) == name_info::regular ? game.same_bytes(game.path(file.target), kept) : 1;
        if (same < 0)
            return STATUS_IO;
        int done = carries(game, file.target, file, same);
        if (done < 0)
            return STATUS_IO;
        if (done == 1)
            continue;
        if (int whole = still_kept(game, kept, file); whole != 1)
            return whole < 0 ? STATUS_IO : REFUSED;
        game.fs().remove(game.path(file.temp)); // whatever else stands there
        if (!game.keep_as(kept, game.path(file.temp)))
            return STATUS_IO;
    }
    bool done = game.sync_directory(game.folder()) && rename_temps(game, plan) && remove_backup(game, dir);
    return done ? 0 : STATUS_IO;
}

// A backup folder the earlier release made, without a mark: one that holds
// that release's DONE or JOURNAL. It gets its mark now, naming the game's
// files it holds, so that it is used and removed as any other. 1 adopted,
// 0 not such a folder, -1 a failure (printed).
static int adopt_earlier(game_folder &game, const std::string &dir)
{
    journal plan;
    int found = 0;
    for (const char *name : {DONE_NAME, JOURNAL})
        if (found != 1) {
            found = earlier_journal(game, dir + "/" + name, plan);
            if (found < 0)
                return -1;
        }
    if (found != 1)
        return 0;
    backup_mark mark;
    for (int i = 0; i < GAME_FILES; i++) {
        for (const replacement &file : plan.files)
            if (ascii_lower(file.target) == game_names[i])
                mark.names[i] = file.target;
        if (!mark.names[i].empty())
            continue;
        // Not replaced, kept all the same, under the case of the others.
        std::string upper = game_names[i];
        for (char &c : upper)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        mark.names[i] = game.kind_of(dir + "/" + upper) == name_info::regular ? upper : game_names[i];
    }
    return write_mark(game, dir, mark) && game.sync_directory(dir) ? 1 : -1;
}

// The backup folders that are PFPINST's (numbered, folders of their own,
// each with its mark), oldest first, and the highest number any name in
// PFPBAK has. False on a failure, or when PFPBAK is there but not a folder
// of its own (then `refused`).
static bool backup_folders(game_folder &game, std::vector<std::string> &numbers, int &highest, bool &refused)
{
    numbers.clear();
    highest = 0;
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
    // Of the listing only the numbered names are kept: 1,000 at most.
    std::vector<std::string> numbered;
    bool listed = game.fs().list(game.backups(), [&](const std::string &name) {
        if (name.size() == 3 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            numbered.push_back(name);
    });
    if (!listed) {
        std::printf(MSG_CANNOT_READ, shown_path(game.backups()).c_str(), why().c_str());
        return false;
    }
    std::sort(numbered.begin(), numbered.end());
    for (const std::string &name : numbered) {
        highest = std::max(highest, std::atoi(name.c_str()));
        // Only folders of their own count: a link is never followed.
        if (!game.look(game.backup(name), kind))
            return false;
        if (kind != name_info::directory)
            continue;
        backup_mark mark;
        int marked = read_mark(game, game.backup(name), mark);
        if (marked == 0)
            marked = adopt_earlier(game, game.backup(name));
        if (marked < 0)
            return false;
        if (marked == 1)
            numbers.push_back(name);
    }
    return true;
}

// Finishes or undoes what every cut-off run left; one line on each.
// Gives 0, or the status to stop with; `settling` tells that a failure
// struck while a cut-off run was being settled.
int settle(game_folder &game, bool &settling, bool &changed)
{
    settling = changed = false;
    std::vector<std::string> numbers;
    int highest = 0;
    bool refused = false;
    if (!backup_folders(game, numbers, highest, refused))
        return refused ? REFUSED : STATUS_IO;
    bool told = false;
    for (const std::string &number : numbers) {
        const std::string dir = game.backup(number);
        const std::string shown = shown_backup(number);
        // What is there, by the names PFPINST puts there: no listing.
        backup_mark mark;
        if (read_mark(game, dir, mark) < 0)
            return STATUS_IO;
        bool present[6] = {};
        const std::string known[6] = {JOURNAL, DONE_NAME, JOURNAL_NEW, mark.names[IDX], mark.names[TXT], mark.names[SHP]};
        for (int i = 0; i < 6; i++) {
            name_info::kind_type kind = name_info::none;
            if (!game.look(dir + "/" + known[i], kind))
                return STATUS_IO;
            present[i] = kind != name_info::none;
        }
        auto has = [&](const char *name) {
            for (int i = 0; i < 3; i++)
                if (known[i] == name)
                    return present[i];
            return false;
        };
        bool empty = !present[2] && !present[3] && !present[4] && !present[5];
        settling = has(JOURNAL) || !has(DONE_NAME);
        if (!has(JOURNAL) && has(DONE_NAME)) {
            // A whole backup; a restore may have been cut off while its
            // journal was written: its temporary files go below.
            if (has(JOURNAL_NEW) && !game.remove(dir + "/" + JOURNAL_NEW))
                return STATUS_IO;
            continue;
        }
        if (!has(JOURNAL)) {
            // A backup being made (state 2) has nothing of the game's in it,
            // and may have the install's temps beside it; one whose removal
            // was cut off (state 7) has only what is left to go.
            bool temps = false;
            for (std::size_t i = 0; i < GAME_FILES; i++)
                temps = temps || game.kind_of(game.path(install_temp(i))) != name_info::none;
            if (!remove_backup(game, dir))
                return STATUS_IO;
            std::printf(empty && !temps ? MSG_REMOVED_EMPTY : MSG_REMOVED_INCOMPLETE, shown.c_str());
            told = changed = true;
            continue;
        }
        journal plan;
        if (int status = read_journal(game, dir + "/" + JOURNAL, plan))
            return status;
        if (plan.kind == RESTORE_KIND) {
            if (int status = finish_restore(game, dir, plan))
                return status;
            std::printf(MSG_FINISHED_RESTORE, shown.c_str());
            told = changed = true;
            continue;
        }
        // An install: each file pending, renamed or lost, by its witness;
        // those whose old file is in the backup already are moved.
        bool lost = false;
        std::vector<replacement> moved;
        for (const replacement &file : plan.files) {
            const std::string kept = dir + "/" + file.target;
            name_info::kind_type in_backup = name_info::none;
            if (!game.look(kept, in_backup))
                return STATUS_IO;
            if (in_backup != name_info::none)
                moved.push_back(file);
            if (carries(game, file.temp, file, game.length_of(game.path(file.temp)) == file.length) == 1)
                continue; // pending
            // No target is renamed before its old file is in the backup.
            int differs = 0;
            if (in_backup != name_info::none && file.device == 0 && file.inode == 0 &&
                game.length_of(game.path(file.target)) == file.length) {
                int same = game.same_bytes(game.path(file.target), kept);
                if (same < 0)
                    return STATUS_IO;
                differs = same == 0;
            }
            int done = in_backup == name_info::none ? 0 : carries(game, file.target, file, differs);
            if (done < 0)
                return STATUS_IO;
            lost = lost || done == 0;
        }
        if (!lost) {
            if (!move_into_backup(game, dir, plan) || !rename_temps(game, plan) ||
                !game.rename(dir + "/" + JOURNAL, dir + "/" + DONE_NAME) || !game.sync_directory(dir))
                return STATUS_IO;
            std::printf(MSG_FINISHED_INSTALL, shown.c_str());
        } else {
            // Every game file moved into the backup is put back, over the
            // new file or in the place it left.
            if (int status = restore_from(game, number, moved))
                return status;
            std::printf(MSG_UNDID_INSTALL, shown.c_str());
        }
        told = changed = true;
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
            removed = changed = true;
        }
    if (removed && !told)
        std::printf(MSG_REMOVED_TEMPS);
    return 0;
}

int last_install(game_folder &game, journal &record, bool &found)
{
    found = false;
    std::vector<std::string> numbers;
    int highest = 0;
    bool refused = false;
    if (!backup_folders(game, numbers, highest, refused))
        return refused ? REFUSED : STATUS_IO;
    for (auto number = numbers.rbegin(); number != numbers.rend(); ++number) {
        const std::string done = game.backup(*number) + "/" + DONE_NAME;
        name_info::kind_type kind = name_info::none;
        if (!game.look(done, kind))
            return STATUS_IO;
        if (kind != name_info::regular)
            continue;
        found = true;
        return read_journal(game, done, record);
    }
    return 0;
}

// Makes backup folder PFPBAK/NNN with its mark, synced: the game's files
// an install replaces are moved into it by the renames. Gives its number,
// or "" on a failure (printed).
static std::string make_backup(game_folder &game, const std::string (&found)[GAME_FILES], bool &full)
{
    std::vector<std::string> numbers;
    int highest = 0;
    bool refused = false;
    full = false;
    if (!backup_folders(game, numbers, highest, refused))
        return "";
    name_info::kind_type kind = name_info::none;
    if (!game.look(game.backups(), kind))
        return "";
    if (kind == name_info::none &&
        (!game.make_directory(game.backups()) || !game.sync_directory(game.folder())))
        return "";
    // Past the highest number in use, PFPINST's or not.
    int next = highest + 1;
    if (next > BACKUPS_MAX) {
        full = true;
        return "";
    }
    char number[16];
    std::snprintf(number, sizeof number, "%03d", next);
    const std::string dir = game.backup(number);
    if (!game.make_directory(dir))
        return "";
    // The mark first: from then on the folder is PFPINST's.
    backup_mark mark;
    for (int i = 0; i < GAME_FILES; i++)
        mark.names[i] = found[i];
    if (!write_mark(game, dir, mark) || !game.sync_directory(dir) || !game.sync_directory(game.backups())) {
        discard_backup(game, dir);
        return "";
    }
    return number;
}

// The install itself, once every check passed.
int commit(game_folder &game, install_plan &plan)
{
    const std::string (&found)[GAME_FILES] = plan.found;
    const std::vector<int> &replaced = plan.replaced;
    std::int64_t to_copy = 0; // the new files
    for (int which : plan.write_new ? std::vector<int>() : replaced)
        to_copy += which == IDX ? static_cast<std::int64_t>(plan.head.size()) + plan.index->size() - SHP_SECTION_END
                                : plan.archive[which == TXT ? 0 : 1]->size();
    to_copy += plan.write_new_bytes;
    game.start_progress(to_copy);
    bool full = false;
    std::string number = make_backup(game, found, full);
    if (number.empty()) {
        if (full)
            std::printf("%s\n", line_of(PROBLEM_BACKUPS_FULL, BACKUP_DIR, BACKUPS_MAX).c_str());
        return stop_unchanged(game, full ? REFUSED : STATUS_IO);
    }
    const std::string dir = game.backup(number);
    const std::string shown = shown_backup(number);
    if (caught_signal()) {
        tell_stopped(game);
        discard_backup(game, dir);
        return stop_for_signal(game, MSG_UNCHANGED);
    }

    // The new files, whole and synced, under their temporary names; a
    // signal stops the run between them, before the journal.
    journal record;
    record.kind = INSTALL_KIND;
    name_info work;
    if (!game.look(".", work)) {
        discard_backup(game, dir);
        return stop_unchanged(game, STATUS_IO);
    }
    record.work_device = work.device;
    record.work_inode = work.inode;
    bool written = true;
    if (plan.write_new) {
        // A plan that writes its files itself makes them all at once.
        std::unique_ptr<stream> temps[GAME_FILES];
        stream *open[GAME_FILES] = {};
        for (int which : replaced) {
            replacement file;
            file.temp = install_temp(static_cast<std::size_t>(which));
            file.target = found[which];
            // The game's file as the plan's checks took it, where they did.
            file.kept_digest = plan.game_digest[which];
            file.kept_length = plan.game_length[which];
            temps[which] = std::make_unique<stream>(game.run(), game.path(file.temp));
            open[which] = temps[which].get();
            record.files.push_back(file);
        }
        written = plan.write_new(open) && !caught_signal();
    }
    for (int which : plan.write_new ? std::vector<int>() : replaced) {
        replacement file;
        file.temp = install_temp(static_cast<std::size_t>(which));
        file.target = found[which];
        stream out(game.run(), game.path(file.temp));
        // The game's file, which goes into the backup: its digest from the
        // checks where they took it, or read beside them, else from a read
        // alongside the copy.
        file_hash hash(sha256::beside), kept_hash(sha256::beside);
        const int section = which == TXT ? 0 : 1;
        std::unique_ptr<pending_read> &kept_read = plan.kept_read[which];
        stream *kept = which != IDX && plan.game_digest[which].empty() && !kept_read ? plan.game_file[which].get()
                                                                                   : nullptr;
        bool ok = true;
        if (which != IDX && !kept && plan.new_read[section]) {
            // Both digests were read beside the checks: the copy need not
            // pass through the hash, and may go inside the system.
            stream &archive = *plan.archive[section];
            ok = game.write_synced(out, "", &archive, 0);
            const whole_read read = plan.new_read[section]->wait();
            const whole_read kept_found = kept_read ? kept_read->wait() : whole_read{true};
            for (const auto &[what, failed] : {std::pair<const stream *, const whole_read *>{&archive, &read},
                                               {plan.game_file[which].get(), &kept_found}})
                if (ok && !failed->ok) {
                    std::printf(MSG_CANNOT_READ, shown_path(what->name()).c_str(),
                                system_reason(failed->error).c_str());
                    ok = false;
                }
            // A file written since it was opened (by another program while
            // this one ran): its digest is read again below, the copy's
            // from the copy itself, so that each is of the bytes it holds.
            if (ok && read.length == archive.size() && !archive.changed_since_opened())
                file.digest = to_hex(read.digest);
            if (ok && kept_read && kept_found.length == plan.game_file[which]->size() &&
                !plan.game_file[which]->changed_since_opened()) {
                file.kept_digest = to_hex(kept_found.digest);
                file.kept_length = kept_found.length;
            }
        } else {
            ok = which == IDX ? game.write_synced(out, plan.head, plan.index, SHP_SECTION_END, &hash)
                              : game.write_synced(out, "", plan.archive[section], 0, &hash, kept,
                                                  kept ? &kept_hash : nullptr);
            file.digest = to_hex(hash.finish());
        }
        if (kept && ok) {
            file.kept_digest = to_hex(kept_hash.finish());
            file.kept_length = kept->size();
        } else if (!plan.game_digest[which].empty()) {
            file.kept_digest = plan.game_digest[which];
            file.kept_length = plan.game_length[which];
        }
        record.files.push_back(file);
        if (!ok || caught_signal()) {
            written = false;
            break;
        }
    }
    game.end_progress();
    game.run().close_all(); // Windows renames no file that is open
    // What tells each new file and each kept one later: the witness, the
    // lengths and digests, each file read once (the new ones as written;
    // those a plan wrote itself are read here).
    for (replacement &file : record.files) {
        std::int64_t length = 0;
        written = written && witness_of(game, file.temp, file) &&
                  (!file.digest.empty() || game.digest_of(game.path(file.temp), length, file.digest)) &&
                  (!file.kept_digest.empty() ||
                   game.digest_of(game.path(file.target), file.kept_length, file.kept_digest));
    }
    written = written && (!plan.before_journal || plan.before_journal(record));
    std::vector<std::string> temps;
    for (const replacement &file : record.files)
        temps.push_back(game.path(file.temp));
    if (!written || !game.sync_directory(game.folder()) || !write_journal(game, dir, record)) {
        // The journal may be in place where only the folder's sync failed.
        if (caught_signal())
            tell_stopped(game);
        bool discarded = discard_backup(game, dir, temps);
        if (caught_signal())
            return stop_for_signal(game, discarded ? MSG_UNCHANGED : MSG_INSTALL_LEFT);
        return stop_unchanged(game, STATUS_IO, discarded ? nullptr : MSG_INSTALL_LEFT);
    }

    // The game's files moved into the backup, the renames; the journal
    // marked done. A signal from here on is held until the game holds the
    // whole new set.
    if (!move_into_backup(game, dir, record) || !rename_temps(game, record) ||
        !game.rename(dir + "/" + JOURNAL, dir + "/" + DONE_NAME) || !game.sync_directory(dir)) {
        std::vector<replacement> targets;
        bool unsure = false; // a look failed: that file may be in the backup
        for (const replacement &file : record.files) {
            name_info kept;
            if (!game.fs().look(dir + "/" + file.target, kept))
                unsure = true;
            else if (kept.kind != name_info::none)
                targets.push_back(file); // moved: the game's old file is in the backup
        }
        // Where no one can tell which old files were moved, the journal and
        // every file stay for the next run; with none moved, the install is
        // discarded as before its journal.
        if (unsure)
            return stop_unchanged(game, STATUS_IO, MSG_INSTALL_LEFT);
        if (targets.empty())
            return stop_unchanged(game, STATUS_IO,
                                  discard_backup(game, dir, temps) ? MSG_UNDONE : MSG_INSTALL_LEFT);
        // Undone, the new files not renamed are left over; otherwise the
        // journal and every file stay for the next run to settle.
        if (restore_from(game, number, targets) != 0)
            return stop_unchanged(game, STATUS_IO, MSG_INSTALL_LEFT);
        clean_up(game, temps);
        return stop_unchanged(game, STATUS_IO, MSG_UNDONE);
    }
    std::string names;
    for (const replacement &file : record.files)
        names += (names.empty() ? "" : ", ") + file.target;
    std::printf(MSG_INSTALLED, names.c_str(), shown.c_str());
    if (int signal = caught_signal()) {
        std::printf(MSG_STOPPED_WHOLE, signal_name(signal));
        return game.run().finish(signal_status(signal));
    }
    return game.run().finish(DONE);
}

int restore(game_folder &game)
{
    std::vector<std::string> numbers;
    bool refused = false;
    int highest = 0;
    if (!backup_folders(game, numbers, highest, refused))
        return refused ? REFUSED : stop_unchanged(game, STATUS_IO);
    for (auto number = numbers.rbegin(); number != numbers.rend(); ++number) {
        const std::string dir = game.backup(*number);
        name_info::kind_type kind = name_info::none;
        if (!game.look(dir + "/" + DONE_NAME, kind))
            return stop_unchanged(game, STATUS_IO);
        if (kind != name_info::regular)
            continue;
        journal record;
        if (int status = read_journal(game, dir + "/" + DONE_NAME, record))
            return stop_unchanged(game, status, status == REFUSED ? MSG_REFUSED_ONE : nullptr);
        // Only a game file that is still the one the install put there is
        // replaced: anything else would be lost.
        for (const replacement &file : record.files) {
            std::int64_t length = -1;
            std::string digest;
            const std::string target = game.path(file.target);
            name_info::kind_type there = name_info::none;
            if (!game.look(target, there) || (there == name_info::regular && !game.digest_of(target, length, digest)))
                return stop_unchanged(game, STATUS_IO);
            if (length != file.length || (!file.digest.empty() && digest != file.digest)) {
                std::printf("%s\n", line_of(PROBLEM_NOT_INSTALLED, shown_path(file.target).c_str(),
                                             shown_backup(*number).c_str())
                                         .c_str());
                return stop_unchanged(game, REFUSED, MSG_REFUSED_ONE);
            }
        }
        std::string names;
        for (const replacement &file : record.files)
            names += (names.empty() ? "" : ", ") + file.target;
        if (caught_signal())
            return stop_for_signal(game, MSG_UNCHANGED);
        bool unchanged = false;
        if (int status = restore_from(game, *number, record.files, true, &unchanged)) {
            if (status > 128)
                return stop_for_signal(game, MSG_UNCHANGED);
            return stop_unchanged(game, status,
                                  status == REFUSED ? MSG_REFUSED_ONE : unchanged ? MSG_UNCHANGED : MSG_RESTORE_LEFT);
        }
        std::printf(MSG_RESTORED, names.c_str(), shown_backup(*number).c_str());
        if (int signal = caught_signal()) {
            std::printf(MSG_STOPPED_WHOLE, signal_name(signal));
            return game.run().finish(signal_status(signal));
        }
        return game.run().finish(DONE);
    }
    std::printf(MSG_NOTHING_TO_RESTORE, BACKUP_DIR);
    return game.run().finish(CANNOT_OPEN);
}
