// The index "pfpdata.idx" and its 16-byte entries, as all tools read and
// write them: the section constants and the two sections, `index_entry`,
// reading and writing entries, the names of loose files, and the checks of
// an index.
#pragma once

#include "status.h"
#include "stream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Byte positions in the index.
constexpr std::int32_t TEXT_SECTION_START = 4;
constexpr std::int32_t SHP_SECTION_START = 14500;
constexpr std::int32_t SHP_SECTION_END = 18772;
constexpr std::int32_t INDEX_ENTRY_SIZE = 16;
constexpr std::int32_t ENTRY_NAME_SIZE = 8;

constexpr int TEXT_ENTRY_COUNT = (SHP_SECTION_START - TEXT_SECTION_START) / INDEX_ENTRY_SIZE; // 906
constexpr int SHP_ENTRY_COUNT = (SHP_SECTION_END - SHP_SECTION_START) / INDEX_ENTRY_SIZE;     // 267

// The index's name, as every tool reads it.
constexpr const char *INDEX_NAME = "pfpdata.idx";

// A section of the index and what belongs to it.
struct section {
    const char *label;       // as PFPCHECK names it: "text", "shp"
    std::int32_t start;      // its first entry's position
    std::int32_t end;        // the first position after its last entry
    int entry_count;         // (end - start) / INDEX_ENTRY_SIZE
    const char *ext;         // its loose files' extension
    const char *archive;     // its archive's name
    const char *unpacker;    // the tool that takes its entries out into loose files
    const char *repacker;    // the tool that builds them into a new archive and index
    const char *new_archive; // the repacker's outputs: the new archive
    const char *new_index;   // and the index with this section's entries new
};
constexpr section TEXT_SECTION = {"text",    TEXT_SECTION_START, SHP_SECTION_START, TEXT_ENTRY_COUNT, ".tx_", "txt.pfp",
                                  "WORDOUT", "WORDSIN",          "newtxt.pfp",      "newpfp.idx"};
constexpr section SHP_SECTION = {"shp",     SHP_SECTION_START, SHP_SECTION_END, SHP_ENTRY_COUNT, ".shp", "shp.pfp",
                                 "FORMOUT", "FORMSIN",         "_shp.pfp",      "_pfpdata.idx"};
constexpr section SECTIONS[] = {TEXT_SECTION, SHP_SECTION};

// The shp list: the names of the shp entries' loose files in index order,
// one a line, as FORMOUT writes it and FORMSIN reads it. A line holds at
// most SHP_LIST_LINE_MAX characters: a name, ".shp" and a NUL once had to
// fit in 16 bytes.
constexpr const char *SHP_LIST_NAME = "shplst.txt";
constexpr std::size_t SHP_LIST_LINE_MAX = 11;

// Largest position or length an index can hold.
constexpr std::int64_t INDEX_VALUE_MAX = INT32_MAX;

// One 16-byte record of the index.
struct index_entry {
    unsigned char name[ENTRY_NAME_SIZE] = {};
    std::int32_t length = 0;
    std::int32_t addr = 0;
};

void decode_entry(const unsigned char *record, index_entry &entry);
// Decodes `count` records, one after another at `records`, into `entries`
// (which do not overlap them).
void decode_entries(const unsigned char *records, std::size_t count, index_entry *entries);
void encode_entry(const index_entry &entry, unsigned char *record);
void encode_i32(std::int32_t value, unsigned char *bytes);
std::int32_t decode_i32(const unsigned char *bytes);

// The name field up to its first NUL, at most 8 characters.
std::string entry_name(const index_entry &entry);
// The same in the entry's own bytes, for as long as the entry lasts: for
// a loop over every entry, which makes no string for a name.
std::string_view entry_name_in(const index_entry &entry);
// A name field holding `name`, NUL-filled, cut to 8 characters.
void set_entry_name(index_entry &entry, const std::string &name);
// The loose file of an entry: its name and ".tx_" or ".shp".
std::string loose_name(const std::string &name, const char *ext);

// Reads one entry at the stream's position.
bool read_entry(stream &in, index_entry &entry);
// Writes the length and addr fields of an entry.
bool write_length_addr(stream &out, std::int32_t length, std::int32_t addr);

// Checks that the index holds at least `needed` bytes; prints and gives
// STATUS_DAMAGED when it does not.
int check_index_length(const stream &idx, std::int64_t needed);
// What read_section checks of a section besides reading it.
enum class section_check {
    // The tools' way: an index too short for the section, or a name that
    // is no plain file name, stops the run; told, STATUS_DAMAGED.
    refuse,
    // The entries as they stand, for a program that judges them itself
    // (check_section): no name is checked and nothing is told.
    none,
};

// The one reader of a section's entries: reads every entry of `part` once,
// the index's length checked first, and with section_check::refuse each
// name: the entries a tool then uses are the very bytes checked, whatever
// happens to the file afterwards. Gives 0; STATUS_DAMAGED for an index too
// short; STATUS_IO for a failed read, the stream's failed() and error()
// telling it, or an index that reads short (it shrank since it was opened:
// failed() false). Only section_check::refuse prints. Leaves the stream's
// position anywhere.
int read_section(stream &idx, const section &part, std::vector<index_entry> &entries,
                 section_check check = section_check::refuse);
