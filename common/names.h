// Names: which entry names make a plain file name in the working
// directory, how a refused name is shown, how inputs are found without
// regard to case, and which names the host takes for one file.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <string>
#include <utility>

// False for a name that would leave the working directory or reach a
// device: '/', '\\', ':', a control byte or DEL anywhere, or a device that
// Windows reserves (CON, NUL, COM1, ...) before the first '.', in any case
// and with spaces after it.
bool is_plain_name(const std::string &name);
// The name as it can be shown on a console: each control byte and DEL as
// a backslash and three octal digits, every other byte as it is.
std::string printable_name(const std::string &name);

// The name under which an input file is found in the working directory:
// `name` itself when it is there; otherwise the one name there that equals
// it without regard to ASCII case, as DOS and Windows match names;
// otherwise (none, or several and none exact) `name`, which then counts as
// missing. The directory is listed once per run, on the first look.
std::string find_input_name(const std::string &name);
// What a run knows of its inputs belongs to that run: a program that runs
// a tool more than once in one process forgets it between runs.
void forget_input_names();

// The loose files an unpacker has written in one run, by the name the host
// tells files apart by, each with the body it holds (length and addr).
class loose_files {
public:
    // Records that `name` now holds the body at `addr` of `length` bytes;
    // true when it held a different body from an earlier entry.
    bool overwrites_other_body(const std::string &name, std::int32_t length, std::int32_t addr);

private:
    std::unordered_map<std::string, std::pair<std::int32_t, std::int32_t>> bodies_;
};
