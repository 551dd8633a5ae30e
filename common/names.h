// Names: which entry names make a plain file name in the working
// directory, how a name is shown on a console, which names the host takes
// for one file, and ASCII case folding. Pure functions of names, and what
// PFPCHECK keeps of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef _WIN32
// The host's file system matches names without regard to case itself.
constexpr bool HOST_FOLDS_CASE = true;
#else
constexpr bool HOST_FOLDS_CASE = false;
#endif

// The name with ASCII's upper-case letters made lower-case and every other
// byte as it is: how the tools match names as DOS does, without regard to
// case.
std::string ascii_lower(std::string name);
// One byte so.
char ascii_lower_char(char c);
// Whether two names are one without regard to ASCII case.
bool same_but_ascii_case(const std::string &a, const std::string &b);

// False for a name that would leave the working directory or reach a
// device: '/', '\\', ':', a control byte or DEL anywhere, or a device that
// Windows reserves (CON, NUL, COM1, ...) before the first '.', in any case
// and with spaces after it.
bool is_plain_name(std::string_view name);
// The name as our own messages show it: each control byte, DEL and byte
// from 0x80 to 0x9F (a control to an 8-bit terminal) as a backslash and
// three octal digits, every other byte as it is.
std::string printable_name(const std::string &name);
// The name as the old tools' progress lines show it: as it is, but for a
// console that takes bytes 0x80 to 0x9F for controls, where those are
// shown as printable_name() shows them.
std::string progress_name(const std::string &name, bool console_takes_c1);
// The name as a report of entries shows it, one word of plain ASCII: as
// printable_name() shows it, with space, backslash and every byte from
// 0x80 on as \ooo too, and an empty name as \000.
std::string report_name(const std::string &name);

// The loose files of a section, by the name the host tells files apart by,
// each with the body it would hold (length and addr): how PFPCHECK judges
// two entries of one loose file.
class loose_files {
public:
    // Room for `count` names made at once: a section's entries.
    explicit loose_files(std::size_t count = 0);
    // Records that `name` now holds the body at `addr` of `length` bytes;
    // true when it held a different body from an earlier entry.
    bool overwrites_other_body(std::string_view name, std::int32_t length, std::int32_t addr);

private:
    struct loose_file {
        std::size_t hash;            // of its key
        std::uint32_t key_at, key_size; // its key in `keys_`: the name as the host tells it apart
        std::pair<std::int32_t, std::int32_t> body;
    };
    void make_room(std::size_t count);
    // Each name once, in the order first seen, found through `slots_`: a
    // table of places in `files_` (0 for none, else place + 1) a power of
    // two long and never more than half full. The keys lie one after
    // another in one string, and a key is compared only where its hash is
    // the one looked for: a section's thousand names cost a few
    // allocations and no string each.
    std::vector<loose_file> files_;
    std::vector<std::uint32_t> slots_;
    std::string keys_;
};
