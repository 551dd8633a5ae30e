// Making a mod: the set PFPINST would install from this work folder (the
// repackers' pairs, as PFPINST pairs them), checked as PFPINST checks it
// (every repacked body is its loose file, the game is the one this folder's
// copies came from), compared with the game's entry by entry; the entries
// that differ, and only those, go into the mod file.
#include "mod_maker.h"

#include "index_format.h"
#include "mod_file.h"
#include "mod_rebuild.h"
#include "names.h"
#include "outputs.h"
#include "set_check.h"
#include "sha256.h"
#include "shp_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const char *const game_names[3] = {INDEX_NAME, TEXT_SECTION.archive, SHP_SECTION.archive};
const char *const repackers[2] = {"WORDSIN", "FORMSIN"};
// A mod is made on the game as it was copied: one installed since is undone first.
const std::string ADVICE_RESTORE =
    "A mod is made on the game this folder was copied from; if you installed from here, PFPINST --restore puts it back.";

// The pieces of files compared at a time, read straight into buffers: a
// stream's own buffer would copy every byte once more.
constexpr std::size_t COMPARED = stream::BUFFER_SIZE;
// Each body's three sides, the repacked one, its loose file and the
// game's, are read through windows of their own: the bodies of a repacked
// archive follow one another, so that one read takes several of them, and
// most loose files are one read whole. Every read costs a call, whatever
// its length. These are the run's only buffers for bodies: the indexes'
// pieces are compared in the first two before any body is read, and the
// copy's body of a changed entry in the loose file's once that entry's
// loose file is compared. Each page of them is a fault on first touch.
constexpr std::size_t WINDOW = 2 * COMPARED;
// A window's bytes lie at the offset within a cache line that they have
// in their file: the system's copy out of its cache runs fastest between
// bytes aligned alike (a loose file read whole, from a page's start, into
// a buffer half a line off took up to a tenth longer).
constexpr std::size_t LINE = 64;
alignas(LINE) unsigned char windows[3][WINDOW + LINE];
unsigned char *const pieces[2] = {windows[0], windows[1]};

struct findings {
    bool all = false; // every problem shown, not the first ten
    std::vector<std::string> problems;
    std::vector<std::string> advice;
    void problem(std::string line) { problems.push_back(std::move(line)); }
};

std::string label(int section, int number, const index_entry &entry)
{
    return std::string(SECTIONS[section].label) + " " + std::to_string(number) + " " +
           report_name(entry_name(entry));
}

int cannot_open(const stream &file)
{
    std::printf("\nError. Could not open %s: %s\n", printable_name(file.name()).c_str(), system_reason().c_str());
    return MOD_NOTHING;
}

int cannot_read(const stream &file)
{
    std::printf("\nError. Could not read %s: %s\n", printable_name(file.name()).c_str(), system_reason().c_str());
    return MOD_FAILED;
}

// Opens an input of the work folder if it is here; false (told) when
// something stands under its name and does not open.
bool open_if_here(stream &file)
{
    if (file.open_input())
        return true;
    int error = errno;
    run_files &run = file.run();
    name_info info;
    bool looked = run.files().look(run.names().find(file.name()), info);
    if (looked && info.kind == name_info::none)
        return true;
    if (looked)
        errno = error; // the open's reason: something is there
    cannot_open(file);
    return false;
}

// Whether `count` bytes of `a` from `pos_a` are those of `b` from `pos_b`:
// 1 yes, 0 no, -1 a failed read (told).
int same_bytes(stream &a, std::int64_t pos_a, stream &b, std::int64_t pos_b, std::int64_t count)
{
    for (std::int64_t done = 0; done < count;) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(count - done, COMPARED));
        if (a.read_at(pos_a + done, pieces[0], want) != want)
            return cannot_read(a), -1;
        if (b.read_at(pos_b + done, pieces[1], want) != want)
            return cannot_read(b), -1;
        if (std::memcmp(pieces[0], pieces[1], want) != 0)
            return 0;
        done += static_cast<std::int64_t>(want);
    }
    return 1;
}

// The bytes of one file that a window holds, read ahead as far as the
// bodies that follow the one asked for lie next to it.
class window {
public:
    explicit window(unsigned char *buffer) : buffer_(buffer) {}
    // From now on of `file`, none of whose bytes it holds yet.
    void read_from(stream &file)
    {
        file_ = &file;
        start_ = end_ = 0;
    }
    stream &file() const { return *file_; }
    // The bytes from `pos`, `count` of them held from there (at least one);
    // read if they are not held, up to `until` (within the file), and at
    // least the byte at `pos`. nullptr on a failed or short read, not told.
    const unsigned char *at(std::int64_t pos, std::int64_t until, std::size_t &count)
    {
        if (pos < start_ || pos >= end_) {
            auto want = static_cast<std::size_t>(std::clamp<std::int64_t>(until - pos, 1, WINDOW));
            auto lead = static_cast<std::size_t>(static_cast<std::uint64_t>(pos) % LINE);
            if (file_->read_at(pos, buffer_ + lead, want) != want)
                return nullptr;
            lead_ = lead;
            start_ = pos;
            end_ = pos + static_cast<std::int64_t>(want);
        }
        count = static_cast<std::size_t>(end_ - pos);
        return buffer_ + lead_ + (pos - start_);
    }

private:
    unsigned char *buffer_; // WINDOW + LINE bytes
    stream *file_ = nullptr;
    std::int64_t start_ = 0, end_ = 0;
    std::size_t lead_ = 0; // where start_'s byte lies in the buffer
};

std::int32_t body_length(const index_entry &entry)
{
    return std::max<std::int32_t>(entry.length, 0);
}

// For each entry of a section, where its body ends, or the bodies of the
// entries after it, as long as each starts where the one before it ends:
// how far a read of its body may go on and serve them too. An entry with
// no body starts a run of its own and ends none.
std::vector<std::int64_t> run_ends(const std::vector<index_entry> &entries, std::int64_t archive_size)
{
    std::vector<std::int64_t> ends(entries.size());
    for (std::size_t number = entries.size(); number-- > 0;) {
        const index_entry &entry = entries[number];
        std::int64_t end = static_cast<std::int64_t>(entry.addr) + body_length(entry);
        bool joined = number + 1 < entries.size() && entry.length > 0 && entries[number + 1].length > 0 &&
                      entries[number + 1].addr == end;
        ends[number] = std::min(joined ? ends[number + 1] : end, archive_size);
    }
    return ends;
}

// Where a body lies, and how far a read of it may go on (run_ends).
struct body_place {
    std::int64_t pos = 0, length = 0, until = 0;
};

// A repacked body against its loose file (none: nullptr) and against the
// game's body (nullptr where that is compared beside the run), read once
// for both: whether each holds the same bytes. A side of another length,
// or already told apart, is read no further. False on a failed read
// (told).
struct body_match {
    bool loose = false, game = false;
};

bool match_body(window &repack, const body_place &repacked, window *loose, window *game, const body_place &old,
                body_match &match)
{
    const std::int64_t length = repacked.length;
    match.loose = loose && loose->file().size() == length;
    match.game = game && old.length == length;
    for (std::int64_t done = 0; done < length && (match.loose || match.game);) {
        std::size_t count = 0, held = 0;
        const unsigned char *bytes = repack.at(repacked.pos + done, repacked.until, count);
        if (!bytes)
            return cannot_read(repack.file()), false;
        count = static_cast<std::size_t>(std::min<std::int64_t>(count, length - done));
        const unsigned char *loose_bytes = nullptr, *game_bytes = nullptr;
        if (match.loose) {
            if (!(loose_bytes = loose->at(done, length, held)))
                return cannot_read(loose->file()), false;
            count = std::min(count, held);
        }
        if (match.game) {
            if (!(game_bytes = game->at(old.pos + done, old.until, held)))
                return cannot_read(game->file()), false;
            count = std::min(count, held);
        }
        if (match.loose)
            match.loose = std::memcmp(bytes, loose_bytes, count) == 0;
        if (match.game)
            match.game = std::memcmp(bytes, game_bytes, count) == 0;
        done += static_cast<std::int64_t>(count);
    }
    return true;
}

// Whether an entry's repacked body and the game's are compared byte by
// byte: bodies of one length, not none. Those of different lengths differ
// without a read.
bool compared_bytes(const index_entry &entry, const index_entry &old)
{
    return body_length(entry) == body_length(old) && body_length(entry) > 0;
}

// The pairs of bodies of a section compared with the game's beside the
// run, in the entries' order: each repacked body, from its place in the
// repacked archive, against the game's.
std::vector<range_pair> pairs_to_compare(const std::vector<index_entry> &entries,
                                         const std::vector<index_entry> &game_entries)
{
    std::vector<range_pair> pairs;
    for (std::size_t number = 0; number < entries.size(); number++)
        if (compared_bytes(entries[number], game_entries[number])) {
            range_pair pair;
            pair.pos = entries[number].addr;
            pair.other_pos = game_entries[number].addr;
            pair.length = body_length(entries[number]);
            pairs.push_back(pair);
        }
    return pairs;
}

// A problem of one entry, by the entry's number.
struct entry_problem {
    std::size_t number;
    std::string line;
};

// The game's body of a changed entry, its digest taken for the mod,
// against this folder's copy of the game's archive, which holds it at the
// same place: whether the copy holds the same bytes. The game's body comes
// through its window, which may hold it still where the comparison in
// line read it; the copy is read only until it differs, and not at all
// where it is the game's very file. False on a failed read (told).
bool base_body(window &game, const body_place &old, window &copy, sha256_digest &digest, bool &copied)
{
    // Where the system tells no identity, the copy is read.
    const auto identity = game.file().identity();
    const bool compare = (identity.first == 0 && identity.second == 0) || identity != copy.file().identity();
    copied = true;
    sha256 hash;
    for (std::int64_t done = 0; done < old.length;) {
        std::size_t count = 0, held = 0;
        const unsigned char *bytes = game.at(old.pos + done, old.until, count);
        if (!bytes)
            return cannot_read(game.file()), false;
        count = static_cast<std::size_t>(std::min<std::int64_t>(count, old.length - done));
        if (compare && copied) {
            const unsigned char *copy_bytes = copy.at(old.pos + done, old.pos + old.length, held);
            if (!copy_bytes)
                return cannot_read(copy.file()), false;
            count = std::min(count, held);
            copied = std::memcmp(bytes, copy_bytes, count) == 0;
        }
        hash.update(bytes, count);
        done += static_cast<std::int64_t>(count);
    }
    digest = hash.finish();
    return true;
}

// The digest of a body, through its window.
bool digest_through(window &bytes, const body_place &place, sha256_digest &digest)
{
    sha256 hash;
    for (std::int64_t done = 0; done < place.length;) {
        std::size_t count = 0;
        const unsigned char *held = bytes.at(place.pos + done, place.until, count);
        if (!held)
            return cannot_read(bytes.file()), false;
        count = static_cast<std::size_t>(std::min<std::int64_t>(count, place.length - done));
        hash.update(held, count);
        done += static_cast<std::int64_t>(count);
    }
    digest = hash.finish();
    return true;
}

// Whether two whole files hold the same bytes: 1, 0 or -1 (told).
int same_file(stream &a, stream &b)
{
    return a.size() != b.size() ? 0 : same_bytes(a, 0, b, 0, a.size());
}

bool inside(const index_entry &entry, std::int64_t archive_size)
{
    return entry.length <= 0 ||
           (entry.addr >= 0 && entry.addr + static_cast<std::int64_t>(entry.length) <= archive_size);
}

std::vector<index_entry> entries_of(const std::string &head, int section)
{
    const struct section &part = SECTIONS[section];
    std::vector<index_entry> entries(static_cast<std::size_t>(part.entry_count));
    for (int i = 0; i < part.entry_count; i++)
        decode_entry(reinterpret_cast<const unsigned char *>(head.data()) + part.start + i * INDEX_ENTRY_SIZE,
                     entries[static_cast<std::size_t>(i)]);
    return entries;
}

bool read_head(stream &idx, std::string &head)
{
    head.assign(static_cast<std::size_t>(SHP_SECTION_END), '\0');
    return idx.seek(0) && idx.read(&head[0], head.size()) == head.size();
}

// The problems shown before the advice, unless all are asked for.
constexpr std::size_t PROBLEMS_SHOWN = 10;

int refuse(const findings &found)
{
    std::size_t shown = found.all ? found.problems.size() : std::min(found.problems.size(), PROBLEMS_SHOWN);
    for (std::size_t i = 0; i < shown; i++)
        std::printf("%s\n", found.problems[i].c_str());
    if (shown < found.problems.size())
        std::printf("... and %zu more (--all shows every one)\n", found.problems.size() - shown);
    for (const std::string &line : found.advice)
        std::printf("%s\n", line.c_str());
    std::size_t count = found.problems.size();
    std::printf("Refused: %zu problem%s; no mod was made.\n", count, count == 1 ? "" : "s");
    return MOD_REFUSED;
}

// The loose file of each entry of a repacked section, by its entry's
// number: the text entries' names, the shp list's lines. Empty (with the
// problem noted) where the list does not fit the section.
int loose_names(tool_run &run, int section, const std::vector<index_entry> &entries, findings &found,
                std::vector<std::string> &names)
{
    const struct section &part = SECTIONS[section];
    names.clear();
    if (section == 0) {
        for (const index_entry &entry : entries)
            names.push_back(loose_name(entry_name(entry), part.ext));
        return 0;
    }
    stream list(run, "shplst.txt");
    if (!open_if_here(list))
        return MOD_NOTHING;
    if (!list.is_open()) {
        found.problem("shplst.txt: is missing; it changed since the repack");
        return 0;
    }
    list_reader lines(list);
    std::string line;
    long length = 0;
    // A list longer than the section is not read further than that.
    while (names.size() <= static_cast<std::size_t>(part.entry_count) && lines.next(line, length, 11)) {
        if (length > 11 || !is_plain_name(line)) {
            found.problem("shplst.txt: line " + std::to_string(names.size() + 1) + " is not a plain name of at most 11 characters");
            names.clear();
            break;
        }
        names.push_back(line + part.ext);
    }
    if (list.failed())
        return cannot_read(list);
    if (!names.empty() && names.size() != static_cast<std::size_t>(part.entry_count)) {
        found.problem("shplst.txt: does not name " + std::to_string(part.entry_count) +
                      " entries; it changed since the repack");
        names.clear();
    }
    list.close();
    return 0;
}

// One entry that differs from the game's, and where its new body lies.
struct difference {
    mod_change change;
    std::int32_t new_addr = 0;
};

} // namespace

std::string temporary_name(const std::string &out)
{
    return out + ".PFPMOD-new";
}

std::string game_path(tool_run &run, const std::string &game_dir, const std::string &name)
{
    std::string path = game_dir + (game_dir.back() == '/' ? "" : "/") + name;
    // The name the game folder gives the file (a DOS install's PFPDATA.IDX),
    // so that messages name it as the user sees it.
    name_info info;
    if (run.files().look(path, info) && info.kind == name_info::none)
        return run.names().find(path);
    return path;
}

int make_mod(tool_run &run, const std::string &game_dir, const std::string &out, const std::string &title, bool all)
{
    findings found;
    found.all = all;

    // The game's files, and this folder's copies of them.
    std::unique_ptr<stream> game[3], copy[3];
    for (int i = 0; i < 3; i++) {
        game[i] = std::make_unique<stream>(run, game_path(run, game_dir, game_names[i]));
        if (!game[i]->open_input())
            return run.fail(cannot_open(*game[i]));
    }
    for (int i = 0; i < 3; i++) {
        copy[i] = std::make_unique<stream>(run, game_names[i]);
        if (!copy[i]->open_input()) {
            bool missing = errno == ENOENT;
            cannot_open(*copy[i]);
            if (missing)
                std::printf("PFPMOD runs in a work folder: the game's files copied there, unpacked, edited and repacked.\n");
            return run.fail(MOD_NOTHING);
        }
    }

    // The repackers' pairs, paired as PFPINST pairs them.
    stream txt_idx(run, "newpfp.idx"), txt_pfp(run, "newtxt.pfp"), shp_idx(run, "_pfpdata.idx"), shp_pfp(run, "_shp.pfp");
    // One listing of the folder finds those not under their own names.
    for (stream *file : {&txt_idx, &txt_pfp, &shp_idx, &shp_pfp})
        run.names().expect(file->name());
    for (stream *file : {&txt_idx, &txt_pfp, &shp_idx, &shp_pfp})
        if (!open_if_here(*file))
            return run.fail(MOD_NOTHING);
    bool text_pair = txt_idx.is_open() && txt_pfp.is_open();
    bool shp_pair = shp_idx.is_open() && shp_pfp.is_open();
    // FORMSIN's index made WORDSIN's input: newpfp.idx holds both sections.
    bool chained = text_pair && shp_pfp.is_open() && !shp_idx.is_open();
    if (!txt_idx.is_open() && !txt_pfp.is_open() && !shp_idx.is_open() && !shp_pfp.is_open()) {
        std::printf("Nothing to put in a mod: no _pfpdata.idx with _shp.pfp, nor newpfp.idx with newtxt.pfp, here.\n");
        return run.fail(MOD_NOTHING);
    }
    auto half = [&](stream &one, stream &other) {
        if (one.is_open() && !other.is_open())
            found.problem(std::string(one.name()) + ": is here without " + other.name());
    };
    half(txt_idx, txt_pfp);
    half(txt_pfp, txt_idx);
    half(shp_idx, shp_pfp);
    if (!chained)
        half(shp_pfp, shp_idx);
    stream *new_archive[2] = {text_pair ? &txt_pfp : nullptr, (shp_pair || chained) ? &shp_pfp : nullptr};
    stream &new_idx = text_pair ? txt_idx : shp_idx;
    for (stream *idx : {&txt_idx, &shp_idx})
        if (idx->is_open() && idx->size() < SHP_SECTION_END)
            found.problem(std::string(idx->name()) + ": is too short: " + std::to_string(idx->size()) + " bytes, " +
                          std::to_string(SHP_SECTION_END) + " needed");
    if (game[0]->size() < SHP_SECTION_END)
        found.problem(printable_name(game[0]->name()) + ": is too short: " + std::to_string(game[0]->size()) +
                      " bytes, " + std::to_string(SHP_SECTION_END) + " needed");
    if (!found.problems.empty())
        return run.fail(refuse(found));

    // The game is the one this folder's copies came from.
    for (int i = 0; i < 3; i++) {
        int same = i == 0 ? same_file(*game[i], *copy[i]) : game[i]->size() == copy[i]->size();
        if (same < 0)
            return run.fail(MOD_FAILED);
        if (same == 0)
            found.problem(printable_name(game[i]->name()) + ": is not this folder's " + game_names[i] +
                          ": another install or a patch since you copied it");
    }
    if (!found.problems.empty())
        found.advice.push_back(ADVICE_RESTORE);

    // The new index: the text section of WORDSIN's, the shp section of
    // FORMSIN's; its header and tail must be the game's, which a mod
    // cannot carry.
    std::string head, game_head;
    if (!read_head(new_idx, head))
        return run.fail(cannot_read(new_idx));
    if (!read_head(*game[0], game_head))
        return run.fail(cannot_read(*game[0]));
    if (text_pair && shp_pair) {
        std::string shp_head;
        if (!read_head(shp_idx, shp_head))
            return run.fail(cannot_read(shp_idx));
        head.replace(SHP_SECTION_START, SHP_SECTION_END - SHP_SECTION_START, shp_head, SHP_SECTION_START,
                     SHP_SECTION_END - SHP_SECTION_START);
    }
    for (stream *idx : {&txt_idx, &shp_idx}) {
        if (!idx->is_open())
            continue;
        char header[TEXT_SECTION_START];
        if (!idx->seek(0) || idx->read(header, sizeof header) != sizeof header)
            return run.fail(cannot_read(*idx));
        if (std::memcmp(header, game_head.data(), sizeof header) != 0)
            found.problem(std::string(idx->name()) + ": its header is not the game's; a mod cannot carry that");
        int same_tail = idx->size() != game[0]->size()
                            ? 0
                            : same_bytes(*idx, SHP_SECTION_END, *game[0], SHP_SECTION_END,
                                         idx->size() - SHP_SECTION_END);
        if (same_tail < 0)
            return run.fail(MOD_FAILED);
        if (same_tail == 0)
            found.problem(std::string(idx->name()) + ": its tail is not the game's; a mod cannot carry that");
    }
    std::vector<index_entry> entries[2], game_entries[2];
    for (int s = 0; s < 2; s++) {
        entries[s] = entries_of(head, s);
        game_entries[s] = entries_of(game_head, s);
        for (int number = 0; number < SECTIONS[s].entry_count; number++) {
            const index_entry &entry = entries[s][static_cast<std::size_t>(number)];
            const index_entry &old = game_entries[s][static_cast<std::size_t>(number)];
            if (!is_plain_name(entry_name(old)))
                found.problem(printable_name(game[0]->name()) + ": " + label(s, number, old) +
                              ": is not a plain file name");
            else if (!inside(old, game[s + 1]->size()))
                found.problem(printable_name(game[0]->name()) + ": " + label(s, number, old) +
                              ": runs past the end of the archive");
            if (!new_archive[s] && (entry.length != old.length || entry.addr != old.addr ||
                                    std::memcmp(entry.name, old.name, ENTRY_NAME_SIZE) != 0))
                found.problem(label(s, number, entry) + ": is not the game's, but its section was not repacked");
        }
        // PFPCHECK's checks on the new set.
        if (new_archive[s])
            for (const set_problem &each : check_section(SECTIONS[s], entries[s], new_archive[s]->size()).problems) {
                std::string words = problem_words(each.kind);
                if (each.kind == problem_kind::overlaps)
                    words += " " + std::to_string(each.other);
                found.problem(label(s, each.number, entries[s][static_cast<std::size_t>(each.number)]) + ": " +
                              words);
            }
    }
    if (!found.problems.empty())
        return run.fail(refuse(found));
    // The indexes are read: their buffers serve the archives' reads.
    for (stream *idx : {game[0].get(), copy[0].get(), &txt_idx, &shp_idx})
        if (idx->is_open() && !idx->close())
            return run.fail(cannot_read(*idx));

    // Each repacked body against its loose file and against the game's.
    // Where the host can, the game's side is compared beside the run while
    // the run reads the loose files; where not, both at once in line.
    std::vector<difference> differences;
    window repacked_bytes(windows[0]), loose_bytes(windows[1]), game_bytes(windows[2]);
    for (int s = 0; s < 2; s++) {
        if (!new_archive[s])
            continue;
        stream &archive = *new_archive[s], &game_archive = *game[s + 1];
        const std::vector<index_entry> &section = entries[s], &game_section = game_entries[s];
        const auto count = static_cast<std::size_t>(SECTIONS[s].entry_count);
        repacked_bytes.read_from(archive);
        game_bytes.read_from(game_archive);
        const std::vector<std::int64_t> repacked_ends = run_ends(section, archive.size()),
                                        game_ends = run_ends(game_section, game_archive.size());
        std::vector<std::string> loose;
        if (int status = loose_names(run, s, section, found, loose))
            return run.fail(status);
        bool stale = loose.empty();
        std::unique_ptr<pending_compare> game_side =
            archive.compare_beside(game_archive, pairs_to_compare(section, game_section));
        // Each entry's problems, told in the entries' order whichever side
        // was known first.
        std::vector<entry_problem> problems;
        std::vector<char> game_same(count);
        for (std::size_t number = 0; number < count; number++) {
            const index_entry &entry = section[number];
            const index_entry &old = game_section[number];
            const int shown = static_cast<int>(number);
            std::unique_ptr<stream> file;
            if (!loose.empty()) {
                const std::string &name = loose[number];
                std::string stem = name.substr(0, std::min<std::size_t>(name.size() - 4, ENTRY_NAME_SIZE));
                if (s == 1 && stem != entry_name(entry)) {
                    problems.push_back({number, label(s, shown, entry) + ": line " + std::to_string(number + 1) +
                                                    " of shplst.txt changed since the repack"});
                    stale = true;
                }
                file = std::make_unique<stream>(run, name);
                if (!open_if_here(*file))
                    return run.fail(MOD_NOTHING);
            }
            stream *loose_file = file && file->is_open() ? file.get() : nullptr;
            if (loose_file)
                loose_bytes.read_from(*loose_file);
            const body_place repacked{entry.addr, body_length(entry), repacked_ends[number]},
                base{old.addr, body_length(old), game_ends[number]};
            body_match match;
            if (!match_body(repacked_bytes, repacked, loose_file ? &loose_bytes : nullptr,
                            game_side ? nullptr : &game_bytes, base, match))
                return run.fail(MOD_FAILED);
            if (file && !match.loose) {
                problems.push_back({number, label(s, shown, entry) + ": " + printable_name(file->name()) +
                                                (loose_file ? " changed since the repack"
                                                            : " is missing; it changed since the repack")});
                stale = true;
            }
            if (loose_file && !loose_file->close())
                return run.fail(cannot_read(*loose_file));
            game_same[number] = match.game;
        }
        if (game_side) {
            ranges_compared compared = game_side->wait();
            if (!compared.ok) {
                errno = compared.error;
                return run.fail(cannot_read(compared.other_failed ? game_archive : archive));
            }
            auto pair = compared.pairs.begin();
            for (std::size_t number = 0; number < count; number++)
                game_same[number] = compared_bytes(section[number], game_section[number])
                                        ? (pair++)->same
                                        : body_length(section[number]) == body_length(game_section[number]);
        }

        // The entries that differ from the game's.
        for (std::size_t number = 0; number < count; number++) {
            const index_entry &entry = section[number];
            const index_entry &old = game_section[number];
            if (game_same[number] && entry_name(entry) == entry_name(old))
                continue;
            difference changed;
            changed.change.section = s;
            changed.change.position = static_cast<int>(number);
            changed.change.base_name = entry_name(old);
            changed.change.base_length = body_length(old);
            changed.change.new_name = entry_name(entry);
            changed.change.new_length = body_length(entry);
            changed.new_addr = entry.addr;
            // The copies of the game's archives are as long as the game's
            // (told above, before any body), so the old body lies in both.
            // The copy's window is the loose files', done with.
            const body_place repacked{entry.addr, body_length(entry), repacked_ends[number]},
                base{old.addr, body_length(old), game_ends[number]};
            bool copied = false;
            window copy_bytes(windows[1]);
            copy_bytes.read_from(*copy[s + 1]);
            if (!base_body(game_bytes, base, copy_bytes, changed.change.base_digest, copied))
                return run.fail(MOD_FAILED);
            if (!digest_through(repacked_bytes, repacked, changed.change.new_digest))
                return run.fail(MOD_FAILED);
            if (!copied) {
                problems.push_back({number, label(s, static_cast<int>(number), old) +
                                                ": the game's body is not this folder's " + game_names[s + 1] +
                                                "'s: another install or a patch since you copied it"});
                if (std::find(found.advice.begin(), found.advice.end(), ADVICE_RESTORE) == found.advice.end())
                    found.advice.push_back(ADVICE_RESTORE);
            }
            differences.push_back(changed);
        }
        std::stable_sort(problems.begin(), problems.end(),
                         [](const entry_problem &a, const entry_problem &b) { return a.number < b.number; });
        for (entry_problem &each : problems)
            found.problem(std::move(each.line));
        if (stale)
            found.advice.push_back(std::string("Run ") + repackers[s] + " again, then PFPMOD.");
    }
    if (!found.problems.empty())
        return run.fail(refuse(found));
    if (differences.empty()) {
        std::printf("Nothing to put in a mod: the set here is the game's.\n");
        return run.fail(MOD_NOTHING);
    }

    // The mod file, under a temporary name renamed into place. Each
    // failure is told at once, while errno still holds its reason.
    const std::string temp = temporary_name(out);
    auto cannot_create = [&](const std::string &name) {
        std::printf("\nError. Could not create %s: %s\n", printable_name(name).c_str(), system_reason().c_str());
        return MOD_FAILED;
    };
    auto cannot_write = [&] {
        std::printf("\nError. Could not write %s: %s\n", printable_name(out).c_str(), system_reason().c_str());
        return MOD_FAILED;
    };
    if (int status = refuse_outputs_over_inputs(run, {out, temp}, cannot_create))
        return run.fail(status);
    mod_directory mod;
    mod.title = title;
    for (const difference &each : differences)
        mod.changes.push_back(each.change);
    stream file(run, out, temp);
    run.add_temporary(temp);
    if (!file.create())
        return run.fail(cannot_create(out));
    if (!write_mod_head(file, mod))
        return run.fail(cannot_write());
    for (const difference &each : differences) {
        const mod_change &change = each.change;
        stream &from = *new_archive[change.section];
        switch (copy_checked_body(from, each.new_addr, change.new_length, change.new_digest, file)) {
        case body_copy::done:
            break;
        case body_copy::read_failed:
            return run.fail(cannot_read(from));
        case body_copy::write_failed:
            return run.fail(cannot_write());
        case body_copy::changed:
            std::printf("\nError. %s changed during the run; no mod was made\n", printable_name(from.name()).c_str());
            return run.fail(MOD_FAILED);
        }
    }
    std::int64_t size = file.size();
    if (!file.close())
        return run.fail(cannot_write());
    if (!run.files().rename(temp, out))
        return run.fail(cannot_create(out));
    run.forget_temporary(temp);

    for (const difference &each : differences) {
        const mod_change &change = each.change;
        std::string line = std::string(SECTIONS[change.section].label) + " " + std::to_string(change.position) + " " +
                           report_name(change.base_name) + ": ";
        if (change.new_name != change.base_name)
            line += "renamed to " + report_name(change.new_name) + ", ";
        line += std::to_string(change.base_length) + " -> " + std::to_string(change.new_length) + " bytes";
        std::printf("%s\n", line.c_str());
    }
    std::printf("Made %s: %zu %s, %lld bytes.\n", printable_name(out).c_str(), differences.size(),
                differences.size() == 1 ? "entry" : "entries", static_cast<long long>(size));
    return run.finish(MOD_DONE);
}
