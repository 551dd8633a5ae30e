// The checks that build an install's plan and change nothing.
#pragma once

#include "game_folder.h"
#include "installer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct journal;

// What an install puts in and what it found.
struct install_plan {
    explicit install_plan(tool_run &run);

    // The repackers' pairs in the work folder; those that are here open.
    stream shp_idx, shp_pfp, txt_idx, txt_pfp;
    bool text_pair = false, shp_pair = false;
    // The game's files: the names they have there, and the files open
    // until the renames (the one it replaces read for its digest as the
    // new file is copied).
    std::string found[GAME_FILES];
    std::unique_ptr<stream> game_file[GAME_FILES];
    // The new index's first SHP_SECTION_END bytes, and the index whose
    // tail follows them.
    std::string head;
    stream *index = nullptr;
    // The new archive of each section, or nullptr for one not replaced.
    stream *archive[2] = {nullptr, nullptr};
    // The game's files the install replaces (IDX, TXT, SHP).
    std::vector<int> replaced;
    // The SHA-256 (hex) of each game archive replaced, made as the checks
    // read it whole, so that its backup need not be read again; "" where
    // the checks did not; and its length.
    std::string game_digest[GAME_FILES];
    std::int64_t game_length[GAME_FILES] = {};
    // Whether the install goes in after the checks (no dry run): each new
    // archive (new_read, by section) and each game archive it replaces
    // (kept_read) is then read for its digest beside the checks, so that
    // the copy need not hash; nullptr where the host cannot read beside
    // the run, or the archive is not replaced.
    bool commit_follows = false;
    std::unique_ptr<pending_read> new_read[2], kept_read[GAME_FILES];
    // Each problem with its group (0 text, 1 shp, 2 the rest): a refusal
    // shows PROBLEMS_SHOWN of each unless `all` asks for every line.
    std::vector<std::string> problems;
    std::vector<int> problem_group;
    bool all = false;
    std::vector<std::string> advice;
    std::vector<std::string> plan;
    // A plan that writes its new files itself (a mod install): given the
    // temporary file of each game file it replaces (nullptr for the
    // others), not yet made, it makes them whole, synced and closed; false
    // on a failure (printed).
    std::function<bool(stream *const (&temps)[GAME_FILES])> write_new;
    // Such a plan's share of the progress: its backup's copies and the
    // bytes it writes, as near as it can tell.
    std::int64_t write_new_bytes = 0;
    // Called with the journal's files (their witnesses and digests taken)
    // before the journal is written: false on a failure (printed), which
    // ends the install unchanged.
    std::function<bool(const journal &files)> before_journal;
};

// The game's three files, found in its folder as the tools find inputs:
// 0 with their names in `found` (a name given twice or one that is no
// regular file counted among `plan`'s problems), or the status to stop
// with (printed).
int find_game_files(game_folder &game, std::string (&found)[GAME_FILES], install_plan &plan);

// Makes every check of an install and fills in `plan`: 0 when it can go
// in, otherwise the run is ended (a refusal, a failure, each told) and its
// status given.
int check_install(game_folder &game, install_plan &plan);
// Prints the plan: what changes, and which files it replaces.
void print_plan(const install_plan &plan);
