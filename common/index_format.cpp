/*
 * Turns the index's 16-byte records into index_entry values and back, low byte first on any host.
 * The entry functions build on encode_i32 and decode_i32, and read_section reads a whole section
 * in batches, decoding each one and, when told to refuse, checking its names before it reads the
 * next. Nothing is kept between calls: the stream carries the position, so read_entry and
 * write_length_addr act wherever the caller left it.
 */
#include "index_format.h"

#include "names.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <cstdio>
#include <cstring>

void encode_i32(std::int32_t value, unsigned char *bytes)
{
    // Shifted as unsigned, so negative values split cleanly: -2 becomes 0xFFFFFFFE and is stored
    // as FE FF FF FF.
    auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; i++)
        bytes[i] = static_cast<unsigned char>(u >> (8 * i));
}

std::int32_t decode_i32(const unsigned char *bytes)
{
    // Spelt out: two fields of every entry of an index pass here.
    std::uint32_t u = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
                      std::uint32_t{bytes[3]} << 24;
    return static_cast<std::int32_t>(u);
}

void decode_entry(const unsigned char *record, index_entry &entry)
{
    std::memcpy(entry.name, record, ENTRY_NAME_SIZE);
    entry.length = decode_i32(record + 8);
    entry.addr = decode_i32(record + 12);
}

// Whether this host keeps an int32_t's low byte first, as the index does.
static bool host_is_little_endian()
{
    const std::uint32_t one = 1;
    unsigned char first = 0;
    // The first byte in memory of the number 1 is 1 where the low byte comes first and 0 where the
    // high byte does.
    std::memcpy(&first, &one, 1);
    return first == 1;
}

void decode_entries(const unsigned char *records, std::size_t count, index_entry *entries)
{
    // A record is the entry's own layout on a little-endian host: one copy
    // for a whole section.
    static_assert(sizeof(index_entry) == INDEX_ENTRY_SIZE && std::is_trivially_copyable_v<index_entry>);
    // The single copy below is right only while the struct has no padding and its fields sit at
    // the record's offsets; a change to index_entry that breaks this stops the build.
    static_assert(offsetof(index_entry, length) == 8 && offsetof(index_entry, addr) == 12);
    if (host_is_little_endian()) {
        std::memcpy(entries, records, count * INDEX_ENTRY_SIZE);
        return;
    }
    for (std::size_t i = 0; i < count; i++)
        decode_entry(records + i * INDEX_ENTRY_SIZE, entries[i]);
}

void encode_entry(const index_entry &entry, unsigned char *record)
{
    std::memcpy(record, entry.name, ENTRY_NAME_SIZE);
    encode_i32(entry.length, record + 8);
    encode_i32(entry.addr, record + 12);
}

std::string_view entry_name_in(const index_entry &entry)
{
    // A name of all 8 characters has no NUL in its field, so the search is bounded by the field
    // and the length is then 8.
    const void *nul = std::memchr(entry.name, '\0', ENTRY_NAME_SIZE);
    std::size_t len = nul ? static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - entry.name)
                          : ENTRY_NAME_SIZE;
    return {reinterpret_cast<const char *>(entry.name), len};
}

std::string entry_name(const index_entry &entry)
{
    return std::string(entry_name_in(entry));
}

void set_entry_name(index_entry &entry, const std::string &name)
{
    // Cleared first, so that a shorter name leaves nothing of the old one: "AB" set over
    // "LONGNAME" gives AB and six NULs.
    std::memset(entry.name, 0, ENTRY_NAME_SIZE);
    std::memcpy(entry.name, name.data(), std::min<std::size_t>(name.size(), ENTRY_NAME_SIZE));
}

std::string loose_name(const std::string &name, const char *ext)
{
    return name + ext;
}

bool read_entry(stream &in, index_entry &entry)
{
    unsigned char record[INDEX_ENTRY_SIZE];
    // A short read leaves `entry` as it was.
    if (in.read(record, sizeof record) != sizeof record)
        return false;
    decode_entry(record, entry);
    return true;
}

bool write_length_addr(stream &out, std::int32_t length, std::int32_t addr)
{
    unsigned char fields[8];
    encode_i32(length, fields);
    encode_i32(addr, fields + 4);
    return out.write(fields, sizeof fields);
}

int check_index_length(const stream &idx, std::int64_t needed)
{
    std::int64_t size = idx.size();
    if (size >= needed)
        return 0;
    std::printf(MSG_TOO_SHORT, idx.name(), static_cast<long>(size), static_cast<long>(needed));
    return STATUS_DAMAGED;
}

int read_section(stream &idx, const section &part, std::vector<index_entry> &entries, section_check check)
{
    const bool refuse = check == section_check::refuse;
    if (idx.size() < part.end)
        return refuse ? check_index_length(idx, part.end) : STATUS_DAMAGED;
    // Sized for the whole section at once: after a failure further down, `entries` holds the
    // batches decoded so far and zeroed entries behind them.
    entries.assign(static_cast<std::size_t>(part.entry_count), index_entry{});
    if (!idx.seek(part.start))
        return refuse ? read_failed(idx) : STATUS_IO;
    // The records read a batch at a time through a fixed buffer and
    // decoded at once, not read and decoded one by one.
    constexpr std::size_t BATCH = 256;
    unsigned char records[BATCH * INDEX_ENTRY_SIZE];
    // The last batch may be smaller: the 906 text entries take four passes, of 256, 256, 256 and
    // 138.
    for (std::size_t first = 0; first < entries.size(); first += BATCH) {
        const std::size_t count = std::min(BATCH, entries.size() - first);
        const std::size_t bytes = count * INDEX_ENTRY_SIZE;
        if (idx.read(records, bytes) != bytes)
            return refuse ? read_failed(idx) : STATUS_IO;
        decode_entries(records, count, entries.data() + first);
        // With section_check::none the condition is false from the start and no name is looked at;
        // otherwise the first bad name ends the read.
        for (std::size_t i = first; refuse && i < first + count; i++)
            if (!is_plain_name(entry_name_in(entries[i])))
                return refuse_name(idx.name(), entry_name(entries[i]));
    }
    return 0;
}
