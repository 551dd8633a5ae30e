// Out and back on a full-size set from PFPSAMPL: each unpacker, then its
// repacker, then the unpacker again on the new pair, run as a user would,
// with the loose files unchanged or edited in between.
#include "harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#ifndef PFPSAMPL
#error "PFPSAMPL must name the built PFPSAMPL program"
#endif

namespace {

constexpr std::size_t TEXT_START = 4, SHP_START = 14500;

// Writes a set made from `seed` into `dir`; PFPSAMPL always runs natively.
void sample_set(const fs::path &dir, int seed)
{
    run_result run = run_program({PFPSAMPL, "--seed", std::to_string(seed), dir.string()}, dir.parent_path());
    ASSERT_EQ(run.status, 0) << run.err;
}

std::string name_of(const entry_spec &entry)
{
    return entry.name.substr(0, entry.name.find('\0'));
}

// The files of `dir` without the ones named in `leave_out`.
std::map<std::string, std::string> files_except(const fs::path &dir, const std::set<std::string> &leave_out)
{
    std::map<std::string, std::string> files = snapshot(dir);
    for (const std::string &name : leave_out)
        files.erase(name);
    return files;
}

// Checks a repacked index against the one it came from: every byte the same
// except the length and addr of the `count` entries from `start`, whose
// lengths are the loose files' and whose addrs run from 0 without gaps; and
// the new archive is the loose files in that order.
void expect_repacked(const std::string &old_index, const std::string &new_index, std::size_t start, int count,
                     const fs::path &dir, const char *ext, const std::string &new_archive)
{
    ASSERT_EQ(new_index.size(), old_index.size());
    std::size_t end = start + 16 * static_cast<std::size_t>(count);
    EXPECT_EQ(new_index.substr(0, start), old_index.substr(0, start));
    EXPECT_EQ(new_index.substr(end), old_index.substr(end));

    std::vector<entry_spec> old_entries = entries_of(old_index, start, count);
    std::vector<entry_spec> new_entries = entries_of(new_index, start, count);
    std::string bodies;
    std::int32_t addr = 0;
    for (std::size_t i = 0; i < new_entries.size(); i++) {
        SCOPED_TRACE("entry " + std::to_string(i) + " " + name_of(new_entries[i]));
        ASSERT_EQ(new_entries[i].name, old_entries[i].name);
        std::string body = read_file(dir / (name_of(new_entries[i]) + ext));
        EXPECT_EQ(new_entries[i].length, static_cast<std::int32_t>(body.size()));
        EXPECT_EQ(new_entries[i].addr, addr);
        addr += static_cast<std::int32_t>(body.size());
        bodies += body;
    }
    EXPECT_TRUE(new_archive == bodies) << "the new archive is not the loose files in order";
}

// Edits made between unpacking and repacking, as a user would make them.
struct edit_case {
    const char *label;
    std::function<void(const fs::path &dir, const std::vector<entry_spec> &entries, const char *ext)> edit;
};

void grow_shrink_empty(const fs::path &dir, const std::vector<entry_spec> &entries, const char *ext, std::size_t big)
{
    write_file(dir / (name_of(entries[3]) + ext), read_file(dir / (name_of(entries[3]) + ext)) + "grown by an edit");
    write_file(dir / (name_of(entries[10]) + ext), read_file(dir / (name_of(entries[10]) + ext)).substr(0, 5));
    write_file(dir / (name_of(entries[20]) + ext), "");
    write_file(dir / (name_of(entries.back()) + ext), std::string(big, 'x'));
}

const edit_case edit_cases[] = {
    {"unchanged", [](const fs::path &, const std::vector<entry_spec> &, const char *) {}},
    // For the text archive one file passes 32767 bytes; for the shp
    // archive one passes 2 MiB, past every generated body.
    {"edited", [](const fs::path &dir, const std::vector<entry_spec> &entries, const char *ext) {
         grow_shrink_empty(dir, entries, ext, std::string(ext) == ".tx_" ? 40000 : 3 * 1024 * 1024);
     }},
};

void PrintTo(const edit_case &param, std::ostream *os)
{
    *os << param.label;
}

// One archive's tools and files.
struct archive_tools {
    const char *unpacker, *repacker;
    const char *archive, *new_index, *new_archive;
    std::size_t start;
    int count;
    const char *ext;
    int seed;
};

const archive_tools SHP_TOOLS = {"FORMOUT", "FORMSIN", "shp.pfp", "_pfpdata.idx", "_shp.pfp", SHP_START, 267, ".shp", 11};
const archive_tools TEXT_TOOLS = {"WORDOUT", "WORDSIN", "txt.pfp", "newpfp.idx", "newtxt.pfp", TEXT_START, 906, ".tx_", 12};

void out_and_back(const archive_tools &tools, const edit_case &edit)
{
    scratch_dir scratch;
    ASSERT_NO_FATAL_FAILURE(sample_set(scratch / "set", tools.seed));
    fs::path out = scratch / "out", again = scratch / "again";
    fs::create_directories(out);
    fs::create_directories(again);
    fs::copy_file(scratch / "set" / "pfpdata.idx", out / "pfpdata.idx");
    fs::copy_file(scratch / "set" / tools.archive, out / tools.archive);
    const std::string index = read_file(out / "pfpdata.idx");
    const std::string archive = read_file(out / tools.archive);
    const std::vector<entry_spec> entries = entries_of(index, tools.start, tools.count);

    run_result run = run_tool(tools.unpacker, out);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.err, "");
    std::string list;
    for (const entry_spec &entry : entries) {
        list += name_of(entry) + "\r\n";
        EXPECT_TRUE(read_file(out / (name_of(entry) + tools.ext)) == body_of(archive, entry)) << name_of(entry);
    }
    bool has_list = tools.unpacker == SHP_TOOLS.unpacker;
    if (has_list) {
        EXPECT_EQ(read_file(out / "shplst.txt"), list);
    }

    edit.edit(out, entries, tools.ext);
    const auto loose = files_except(out, {"pfpdata.idx", tools.archive});
    EXPECT_EQ(loose.size(), static_cast<std::size_t>(tools.count) + (has_list ? 1 : 0)); // names are distinct
    run = run_tool(tools.repacker, out);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(files_except(out, {"pfpdata.idx", tools.archive, tools.new_index, tools.new_archive}) == loose);
    EXPECT_TRUE(read_file(out / "pfpdata.idx") == index && read_file(out / tools.archive) == archive);
    const std::string new_index = read_file(out / tools.new_index);
    const std::string new_archive = read_file(out / tools.new_archive);
    expect_repacked(index, new_index, tools.start, tools.count, out, tools.ext, new_archive);

    write_file(again / "pfpdata.idx", new_index);
    write_file(again / tools.archive, new_archive);
    run = run_tool(tools.unpacker, again);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(files_except(again, {"pfpdata.idx", tools.archive}) == loose)
        << "unpacking the new pair gives other loose files or another list";
    EXPECT_TRUE(read_file(again / "pfpdata.idx") == new_index && read_file(again / tools.archive) == new_archive);
}

class RoundTrip : public ::testing::TestWithParam<edit_case> {};

TEST_P(RoundTrip, ShpArchiveOutAndBackGivesTheSameEntries)
{
    out_and_back(SHP_TOOLS, GetParam());
}

TEST_P(RoundTrip, TextArchiveOutAndBackGivesTheSameEntries)
{
    out_and_back(TEXT_TOOLS, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Loose, RoundTrip, ::testing::ValuesIn(edit_cases),
                         [](const ::testing::TestParamInfo<edit_case> &param_info) { return std::string(param_info.param.label); });

} // namespace
