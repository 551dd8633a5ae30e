// Mods in the game: installing a list of mod files on the game's base set,
// taking one back out, listing them, and the record that makes that
// possible.
//
// The record is PFPMODS in the game folder, beside PFPBAK, PFPINST's own
// (its first file is the mark a backup folder gets, naming the game's
// files): copies of the base set's files (the game as it was before any
// mod went in) under the game's names, a copy of each mod file named by
// its SHA-256 ("<64 hex digits>.PFM"), and lists LIST.000, LIST.001, ...
// A base file is copied (never linked: whatever wrote the game's file in
// place would change the copy too) by the first run that replaces it in
// the game, as the bytes pass for its digest; until then the game's own
// file is the base's, checked by its digest before a run reads it. Each
// list is one state of the game:
//
//   PFPINST mods
//   base LENGTH DIGEST LENGTH DIGEST LENGTH DIGEST   the base copies
//   game LENGTH DIGEST LENGTH DIGEST LENGTH DIGEST   the game's files it makes
//   seen DEVICE INODE DEVICE INODE DEVICE INODE      their identities (0 0: none told)
//   mod LENGTH DIGEST NAME                           one a mod, in order
//   sum DIGEST                                       of the lines before
//
// (the three files in the order pfpdata.idx, txt.pfp, shp.pfp). The mods
// in the game are those of the newest list whose files the game has now,
// each told by its witness as the transaction tells its files (the
// identity it was seen with, and its length), or where that is not there
// by its length and digest (and a file the run replaces always by its
// digest too, as an edit in place keeps the witness): so an install cut off, undone or brought back by
// --restore leaves the record right without a word, as the transaction
// puts the game back. A new list is written before the journal of the
// install that makes it; one that never came about is never taken.
//
// Once an install is whole, the lists that no state of the game needs (the
// game as it is, and each state --restore can bring back: one a backup,
// told by the kept files of its journal) go, with the mod copies that only
// they name; the base copies stay.
#pragma once

#include "game_folder.h"

#include <string>
#include <vector>

constexpr const char *MODS_DIR = "PFPMODS";

// Installs the mod files `paths` after those in the game, in that order,
// the whole list again on the base set; with `dry_run` only the plan.
// Ends the run and gives its status.
int install_mods(game_folder &game, const std::vector<std::string> &paths, bool later_wins, bool dry_run);
// Installs the list without the mod `name`, as --mods names it.
int remove_mod(game_folder &game, const std::string &name, bool later_wins, bool dry_run);
// Lists the mods in the game, in order, plainly or as JSON.
int list_mods(game_folder &game, bool json);
// Before a repack install: 0 when the game holds no mods, otherwise the
// refusal is printed and the run ended with its status.
int refuse_onto_mods(game_folder &game);
