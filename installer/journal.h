// The files PFPINST keeps in a backup folder beside the game's: the mark
// that makes the folder PFPINST's, and the journal. Their formats are read
// and written here only.
//
// The mark, PFPINST.MRK, is the first file put in a backup folder, synced
// before anything else goes in: its first line, then the names the game's
// three files have in the game folder (and so in the backup), one a line.
// A folder without a whole mark is not PFPINST's: never used nor removed.
//
// The journal of a replacement, written in a backup folder before the
// first rename over a game file: its kind and each file it replaces. Its
// format is read and written here only.
//
//   PFPINST install         or "PFPINST restore"
//   from DEVICE INODE       an install's: the identity of the work folder
//   TEMP TARGET LENGTH DEVICE INODE DIGEST KEPT_LENGTH KEPT_DIGEST
//                           one line per file it replaces
//
// TEMP is one of the kind's temporary names (PFPINST.$01 to $03 for an
// install, $11 to $13 for a restore), TARGET one of the game's three files
// as the game folder names it, each at most once. LENGTH, DEVICE and INODE
// are the witness of the file under TEMP: its length and its identity
// (device and file number, or volume and file index; 0 0 where the system
// tells none), which the rename keeps, so that the next run can tell the
// file under TARGET from the one it replaced. DIGEST is the digest of
// the file under TEMP (file_hash: its SHA-256, or past 4 MiB that of its
// pieces' SHA-256s), KEPT_LENGTH and KEPT_DIGEST those of the game's
// file TARGET that the install moves into the backup: no backup's file is put back
// unless it still has them, and --restore replaces only a game file that
// is still the one the install put there. A journal is at most
// JOURNAL_MAX bytes; anything else is refused as no journal of PFPINST.
//
// A journal is written as JOURNAL.NEW, synced and renamed to JOURNAL; an
// install that is whole has it renamed to DONE.
#pragma once

#include "game_folder.h"
#include "installer.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr const char *MARK_NAME = "PFPINST.MRK";
constexpr const char *JOURNAL = "JOURNAL";
constexpr const char *JOURNAL_NEW = "JOURNAL.NEW";
constexpr const char *DONE_NAME = "DONE";
constexpr const char *INSTALL_KIND = "PFPINST install";
constexpr const char *RESTORE_KIND = "PFPINST restore";

struct replacement {
    std::string temp, target; // names in the game folder
    std::int64_t length = 0;
    std::uint64_t device = 0, inode = 0; // 0 0: no identity to be had
    // The digest of the file under temp, hex; "" in a journal of the earlier
    // release, which recorded no digests (nor identities: 0 0).
    std::string digest;
    std::int64_t kept_length = 0;        // the backup's copy of target
    std::string kept_digest;
};
constexpr std::size_t JOURNAL_MAX = 1024;
struct journal {
    std::string kind;
    std::uint64_t work_device = 0, work_inode = 0; // an install's work folder
    bool earlier = false; // written by the earlier release: no witnesses, no digests
    std::vector<replacement> files;
};

// The game's names that a backup folder's mark holds.
struct backup_mark {
    std::string names[GAME_FILES];
};
// The bytes of a whole mark.
std::string mark_text(const backup_mark &mark);
// Writes the mark of the new backup folder `dir`, synced.
bool write_mark(game_folder &game, const std::string &dir, const backup_mark &mark);
// Reads the mark of `dir`: 1 a whole mark of PFPINST (then `mark` holds
// it), 0 none (nothing printed), -1 a failure (printed).
int read_mark(game_folder &game, const std::string &dir, backup_mark &mark);

// The temporary names of the game's files (IDX, TXT, SHP order): the new
// files of an install, the old files of a restore.
std::string install_temp(std::size_t which);
std::string restore_temp(std::size_t which);

// Reads the journal `name`: 0, or STATUS_IO when it cannot be read, or
// STATUS_DAMAGED when it is not one PFPINST wrote (a message printed).
int read_journal(game_folder &game, const std::string &name, journal &plan);
// Whether `name` is a journal of the earlier release, which made backup
// folders without a mark; nothing printed. 1 yes, 0 no, -1 a failed look.
int earlier_journal(game_folder &game, const std::string &name, journal &plan);
// Writes the journal of backup folder `dir` in one step: a new file,
// synced, renamed over the old journal, the folder synced.
bool write_journal(game_folder &game, const std::string &dir, const journal &plan);
