// The folders PFPINST's unit tests start from, on the in-memory file
// system.
#pragma once

#include "memory_fs.h"

// A game folder "game" made of a small set, and beside it a work folder
// where FORMOUT ran on copies of the game's files, one .shp was edited and
// FORMSIN ran.
void put_game_and_work_folder(memory_fs &memory);
