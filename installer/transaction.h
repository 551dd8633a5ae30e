// The install transaction: backups, the new files staged under temporary
// names, the commit by renames under a journal, the undo, and the settling
// of whatever a run that was cut off left. The states it passes through
// are described at the top of transaction.cpp.
#pragma once

#include "game_folder.h"
#include "install_checks.h"
#include "journal.h"

// Finishes or undoes what every cut-off run left, one line on each. Gives
// 0, or the status to stop with (the message printed); `settling` tells
// that a failure struck while a cut-off run was being settled, `changed`
// that settling changed the game folder.
int settle(game_folder &game, bool &settling, bool &changed);
// The journal of the last whole install (the newest backup of PFPINST's
// with DONE), once every cut-off run is settled: 0 with `found` telling
// whether there is one, or the status to stop with (printed).
int last_install(game_folder &game, journal &record, bool &found);
// Puts the checked plan in: a backup of the game's files, the new files
// staged, the journal, the renames. Ends the run and gives its status.
int commit(game_folder &game, install_plan &plan);
// Puts back the files that the last whole install replaced. Ends the run
// and gives its status.
int restore(game_folder &game);
