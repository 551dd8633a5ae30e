#include "mod_file.h"

#include "index_format.h"
#include "names.h"
#include "status.h"

#include <algorithm>
#include <cstring>

namespace {

// Bodies are read and written through pieces of this size.
constexpr std::size_t PIECE = 16 * 1024;

std::uint32_t decode_u32(const unsigned char *bytes)
{
    return static_cast<std::uint32_t>(decode_i32(bytes));
}

// An 8-byte name field: the name, NUL-filled. False for one with bytes
// after its first NUL, which would make two fields of one name.
bool decode_name(const unsigned char *field, std::string &name)
{
    const void *nul = std::memchr(field, '\0', ENTRY_NAME_SIZE);
    std::size_t length = nul ? static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - field)
                             : ENTRY_NAME_SIZE;
    for (std::size_t i = length; i < ENTRY_NAME_SIZE; i++)
        if (field[i] != 0)
            return false;
    name.assign(reinterpret_cast<const char *>(field), length);
    return true;
}

void encode_name(const std::string &name, unsigned char *field)
{
    std::memset(field, 0, ENTRY_NAME_SIZE);
    std::memcpy(field, name.data(), std::min<std::size_t>(name.size(), ENTRY_NAME_SIZE));
}

std::string entry_words(const mod_change &change)
{
    return std::string(SECTIONS[change.section].label) + " " + std::to_string(change.position);
}

int refuse(std::string &reason, std::string why)
{
    reason = std::move(why);
    return STATUS_DAMAGED;
}

// One record of the directory, checked on its own; "" or what is wrong.
std::string decode_record(const unsigned char *record, mod_change &change)
{
    if (record[0] > 1 || record[1] || record[2] || record[3])
        return "an entry of an unknown section";
    change.section = record[0];
    const section &part = SECTIONS[change.section];
    std::uint32_t position = decode_u32(record + 4);
    if (position >= static_cast<std::uint32_t>(part.entry_count))
        return std::string("an entry at position ") + std::to_string(position) + " of the " + part.label +
               " section, which has " + std::to_string(part.entry_count);
    change.position = static_cast<std::int32_t>(position);
    change.base_length = decode_i32(record + 16);
    change.new_length = decode_i32(record + 60);
    if (change.base_length < 0 || change.new_length < 0)
        return entry_words(change) + ": a length below 0";
    if (!decode_name(record + 8, change.base_name) || !decode_name(record + 52, change.new_name))
        return entry_words(change) + ": a name field with bytes after its end";
    for (const std::string *name : {&change.base_name, &change.new_name})
        if (!is_plain_name(*name))
            return entry_words(change) + ": a name that is not a plain file name: " + printable_name(*name);
    std::memcpy(change.base_digest.data(), record + 20, 32);
    std::memcpy(change.new_digest.data(), record + 64, 32);
    return "";
}

void encode_record(const mod_change &change, unsigned char *record)
{
    std::memset(record, 0, MOD_RECORD_SIZE);
    record[0] = static_cast<unsigned char>(change.section);
    encode_i32(change.position, record + 4);
    encode_name(change.base_name, record + 8);
    encode_i32(change.base_length, record + 16);
    std::memcpy(record + 20, change.base_digest.data(), 32);
    encode_name(change.new_name, record + 52);
    encode_i32(change.new_length, record + 60);
    std::memcpy(record + 64, change.new_digest.data(), 32);
}

} // namespace

bool digest_of(stream &in, std::int64_t pos, std::int64_t length, sha256_digest &digest)
{
    unsigned char piece[PIECE];
    sha256 hash;
    if (!in.seek(pos))
        return false;
    for (std::int64_t left = length; left > 0;) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, PIECE));
        if (in.read(piece, want) != want)
            return false;
        hash.update(piece, want);
        left -= static_cast<std::int64_t>(want);
    }
    digest = hash.finish();
    return true;
}

int read_mod(stream &file, mod_directory &mod, std::string &reason)
{
    reason.clear();
    mod = mod_directory{};
    const std::int64_t size = file.size();
    unsigned char header[MOD_HEADER_SIZE];
    if (!file.seek(0) || file.read(header, static_cast<std::size_t>(std::min<std::int64_t>(size, MOD_HEADER_SIZE))) !=
                              static_cast<std::size_t>(std::min<std::int64_t>(size, MOD_HEADER_SIZE)))
        return STATUS_IO;
    if (size < static_cast<std::int64_t>(sizeof MOD_MAGIC) || std::memcmp(header, MOD_MAGIC, sizeof MOD_MAGIC) != 0)
        return refuse(reason, "it is not a mod file");
    if (size < MOD_HEADER_SIZE)
        return refuse(reason, "it is too short for a mod file");
    std::uint32_t version = decode_u32(header + 8);
    if (version != MOD_FORMAT_VERSION)
        return refuse(reason, "it is a mod file of format " + std::to_string(version) + ", this release reads " +
                                  std::to_string(MOD_FORMAT_VERSION));
    std::uint32_t title_length = decode_u32(header + 12), count = decode_u32(header + 16);
    if (title_length > MOD_TITLE_MAX)
        return refuse(reason, "its title is longer than " + std::to_string(MOD_TITLE_MAX) + " bytes");
    if (count == 0)
        return refuse(reason, "it changes no entry");
    if (count > MOD_ENTRIES_MAX)
        return refuse(reason, "it names more entries than the index has");
    const std::int64_t bodies_start = MOD_HEADER_SIZE + title_length + MOD_RECORD_SIZE * count;
    if (bodies_start > size)
        return refuse(reason, "its directory runs past the end of the file");

    mod.title.assign(title_length, '\0');
    if (title_length > 0 && file.read(&mod.title[0], title_length) != title_length)
        return STATUS_IO;
    mod.changes.resize(count);
    std::int64_t body_offset = bodies_start;
    for (std::uint32_t i = 0; i < count; i++) {
        unsigned char record[MOD_RECORD_SIZE];
        if (file.read(record, sizeof record) != sizeof record)
            return STATUS_IO;
        mod_change &change = mod.changes[i];
        std::string wrong = decode_record(record, change);
        if (!wrong.empty())
            return refuse(reason, wrong);
        if (i > 0) {
            const mod_change &before = mod.changes[i - 1];
            if (before.section == change.section && before.position == change.position)
                return refuse(reason, "two changes of " + entry_words(change));
            if (before.section > change.section ||
                (before.section == change.section && before.position > change.position))
                return refuse(reason, entry_words(change) + ": the entries are not in index order");
        }
        change.body_offset = body_offset;
        body_offset += change.new_length;
        if (body_offset > size)
            return refuse(reason, entry_words(change) + ": its body runs past the end of the file");
    }
    if (body_offset != size)
        return refuse(reason, "its lengths do not add up: " + std::to_string(size - body_offset) +
                                  (size - body_offset == 1 ? " byte" : " bytes") + " after the last body");
    for (const mod_change &change : mod.changes) {
        sha256_digest digest;
        if (!digest_of(file, change.body_offset, change.new_length, digest))
            return STATUS_IO;
        if (digest != change.new_digest)
            return refuse(reason, entry_words(change) + ": its body does not have its SHA-256");
    }
    return 0;
}

bool write_mod_head(stream &out, const mod_directory &mod)
{
    unsigned char header[MOD_HEADER_SIZE];
    std::memcpy(header, MOD_MAGIC, sizeof MOD_MAGIC);
    encode_i32(static_cast<std::int32_t>(MOD_FORMAT_VERSION), header + 8);
    encode_i32(static_cast<std::int32_t>(mod.title.size()), header + 12);
    encode_i32(static_cast<std::int32_t>(mod.changes.size()), header + 16);
    if (!out.write(header, sizeof header) || !out.write(mod.title.data(), mod.title.size()))
        return false;
    for (const mod_change &change : mod.changes) {
        unsigned char record[MOD_RECORD_SIZE];
        encode_record(change, record);
        if (!out.write(record, sizeof record))
            return false;
    }
    return true;
}

body_copy copy_checked_body(stream &from, std::int64_t pos, std::int32_t length, const sha256_digest &digest,
                            stream &out)
{
    unsigned char piece[PIECE];
    sha256 hash;
    if (!from.seek(pos))
        return body_copy::read_failed;
    for (std::int64_t left = length; left > 0;) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, PIECE));
        if (from.read(piece, want) != want)
            return from.failed() ? body_copy::read_failed : body_copy::changed;
        hash.update(piece, want);
        if (!out.write(piece, want))
            return body_copy::write_failed;
        left -= static_cast<std::int64_t>(want);
    }
    return hash.finish() == digest ? body_copy::done : body_copy::changed;
}
