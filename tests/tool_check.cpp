/*
 * Runs a tool on a folder, compares the folder's listing before and after, and returns a text
 * naming the first broken rule, or an empty one. The rules come from one table of facts per tool,
 * and the folder is reached through the functions of a run_place, so the same check serves a real
 * directory and an in-memory file system. When an unpacker succeeds, its repacker runs in the same
 * folder, and the new index and archive are compared with ones worked out here from the old pair.
 * The remaining functions turn a tool's input files into one byte string for fuzzing and back;
 * both directions take the loose names from the same function, so they agree on the order.
 */
#include "tool_check.h"

#include "harness.h"
#include "in_process.h"
#include "memory_fs.h"
#include "screens.h"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <stdexcept>

// The table is built on the first call and lives until the program ends, so references from
// facts_of stay valid. The order of a tool's fixed inputs is also the layout join_files and
// split_files share: swapping two gives existing joined strings another meaning.
const std::vector<tool_facts> &all_tools()
{
    static const std::vector<tool_facts> tools = {
        {"FORMOUT", {0, 1, 2, 5, 6}, {"pfpdata.idx", "shp.pfp"}, {"shplst.txt"}, ".shp", true, "FORMSIN",
         {{1, FORMOUT_USAGE, ""}, {1, "\nCould not create ", "\n"}}},
        {"FORMSIN", {0, 1, 2, 3, 4, 5, 6}, {"shplst.txt", "pfpdata.idx"}, {"_pfpdata.idx", "_shp.pfp"}, ".shp",
         false, "",
         {{1, FORMSIN_USAGE, ""},
          {3, FORMSIN_USAGE + "Open of ", " failed\n"},
          {4, FORMSIN_USAGE + "Open of ", " failed\n"},
          {4, "Could not open ", "\n Operation Aborted!!!\n"}}},
        {"WORDOUT", {0, 1, 2, 3, 5, 6, 7}, {"pfpdata.idx", "txt.pfp"}, {}, ".tx_", true, "WORDSIN",
         {{1, "\nError. Could not open ", "\n"},
          {2, "\nError. Could not open ", "\n"},
          {3, "\nError. Could not create ", "\n"}}},
        {"WORDSIN", {0, 1, 3, 4, 5, 6, 7}, {"pfpdata.idx"}, {"newpfp.idx", "newtxt.pfp"}, ".tx_", false, "",
         {{1, "\nCould not open index file ", "\n"},
          {3, "Failed to open ", ". Aborting.\n"},
          {4, "Error. Operation aborted. Could not open ", ""}}},
    };
    return tools;
}

// Throws on an unknown name, so a misspelt repacker in the table shows up as an exception and not
// as a skipped check.
const tool_facts &facts_of(const std::string &tool)
{
    for (const auto &facts : all_tools())
        if (facts.name == tool)
            return facts;
    throw std::invalid_argument("no tool " + tool);
}

// Every entry below the parent of `work`: names in `work` as they are,
// the others (and `work` itself) with "../" before them; "d" for a
// directory, "l" and the target for a link, "f" and the bytes for a file.
static file_listing listing(const fs::path &work)
{
    file_listing items;
    // Needs a path that ends in the directory's own name: after a trailing slash the parent would
    // be the directory itself and the prefix just "/".
    fs::path parent = work.parent_path();
    std::string work_prefix = work.filename().string() + "/";
    for (const auto &item : fs::recursive_directory_iterator(parent)) {
        std::string name = fs::relative(item.path(), parent).generic_string();
        // The slash in the prefix keeps a sibling such as "work2" from passing for "work":
        // "work/a.shp" becomes "a.shp", while "work2/a.shp" becomes "../work2/a.shp".
        name = name.compare(0, work_prefix.size(), work_prefix) == 0 ? name.substr(work_prefix.size()) : "../" + name;
        // Links are tested first because is_directory() follows them, and a link to a directory
        // would be listed as "d" without its target.
        if (item.is_symlink())
            items[name] = "l" + fs::read_symlink(item.path()).string();
        else if (item.is_directory())
            items[name] = "d";
        else
            items[name] = "f" + read_file(item.path());
    }
    return items;
}

static bool is_output_name(const tool_facts &facts, const std::string &name)
{
    if (std::find(facts.fixed_outputs.begin(), facts.fixed_outputs.end(), name) != facts.fixed_outputs.end())
        return true;
    const std::string &ext = facts.loose_ext;
    // The size test keeps the subtraction below from wrapping round on names shorter than the
    // extension. A repacker has an extension too, but only for files it reads, hence the
    // writes_loose test.
    return facts.writes_loose && name.size() >= ext.size() &&
           name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

// Gives the status back through the reference even when it returns a failure, and takes a fresh
// listing on each call. In the repacker's run, the loose files just unpacked therefore count as
// existing files that must stay unchanged.
static std::string run_and_check(const std::string &tool, const run_place &place, int &status)
{
    const tool_facts &facts = facts_of(tool);
    auto before = place.listing();
    status = place.run(tool);
    auto after = place.listing();

    const auto &allowed = facts.statuses;
    if (std::find(allowed.begin(), allowed.end(), status) == allowed.end())
        return tool + " ended with status " + std::to_string(status) + ", which it does not document";
    for (const auto &[name, content] : before) {
        auto now = after.find(name);
        if (now == after.end())
            return tool + " removed " + name;
        // An output left by an earlier run may get new bytes, but it must still be a plain file
        // afterwards; a change to anything else is a failure.
        if (now->second != content && !(is_output_name(facts, name) && now->second[0] == 'f'))
            return tool + " changed " + name;
    }
    for (const auto &[name, content] : after) {
        if (before.count(name))
            continue;
        // A slash means the entry lies in a subdirectory or, after "../", outside the working
        // directory, so even a name with the right extension is refused there.
        if (content[0] != 'f' || name.find('/') != std::string::npos || !is_output_name(facts, name))
            return tool + " made " + name + ", which is none of its outputs";
    }
    return "";
}

// The body an entry's loose file holds after unpacking: that of the last
// entry whose name the host takes for the same file.
static std::vector<std::string> loose_bodies(const std::string &idx, const std::string &archive, std::int32_t start,
                                             int count)
{
    std::vector<std::string> names, bodies;
    for (int i = 0; i < count; i++) {
        // Each entry takes 16 bytes: 8 of name, 4 of length and 4 of address.
        std::size_t pos = static_cast<std::size_t>(start) + 16 * static_cast<std::size_t>(i);
        std::string field = idx.substr(pos, 8);
        names.push_back(host_file_key(field.substr(0, field.find('\0'))));
        bodies.push_back(body_of(archive, {field, get_le32(idx, pos + 8), get_le32(idx, pos + 12)}));
    }
    std::unordered_map<std::string, std::size_t> last_of;
    for (std::size_t i = 0; i < names.size(); i++)
        last_of[names[i]] = i;
    // Overwriting in place works because the entry read from is the last of its name and so keeps
    // its own body. With names A, B, A and bodies 1, 2, 3 the result is 3, 2, 3.
    for (std::size_t i = 0; i < names.size(); i++)
        bodies[i] = bodies[last_of[names[i]]];
    return bodies;
}

// After an unpack and a repack: the new index is the old one but for the
// section's length and addr fields (and, for the shp section, the name
// bytes after the first NUL), and the new archive holds the loose bodies in
// index order.
static std::string check_out_and_back(const std::string &unpacker, const run_place &place)
{
    // Hides the free read_file on purpose of the lookup: the names below must be read through the
    // place, which need not be on disk.
    auto read_file = place.read;
    bool shp = unpacker == "FORMOUT";
    // The two sections adjoin: 906 text entries from byte 4 end at 4 + 906 * 16 = 14500, where the
    // 267 shp entries begin; those end at 18772.
    std::int32_t start = shp ? 14500 : 4;
    int count = shp ? 267 : 906;
    std::string idx = read_file("pfpdata.idx");
    std::string archive = read_file(shp ? "shp.pfp" : "txt.pfp");
    std::string new_idx = read_file(shp ? "_pfpdata.idx" : "newpfp.idx");
    std::string new_archive = read_file(shp ? "_shp.pfp" : "newtxt.pfp");

    // Starting from a copy of the old index means that bytes outside the section, and fields not
    // replaced below, must come back unchanged.
    std::string expected_idx = idx, expected_archive;
    std::vector<std::string> bodies = loose_bodies(idx, archive, start, count);
    for (int i = 0; i < count; i++) {
        std::size_t pos = static_cast<std::size_t>(start) + 16 * static_cast<std::size_t>(i);
        const std::string &body = bodies[static_cast<std::size_t>(i)];
        if (shp) {
            std::string name = idx.substr(pos, 8);
            name = name.substr(0, name.find('\0'));
            // Pads with NULs whatever followed the first one: a field "AB", NUL, "CDEFG" is
            // expected back as "AB" and six NULs.
            name.resize(8, '\0');
            expected_idx.replace(pos, 8, name);
        }
        // The address is the archive's size before this body is added, so this must come before
        // the append. Bodies of 10 and 5 bytes get addresses 0 and 10; entries sharing a name each
        // get their own copy.
        expected_idx.replace(pos + 8, 8,
                             le32(static_cast<std::int32_t>(body.size())) +
                                 le32(static_cast<std::int32_t>(expected_archive.size())));
        expected_archive += body;
    }
    if (new_idx != expected_idx)
        return "the index after " + unpacker + " and back differs from the old one";
    if (new_archive != expected_archive)
        return "the archive after " + unpacker + " and back does not hold the loose bodies in order";
    return "";
}

std::string check_tool_run(const std::string &tool, const run_place &place)
{
    int status = 0;
    std::string failure = run_and_check(tool, place, status);
    const tool_facts &facts = facts_of(tool);
    // A documented nonzero status is a valid end, and there is then nothing to repack.
    if (!failure.empty() || status != 0 || facts.repacker.empty())
        return failure;

    failure = run_and_check(facts.repacker, place, status);
    if (!failure.empty())
        return failure + ", after " + tool;
    if (status != 0)
        return facts.repacker + " ended with status " + std::to_string(status) + " on what " + tool + " wrote";
    return check_out_and_back(tool, place);
}

std::string check_tool_run(const std::string &tool, const fs::path &work, const tool_runner &run)
{
    run_place place;
    place.listing = [&] { return listing(work); };
    place.read = [&](const std::string &name) { return read_file(work / name); };
    place.run = [&](const std::string &each) { return run(each, work); };
    return check_tool_run(tool, place);
}

std::vector<std::string> dos_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\x1A')
            break;
        if (c == '\r')
            continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
            continue;
        }
        // Only a NUL at the start of a line ends the list; a later one stays in the line, and
        // loose_inputs cuts the name there.
        if (c == '\0' && line.empty())
            return lines;
        line += c;
    }
    // A last line without a line feed still counts: "A\r\nB" gives A and B.
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// The literal is split because "\xF7FILE" would read the F as another hex digit, and the length is
// given because the first byte is a NUL.
const std::string FILE_SEPARATOR("\x00\xF7" "FILE" "\xF7\x00", 8);

// The loose names a repacker reads, in order: the list's lines (FORMSIN) or
// the text entries' names (WORDSIN), each with its extension.
static std::vector<std::string> loose_inputs(const std::string &tool,
                                             const file_listing &files)
{
    std::vector<std::string> names;
    if (tool == "FORMSIN") {
        auto list = files.find("shplst.txt");
        if (list != files.end())
            for (const auto &line : dos_lines(list->second))
                names.push_back(line.substr(0, line.find('\0')) + ".shp");
    } else if (tool == "WORDSIN") {
        auto idx = files.find("pfpdata.idx");
        // Needs only an entry's name to be present, so a cut-off index still gives names: one of
        // 30 bytes yields those at 4 and 20.
        for (std::size_t pos = 4; idx != files.end() && pos + 8 <= idx->second.size() && pos < 14500; pos += 16) {
            std::string field = idx->second.substr(pos, 8);
            names.push_back(field.substr(0, field.find('\0')) + ".tx_");
        }
    }
    return names;
}

// The loose names a part of a fuzz input goes to: each name once, and only
// names that a test may make in its own directory.
static std::vector<std::string> loose_targets(const std::string &tool, const file_listing &files)
{
    std::vector<std::string> targets;
    std::unordered_set<std::string> seen;
    // The insertion comes last, so only names that passed the other tests are recorded as seen.
    for (const auto &name : loose_inputs(tool, files))
        if (name.size() <= 100 && name.find_first_of(std::string("/\0", 2)) == std::string::npos &&
            seen.insert(name).second)
            targets.push_back(name);
    return targets;
}

std::string join_files(const std::string &tool, const file_listing &files)
{
    std::string joined;
    // A flag is needed since an empty first file leaves the string empty, yet must still be
    // followed by a separator.
    bool first = true;
    auto add = [&](const std::string &name) {
        auto file = files.find(name);
        if (file == files.end())
            return false;
        if (!first)
            joined += FILE_SEPARATOR;
        joined += file->second;
        first = false;
        return true;
    };
    // Stops at the first missing file, as parts are matched to names by position and a gap would
    // shift the later ones.
    for (const auto &name : facts_of(tool).fixed_inputs)
        if (!add(name))
            return joined;
    for (const auto &name : loose_targets(tool, files))
        if (!add(name))
            break;
    return joined;
}

file_listing split_files(const std::string &tool, const std::string &joined)
{
    // A searcher that compares byte by byte: the fuzzer traces every
    // memcmp that fails, and the input has a NUL at every other place.
    const std::boyer_moore_horspool_searcher separator(FILE_SEPARATOR.begin(), FILE_SEPARATOR.end());
    std::vector<std::string> parts;
    for (auto from = joined.begin();;) {
        auto at = std::search(from, joined.end(), separator);
        // There is always one part more than there are separators, so an empty input still gives
        // one empty file.
        parts.emplace_back(from, at);
        if (at == joined.end())
            break;
        from = at + static_cast<std::ptrdiff_t>(FILE_SEPARATOR.size());
    }

    file_listing files;
    const auto &fixed = facts_of(tool).fixed_inputs;
    std::size_t part = 0;
    for (; part < fixed.size() && part < parts.size(); part++)
        files[fixed[part]] = parts[part];
    // The fixed files must be in place by now, because the loose names are read from the list or
    // index among them. Surplus parts are dropped.
    for (const auto &name : loose_targets(tool, files)) {
        if (part == parts.size())
            break;
        files[name] = parts[part++];
    }
    return files;
}

std::string check_tool_run_in_memory(const std::string &tool, const file_listing &files)
{
    memory_fs fs;
    for (const auto &[name, bytes] : files)
        fs.put_file(name, bytes);
    // Gives the listings something outside the working directory, so that a change to it or its
    // removal is noticed.
    fs.put_file("../sentinel/keep.txt", "outside the working directory");

    std::string left_open;
    run_place place;
    place.listing = [&] { return fs.listing(); };
    place.read = [&](const std::string &name) { return fs.bytes(name); };
    place.run = [&](const std::string &each) {
        int status = run_in_process(fs, each);
        // Collects names over both the tool's run and its repacker's; they are reported only if no
        // other check failed.
        for (const auto &[fd, name] : fs.open_files())
            left_open += " " + name;
        return status;
    };
    std::string failure = check_tool_run(tool, place);
    if (failure.empty() && !left_open.empty())
        failure = tool + " left open:" + left_open;
    return failure;
}
