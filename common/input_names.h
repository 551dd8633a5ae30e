// Inputs found as DOS and Windows find them, without regard to case, on a
// host whose names are case-sensitive. What it keeps stays bounded by the
// names a run looks up, however many files a directory holds.
#pragma once

#include "fs.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class input_names {
public:
    explicit input_names(file_system &fs) : fs_(fs) {}

    // Tells that `name` will be looked up, so that one listing of its
    // directory serves it with all the others: the repackers look up
    // hundreds of loose files.
    void expect(const std::string &name);
    // The name under which an input is found: the one name in its
    // directory that equals `name` without regard to ASCII case; otherwise
    // (none, or several) `name` itself, which then counts as missing.
    // Called once the exact name has failed to open.
    std::string find(const std::string &name);
    // Forgets the names expected that no lookup has needed yet: a caller
    // done with its batch, so that a later lookup of another name does
    // not take them in.
    void forget_expected() { pending_.clear(); }

private:
    struct matches {
        std::string key;   // the name expected, lower-cased
        std::size_t hash;  // of the key
        std::string first; // the first name found that matches
        long count = 0;
    };
    // A directory's names expected, each key once, found through `slots`:
    // a table of places in `names` (0 for none, else place + 1) a power of
    // two long and never more than half full. A vector rather than a node
    // each, as a repacker or PFPINST expects hundreds, and no order to
    // keep: a name is found by its hash, and its key compared only where
    // the hashes agree.
    struct directory_names {
        std::vector<matches> names;
        std::vector<std::uint32_t> slots;
        // The lengths of the keys by their first byte, a bit each (the
        // last bit for every length from 63 on): a listed name whose
        // length no key of its first byte has is passed by unlooked at,
        // as most of a folder's names are.
        std::uint64_t lengths_by_first[256] = {};
        // The expected name of `key` (lower-cased), or nullptr.
        matches *find(const std::string &key, std::size_t hash);
        // Adds `key` where it is new; true then.
        bool add(std::string key, std::size_t hash);
        // Room for `more` names, so that adding them places none twice.
        void reserve(std::size_t more);
        // Puts names[at] in its slot.
        void place(std::size_t at);
    };
    // Lists `dir` once, keeping only the names that match one expected.
    void list(const std::string &dir, directory_names &wanted);
    // Counts the names expected and not yet added among those of their
    // directories.
    void add_pending();

    file_system &fs_;
    // By directory.
    std::unordered_map<std::string, directory_names> expected_;
    std::unordered_set<std::string> listed_; // directories listed since the last name expected
    std::vector<std::string> pending_;        // names expected, not yet added
};
