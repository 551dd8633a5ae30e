// The checks that build an install's plan and change nothing.
#pragma once

#include "game_folder.h"
#include "installer.h"

#include <memory>
#include <string>
#include <vector>

// What an install puts in and what it found.
struct install_plan {
    explicit install_plan(tool_run &run);
    // The game's files are not held open during the install.
    void close_game_files();

    // The repackers' pairs in the work folder; those that are here open.
    stream shp_idx, shp_pfp, txt_idx, txt_pfp;
    bool text_pair = false, shp_pair = false;
    // The game's files: the names they have there, and the files open.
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
    // Each problem with its group (0 text, 1 shp, 2 the rest): a refusal
    // shows PROBLEMS_SHOWN of each unless `all` asks for every line.
    std::vector<std::string> problems;
    std::vector<int> problem_group;
    bool all = false;
    std::vector<std::string> advice;
    std::vector<std::string> plan;
};

// Makes every check of an install and fills in `plan`: 0 when it can go
// in, otherwise the run is ended (a refusal, a failure, each told) and its
// status given.
int check_install(game_folder &game, install_plan &plan);
// Prints the plan: what changes, and which files it replaces.
void print_plan(const install_plan &plan);
