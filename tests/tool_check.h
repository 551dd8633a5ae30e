// The promises every run of every tool keeps, whatever its input, checked
// the same way by the randomized suite (tools run as programs) and by the
// fuzz targets (tools run in-process).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "memory_fs.h"

namespace fs = std::filesystem;

// A message that ends a failed run: `before`, a file name (no line feed),
// `after`; at the very end of the console, or before the lines of a
// cleanup that failed too (without_cleanup_lines in failed_call.h).
struct failure_message {
    int status;
    std::string before, after;
};

// What a tool reads and writes, the exit statuses it documents, and the
// messages it ends a run with when a file cannot be opened or made (those
// of status 6 are every tool's: "Error. Could not read, write, remove").
struct tool_facts {
    std::string name;
    std::vector<int> statuses;
    std::vector<std::string> fixed_inputs;  // in the order the fuzz input gives them
    std::vector<std::string> fixed_outputs;
    std::string loose_ext;                  // ".shp" or ".tx_"
    bool writes_loose = false;              // an unpacker
    std::string repacker;                   // for an unpacker, the tool that takes its files back
    std::vector<failure_message> failures;
};
const std::vector<tool_facts> &all_tools();
const tool_facts &facts_of(const std::string &tool);

// Runs a tool in a directory and gives its exit status.
using tool_runner = std::function<int(const std::string &tool, const fs::path &dir)>;

// Where a checked run takes place: a listing of everything the run could
// touch (names in the working directory as they are, names outside it
// after "../"; "f" and the bytes for a file, "l" and the target for a link,
// "d" for a directory), a way to read a file of the working directory, and
// the run itself, giving the status.
struct run_place {
    std::function<file_listing()> listing;
    std::function<std::string(const std::string &name)> read;
    std::function<int(const std::string &tool)> run;
};

// Runs `tool` in `place` and checks that: the status is one the tool
// documents; every input is unchanged; every new file in the working
// directory is one of the tool's outputs and nothing else appeared;
// nothing outside the working directory changed; and on status 0 of an
// unpacker, that its repacker takes the files back (status 0) into the
// same section. Gives "" or what went wrong.
std::string check_tool_run(const std::string &tool, const run_place &place);

// The same in `work`, a directory holding only the tool's inputs inside a
// private parent whose other contents stand for the rest of the disk.
std::string check_tool_run(const std::string &tool, const fs::path &work, const tool_runner &run);

// The lines of a list as the DOS reading sees them (CR dropped, LF ends a
// line, 0x1A ends the file, a line that begins with NUL ends the list, the
// end of the file after a line feed is no line); written apart from the
// tools' own reader so that each checks the other.
std::vector<std::string> dos_lines(const std::string &text);

// The files of a tool's run as one byte string, and back: the fixed inputs
// in their order, then loose files, cut apart by FILE_SEPARATOR. The loose
// files are taken in the order of the list (FORMSIN) or of the text section
// (WORDSIN); a part with no name to go to, or one whose name was used
// already, is left out. This is the fuzz input of a tool's target.
extern const std::string FILE_SEPARATOR;
std::string join_files(const std::string &tool, const file_listing &files);
file_listing split_files(const std::string &tool, const std::string &joined);

// check_tool_run() on an in-memory file system holding `files` and, outside
// the working directory, "../sentinel/keep.txt"; the tools run in this
// process. It also checks that no run leaves a file open.
std::string check_tool_run_in_memory(const std::string &tool, const file_listing &files);
