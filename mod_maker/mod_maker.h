// What PFPMOD's modules share: its statuses, and how its lines are told.
#pragma once

#include "run.h"
#include "status.h"

#include <string>

// The exit statuses; 5 and 6 mean what they mean in every tool (status.h).
enum pfpmod_status {
    MOD_DONE = STATUS_DONE,
    MOD_NOTHING = 1, // a file could not be opened, or there is nothing to put in a mod
    MOD_USAGE = 2,
    MOD_REFUSED = STATUS_DAMAGED, // a check failed, a mod file was refused, the game lacks a base
    MOD_FAILED = STATUS_IO,
};

// The temporary name a mod file is written under, beside it.
std::string temporary_name(const std::string &out);

// Makes the mod file `out` (a name in the working directory) of what
// differs between the set PFPINST would install from this work folder and
// the game in `game_dir`, with `title`. Prints what it found; gives the
// run's status. A refusal shows its first ten problems, or with `all`
// every one.
int make_mod(tool_run &run, const std::string &game_dir, const std::string &out, const std::string &title, bool all);

// Lists the mod file `mod`: its title and changes, and with a game folder
// whether the game has the base of each; plainly or as JSON.
int list_mod(tool_run &run, const std::string &mod, const std::string &game_dir, bool json);

// The game's file `name` ("pfpdata.idx", ...) in `game_dir`, under the
// name the folder gives it where that differs in case only.
std::string game_path(tool_run &run, const std::string &game_dir, const std::string &name);
