/*
 * Builds random base sets and mod files byte by byte, works out in memory the set that a list of
 * changes must give, and runs the real rebuild on an in-memory file system so that tests can
 * compare the two. Text and shp sections go through the same code, with section 0 meaning text and
 * any other value shp. Nothing here checks positions, so a change must name an entry its section
 * has. Random content comes only from the caller's generator, drawn in a fixed order.
 */
#include "mod_sets.h"

#include "memory_fs.h"
#include "mod_rebuild.h"
#include "run.h"
#include "sha256.h"

#include <algorithm>
#include <cerrno>

namespace {

// The name ends at its first NUL; without one, find gives npos and the whole field is the name.
std::string name_of(const entry_spec &entry)
{
    return entry.name.substr(0, entry.name.find('\0'));
}

// A length below 0 is written as 0, so an entry of length -3 and one of length 0 give the same
// field.
std::string body_length_of(const entry_spec &entry)
{
    return le32(std::max<std::int32_t>(entry.length, 0));
}

std::string digest_bytes(const std::string &bytes)
{
    sha256 hash;
    hash.update(bytes.data(), bytes.size());
    sha256_digest digest = hash.finish();
    return std::string(reinterpret_cast<const char *>(digest.data()), digest.size());
}

// Longer names are cut to 8 bytes and shorter ones padded with NULs, so a name of exactly 8 bytes
// has no NUL after it.
std::string name_field(const std::string &name)
{
    std::string field = name.substr(0, 8);
    field.resize(8, '\0');
    return field;
}

void fill(std::vector<entry_spec> &entries, std::string &archive, int count, char prefix, std::mt19937 &random)
{
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    for (int i = 0; i < count; i++) {
        entry_spec entry;
        entry.name = prefix + std::to_string(i);
        if (chance(5))
            entry.name += std::string("\0zz", 3); // bytes after the name's end
        // About one entry in ten is empty: length 0, or -1 to -5 in some 30% of these, with an
        // arbitrary address from 0 to 49 that points at no body of its own.
        if (chance(10)) {
            entry.length = chance(30) ? -static_cast<std::int32_t>(random() % 5 + 1) : 0;
            entry.addr = static_cast<std::int32_t>(random() % 50);
        } else if (i > 0 && chance(8) && entries[static_cast<std::size_t>(i - 1)].length > 0) {
            const entry_spec &earlier = entries[static_cast<std::size_t>(random() % static_cast<unsigned>(i))];
            entry.length = earlier.length;
            entry.addr = earlier.addr;
        } else {
            archive += std::string(random() % 3, '\xEE'); // bytes no entry covers
            std::size_t length = random() % 40 + 1;
            // The address is taken after the gap bytes are added and before the body is, so it is
            // exactly where the body starts.
            entry.addr = static_cast<std::int32_t>(archive.size());
            entry.length = static_cast<std::int32_t>(length);
            for (std::size_t b = 0; b < length; b++)
                archive += static_cast<char>(random());
        }
        entries.push_back(entry);
    }
}

const std::vector<entry_spec> &section_of(const data_set &set, int section)
{
    return section == 0 ? set.text : set.shp;
}

} // namespace

std::string sha256_hex(const std::string &bytes)
{
    sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return to_hex(hash.finish());
}

data_set random_base(std::mt19937 &random)
{
    data_set set;
    for (char &c : set.header)
        c = static_cast<char>(random());
    // Text is filled before shp from one generator; swapping the calls, or adding a draw, changes
    // the set each seed gives.
    fill(set.text, set.txt_pfp, 906, 't', random);
    fill(set.shp, set.shp_pfp, 267, 's', random);
    set.tail.clear();
    for (std::size_t n = random() % 10; n > 0; n--)
        set.tail += static_cast<char>(random());
    return set;
}

std::string mod_header(std::uint32_t version, const std::string &title, std::uint32_t count)
{
    // The explicit 8 is the full length of the magic. Three 4-byte fields follow, so the title
    // starts at byte 20 and the first record right after it.
    return std::string("TWMOD\r\n\x1a", 8) + le32(static_cast<std::int32_t>(version)) +
           le32(static_cast<std::int32_t>(title.size())) + le32(static_cast<std::int32_t>(count)) + title;
}

// A record is 96 bytes: section and padding 4, position 4, old name 8, old length 4, old digest
// 32, then the new name at 52, new length at 60 and new digest at 64. Tests that spoil one field
// count on these offsets.
std::string mod_record(const data_set &base, const entry_change &change)
{
    const entry_spec &old = section_of(base, change.section)[static_cast<std::size_t>(change.position)];
    const std::string &archive = change.section == 0 ? base.txt_pfp : base.shp_pfp;
    std::string record;
    record += static_cast<char>(change.section);
    record += std::string(3, '\0');
    record += le32(change.position);
    record += name_field(name_of(old));
    record += body_length_of(old);
    record += digest_bytes(body_of(archive, old));
    record += name_field(change.new_name);
    record += le32(static_cast<std::int32_t>(change.body.size()));
    record += digest_bytes(change.body);
    return record;
}

std::string mod_file_bytes(const data_set &base, const std::string &title, std::vector<entry_change> changes)
{
    // Sorts by section, then position; the list is a copy, so the caller's order stays.
    std::sort(changes.begin(), changes.end(), [](const entry_change &a, const entry_change &b) {
        return std::make_pair(a.section, a.position) < std::make_pair(b.section, b.position);
    });
    std::string bytes = mod_header(1, title, static_cast<std::uint32_t>(changes.size()));
    for (const entry_change &change : changes)
        bytes += mod_record(base, change);
    // Records hold no offsets: a body's place follows from the lengths before it, so bodies must
    // come in the same order as the records.
    for (const entry_change &change : changes)
        bytes += change.body;
    return bytes;
}

data_set expected_set(const data_set &base, const std::map<std::pair<int, int>, entry_change> &changes)
{
    data_set set = base;
    for (int s = 0; s < 2; s++) {
        bool changed = false;
        for (const auto &[key, change] : changes)
            changed = changed || key.first == s;
        // A section without changes keeps its archive byte for byte, gaps and shared bodies
        // included; one change is enough to have the whole section laid out afresh.
        if (!changed)
            continue;
        const std::vector<entry_spec> &old_entries = section_of(base, s);
        const std::string &old_archive = s == 0 ? base.txt_pfp : base.shp_pfp;
        std::vector<entry_spec> &entries = s == 0 ? set.text : set.shp;
        std::string archive;
        // Maps an old address and length to the new address of that body, so unchanged entries
        // that shared a body share it again.
        std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> placed;
        for (std::size_t i = 0; i < old_entries.size(); i++) {
            const entry_spec &old = old_entries[i];
            entry_spec &entry = entries[i];
            entry = old;
            auto found = changes.find({s, static_cast<int>(i)});
            if (found != changes.end()) {
                // An unchanged name keeps its old field, including any bytes after its NUL; only a
                // real rename writes a fresh padded one.
                if (found->second.new_name != name_of(old))
                    entry.name = name_field(found->second.new_name);
                entry.length = static_cast<std::int32_t>(found->second.body.size());
                entry.addr = static_cast<std::int32_t>(archive.size());
                // A changed body is always appended and not entered in the map. If entries 2 and 6
                // shared a body and 2 changes, 6 still gets the old bytes.
                archive += found->second.body;
                continue;
            }
            // Empty entries stay out of the map and take the current end of the archive as their
            // address, keeping their length even when below 0.
            if (old.length > 0) {
                auto shared = placed.find({old.addr, old.length});
                if (shared != placed.end()) {
                    entry.addr = shared->second;
                    continue;
                }
                placed[{old.addr, old.length}] = static_cast<std::int32_t>(archive.size());
            }
            entry.addr = static_cast<std::int32_t>(archive.size());
            archive += body_of(old_archive, old);
        }
        (s == 0 ? set.txt_pfp : set.shp_pfp) = archive;
    }
    return set;
}

rebuilt rebuild(const data_set &base, const std::vector<std::pair<std::string, std::string>> &mods, bool later_wins,
                rebuild_faults *faults)
{
    memory_fs fs;
    fs.put_file("pfpdata.idx", base.index());
    fs.put_file("txt.pfp", base.txt_pfp);
    fs.put_file("shp.pfp", base.shp_pfp);
    for (const auto &[name, bytes] : mods)
        fs.put_file(name, bytes);
    // Set only once the input files are in place, so the fault is meant for the run itself.
    if (faults && faults->failing > 0)
        fs.fail(memory_fs::call::any, faults->failing, EIO);
    rebuilt result;
    {
        // The run and its streams live in this inner block, so they are destroyed before open
        // descriptors are counted below.
        tool_run run(fs);
        stream idx(run, "pfpdata.idx"), txt(run, "txt.pfp"), shp(run, "shp.pfp");
        stream new_idx(run, "new.idx"), new_txt(run, "new.txt"), new_shp(run, "new.shp");
        if (!idx.open_input() || !txt.open_input() || !shp.open_input())
            return result;
        mod_rebuild rebuilding(run, idx, txt, shp, later_wins,
                               [&](const std::string &line) { result.told += line + "\n"; });
        int status = rebuilding.read_base();
        for (const auto &mod : mods)
            if (status == 0)
                status = rebuilding.add_mod(mod.first, mod.first);
        if (status == 0)
            rebuilding.plan();
        // Problems found while planning give status 5 before any output is created.
        if (status == 0 && rebuilding.problems())
            status = 5;
        if (status == 0 && (!new_idx.create() || !new_txt.create() || !new_shp.create()))
            status = -2;
        if (status == 0)
            status = rebuilding.write(new_idx, &new_txt, &new_shp);
        // The status is what finish returns, since closing the outputs can still fail after a good
        // write.
        result.status = status == 0 ? run.finish(0) : run.fail(status);
    }
    if (faults) {
        faults->calls = fs.calls(memory_fs::call::any);
        faults->left_open = fs.open_files().size();
    }
    // On failure the index and archives stay empty, so a partly written output is not taken for a
    // result.
    if (result.status == 0) {
        result.index = fs.bytes("new.idx");
        result.txt_pfp = fs.bytes("new.txt");
        result.shp_pfp = fs.bytes("new.shp");
    }
    return result;
}
