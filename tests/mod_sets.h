// Mods and base sets for the tests: random base sets, mod files encoded
// here from the layout the file formats document gives (not by the
// program's writer), the set a list of mods must make, worked out plainly
// in memory, and the rebuild run on the in-memory file system.
#pragma once

#include "harness.h"

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

// One entry a mod changes: its section (0 text, 1 shp), position, new name
// and new body.
struct entry_change {
    int section = 0;
    int position = 0;
    std::string new_name;
    std::string body;
};

// A well-formed base set of random bodies: some empty (length 0 or
// below), some shared by two entries, gaps between bodies, names with
// bytes after their NUL, a random header and tail.
data_set random_base(std::mt19937 &random);

// A mod file of `changes` made on `base`, in the documented layout; the
// changes are put in index order.
std::string mod_file_bytes(const data_set &base, const std::string &title, std::vector<entry_change> changes);
// Its parts, for tests that spoil one field.
std::string mod_record(const data_set &base, const entry_change &change);
std::string mod_header(std::uint32_t version, const std::string &title, std::uint32_t count);

// The set that `changes` (at most one per entry, already settled) make of
// `base`, as the file formats document defines it.
data_set expected_set(const data_set &base, const std::map<std::pair<int, int>, entry_change> &changes);

// The rebuild (mod_rebuild) of `base` with the mod files `mods` (name,
// bytes), in that order, on the in-memory file system: its status, the
// lines it told, and the new index and archives. Status -1: the base
// could not be opened; -2: an output could not be made.
struct rebuilt {
    int status = -1;
    std::string told;
    std::string index, txt_pfp, shp_pfp;
};
// With `failing` above 0, that call of the file system fails (EIO);
// `calls` is given the number of calls made, and `left_open` the
// descriptors not closed.
struct rebuild_faults {
    long failing = 0;
    long calls = 0;
    std::size_t left_open = 0;
};
rebuilt rebuild(const data_set &base, const std::vector<std::pair<std::string, std::string>> &mods,
                bool later_wins = false, rebuild_faults *faults = nullptr);

std::string sha256_hex(const std::string &bytes);
