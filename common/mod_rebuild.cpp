#include "mod_rebuild.h"

#include "names.h"
#include "set_check.h"
#include "status.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

namespace {

constexpr std::size_t PIECE = 64 * 1024;

std::int32_t body_length(const index_entry &entry)
{
    return std::max<std::int32_t>(entry.length, 0);
}

std::string entry_label(int section, int position, const std::string &name)
{
    return std::string(SECTIONS[section].label) + " " + std::to_string(position) + " " + report_name(name);
}

// The buffer of the copies and digests, one at a time.
unsigned char piece[PIECE];

// Reads `count` bytes of `in` at `pos` into `to`. Bytes that follow the
// last read, or that the stream holds already, come through its buffer;
// others are read at their place straight into `to`: the bodies of an
// archive lie in any order, and a buffer filled at each jump would read 64
// KiB for a body of a few hundred bytes.
bool read_piece(stream &in, std::int64_t pos, unsigned char *to, std::size_t count)
{
    bool along = pos == in.position();
    if (!in.seek(pos))
        return false;
    if (along || in.buffered() > 0)
        return in.read(to, count) == count;
    return in.read_at(pos, to, count) == count;
}

// Copies `count` bytes of `in` from `pos` to `out` through a fixed buffer:
// 0, or which of the two failed (1 the read, 2 the write).
int copy_range(stream &in, std::int64_t pos, std::int64_t count, stream &out)
{
    for (std::int64_t left = count; left > 0;) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, PIECE));
        if (!read_piece(in, pos, piece, want))
            return 1;
        if (!out.write(piece, want))
            return 2;
        pos += static_cast<std::int64_t>(want);
        left -= static_cast<std::int64_t>(want);
    }
    return 0;
}

// The SHA-256 of `count` bytes of `in` from `pos`, read as copy_range
// reads them; false on a failed or short read.
bool digest_range(stream &in, std::int64_t pos, std::int64_t count, sha256_digest &digest)
{
    sha256 hash;
    for (std::int64_t left = count; left > 0;) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, PIECE));
        if (!read_piece(in, pos, piece, want))
            return false;
        hash.update(piece, want);
        pos += static_cast<std::int64_t>(want);
        left -= static_cast<std::int64_t>(want);
    }
    digest = hash.finish();
    return true;
}

} // namespace

std::string system_reason()
{
    return std::strerror(errno ? errno : EIO);
}

mod_rebuild::mod_rebuild(run_files &run, stream &idx, stream &txt, stream &shp, bool later_wins, mod_teller tell)
    : run_(run), idx_(idx), archives_{&txt, &shp}, later_wins_(later_wins), tell_(std::move(tell))
{
}

std::size_t mod_rebuild::slot(int section, int position)
{
    return static_cast<std::size_t>(section == 0 ? position : TEXT_ENTRY_COUNT + position);
}

int mod_rebuild::failed_read(const stream &file)
{
    tell_("Error. Could not read " + printable_name(file.name()) + ": " + system_reason());
    return STATUS_IO;
}

const index_entry &mod_rebuild::base_entry(int section, int position) const
{
    return base_[section][static_cast<std::size_t>(position)];
}

int mod_rebuild::read_base()
{
    if (idx_.size() < SHP_SECTION_END) {
        tell_("Error. " + printable_name(idx_.name()) + " is too short: " + std::to_string(idx_.size()) +
              " bytes, " + std::to_string(SHP_SECTION_END) + " needed");
        return STATUS_DAMAGED;
    }
    header_.assign(TEXT_SECTION_START, '\0');
    if (!idx_.seek(0) || idx_.read(&header_[0], header_.size()) != header_.size())
        return failed_read(idx_);
    for (int s = 0; s < 2; s++) {
        const section &part = SECTIONS[s];
        if (read_section(idx_, part, base_[s], section_check::none) != 0)
            return failed_read(idx_);
        for (int number = 0; number < part.entry_count; number++) {
            const index_entry &entry = base_entry(s, number);
            const std::string name = entry_name(entry);
            const char *wrong = nullptr;
            if (!is_plain_name(name))
                wrong = "is not a plain file name";
            else if (entry.length > 0 &&
                     (entry.addr < 0 || entry.addr + static_cast<std::int64_t>(entry.length) > archives_[s]->size()))
                wrong = "runs past the end of its archive";
            if (wrong) {
                tell_(printable_name(idx_.name()) + ": " + entry_label(s, number, name) + ": " + wrong);
                problems_++;
            }
        }
        new_entries_[s] = base_[s];
    }
    base_digests_.assign(static_cast<std::size_t>(TEXT_ENTRY_COUNT + SHP_ENTRY_COUNT), sha256_digest{});
    digest_known_.assign(base_digests_.size(), false);
    taken_.assign(base_digests_.size(), taken{});
    return problems_ ? STATUS_DAMAGED : 0;
}

bool mod_rebuild::base_digest(int section, int position, sha256_digest &digest)
{
    std::size_t at = slot(section, position);
    if (!digest_known_[at]) {
        const index_entry &entry = base_entry(section, position);
        if (!digest_range(*archives_[section], entry.addr, body_length(entry), base_digests_[at]))
            return failed_read(*archives_[section]), false;
        digest_known_[at] = true;
    }
    digest = base_digests_[at];
    return true;
}

static bool same_change(const mod_change &a, const mod_change &b)
{
    return a.new_name == b.new_name && a.new_length == b.new_length && a.new_digest == b.new_digest;
}

int mod_rebuild::add_mod(const std::string &path, const std::string &shown)
{
    stream file(run_, shown, path);
    if (!file.open_input()) {
        tell_("Error. Could not open " + printable_name(shown) + ": " + system_reason());
        return MOD_NOT_OPENED;
    }
    mod_directory mod;
    std::string reason;
    int status = read_mod(file, mod, reason);
    bool closed = file.close();
    if (status == STATUS_DAMAGED) {
        tell_("Error. The mod " + printable_name(shown) + " is refused: " + reason);
        return status;
    }
    if (status || !closed)
        return failed_read(file);

    const int number = static_cast<int>(mod_paths_.size());
    mod_paths_.push_back(path);
    mod_shown_.push_back(shown);
    for (const mod_change &change : mod.changes) {
        const index_entry &entry = base_entry(change.section, change.position);
        sha256_digest found;
        if (!base_digest(change.section, change.position, found))
            return STATUS_IO;
        const std::string label = entry_label(change.section, change.position, change.base_name);
        if (change.base_digest != found || change.base_length != body_length(entry) ||
            change.base_name != entry_name(entry)) {
            std::string line = printable_name(shown) + ": " + label +
                               ": made for another version of the game: expected SHA-256 " +
                               to_hex(change.base_digest) + ", found " + to_hex(found);
            if (change.base_name != entry_name(entry))
                line += "; the entry is named " + report_name(entry_name(entry)) + " in the game";
            tell_(line);
            problems_++;
            continue;
        }
        taken &held = taken_[slot(change.section, change.position)];
        if (held.mod >= 0 && !same_change(held.change, change)) {
            const std::string &earlier = mod_shown_[static_cast<std::size_t>(held.mod)];
            if (!later_wins_) {
                tell_(label + ": changed to different bytes by " + printable_name(earlier) + " and by " +
                      printable_name(shown));
                problems_++;
                continue;
            }
            tell_(label + ": the change of " + printable_name(shown) + " overrides that of " +
                  printable_name(earlier));
        }
        if (held.mod < 0 || !same_change(held.change, change)) {
            held.mod = number;
            held.change = change;
        }
        changed_[change.section] = true;
    }
    return 0;
}

void mod_rebuild::plan()
{
    for (int s = 0; s < 2; s++) {
        if (!changed_[s])
            continue;
        std::vector<index_entry> &entries = new_entries_[s];
        // A body two unchanged entries share in the base stays shared.
        std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> placed;
        std::int64_t pos = 0;
        bool too_large = false;
        for (int number = 0; number < SECTIONS[s].entry_count; number++) {
            const index_entry &old = base_entry(s, number);
            const taken &held = taken_[slot(s, number)];
            index_entry &entry = entries[static_cast<std::size_t>(number)];
            entry = old;
            if (held.mod >= 0) {
                // A name that stays keeps its field's bytes as the base has them.
                if (held.change.new_name != entry_name(old))
                    set_entry_name(entry, held.change.new_name);
                entry.length = held.change.new_length;
            } else if (old.length > 0) {
                auto [place, fresh] = placed.emplace(std::make_pair(old.addr, old.length), 0);
                if (!fresh) {
                    entry.addr = place->second;
                    continue;
                }
                place->second = static_cast<std::int32_t>(std::min<std::int64_t>(pos, INDEX_VALUE_MAX));
            }
            if (pos + body_length(entry) > INDEX_VALUE_MAX) {
                too_large = true;
                break;
            }
            entry.addr = static_cast<std::int32_t>(pos);
            pos += body_length(entry);
        }
        if (too_large) {
            tell_(std::string("The new ") + SECTIONS[s].archive + " is too large for the index");
            problems_++;
            continue;
        }
        for (const set_problem &each : check_section(SECTIONS[s], entries, pos).problems) {
            std::string words = problem_words(each.kind);
            if (each.kind == problem_kind::overlaps)
                words += " " + std::to_string(each.other);
            tell_("The new set: " + entry_label(s, each.number, each.name) + ": " + words);
            problems_++;
        }
    }
}

long mod_rebuild::changed_entries() const
{
    return static_cast<long>(std::count_if(taken_.begin(), taken_.end(), [](const taken &t) { return t.mod >= 0; }));
}

int mod_rebuild::write_section(int s, stream &out)
{
    stream &base = *archives_[s];
    auto wrote_failed = [&] {
        tell_("Error. Could not write " + printable_name(out.name()) + ": " + system_reason());
        return STATUS_IO;
    };
    if (!changed_[s]) {
        int failed = copy_range(base, 0, base.size(), out);
        return failed == 1 ? failed_read(base) : failed == 2 ? wrote_failed() : 0;
    }
    std::int64_t pos = 0;
    for (int number = 0; number < SECTIONS[s].entry_count; number++) {
        const index_entry &entry = new_entries_[s][static_cast<std::size_t>(number)];
        if (entry.addr < pos || body_length(entry) == 0)
            continue; // a shared body, written already, or none
        const taken &held = taken_[slot(s, number)];
        if (held.mod < 0) {
            const index_entry &old = base_entry(s, number);
            int failed = copy_range(base, old.addr, body_length(old), out);
            if (failed)
                return failed == 1 ? failed_read(base) : wrote_failed();
        } else {
            const std::string &shown = mod_shown_[static_cast<std::size_t>(held.mod)];
            stream mod(run_, shown, mod_paths_[static_cast<std::size_t>(held.mod)]);
            if (!mod.open_input()) {
                tell_("Error. Could not open " + printable_name(shown) + ": " + system_reason());
                return STATUS_IO;
            }
            body_copy copied = copy_checked_body(mod, held.change.body_offset, held.change.new_length,
                                                 held.change.new_digest, out);
            if (copied == body_copy::read_failed)
                return failed_read(mod);
            if (copied == body_copy::write_failed)
                return wrote_failed();
            if (copied == body_copy::changed) {
                tell_("Error. The mod " + printable_name(shown) + " changed since it was checked");
                return STATUS_DAMAGED;
            }
            if (!mod.close())
                return failed_read(mod);
        }
        pos += body_length(entry);
    }
    return 0;
}

int mod_rebuild::write(stream &idx_out, stream *txt_out, stream *shp_out)
{
    stream *outs[2] = {txt_out, shp_out};
    for (int s = 0; s < 2; s++)
        if (outs[s])
            if (int status = write_section(s, *outs[s]))
                return status;
    bool wrote = idx_out.write(header_.data(), header_.size());
    for (int s = 0; s < 2 && wrote; s++)
        for (const index_entry &entry : new_entries_[s]) {
            unsigned char record[INDEX_ENTRY_SIZE];
            encode_entry(entry, record);
            if (!(wrote = idx_out.write(record, sizeof record)))
                break;
        }
    if (!wrote) {
        tell_("Error. Could not write " + printable_name(idx_out.name()) + ": " + system_reason());
        return STATUS_IO;
    }
    int failed = copy_range(idx_, SHP_SECTION_END, idx_.size() - SHP_SECTION_END, idx_out);
    if (failed == 1)
        return failed_read(idx_);
    if (failed == 2) {
        tell_("Error. Could not write " + printable_name(idx_out.name()) + ": " + system_reason());
        return STATUS_IO;
    }
    return 0;
}
