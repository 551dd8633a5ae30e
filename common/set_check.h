// The checks of an index against its archives, as PFPCHECK makes them:
// given one section's entries and the length of its archive, the problems
// that the game or the tools would meet, and the bytes of the archive that
// the entries' bodies cover. Nothing here prints or touches a file; the
// caller reads the entries and tells the result as it likes.
#pragma once

#include "index_format.h"

#include <cstdint>
#include <string>
#include <vector>

enum class problem_kind {
    starts_before,  // a body (length above 0) at a negative addr
    past_end,       // a body that ends past the end of its archive
    not_plain_name, // a name is_plain_name() refuses
    overwrites,     // the loose file of an earlier entry, with another body
    overlaps,       // a body that overlaps another without being the same range
};

struct set_problem {
    const section *part; // the section of the index (SECTIONS)
    int number;       // the entry's number in its section, from 0
    std::string name; // entry_name() of the entry: any bytes
    problem_kind kind;
    int other = -1; // overlaps: the entry whose body it overlaps
};

struct section_result {
    // Entry by entry in index order (starts_before or past_end, then
    // not_plain_name, then overwrites), then the overlaps in the order of
    // the bodies' addr.
    std::vector<set_problem> problems;
    // The bytes of the archive that some body holds: the union of the
    // bodies, cut to the archive.
    std::int64_t covered = 0;
};

// Checks `entries`, the section's entries in index order (part.entry_count
// of them), against an archive of `archive_size` bytes. Loose files are
// judged by their names, as the unpacker of this host judges them (on
// Windows, names that differ only in case are one file); a file system
// that gives one file other names too (short names, case folded where the
// host does not expect it) can make two names it passes one file.
section_result check_section(const section &part, const std::vector<index_entry> &entries,
                             std::int64_t archive_size);

// What a problem says in a report, e.g. "runs past the end of the archive";
// for overlaps "overlaps the body of entry", which the other entry's
// number follows.
const char *problem_words(problem_kind kind);
// A fixed key for scripts, e.g. "past-end".
const char *problem_key(problem_kind kind);
