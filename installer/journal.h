// The journal of a replacement, written in a backup folder before the
// first rename over a game file: its kind and each file it replaces. Its
// format is read and written here only.
//
//   PFPINST install             or "PFPINST restore"
//   TEMP TARGET LENGTH          one line per file, names in the game folder
//
// A journal is written as JOURNAL.NEW, synced and renamed to JOURNAL; an
// install that is whole has it renamed to DONE.
#pragma once

#include "game_folder.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr const char *JOURNAL = "JOURNAL";
constexpr const char *JOURNAL_NEW = "JOURNAL.NEW";
constexpr const char *DONE_NAME = "DONE";
constexpr const char *INSTALL_KIND = "PFPINST install";
constexpr const char *RESTORE_KIND = "PFPINST restore";

struct replacement {
    std::string temp, target; // names in the game folder
    std::int64_t length = 0;
};
struct journal {
    std::string kind;
    std::vector<replacement> files;
};

// The temporary names of the game's files (IDX, TXT, SHP order): the new
// files of an install, the old files of a restore.
std::string install_temp(std::size_t which);
std::string restore_temp(std::size_t which);

// Reads the journal `name`; false (a message printed) when it cannot be
// read or is not one PFPINST wrote.
bool read_journal(game_folder &game, const std::string &name, journal &plan);
// Writes the journal of backup folder `dir` in one step: a new file,
// synced, renamed over the old journal, the folder synced.
bool write_journal(game_folder &game, const std::string &dir, const journal &plan);
