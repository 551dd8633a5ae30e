/*
 * Finds, opens and reads the inputs of a comparison and compares ranges of their bytes.
 * open_side() turns a word into three file names, opens them and loads the index; body_of() and
 * tail_of() then describe ranges without reading them, and body_reader goes through such ranges
 * chunk by chunk. A body only borrows its stream, so the side or stream behind it must outlive it.
 * Loose files and the list go through open_loose(), which tells a missing file from one that will
 * not open. Failed opens and reads come back as false with `why` filled in.
 */
#include "sides.h"

#include "names.h"
#include "shp_list.h"
#include "status.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

namespace {

bool is_separator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Why a read failed; a read that found the end of the file before the
// length it had when it was opened did not fail, but the file got shorter
// during the run.
std::string read_reason(const stream &file)
{
    return file.failed() && file.error() != 0 ? system_reason(file.error()) : "it got shorter while it was read";
}

bool open_file(stream &file, trouble &why)
{
    if (file.open_input())
        return true;
    why = {trouble::open, file.name(), system_reason(file.error())};
    return false;
}

// Returns false in every case, so that a caller can fill in `why` and leave in one statement.
bool read_failed_at(const stream &file, trouble &why)
{
    why = {trouble::read, file.name(), read_reason(file)};
    return false;
}

} // namespace

set_names names_of_set(file_system &fs, const std::string &word)
{
    // A folder may be a link to one: the user named it.
    name_info there;
    // look() reports a link as a link, so listing it is the test of whether it leads to a folder.
    // A word that cannot be looked up counts as an index file, and opening it later tells the
    // reason.
    bool folder = fs.look(word, there) &&
                  (there.kind == name_info::directory ||
                   (there.kind == name_info::link && fs.list(word, [](const std::string &) {})));
    set_names names;
    if (folder) {
        // The separator is added only where needed: "old" gives "old/", "old/" stays as it is, and
        // "." gives no prefix at all, so the names stay bare.
        std::string dir = word == "." ? "" : is_separator(word.back()) ? word : word + "/";
        names.index = dir + INDEX_NAME;
        for (int s = 0; s < 2; s++)
            names.archives[s] = dir + SECTIONS[s].archive;
        return names;
    }
    // Finds where the last part of the path begins. For "old/newpfp.idx" base stops at 4, giving
    // the folder "old/" and the name "newpfp.idx"; without a separator it reaches 0 and the folder
    // is empty.
    std::size_t base = word.size();
    while (base > 0 && !is_separator(word[base - 1]))
        base--;
    const std::string dir = word.substr(0, base), index = ascii_lower(word.substr(base));
    // The index keeps the user's spelling; the lower-cased copy serves only to choose the
    // archives.
    names.index = word;
    names.archives[0] = dir + (index == "newpfp.idx" ? "newtxt.pfp" : TEXT_SECTION.archive);
    names.archives[1] = dir + (index == "_pfpdata.idx" ? "_shp.pfp" : SHP_SECTION.archive);
    return names;
}

// Expects a fresh `side`, as problems are appended to what it already holds.
bool open_side(run_files &run, const std::string &word, set_side &side, trouble &why)
{
    const set_names names = names_of_set(run.files(), word);
    side.word = word;
    side.index = std::make_unique<stream>(run, names.index);
    for (int s = 0; s < 2; s++)
        side.archives[s] = std::make_unique<stream>(run, names.archives[s]);
    // All three files are opened before anything is read, and the first that fails is the one
    // told. The archives must be open by the time their sizes are used to check the entries.
    if (!open_file(*side.index, why) || !open_file(*side.archives[0], why) || !open_file(*side.archives[1], why))
        return false;

    stream &idx = *side.index;
    side.index_size = idx.size();
    // An index shorter than the header gives what it has, so one of 2 bytes leaves a header of 2
    // bytes and is no read error.
    std::size_t header = static_cast<std::size_t>(std::min<std::int64_t>(side.index_size, TEXT_SECTION_START));
    side.header.resize(header);
    if (idx.read_at(0, side.header.data(), header) != header)
        return read_failed_at(idx, why);
    for (int s = 0; s < 2; s++) {
        const section &part = SECTIONS[s];
        // A section that is not there whole is skipped, leaving its entries empty, and the side
        // still opens; the caller learns of it from `holds`.
        side.holds[s] = side.index_size >= part.end;
        if (!side.holds[s])
            continue;
        if (read_section(idx, part, side.entries[s], section_check::none) != 0)
            return read_failed_at(idx, why);
        section_result checked = check_section(part, side.entries[s], side.archives[s]->size());
        side.problems.insert(side.problems.end(), checked.problems.begin(), checked.problems.end());
    }
    return true;
}

body body_of(stream &archive, const index_entry &entry)
{
    body b;
    b.file = &archive;
    // A range with nothing inside the archive becomes an empty body that still names its file.
    if (entry.length <= 0 || entry.addr < 0 || entry.addr >= archive.size())
        return b;
    b.start = entry.addr;
    // The length is cut to what the archive holds: with 1000 bytes, an entry at 900 of length 200
    // gives 100. Subtracting from the size avoids adding two numbers from the index, whose sum
    // could overflow.
    b.length = std::min<std::int64_t>(entry.length, archive.size() - entry.addr);
    return b;
}

body tail_of(const set_side &side)
{
    body b;
    b.file = side.index.get();
    b.start = SHP_SECTION_END;
    b.length = side.tail_length();
    return b;
}

// False does not mean that the bytes differ, only that they must be read to find out. Two empty
// bodies match wherever they lie.
bool same_place(const body &a, const body &b)
{
    if (!a.file || !b.file)
        return false;
    if (a.length == 0 && b.length == 0)
        return true;
    auto identity = a.file->identity();
    // An identity of two zeros counts as unknown; without this test, two unrelated files lacking
    // one would pass for the same file.
    bool known = identity.first != 0 || identity.second != 0;
    return known && identity == b.file->identity() && a.start == b.start && a.length == b.length;
}

// Both buffers are allocated once and shared by the methods, so one reader can serve only one call
// at a time.
body_reader::body_reader() : a_(new unsigned char[CHUNK]), b_(new unsigned char[CHUNK]) {}

// `at` counts from the start of the body, not of the file. Anything less than `count` bytes is a
// failure, so callers never handle a partial chunk.
bool body_reader::read(const body &from, std::int64_t at, unsigned char *buf, std::size_t count, trouble &why)
{
    if (from.file->read_at(from.start + at, buf, count) == count)
        return true;
    return read_failed_at(*from.file, why);
}

// Only feeds the digest, leaving it to the caller to finish. An empty body reads nothing, so it
// may lack a file.
bool body_reader::digest(const body &a, sha256 &digest, trouble &why)
{
    for (std::int64_t at = 0; at < a.length;) {
        auto count = static_cast<std::size_t>(std::min<std::int64_t>(a.length - at, CHUNK));
        if (!read(a, at, a_.get(), count, why))
            return false;
        digest.update(a_.get(), count);
        at += static_cast<std::int64_t>(count);
    }
    return true;
}

bool body_reader::decode(const body &a, const code_page &page, std::string &text, trouble &why)
{
    // Cleared once, before the loop, as each chunk is decoded into the same string.
    text.clear();
    for (std::int64_t at = 0; at < a.length;) {
        auto count = static_cast<std::size_t>(std::min<std::int64_t>(a.length - at, CHUNK));
        if (!read(a, at, a_.get(), count, why))
            return false;
        page.decode(a_.get(), count, text);
        at += static_cast<std::int64_t>(count);
    }
    return true;
}

bool body_reader::equal(const body &a, const body &b, bool &same, sha256 *digest_a, sha256 *digest_b, trouble &why)
{
    same = a.length == b.length;
    if (!same) {
        // Told by the lengths; the bytes are read only for their digests.
        return (!digest_a || digest(a, *digest_a, why)) && (!digest_b || digest(b, *digest_b, why));
    }
    bool digests = digest_a && digest_b;
    // Without digests the loop ends after the first chunk that differs. With both it runs on, so
    // that each digest covers its whole body.
    for (std::int64_t at = 0; at < a.length && (same || digests);) {
        auto count = static_cast<std::size_t>(std::min<std::int64_t>(a.length - at, CHUNK));
        if (!read(a, at, a_.get(), count, why) || !read(b, at, b_.get(), count, why))
            return false;
        same = same && std::memcmp(a_.get(), b_.get(), count) == 0;
        if (digests) {
            digest_a->update(a_.get(), count);
            digest_b->update(b_.get(), count);
        }
        at += static_cast<std::int64_t>(count);
    }
    return true;
}

// Names that differ only in case fall on one key and share its count.
folder_names::folder_names(const std::vector<std::string> &wanted)
{
    for (const std::string &name : wanted)
        counts.emplace(ascii_lower(name), 0);
}

bool open_loose(stream &file, bool &missing, trouble &why, folder_names *names)
{
    missing = false;
    if (file.open_input())
        return true;
    // Missing, as the repackers judge it: no name in the folder that equals
    // it without regard to case, or several. Looked up here, not through the
    // run's lookup of inputs, so that a listing that fails is told rather
    // than taken for a missing file.
    const std::string wanted = ascii_lower(file.name());
    long matches = 0;
    auto known = names ? names->counts.find(wanted) : std::unordered_map<std::string, long>::iterator{};
    // The first name not found directly sets off one listing that counts all wanted names
    // together; later ones read their count from it. `listed` is set only after a listing that
    // succeeded.
    if (names && known != names->counts.end()) {
        if (!names->listed &&
            !file.run().files().list(".", [&](const std::string &name) {
                auto match = names->counts.find(ascii_lower(name));
                if (match != names->counts.end())
                    match->second++;
            })) {
            why = {trouble::open, file.name(), system_reason(errno)};
            return false;
        }
        names->listed = true;
        matches = known->second;
    } else if (!file.run().files().list(".", [&](const std::string &name) { matches += ascii_lower(name) == wanted; })) {
        why = {trouble::open, file.name(), system_reason(errno)};
        return false;
    }
    // None or several matches count as missing, which is a result and not an error: the return is
    // true, so callers must look at `missing` before they use the file. Exactly one match means
    // the file is there but would not open.
    if (matches != 1) {
        missing = true;
        return true;
    }
    why = {trouble::open, file.name(), system_reason(file.error())};
    return false;
}

bool any_here(file_system &fs, const std::vector<std::string> &names)
{
    std::unordered_set<std::string> wanted;
    for (const std::string &name : names)
        wanted.insert(ascii_lower(name));
    bool found = false;
    // A listing that fails tells nothing: the opens that follow tell it.
    bool listed = fs.list(".", [&](const std::string &name) { found = found || wanted.count(ascii_lower(name)); });
    // A failed listing answers true so that the caller goes on to open the files and the failure
    // is told there.
    return found || !listed;
}

bool read_list(run_files &run, shp_list &list, trouble &why)
{
    stream file(run, LIST_NAME);
    bool missing = false;
    if (!open_loose(file, missing, why))
        return false;
    list.here = !missing;
    if (missing)
        return true;
    list_reader reader(file);
    std::string line;
    long length = 0;
    // Asking for one character more than the longest accepted line keeps an overlong line
    // recognizable after the cut.
    while (reader.next(line, length, LIST_LINE_MAX + 1)) {
        // The count is tested before it grows, so exactly the first SHP_ENTRY_COUNT lines are kept
        // while later ones are only counted.
        if (list.count++ < SHP_ENTRY_COUNT) {
            list.lines.push_back(line);
            list.lengths.push_back(length);
        }
    }
    // The loop also ends when a read fails, so without this test a broken read would pass for a
    // short list.
    if (file.failed())
        return read_failed_at(file, why);
    return true;
}
