// The mod file, our own format (docs/FORMAT.md, "The mod file"): the
// entries a mod changes, each with the base it was made on and its new
// name and body. The reader takes any bytes: every field is checked
// before it is used, the directory is held in memory bounded by the
// format's limits, and bodies are only ever streamed.
#pragma once

#include "sha256.h"
#include "stream.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr char MOD_MAGIC[8] = {'T', 'W', 'M', 'O', 'D', '\r', '\n', '\x1a'};
constexpr std::uint32_t MOD_FORMAT_VERSION = 1;
constexpr std::int64_t MOD_HEADER_SIZE = 20;  // magic, version, title length, entry count
constexpr std::int64_t MOD_RECORD_SIZE = 96;  // one changed entry in the directory
constexpr std::uint32_t MOD_TITLE_MAX = 1024; // bytes
// At most one change of each entry of the index.
constexpr std::uint32_t MOD_ENTRIES_MAX = 906 + 267;

// One changed entry. `section` is its section's place in SECTIONS (0 text,
// 1 shp); lengths are body lengths, never below 0.
struct mod_change {
    int section = 0;
    std::int32_t position = 0;
    std::string base_name;
    std::int32_t base_length = 0;
    sha256_digest base_digest{};
    std::string new_name;
    std::int32_t new_length = 0;
    sha256_digest new_digest{};
    // Where its new body starts in the mod file (set by the reader).
    std::int64_t body_offset = 0;
};

struct mod_directory {
    std::string title;
    std::vector<mod_change> changes; // in index order: section, then position
};

// Reads and checks a whole mod file from the start of `file`: the header,
// the directory, and each body against its length and digest, streamed
// through a fixed buffer. 0; STATUS_DAMAGED with `reason` ("a body runs
// past the end of the file", ...); or STATUS_IO for a failed read (`reason`
// empty, errno telling why).
int read_mod(stream &file, mod_directory &mod, std::string &reason);

// The mod file's first bytes, up to its bodies: the header and the
// directory of `mod`. The bodies follow in the directory's order, each
// written with write_mod_body. False on a failed write.
bool write_mod_head(stream &out, const mod_directory &mod);
// How a body's copy went: `changed` when the bytes read do not have the
// digest they were given (the file changed since it was compared).
enum class body_copy { done, read_failed, write_failed, changed };
// Copies `change`'s new body, `length` bytes from `from` at `pos`, to
// `out`, checking its digest on the way, through a fixed buffer.
body_copy copy_checked_body(stream &from, std::int64_t pos, std::int32_t length, const sha256_digest &digest,
                            stream &out);
// The digest of `length` bytes of `in` from `pos`; false on a failed or
// short read.
bool digest_of(stream &in, std::int64_t pos, std::int64_t length, sha256_digest &digest);
