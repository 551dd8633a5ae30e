// PFPINST: puts what the repackers left in the work folder into the game
// folder in one step. It checks first, changing nothing: that the set as it
// will stand in the game passes every check PFPCHECK makes, that every
// repacked body is what its loose file holds now, and that the game's
// index is still the one the work folder's files came from. Then it keeps
// the game's files in a backup folder, writes the new ones beside them
// under temporary names, and renames them over the old ones, with a
// journal that lets the next run finish or undo a run that was cut off.
//
// Layout in the game folder:
//   PFPBAK/NNN/           one folder per install (001, 002, ...), holding
//     PFPDATA.IDX ...     the game's three files as they were (hard links
//                         where the file system has them, else copies)
//     JOURNAL             an install or restore under way: its kind, then a
//                         line "TEMP TARGET LENGTH" per file it replaces
//     DONE                the journal of an install that is whole
//   PFPINST.$01 .. $03    the new files of an install, before their rename
//   PFPINST.$11 .. $13    the old files of a restore, before their rename
#include "copy.h"
#include "index_format.h"
#include "names.h"
#include "run.h"
#include "set_check.h"
#include "shp_list.h"
#include "version.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The exit statuses; 5 and 6 mean what they mean in every tool (status.h).
enum pfpinst_status { DONE = STATUS_DONE, CANNOT_OPEN = 1, USAGE = 2, REFUSED = STATUS_DAMAGED, FAILED = STATUS_IO };

constexpr const char *BACKUP_DIR = "PFPBAK";
constexpr const char *JOURNAL = "JOURNAL";
constexpr const char *JOURNAL_NEW = "JOURNAL.NEW";
constexpr const char *DONE_NAME = "DONE";
constexpr const char *INSTALL_KIND = "PFPINST install";
constexpr const char *RESTORE_KIND = "PFPINST restore";
constexpr int BACKUPS_MAX = 999;

// Errors of a call, then the run's verdict on a line of its own.
static const char MSG_CANNOT_OPEN[] = "\nError. Could not open %s\n";
static const char MSG_CANNOT_OPEN_GAME[] = "\nError. Could not open %s in the game folder\n";
static const char MSG_NO_GAME_FOLDER[] = "\nError. Could not open the game folder %s\n";
static const char MSG_CANNOT_READ[] = "\nError. Could not read %s\n";
static const char MSG_CANNOT_CREATE[] = "\nError. Could not create %s\n";
static const char MSG_CANNOT_REMOVE[] = "\nError. Could not remove %s\n";
static const char MSG_CANNOT_RENAME[] = "\nError. Could not rename %s to %s\n";
static const char MSG_NOT_A_JOURNAL[] = "\nError. %s is not a journal of PFPINST\n";
static const char MSG_UNKNOWN_OPTION[] = "\nError. Unknown option %s\n";
static const char MSG_NO_GAMEDIR[] = "\nError. No game folder given\n";
static const char MSG_TOO_MANY[] = "\nError. Too many arguments\n";
static const char MSG_TWO_MODES[] = "\nError. --dry-run and --restore do not go together\n";

static const char MSG_UNCHANGED[] = "Failed: the game was not changed.\n";
static const char MSG_UNDONE[] = "Failed: the game has its old files back.\n";
static const char MSG_INSTALL_LEFT[] = "Failed: the next PFPINST on this game folder finishes or undoes the install.\n";
static const char MSG_RESTORE_LEFT[] =
    "Failed: the next PFPINST on this game folder finishes the restore, or the game keeps its files.\n";
static const char MSG_NOT_SETTLED[] = "Failed: the run that was cut off is not settled yet; run PFPINST again.\n";
static const char MSG_REFUSED[] = "Refused: %zu problem%s; the game was not changed.\n";
static const char MSG_REFUSED_ONE[] = "Refused: 1 problem; the game was not changed.\n";
static const char MSG_DRY_RUN[] = "Dry run: the plan could go in; the game was not changed.\n";
static const char MSG_INSTALLED[] = "Installed: %s replaced; the old files are in %s (PFPINST --restore puts them back).\n";
static const char MSG_RESTORED[] = "Restored %s from %s; that backup is removed.\n";
static const char MSG_NOTHING_TO_INSTALL[] =
    "Nothing to install: no _pfpdata.idx with _shp.pfp, nor newpfp.idx with newtxt.pfp, here.\n";
static const char MSG_NOTHING_TO_RESTORE[] = "Nothing to restore: no backup in %s in the game folder.\n";

// What the next run says of a run that was cut off.
static const char MSG_REMOVED_INCOMPLETE[] =
    "Removed %s, a backup left incomplete by a run that was cut off; the game was not changed.\n";
static const char MSG_FINISHED_RESTORE[] =
    "Finished the restore from %s that was cut off: the game holds its old files again.\n";
static const char MSG_FINISHED_INSTALL[] = "Finished the install into %s that was cut off: the game holds the new files.\n";
static const char MSG_UNDID_INSTALL[] = "Undid the install that was cut off (%s): the game holds its old files.\n";
static const char MSG_REMOVED_TEMPS[] =
    "Removed the temporary files of a run that was cut off; the game was not changed.\n";

// The lines of a refusal, each naming what it is about as PFPCHECK does.
static const char PROBLEM_HALF_PAIR[] = "%s: is here without %s";
static const char PROBLEM_TOO_SHORT[] = "%s: is too short: %lld bytes, %d needed";
static const char PROBLEM_GAME_TOO_SHORT[] = "%s in the game folder: is too short: %lld bytes, %d needed";
static const char PROBLEM_GAME_LINK[] = "%s in the game folder: is a link, not a file of its own";
static const char PROBLEM_GAME_NOT_REGULAR[] = "%s in the game folder: is not a regular file";
static const char PROBLEM_BACKUP_NOT_FOLDER[] = "%s in the game folder: is not a folder of its own";
static const char PROBLEM_BACKUPS_FULL[] = "%s in the game folder: holds %d backups; remove the oldest";
static const char PROBLEM_NOT_IN_BACKUP[] = "%s: is missing from the backup";
static const char PROBLEM_HEADERS_DIFFER[] =
    "newpfp.idx, _pfpdata.idx: their headers differ; they are not repacks of one index";
static const char PROBLEM_TAILS_DIFFER[] = "newpfp.idx, _pfpdata.idx: their tails differ; they are not repacks of one index";
static const char PROBLEM_GAME_CHANGED[] = "%s: the game's files changed since they were copied";
static const char PROBLEM_CHECK[] = "%s: %s";
static const char PROBLEM_NO_LIST[] = "shplst.txt: is missing; it changed since the repack";
static const char PROBLEM_LIST_COUNT[] = "shplst.txt: names %zu entries, not %d; it changed since the repack";
static const char PROBLEM_LIST_LINE[] = "%s: line %d of shplst.txt changed since the repack";
static const char PROBLEM_LOOSE_CHANGED[] = "%s: %s changed since the repack";
static const char PROBLEM_LOOSE_MISSING[] = "%s: %s changed since the repack; it is missing";
static const char ADVICE_REPACK[] = "Run %s again, then PFPINST.";

// The plan.
static const char PLAN_BODY[] = "%s: %d -> %d bytes";
static const char PLAN_COUNT[] = "%s: %ld %s changed";
static const char PLAN_RENAMED[] = "%s: named %s in the game";
static const char PLAN_REPLACES[] = "Replaces in the game folder: %s.\n";

// The game's files, in this order everywhere.
enum { IDX, TXT, SHP, GAME_FILES };
static const char *const game_names[GAME_FILES] = {"pfpdata.idx", "txt.pfp", "shp.pfp"};

static void print_usage()
{
    std::printf("PFPINST   %s\n", TOOLS_CREDIT);
    std::printf("\nUsage: PFPINST [--dry-run | --restore] GAMEDIR\n");
    std::printf("\nPuts what FORMSIN and WORDSIN left in this folder into the game folder\n");
    std::printf("GAMEDIR in one step: _pfpdata.idx with _shp.pfp, newpfp.idx with newtxt.pfp,\n");
    std::printf("or both. First checks that the set passes PFPCHECK's checks as it will\n");
    std::printf("stand in the game, that every repacked body is its loose file here, and\n");
    std::printf("that the game's files are the ones this folder's were copied from. Keeps\n");
    std::printf("the game's files in GAMEDIR/PFPBAK before it replaces them.\n");
    std::printf("\n  --dry-run  makes every check and prints the plan; changes nothing\n");
    std::printf("  --restore  puts back the files that the last install replaced\n");
    std::printf("  --help     prints this, as do -h and /?\n");
    std::printf("  --version  prints the version\n");
    std::printf("\nA run that was cut off is finished or undone by the next PFPINST on that\n");
    std::printf("GAMEDIR, whatever it is asked to do: the game then holds the whole old set\n");
    std::printf("or the whole new set.\n");
    std::printf("\nExit status: 0 done, 1 a file could not be opened or nothing to do,\n");
    std::printf("2 a usage error, 5 refused (nothing changed), 6 a read or write failed.\n");
}

// A line made by a printf format.
static std::string line_of(const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

static std::string shown_path(const std::string &path)
{
    return printable_name(path);
}

// A backup folder as the messages name it: "PFPBAK/001".
static std::string shown_backup(const std::string &number)
{
    return std::string(BACKUP_DIR) + "/" + number;
}

// ---------------------------------------------------------------------------
// The game folder and every change PFPINST makes in it. Each call of the
// file system that changes something goes through here, and prints what
// failed.

class game_folder {
public:
    game_folder(tool_run &run, std::string dir) : run_(run), fs_(run.files()), dir_(std::move(dir)) {}

    const std::string &folder() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::string backups() const { return path(BACKUP_DIR); }
    std::string backup(const std::string &number) const { return backups() + "/" + number; }
    tool_run &run() { return run_; }
    file_system &fs() { return fs_; }

    // The names in `dir`: a backup folder's, which PFPINST made.
    bool list(const std::string &dir, std::vector<std::string> &names)
    {
        names.clear();
        if (fs_.list(dir, [&](const std::string &name) { names.push_back(name); }))
            return true;
        std::printf(MSG_CANNOT_READ, shown_path(dir).c_str());
        return false;
    }
    bool look(const std::string &name, name_info::kind_type &kind)
    {
        name_info info;
        if (fs_.look(name, info)) {
            kind = info.kind;
            return true;
        }
        std::printf(MSG_CANNOT_READ, shown_path(name).c_str());
        return false;
    }
    // What stands under `name`, quietly `none` where that cannot be told.
    name_info::kind_type kind_of(const std::string &name)
    {
        name_info info;
        return fs_.look(name, info) ? info.kind : name_info::none;
    }
    bool rename(const std::string &from, const std::string &to)
    {
        if (fs_.rename(from, to))
            return true;
        std::printf(MSG_CANNOT_RENAME, shown_path(from).c_str(), shown_path(to).c_str());
        return false;
    }
    bool sync_directory(const std::string &dir)
    {
        if (fs_.sync_directory(dir))
            return true;
        std::printf(MSG_WRITE_FAILED, shown_path(dir).c_str());
        return false;
    }
    bool make_directory(const std::string &dir)
    {
        if (fs_.make_directory(dir))
            return true;
        std::printf(MSG_CANNOT_CREATE, shown_path(dir).c_str());
        return false;
    }
    bool remove(const std::string &name)
    {
        if (fs_.remove(name))
            return true;
        std::printf(MSG_CANNOT_REMOVE, shown_path(name).c_str());
        return false;
    }
    bool remove_directory(const std::string &dir)
    {
        if (fs_.remove_directory(dir))
            return true;
        std::printf(MSG_CANNOT_REMOVE, shown_path(dir).c_str());
        return false;
    }
    // A second name for `existing`, quietly false where there can be none.
    bool try_link(const std::string &existing, const std::string &name) { return fs_.link(existing, name); }

private:
    tool_run &run_;
    file_system &fs_;
    std::string dir_;
};

// Writes `from` (all of it, or the bytes from `from_pos` after `head`) into
// the new file `to`, synced and closed.
static bool write_synced(stream &to, const std::string &head, stream *from, std::int64_t from_pos)
{
    if (!to.create()) {
        std::printf(MSG_CANNOT_CREATE, shown_path(to.name()).c_str());
        return false;
    }
    if (!head.empty() && !to.write(head.data(), head.size()))
        return write_failed(to), false;
    if (from) {
        if (!from->seek(from_pos))
            return read_failed(*from), false;
        if (copy_exactly(*from, to, from->size() - from_pos) != 0)
            return false;
    }
    if (!to.sync() || !to.close())
        return write_failed(to), false;
    return true;
}

// A second name `name` for the file `existing`: a hard link where the file
// system has them, else a copy, synced.
static bool keep_as(game_folder &game, const std::string &existing, const std::string &name)
{
    if (game.try_link(existing, name))
        return true;
    stream in(game.run(), existing), out(game.run(), name);
    if (!in.open_input()) {
        std::printf(MSG_CANNOT_OPEN, shown_path(existing).c_str());
        return false;
    }
    bool ok = write_synced(out, "", &in, 0);
    in.close();
    return ok;
}

// The journal of a replacement: its kind and each file it replaces.
struct replacement {
    std::string temp, target; // names in the game folder
    std::int64_t length = 0;
};
struct journal {
    std::string kind;
    std::vector<replacement> files;
};

static std::string journal_text(const journal &plan)
{
    std::string text = plan.kind + "\n";
    for (const replacement &file : plan.files)
        text += file.temp + " " + file.target + " " + std::to_string(file.length) + "\n";
    return text;
}

// Reads a journal; false (a message printed) when it cannot be read or is
// not one PFPINST wrote.
static bool read_journal(game_folder &game, const std::string &name, journal &plan)
{
    stream in(game.run(), name);
    if (!in.open_input()) {
        std::printf(MSG_CANNOT_OPEN, shown_path(name).c_str());
        return false;
    }
    char buf[1024];
    std::size_t got = in.size() < static_cast<std::int64_t>(sizeof buf) ? in.read(buf, sizeof buf) : 0;
    bool failed = in.failed();
    in.close();
    if (failed)
        return read_failed(in), false;
    std::string text(buf, got);
    plan = journal{};
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            plan.kind = line;
            first = false;
            continue;
        }
        replacement file;
        std::size_t space1 = line.find(' '), space2 = line.rfind(' ');
        if (space1 == std::string::npos || space2 == space1)
            return false;
        file.temp = line.substr(0, space1);
        file.target = line.substr(space1 + 1, space2 - space1 - 1);
        file.length = std::atoll(line.c_str() + space2 + 1);
        if (!is_plain_name(file.temp) || !is_plain_name(file.target))
            return false;
        plan.files.push_back(file);
    }
    bool known = (plan.kind == INSTALL_KIND || plan.kind == RESTORE_KIND) && at == text.size() && !plan.files.empty();
    if (!known)
        std::printf(MSG_NOT_A_JOURNAL, shown_path(name).c_str());
    return known;
}

// Writes the journal of backup folder `dir` in one step: a new file, synced,
// renamed over the old journal, the folder synced.
static bool write_journal(game_folder &game, const std::string &dir, const journal &plan)
{
    std::string text = journal_text(plan);
    stream out(game.run(), dir + "/" + JOURNAL_NEW);
    return write_synced(out, text, nullptr, 0) && game.rename(dir + "/" + JOURNAL_NEW, dir + "/" + JOURNAL) &&
           game.sync_directory(dir);
}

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

// The length of a file, or -1 where there is none.
static std::int64_t length_of(game_folder &game, const std::string &name)
{
    if (game.kind_of(name) != name_info::regular)
        return -1;
    stream in(game.run(), name);
    if (!in.open_input())
        return -1;
    std::int64_t size = in.size();
    in.close();
    return size;
}

static std::string restore_temp(std::size_t which)
{
    return "PFPINST.$1" + std::to_string(which + 1);
}
static std::string install_temp(std::size_t which)
{
    return "PFPINST.$0" + std::to_string(which + 1);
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
        if (!keep_as(game, dir + "/" + file.target, temp))
            return false;
        file.length = length_of(game, temp);
        plan.files.push_back(file);
    }
    return game.sync_directory(game.folder()) && write_journal(game, dir, plan) && rename_temps(game, plan) &&
           remove_backup(game, dir);
}

// ---------------------------------------------------------------------------
// Recovery: what a run that was cut off left in the game folder.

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
static int recover(game_folder &game, bool &settling)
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
            if (length_of(game, game.path(file.temp)) == file.length)
                continue;
            renamed.push_back(file.target);
            if (length_of(game, game.path(file.target)) != file.length)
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

// ---------------------------------------------------------------------------
// The checks before an install.

struct section_info {
    const char *label;
    std::int32_t start;
    int count;
    const char *ext;
    const char *repacker;
};
static const section_info sections[2] = {
    {TEXT_SECTION.label, TEXT_SECTION.start, TEXT_SECTION.entry_count, TEXT_SECTION.ext, "WORDSIN"},
    {SHP_SECTION.label, SHP_SECTION.start, SHP_SECTION.entry_count, SHP_SECTION.ext, "FORMSIN"},
};

static std::vector<index_entry> entries_of(const std::string &head, const section_info &part)
{
    std::vector<index_entry> entries(static_cast<std::size_t>(part.count));
    for (int i = 0; i < part.count; i++)
        decode_entry(reinterpret_cast<const unsigned char *>(head.data()) + part.start + i * INDEX_ENTRY_SIZE,
                     entries[static_cast<std::size_t>(i)]);
    return entries;
}

// The first SHP_SECTION_END bytes of an index; false on a failed read.
static bool read_head(stream &idx, std::string &head)
{
    head.assign(static_cast<std::size_t>(SHP_SECTION_END), '\0');
    if (!idx.seek(0) || idx.read(&head[0], head.size()) != head.size())
        return read_failed(idx), false;
    return true;
}

// The pieces of files compared at a time: the streams read ahead in their
// own buffers, so these can be small.
constexpr std::size_t COMPARED_SIZE = 16 * 1024;
static unsigned char compared[3][COMPARED_SIZE];

// Whether two files hold the same bytes from `pos` on: 1 yes, 0 no, -1 a
// failed read (printed).
static int same_from(stream &a, stream &b, std::int64_t pos)
{
    unsigned char *buf_a = compared[0], *buf_b = compared[1];
    if (a.size() != b.size())
        return 0;
    if (!a.seek(pos) || !b.seek(pos))
        return read_failed(a), -1;
    for (std::int64_t left = a.size() - pos; left > 0;) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, COMPARED_SIZE));
        if (a.read(buf_a, want) != want)
            return read_failed(a), -1;
        if (b.read(buf_b, want) != want)
            return read_failed(b), -1;
        if (std::memcmp(buf_a, buf_b, want) != 0)
            return 0;
        left -= static_cast<std::int64_t>(want);
    }
    return 1;
}

// A body of an archive, where it lies wholly inside it.
static bool inside(const index_entry &entry, std::int64_t archive_size)
{
    return entry.length <= 0 || (entry.addr >= 0 && entry.addr + static_cast<std::int64_t>(entry.length) <= archive_size);
}

// Compares the new body of an entry with its loose file and with its old
// body in the game, through fixed buffers. False on a failed read (printed).
static bool compare_body(stream &archive, const index_entry &entry, stream *loose, stream &old_archive,
                         const index_entry &old_entry, bool &loose_same, bool &old_same)
{
    unsigned char *new_buf = compared[0], *loose_buf = compared[1], *old_buf = compared[2];
    std::int64_t length = std::max<std::int32_t>(entry.length, 0);
    std::int64_t old_length = std::max<std::int32_t>(old_entry.length, 0);
    loose_same = loose && loose->size() == length;
    old_same = old_length == length && inside(old_entry, old_archive.size());
    if (length == 0 || (!loose_same && !old_same))
        return true;
    if (!archive.seek(entry.addr))
        return read_failed(archive), false;
    if (loose_same && !loose->seek(0))
        return read_failed(*loose), false;
    if (old_same && !old_archive.seek(old_entry.addr))
        return read_failed(old_archive), false;
    for (std::int64_t left = length; left > 0 && (loose_same || old_same);) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, COMPARED_SIZE));
        if (archive.read(new_buf, want) != want)
            return read_failed(archive), false;
        if (loose_same) {
            if (loose->read(loose_buf, want) != want)
                return read_failed(*loose), false;
            loose_same = std::memcmp(new_buf, loose_buf, want) == 0;
        }
        if (old_same) {
            if (old_archive.read(old_buf, want) != want)
                return read_failed(old_archive), false;
            old_same = std::memcmp(new_buf, old_buf, want) == 0;
        }
        left -= static_cast<std::int64_t>(want);
    }
    return true;
}

// What an install puts in and what it found.
struct install_plan {
    // The new index's first SHP_SECTION_END bytes, and the index whose
    // tail follows them.
    std::string head;
    stream *index = nullptr;
    // The new archive of each section, or nullptr for one not replaced.
    stream *archive[2] = {nullptr, nullptr};
    std::vector<std::string> problems;
    std::vector<std::string> advice;
    std::vector<std::string> plan;
};

static void problem(install_plan &plan, std::string line)
{
    plan.problems.push_back(std::move(line));
}

static std::string entry_label(const section_info &part, int number, const index_entry &entry)
{
    return std::string(part.label) + " " + std::to_string(number) + " " + report_name(entry_name(entry));
}

// Opens an input of the work folder, found as the tools find their inputs.
// A missing file leaves the stream closed; false (printed) when something
// stands under the name and does not open.
static bool open_if_here(stream &file)
{
    if (file.open_input())
        return true;
    run_files &run = file.run();
    name_info info;
    if (run.files().look(run.names().find(file.name()), info) && info.kind == name_info::none)
        return true;
    std::printf(MSG_CANNOT_OPEN, printable_name(file.name()).c_str());
    return false;
}

// The loose files of a replaced section against its new bodies, and the
// bodies against the game's: problems, and the plan's lines.
static int check_bodies(install_plan &plan, int section, const std::vector<index_entry> &entries,
                        const std::vector<index_entry> &old_entries, stream &old_archive)
{
    const section_info &part = sections[section];
    run_files &run = old_archive.run();
    stream &archive = *plan.archive[section];
    // The loose files' names: the shp list in order, the text entries' names.
    std::vector<std::string> loose_names;
    if (section == 1) {
        stream list_file(run, "shplst.txt");
        if (!open_if_here(list_file))
            return CANNOT_OPEN;
        if (!list_file.is_open()) {
            problem(plan, PROBLEM_NO_LIST);
        } else {
            list_reader lines(list_file);
            std::string line;
            long length = 0;
            while (lines.next(line, length, 11))
                loose_names.push_back(line + ".shp");
            if (list_file.failed())
                return read_failed(list_file);
            if (loose_names.size() != static_cast<std::size_t>(part.count)) {
                problem(plan, line_of(PROBLEM_LIST_COUNT, loose_names.size(), part.count));
                loose_names.clear();
            }
        }
        list_file.close();
    } else {
        for (const index_entry &entry : entries)
            loose_names.push_back(loose_name(entry_name(entry), part.ext));
    }
    bool stale = loose_names.empty();

    long changed = 0;
    std::vector<std::string> renamed;
    for (int number = 0; number < part.count; number++) {
        const index_entry &entry = entries[static_cast<std::size_t>(number)];
        const index_entry &old_entry = old_entries[static_cast<std::size_t>(number)];
        const std::string label = entry_label(part, number, entry);
        bool loose_same = true, old_same = false;
        if (!inside(entry, archive.size()))
            continue; // a problem of the checks above
        std::string name = loose_names.empty() ? "" : loose_names[static_cast<std::size_t>(number)];
        if (!is_plain_name(name.substr(0, name.size() - 4)))
            name.clear(); // a problem of the checks above: no such file is looked at
        std::unique_ptr<stream> loose;
        if (!name.empty()) {
            loose = std::make_unique<stream>(run, name);
            if (section == 1 && entry_name(entry) != name.substr(0, std::min<std::size_t>(name.size() - 4, 8))) {
                problem(plan, line_of(PROBLEM_LIST_LINE, label.c_str(), number + 1));
                stale = true;
            }
            if (!open_if_here(*loose))
                return CANNOT_OPEN;
            if (!loose->is_open())
                loose.reset();
        }
        if (!compare_body(archive, entry, loose.get(), old_archive, old_entry, loose_same, old_same))
            return STATUS_IO;
        if (!name.empty() && !loose_same) {
            problem(plan, line_of(loose ? PROBLEM_LOOSE_CHANGED : PROBLEM_LOOSE_MISSING, label.c_str(),
                                  printable_name(name).c_str()));
            stale = true;
        }
        if (loose && !loose->close())
            return read_failed(*loose);
        if (!old_same) {
            plan.plan.push_back(line_of(PLAN_BODY, label.c_str(), std::max<std::int32_t>(old_entry.length, 0),
                                        std::max<std::int32_t>(entry.length, 0)));
            changed++;
        }
        if (entry_name(entry) != entry_name(old_entry))
            renamed.push_back(line_of(PLAN_RENAMED, label.c_str(), report_name(entry_name(old_entry)).c_str()));
    }
    plan.plan.push_back(line_of(PLAN_COUNT, part.label, changed, changed == 1 ? "entry" : "entries"));
    plan.plan.insert(plan.plan.end(), renamed.begin(), renamed.end());
    if (stale)
        plan.advice.push_back(line_of(ADVICE_REPACK, part.repacker));
    return 0;
}

// ---------------------------------------------------------------------------

// Ends a run before the game changed, or with what it says of the game
// when `verdict` is given; a failed read or write says it is unchanged.
static int stop_unchanged(game_folder &game, int status, const char *verdict = nullptr)
{
    if (!verdict && status == STATUS_IO)
        verdict = MSG_UNCHANGED;
    return game.run().fail(status, [verdict] {
        if (verdict)
            std::printf("%s", verdict);
    });
}

static int refuse(game_folder &game, const install_plan &plan)
{
    for (const std::string &line : plan.problems)
        std::printf("%s\n", line.c_str());
    for (const std::string &line : plan.advice)
        std::printf("%s\n", line.c_str());
    std::printf(MSG_REFUSED, plan.problems.size(), plan.problems.size() == 1 ? "" : "s");
    return stop_unchanged(game, REFUSED);
}

// The game's three files, found in its folder as the tools find inputs.
static int find_game_files(game_folder &game, std::string (&found)[GAME_FILES], install_plan &plan)
{
    // One pass over the folder, keeping only the three: the exact name,
    // else the one name that equals it without regard to case.
    int matches[GAME_FILES] = {};
    bool exact[GAME_FILES] = {};
    bool listed = game.fs().list(game.folder(), [&](const std::string &name) {
        for (int i = 0; i < GAME_FILES; i++) {
            if (exact[i] || ascii_lower(name) != game_names[i])
                continue;
            exact[i] = name == game_names[i];
            found[i] = name;
            matches[i]++;
        }
    });
    if (!listed) {
        std::printf(MSG_CANNOT_READ, printable_name(game.folder()).c_str());
        return STATUS_IO;
    }
    for (int i = 0; i < GAME_FILES; i++) {
        if (!exact[i] && matches[i] != 1) {
            std::printf(MSG_CANNOT_OPEN_GAME, game_names[i]);
            return CANNOT_OPEN;
        }
        name_info::kind_type kind = name_info::none;
        if (!game.look(game.path(found[i]), kind))
            return STATUS_IO;
        if (kind == name_info::link)
            problem(plan, line_of(PROBLEM_GAME_LINK, shown_path(found[i]).c_str()));
        else if (kind != name_info::regular)
            problem(plan, line_of(PROBLEM_GAME_NOT_REGULAR, shown_path(found[i]).c_str()));
    }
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
        if (!keep_as(game, game.path(found[i]), dir + "/" + found[i])) {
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
static int put_in(game_folder &game, install_plan &plan, const std::string (&found)[GAME_FILES],
                  const std::vector<int> &replaced)
{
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
        bool ok = which == IDX ? write_synced(out, plan.head, plan.index, SHP_SECTION_END)
                               : write_synced(out, "", plan.archive[which == TXT ? 0 : 1], 0);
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

static int install(game_folder &game, bool dry_run)
{
    install_plan plan;
    std::string found[GAME_FILES];
    if (int status = find_game_files(game, found, plan))
        return stop_unchanged(game, status);

    // The repackers' pairs in this folder: each file there is found as the
    // tools find their inputs, and must open.
    tool_run &run = game.run();
    stream shp_idx(run, "_pfpdata.idx"), shp_pfp(run, "_shp.pfp"), txt_idx(run, "newpfp.idx"),
        txt_pfp(run, "newtxt.pfp");
    for (stream *file : {&shp_idx, &shp_pfp, &txt_idx, &txt_pfp})
        if (!open_if_here(*file))
            return stop_unchanged(game, CANNOT_OPEN);
    bool text_pair = txt_idx.is_open() && txt_pfp.is_open();
    bool shp_pair = shp_idx.is_open() && shp_pfp.is_open();
    // The README's chained order: FORMSIN's index became WORDSIN's input,
    // so newpfp.idx holds both new sections.
    bool chained = text_pair && shp_pfp.is_open() && !shp_idx.is_open();
    if (!text_pair && !shp_pair && !shp_idx.is_open() && !shp_pfp.is_open() && !txt_idx.is_open() &&
        !txt_pfp.is_open()) {
        std::printf(MSG_NOTHING_TO_INSTALL);
        return stop_unchanged(game, CANNOT_OPEN);
    }
    auto half = [&](stream &one, stream &other) {
        if (one.is_open() && !other.is_open())
            problem(plan, line_of(PROBLEM_HALF_PAIR, one.name(), other.name()));
    };
    half(shp_idx, shp_pfp);
    if (!chained)
        half(shp_pfp, shp_idx);
    half(txt_idx, txt_pfp);
    half(txt_pfp, txt_idx);
    if (!plan.problems.empty())
        return refuse(game, plan);

    if (text_pair)
        plan.archive[0] = &txt_pfp;
    if (shp_pair || chained)
        plan.archive[1] = &shp_pfp;
    plan.index = text_pair ? &txt_idx : &shp_idx;
    std::vector<stream *> indexes;
    if (text_pair)
        indexes.push_back(&txt_idx);
    if (shp_pair)
        indexes.push_back(&shp_idx);
    for (stream *idx : indexes)
        if (idx->size() < SHP_SECTION_END)
            problem(plan, line_of(PROBLEM_TOO_SHORT, idx->name(), static_cast<long long>(idx->size()),
                                  SHP_SECTION_END));
    if (!plan.problems.empty())
        return refuse(game, plan);
    if (!read_head(*plan.index, plan.head))
        return stop_unchanged(game, STATUS_IO);
    if (text_pair && shp_pair) {
        // Both repacks of one old index: the text section of one, the shp
        // section of the other, the rest equal in both.
        std::string shp_head;
        if (!read_head(shp_idx, shp_head))
            return stop_unchanged(game, STATUS_IO);
        if (plan.head.compare(0, TEXT_SECTION_START, shp_head, 0, TEXT_SECTION_START) != 0)
            problem(plan, PROBLEM_HEADERS_DIFFER);
        int same_tail = same_from(txt_idx, shp_idx, SHP_SECTION_END);
        if (same_tail < 0)
            return stop_unchanged(game, STATUS_IO);
        if (same_tail == 0)
            problem(plan, PROBLEM_TAILS_DIFFER);
        plan.head.replace(SHP_SECTION_START, SHP_SECTION_END - SHP_SECTION_START, shp_head, SHP_SECTION_START,
                          SHP_SECTION_END - SHP_SECTION_START);
    }

    // The game's files.
    stream game_idx(run, game.path(found[IDX])), game_txt(run, game.path(found[TXT])),
        game_shp(run, game.path(found[SHP]));
    for (stream *file : {&game_idx, &game_txt, &game_shp})
        if (!file->open_input()) {
            std::printf(MSG_CANNOT_OPEN_GAME,
                        shown_path(found[file == &game_idx ? IDX : file == &game_txt ? TXT : SHP]).c_str());
            return stop_unchanged(game, CANNOT_OPEN);
        }
    if (!plan.problems.empty())
        return refuse(game, plan);
    if (game_idx.size() < SHP_SECTION_END) {
        problem(plan, line_of(PROBLEM_GAME_TOO_SHORT, shown_path(found[IDX]).c_str(),
                              static_cast<long long>(game_idx.size()), SHP_SECTION_END));
        return refuse(game, plan);
    }
    std::string game_head;
    if (!read_head(game_idx, game_head))
        return stop_unchanged(game, STATUS_IO);

    // Every byte the install does not replace must be the game's own.
    if (plan.head.compare(0, TEXT_SECTION_START, game_head, 0, TEXT_SECTION_START) != 0)
        problem(plan, line_of(PROBLEM_GAME_CHANGED, "header"));
    int same_tail = same_from(*plan.index, game_idx, SHP_SECTION_END);
    if (same_tail < 0)
        return stop_unchanged(game, STATUS_IO);
    if (same_tail == 0)
        problem(plan, line_of(PROBLEM_GAME_CHANGED, "tail"));
    stream *game_archive[2] = {&game_txt, &game_shp};
    std::vector<index_entry> entries[2], old_entries[2];
    for (int s = 0; s < 2; s++) {
        entries[s] = entries_of(plan.head, sections[s]);
        old_entries[s] = entries_of(game_head, sections[s]);
        if (plan.archive[s])
            continue;
        for (int number = 0; number < sections[s].count; number++)
            if (std::memcmp(plan.head.data() + sections[s].start + number * INDEX_ENTRY_SIZE,
                            game_head.data() + sections[s].start + number * INDEX_ENTRY_SIZE, INDEX_ENTRY_SIZE) != 0)
                problem(plan, line_of(PROBLEM_GAME_CHANGED,
                                      entry_label(sections[s], number, entries[s][static_cast<std::size_t>(number)])
                                          .c_str()));
    }

    // PFPCHECK's checks on the set as it will stand in the game.
    for (int s = 0; s < 2; s++) {
        stream &archive = plan.archive[s] ? *plan.archive[s] : *game_archive[s];
        const section_result checked = check_section(SECTIONS[s], entries[s], archive.size());
        for (const set_problem &each : checked.problems) {
            std::string what = problem_words(each.kind);
            if (each.kind == problem_kind::overlaps)
                what += " " + std::to_string(each.other);
            problem(plan, line_of(PROBLEM_CHECK,
                                  entry_label(sections[s], each.number, entries[s][static_cast<std::size_t>(each.number)])
                                      .c_str(),
                                  what.c_str()));
        }
    }

    // The loose files, and what changes.
    std::vector<int> replaced = {IDX};
    for (int s = 0; s < 2; s++) {
        if (!plan.archive[s])
            continue;
        replaced.push_back(s == 0 ? TXT : SHP);
        if (int status = check_bodies(plan, s, entries[s], old_entries[s], *game_archive[s]))
            return stop_unchanged(game, status);
    }
    if (!plan.problems.empty())
        return refuse(game, plan);

    for (const std::string &line : plan.plan)
        std::printf("%s\n", line.c_str());
    std::string replaces;
    for (int which : replaced)
        replaces += std::string(replaces.empty() ? "" : ", ") + found[which] + " with " +
                    (which == IDX ? (text_pair && shp_pair ? std::string("newpfp.idx and _pfpdata.idx")
                                                           : std::string(plan.index->name()))
                                  : std::string(plan.archive[which == TXT ? 0 : 1]->name()));
    std::printf(PLAN_REPLACES, replaces.c_str());
    if (dry_run) {
        std::printf(MSG_DRY_RUN);
        return stop_unchanged(game, DONE);
    }
    // The game's files are not held open during the install.
    for (stream *file : {&game_idx, &game_txt, &game_shp})
        file->close();
    return put_in(game, plan, found, replaced);
}

static int restore(game_folder &game)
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

int pfpinst_main(file_system &fs, int argc, char **argv)
{
    tool_run run(fs);
    bool dry_run = false, restoring = false, options_end = false;
    std::vector<std::string> dirs;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool option = !options_end && !arg.empty() && (arg[0] == '-' || arg == "/?");
        if (option && (arg == "--help" || arg == "-h" || arg == "/?")) {
            print_usage();
            return DONE;
        }
        if (option && arg == "--version") {
            print_version("PFPINST");
            return DONE;
        }
        if (option && arg == "--dry-run") {
            dry_run = true;
        } else if (option && arg == "--restore") {
            restoring = true;
        } else if (option && arg == "--") {
            options_end = true;
        } else if (option) {
            print_usage();
            std::printf(MSG_UNKNOWN_OPTION, printable_name(arg).c_str());
            return USAGE;
        } else {
            dirs.push_back(arg);
        }
    }
    if (dirs.size() != 1 || (dry_run && restoring)) {
        print_usage();
        std::printf(dry_run && restoring ? MSG_TWO_MODES : dirs.empty() ? MSG_NO_GAMEDIR : MSG_TOO_MANY);
        return USAGE;
    }
    std::string dir = dirs[0];
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    game_folder game(run, dir);
    // The folder itself may be a link: the user named it.
    name_info folder;
    if (!fs.look(dir, folder) || folder.kind == name_info::none || !fs.list(dir, [](const std::string &) {})) {
        std::printf(MSG_NO_GAME_FOLDER, printable_name(dir).c_str());
        return CANNOT_OPEN;
    }

    bool settling = false;
    if (int status = recover(game, settling))
        return run.fail(status, [status, settling] {
            std::printf(status == REFUSED ? MSG_REFUSED_ONE : settling ? MSG_NOT_SETTLED : MSG_UNCHANGED);
        });
    return restoring ? restore(game) : install(game, dry_run);
}
