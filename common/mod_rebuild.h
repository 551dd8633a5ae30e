// The set that a list of mods makes of a base set, defined once: each
// entry a mod changes takes its new name and body, every other body is
// copied from the base archives in index order (a body two entries share
// stays shared), the positions are recomputed, and the header and tail are
// the base's. A section that no mod changes keeps its archive and entries
// as they are. So the same list of mods always gives the same bytes,
// however the list came about.
//
// Before anything is written each mod's base is checked, entry by entry,
// against the base set, and every entry that two mods change to different
// bytes is told; memory stays bounded by the index's size, however many
// mods there are, and bodies are streamed.
#pragma once

#include "index_format.h"
#include "mod_file.h"
#include "sha256.h"
#include "stream.h"

#include <functional>
#include <string>
#include <vector>

// A mod that cannot be opened; the other statuses are common ones.
constexpr int MOD_NOT_OPENED = 1;

// How a line of the rebuild's findings is told (a problem, a conflict, an
// override, a failure): the caller prints it, or gathers it for a plan.
using mod_teller = std::function<void(const std::string &line)>;

// The system's reason for the last failed call, as messages add it.
std::string system_reason();

class mod_rebuild {
public:
    // The base set's three files, open for reading; `later_wins` settles a
    // conflict for the mod added later instead of counting it a problem.
    mod_rebuild(run_files &run, stream &idx, stream &txt, stream &shp, bool later_wins, mod_teller tell);

    // Reads the base index (its length and names checked as every tool
    // checks them) and checks that each body lies inside its archive.
    // Gives 0 or the status that ends the run, told.
    int read_base();
    // The SHA-256 of a base entry's body, read once; false on a failed
    // read (told).
    bool base_digest(int section, int position, sha256_digest &digest);
    const index_entry &base_entry(int section, int position) const;

    // Adds the mod file `path` (named `shown` in every line) after those
    // added before: reads and checks it, checks each change's base against
    // the base set, and takes its changes. Gives 0, or MOD_NOT_OPENED,
    // STATUS_DAMAGED (a refused mod file) or STATUS_IO, told. A wrong base
    // or a conflict is told and counted in problems().
    int add_mod(const std::string &path, const std::string &shown);
    // After the last mod: lays out the new set and makes PFPCHECK's checks
    // on each section a mod changes; what they find is told and counted.
    void plan();
    long problems() const { return problems_; }

    bool section_changed(int section) const { return changed_[section]; }
    // The new set's entries of a section, once planned.
    const std::vector<index_entry> &new_entries(int section) const { return new_entries_[section]; }
    // How many entries the mods change, once planned.
    long changed_entries() const;

    // Writes the planned set: the index to `idx_out`, each archive to its
    // stream; an archive given as nullptr is not written (its section being
    // unchanged, the base's stays). Gives 0 or STATUS_IO (told), or
    // STATUS_DAMAGED when a mod file changed since it was checked.
    int write(stream &idx_out, stream *txt_out, stream *shp_out);

private:
    struct taken {
        int mod = -1; // which mod's change the entry takes; -1 for none
        mod_change change;
    };
    static std::size_t slot(int section, int position);
    int failed_read(const stream &file);
    int write_section(int section, stream &out);

    run_files &run_;
    stream &idx_;
    stream *archives_[2];
    bool later_wins_;
    mod_teller tell_;
    long problems_ = 0;
    std::string header_;
    std::vector<index_entry> base_[2], new_entries_[2];
    std::vector<sha256_digest> base_digests_;
    std::vector<bool> digest_known_;
    std::vector<taken> taken_; // by slot()
    std::vector<std::string> mod_paths_, mod_shown_;
    bool changed_[2] = {false, false};
};
