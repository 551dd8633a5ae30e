// Helpers for tests that run the built tools: scratch directories, files
// as byte strings, data sets built from tables of entries, and a runner
// that captures the console and the exit status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it at the end of the test.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    const fs::path &path() const { return path_; }
    fs::path operator/(const std::string &name) const { return path_ / name; }

private:
    fs::path path_;
};

void write_file(const fs::path &path, const std::string &bytes);
// Bytes that repeat only after a long while, the same for one seed.
std::string made_up_bytes(std::size_t size, std::uint32_t seed);
std::string read_file(const fs::path &path);
// Every regular file below `dir`, by relative name, with its bytes.
std::map<std::string, std::string> snapshot(const fs::path &dir);

std::string le32(std::int32_t value);
std::int32_t get_le32(const std::string &bytes, std::size_t pos);

// One index entry as a test states it: the 8 name bytes exactly as stored
// (shorter is NUL-filled), length and addr.
struct entry_spec {
    std::string name;
    std::int32_t length = 0;
    std::int32_t addr = 0;
};
std::string entry_bytes(const entry_spec &entry);
// The `count` entries of `index` from byte `start`, name bytes as stored.
std::vector<entry_spec> entries_of(const std::string &index, std::size_t start, int count);

// A whole data set: the index regions and the two archives.
struct data_set {
    std::string header = std::string("IDX\x01", 4);
    std::vector<entry_spec> text; // 906 for a well-formed index
    std::vector<entry_spec> shp;  // 267 for a well-formed index
    std::string tail;
    std::string txt_pfp;
    std::string shp_pfp;

    std::string index() const;
    // Writes "pfpdata.idx", "txt.pfp" and "shp.pfp" into `dir`.
    void write_to(const fs::path &dir) const;
};

// A well-formed set: entries named t0..t905 and s0..s266 with small bodies
// of varied sizes (some empty), stored in the archives with a gap byte
// before each body, so that uncovered bytes exist.
data_set small_data_set();
// The body of an entry as its archive holds it (clipped at the archive's end).
std::string body_of(const std::string &archive, const entry_spec &entry);

// Faults a run can be put under. Every run starts as a user's shell starts
// a program: each signal at its default disposition and none blocked, and
// no descriptor open beyond 0, 1 and 2.
struct run_options {
    // Largest file the tool may write (RLIMIT_FSIZE), as `ulimit -f` sets
    // it; SIGXFSZ stays at its default. -1 for no limit.
    std::int64_t file_size_limit = -1;
    // Asked every millisecond while the tool runs; once it answers true the
    // tool is killed with SIGKILL (status 128 + 9).
    std::function<bool()> kill_when;
    // Descriptor 1 closed in the tool, as `TOOL >&-` leaves it.
    bool stdout_closed = false;
    // Standard output read for this many bytes, then its pipe (of one page)
    // closed while the tool runs on, as `TOOL | head -c N` does; 0 closes
    // it before the tool starts. -1 reads it to its end.
    std::int64_t stdout_bytes = -1;
};

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a built tool ("FORMOUT", ...) in `dir` with `args`; standard input
// is empty. The tools come from TIDEWAR_TOOL_DIR (default: this build) and
// are started through TIDEWAR_TOOL_RUNNER when it is set (e.g. "wine").
run_result run_tool(const std::string &tool, const fs::path &dir, const std::vector<std::string> &args = {},
                    const run_options &options = {});
// The path of a built tool, as run_tool starts it (without its runner).
std::string tool_path(const std::string &tool);
// Runs a program, argv[0] being its path, in `dir` as run_tool does, but
// always natively.
run_result run_program(std::vector<std::string> argv, const fs::path &dir, const run_options &options = {});


// True when the tools under test are Windows programs (TIDEWAR_CONSOLE_CRLF
// is set), run for instance under Wine.
bool windows_tools();
// True when this build, and so the tools it tests, runs under
// AddressSanitizer, whose shadow memory alone passes any address-space limit.
bool sanitized_build();
// A name with bytes of 0x80 and above, which the tools pass through as they
// are. The Windows programs under Wine store such a name on the host in
// UTF-8, so there the name is plain ASCII.
std::string high_byte_name();
// What the host's file system tells file names apart by: the name itself,
// or for the Windows programs the name in the ANSI code page (1252) without
// regard to case, so that "Abc" and "aBC" are one file there.
std::string host_file_key(const std::string &name);

// A name as the tools print it in a message: each byte below 0x20, the
// byte 0x7F and each byte from 0x80 to 0x9F as a backslash and three octal
// digits, every other byte as it is.
std::string printed_name(const std::string &name);

// Console text as the tool prints it on the platform under test: LF, or
// CR LF when TIDEWAR_CONSOLE_CRLF is set.
std::string console(const std::string &text);
