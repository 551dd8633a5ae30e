#include "random_sets.h"

#include "harness.h"
#include "tool_check.h"

#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

class generator {
public:
    generator(std::seed_seq &seq, bool small_bodies) : small(small_bodies), random_(seq) {}
    const bool small; // bodies under 9 bytes

    // A number from `low` to `high`, both included.
    std::int64_t in(std::int64_t low, std::int64_t high)
    {
        return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
    }
    bool chance(int percent) { return in(1, 100) <= percent; }
    std::string bytes(std::int64_t count)
    {
        std::string text;
        for (std::int64_t i = 0; i < count; i++)
            text += static_cast<char>(in(0, 255));
        return text;
    }
    template <class T> const T &pick(const std::vector<T> &items)
    {
        return items[static_cast<std::size_t>(in(0, static_cast<std::int64_t>(items.size()) - 1))];
    }

private:
    std::mt19937 random_;
};

const std::vector<std::string> unsafe_names = {"a/b", "..\\up", "c:x",   "con",  "Lpt3.x", "aux.1", "t\x01",
                                               "\x7F", "NUL",   "com9",  "prn.z", "x\ty",   "/",     "\x1A"};

// A name field of 8 bytes, exactly as stored.
std::string random_field(generator &gen, const std::vector<std::string> &earlier)
{
    static const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-$~!";
    int kind = static_cast<int>(gen.in(1, 100));
    std::string name;
    if (kind <= 3)
        return std::string(8, '\0'); // the empty name
    if (kind <= 6 && !earlier.empty())
        return gen.pick(earlier); // a duplicate
    if (kind <= 8)
        name = gen.pick(std::vector<std::string>{".", "..", "a.b", "con1", "comx", "lpt", "n.u.l", "\x80\xFF"});
    else
        for (std::int64_t n = gen.in(1, 8); n > 0; n--)
            name += letters[static_cast<std::size_t>(gen.in(0, static_cast<std::int64_t>(letters.size()) - 1))];
    if (name.size() < 7 && gen.chance(5))
        name += '\0' + gen.bytes(8); // bytes after the first NUL
    name.resize(8, '\0');
    return name;
}

std::string name_of(const std::string &field)
{
    return field.substr(0, field.find('\0'));
}

// The loose file an entry's name gives, as the host tells files apart.
std::string file_key(const entry_spec &entry)
{
    return host_file_key(name_of(entry.name));
}

// Entries with bodies of varied sizes, some left out of the archive and
// some empty or negative, in an archive with uncovered bytes. Entries of
// one loose file have one body: another one is damage.
void fill_section(generator &gen, std::vector<entry_spec> &entries, std::string &archive, int count)
{
    std::vector<std::string> fields;
    std::map<std::string, entry_spec> by_file;
    for (int i = 0; i < count; i++) {
        archive += gen.bytes(gen.in(0, 3));
        entry_spec entry;
        entry.name = random_field(gen, fields);
        fields.push_back(entry.name);
        int kind = static_cast<int>(gen.in(1, 200));
        entry.length = static_cast<std::int32_t>(kind <= 10   ? 0
                                                 : kind <= 14 ? -gen.in(1, 5)
                                                 : kind <= 15 && !gen.small ? gen.in(32768, 40000)
                                                              : gen.in(1, gen.small ? 8 : 48));
        entry.addr = static_cast<std::int32_t>(archive.size());
        auto earlier = by_file.find(file_key(entry));
        if (earlier != by_file.end()) {
            entry.length = earlier->second.length;
            entry.addr = earlier->second.addr;
        } else if (entry.length > 0) {
            archive += gen.bytes(entry.length);
        }
        by_file[file_key(entry)] = entry;
        entries.push_back(entry);
    }
    if (count > 0 && gen.chance(20)) { // entries that share their body with the first
        std::string key = file_key(entries[static_cast<std::size_t>(gen.in(0, count - 1))]);
        for (auto &entry : entries)
            if (file_key(entry) == key)
                entry.addr = entries[0].addr;
    }
}

// Damage of every kind the tools must report, sometimes several at once.
void damage(generator &gen, data_set &set, std::string &index, std::string &archive, bool shp)
{
    std::vector<entry_spec> &section = shp ? set.shp : set.text;
    auto some_entry = [&]() -> entry_spec & {
        return section[static_cast<std::size_t>(gen.in(0, static_cast<std::int64_t>(section.size()) - 1))];
    };
    if (gen.chance(8)) { // an unsafe name
        some_entry().name = gen.pick(unsafe_names);
    }
    if (gen.chance(8)) { // two entries of one loose file with two bodies
        entry_spec &entry = some_entry();
        entry.name = some_entry().name;
    }
    if (gen.chance(8)) { // a body before the archive, or past its end
        entry_spec &entry = some_entry();
        entry.length = static_cast<std::int32_t>(gen.in(1, 100));
        entry.addr = gen.chance(50) ? static_cast<std::int32_t>(-gen.in(1, 1 << 30))
                                    : static_cast<std::int32_t>(archive.size() - static_cast<std::size_t>(gen.in(0, 5)));
    }
    if (gen.chance(4)) { // a length no archive holds
        some_entry().length = INT32_MAX - static_cast<std::int32_t>(gen.in(0, 3));
    }
    index = set.index();
    if (gen.chance(8)) { // a short index
        std::int64_t cut = gen.pick(std::vector<std::int64_t>{0, 3, 17, 14499, 14500, 14501, 18771, 18772});
        if (gen.chance(40))
            cut = gen.in(0, static_cast<std::int64_t>(index.size()));
        index.resize(static_cast<std::size_t>(cut));
    }
    if (gen.chance(6)) { // a short archive
        archive.resize(static_cast<std::size_t>(gen.in(0, static_cast<std::int64_t>(archive.size()))));
    }
}

// A list naming the shp entries, in any of the shapes a hand-edited list
// takes: line ends of either kind, a last line without one, 0x1A and what
// follows it, NUL lines, blank lines, stray CRs, long lines, too few or too
// many lines, unsafe lines.
std::string random_list(generator &gen, std::vector<std::string> names)
{
    if (gen.chance(8))
        names.resize(static_cast<std::size_t>(gen.in(0, static_cast<std::int64_t>(names.size()))));
    if (gen.chance(8))
        for (std::int64_t n = gen.in(1, 3); n > 0; n--)
            names.push_back("x" + std::to_string(n));
    if (gen.chance(8)) // 9 to 11 characters, or too many
        names[static_cast<std::size_t>(gen.in(0, static_cast<std::int64_t>(names.size()) - 1))] =
            std::string(static_cast<std::size_t>(gen.chance(50) ? gen.in(9, 11) : gen.in(12, 40)), 'L');
    if (gen.chance(6))
        names[static_cast<std::size_t>(gen.in(0, static_cast<std::int64_t>(names.size()) - 1))] =
            gen.pick(unsafe_names);
    if (gen.chance(4))
        names[static_cast<std::size_t>(gen.in(0, static_cast<std::int64_t>(names.size()) - 1))] = "";

    int ends = static_cast<int>(gen.in(1, 4)); // CR LF, LF, mixed, with stray CRs
    std::string list;
    for (std::size_t i = 0; i < names.size(); i++) {
        std::string line = names[i];
        if (ends == 4 && gen.chance(5))
            line.insert(static_cast<std::size_t>(gen.in(0, static_cast<std::int64_t>(line.size()))), "\r");
        bool crlf = ends == 1 || (ends >= 3 && gen.chance(50));
        list += line;
        if (i + 1 < names.size() || !gen.chance(20))
            list += crlf ? "\r\n" : "\n";
    }
    if (gen.chance(5)) // a NUL line ends the list early
        list.insert(static_cast<std::size_t>(gen.in(0, static_cast<std::int64_t>(list.size()))), std::string("\0x\n", 3));
    if (gen.chance(10))
        list += "\x1A" + gen.bytes(gen.in(0, 20));
    return list;
}

// Loose files as an unpack left them, some edited, some gone.
void add_loose(generator &gen, std::map<std::string, std::string> &files, const std::string &name,
               const std::string &body, int missing_percent)
{
    if (files.count(name))
        return;
    if (gen.chance(missing_percent))
        return;
    std::string loose = body;
    int edit = static_cast<int>(gen.in(1, 100));
    if (edit <= 5)
        loose += gen.bytes(gen.in(1, gen.small ? 4 : 60)); // grown
    else if (edit <= 8)
        loose.resize(static_cast<std::size_t>(gen.in(0, static_cast<std::int64_t>(loose.size())))); // shrunk
    else if (edit == 9 && !gen.small)
        loose = gen.bytes(gen.in(32768, 40000)); // longer than 32767
    files[name] = loose;
}

} // namespace

std::map<std::string, std::string> random_case(const std::string &tool, std::uint32_t seed, bool small)
{
    // The index and the archives of a seed are the same for every tool.
    std::seed_seq seq{seed};
    generator gen(seq, small);
    data_set set;
    set.header = gen.bytes(4);
    fill_section(gen, set.text, set.txt_pfp, 906);
    fill_section(gen, set.shp, set.shp_pfp, 267);
    set.tail = gen.bytes(gen.in(0, 24));

    bool shp = tool[0] == 'F';
    std::string index, archive = shp ? set.shp_pfp : set.txt_pfp;
    data_set clean = set;
    damage(gen, set, index, archive, shp);

    std::map<std::string, std::string> files;
    files["pfpdata.idx"] = index;
    if (tool == "FORMOUT")
        files["shp.pfp"] = archive;
    if (tool == "WORDOUT")
        files["txt.pfp"] = archive;
    if (tool == "FORMSIN") {
        std::vector<std::string> names;
        for (const auto &entry : set.shp)
            names.push_back(name_of(entry.name));
        files["shplst.txt"] = random_list(gen, names);
        int missing = gen.chance(10) ? 1 : 0;
        std::set<std::string> unpacked;
        for (std::size_t i = 0; i < set.shp.size(); i++) {
            unpacked.insert(name_of(set.shp[i].name) + ".shp");
            add_loose(gen, files, name_of(set.shp[i].name) + ".shp", body_of(clean.shp_pfp, clean.shp[i]), missing);
        }
        for (const std::string &line : dos_lines(files["shplst.txt"])) { // names the list gained
            std::string name = line.substr(0, line.find('\0')) + ".shp";
            if (!unpacked.count(name))
                add_loose(gen, files, name, gen.bytes(gen.in(0, 30)), missing);
        }
    }
    if (tool == "WORDSIN") {
        int missing = gen.chance(10) ? 1 : 0;
        for (std::size_t i = 0; i < set.text.size(); i++)
            add_loose(gen, files, name_of(set.text[i].name) + ".tx_", body_of(clean.txt_pfp, clean.text[i]), missing);
    }
    // Loose names that no test directory can hold are no input.
    for (auto file = files.begin(); file != files.end();)
        file = file->first.find('/') != std::string::npos ? files.erase(file) : std::next(file);
    if (gen.chance(3)) // a fixed input missing
        files.erase(gen.pick(facts_of(tool).fixed_inputs));
    return files;
}
