// The two sides of a comparison: a set, found and read once (its index's
// header, both sections' entries, the problems PFPCHECK would tell of
// it), or the loose files and list of the working folder; and the bodies
// they hold, read side by side through two fixed buffers.
#pragma once

#include "codepage.h"
#include "index_format.h"
#include "set_check.h"
#include "sha256.h"
#include "stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Why a run cannot go on: a usage error, or a file that cannot be opened
// or read, with the system's reason.
struct trouble {
    enum kind_type { none, usage, open, read } kind = none;
    std::string file;   // the file it is about; "" for a usage error
    std::string reason; // the system's reason, or what is wrong with the arguments
};

// The names of a set's three files.
struct set_names {
    std::string index;
    std::string archives[2]; // in the order of SECTIONS
};
// A folder stands for its pfpdata.idx, txt.pfp and shp.pfp; an index file
// for itself and the archives beside it that the tools pair it with:
// newpfp.idx with newtxt.pfp and shp.pfp (WORDSIN's), _pfpdata.idx with
// txt.pfp and _shp.pfp (FORMSIN's), any other with txt.pfp and shp.pfp.
set_names names_of_set(file_system &fs, const std::string &word);

struct set_side {
    std::string word; // as the command line named it
    std::unique_ptr<stream> index, archives[2];
    std::int64_t index_size = 0;
    std::string header;  // the index's first bytes, up to 4
    bool holds[2] = {};  // whether the index holds each section whole
    std::vector<index_entry> entries[2];
    std::vector<set_problem> problems; // as PFPCHECK tells them, text first
    bool too_short() const { return index_size < SHP_SECTION_END; }
    std::int64_t tail_length() const { return too_short() ? 0 : index_size - SHP_SECTION_END; }
};

// Opens the set `word` names and reads its index; false with `why` when a
// file cannot be opened or the index cannot be read.
bool open_side(run_files &run, const std::string &word, set_side &side, trouble &why);

// The bytes of a body: `length` bytes of `file` from `start`. A loose file
// that is missing has no file.
struct body {
    stream *file = nullptr;
    std::int64_t start = 0, length = 0;
};
// An entry's body as the unpackers take it out: the bytes of its range
// that lie inside the archive, none for a length of 0 or less.
body body_of(stream &archive, const index_entry &entry);
// The index's tail: its bytes after the shp section.
body tail_of(const set_side &side);
// The same bytes of the same file, known without reading them.
bool same_place(const body &a, const body &b);

// Reads bodies through two buffers of its own, whatever their lengths.
class body_reader {
public:
    body_reader();
    // Whether `a` and `b` hold the same bytes. Without digests the reading
    // stops at the first byte that differs; each digest given is fed its
    // whole body. False on a failed read, `why` telling it.
    bool equal(const body &a, const body &b, bool &same, sha256 *digest_a, sha256 *digest_b, trouble &why);
    bool digest(const body &a, sha256 &digest, trouble &why);
    // The body's text decoded through `page`, in `text`.
    bool decode(const body &a, const code_page &page, std::string &text, trouble &why);

private:
    static constexpr std::size_t CHUNK = stream::BUFFER_SIZE;
    bool read(const body &from, std::int64_t at, unsigned char *buf, std::size_t count, trouble &why);
    std::unique_ptr<unsigned char[]> a_, b_;
};

// The names of the working folder that a run looks for, lower-cased, each
// with how many names of the folder equal it without regard to case:
// counted by one listing, at the first that is not under its exact name.
struct folder_names {
    explicit folder_names(const std::vector<std::string> &wanted);
    std::unordered_map<std::string, long> counts;
    bool listed = false;
};
// The loose file `name` of the working folder, opened as the repackers
// open their inputs (any case). `missing` when nothing stands under the
// name; false with `why` when something does and will not open. A name
// of `names` is judged by its one listing, any other by a listing of its
// own.
bool open_loose(stream &file, bool &missing, trouble &why, folder_names *names = nullptr);
// Whether one of `names` stands in the working folder, in any case; true
// where the folder cannot be listed.
bool any_here(file_system &fs, const std::vector<std::string> &names);

// The list shplst.txt as FORMSIN reads it: its first 267 lines, each cut
// to 12 characters, and how many it names in all.
struct shp_list {
    bool here = false;
    std::vector<std::string> lines;
    std::vector<long> lengths; // each line's whole length
    long count = 0;
};
constexpr const char *LIST_NAME = "shplst.txt";
// The longest line FORMSIN takes.
constexpr long LIST_LINE_MAX = 11;
bool read_list(run_files &run, shp_list &list, trouble &why);
