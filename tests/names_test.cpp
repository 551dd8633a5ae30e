// File names across hosts: inputs found without regard to ASCII case as DOS
// and Windows find them, outputs under their own names, names the host
// refuses, and names that are never used.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

namespace {

std::string upper(std::string name)
{
    for (char &c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// Upper, lower or mixed case by turn, as files copied from a DOS install and
// saved by an editor come.
std::string some_case(const std::string &name, std::size_t turn)
{
    if (turn % 3 == 0)
        return upper(name);
    if (turn % 3 == 1)
        return name;
    std::string mixed = name; // "Abc.Tx_"
    for (std::size_t i = 0; i < mixed.size(); i++)
        if (i == 0 || mixed[i - 1] == '.')
            mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
    return mixed;
}


std::string padded(const char *format, const std::string &name)
{
    char field[64];
    std::snprintf(field, sizeof field, format, name.c_str());
    return field;
}

// FORMOUT's progress: every name up to and including `last`.
std::string formout_names(const data_set &set, std::size_t last)
{
    std::string text = "\nShp Files in shp.pfp\n";
    for (std::size_t i = 0; i <= last; i++)
        text += padded("%-10s", set.shp[i].name);
    return text;
}

// The index a repack writes: `entries` in place of the section's.
std::string index_with(const data_set &set, const std::vector<entry_spec> &text,
                       const std::vector<entry_spec> &shp)
{
    data_set changed = set;
    changed.text = text;
    changed.shp = shp;
    return changed.index();
}

// Entries for `bodies` laid one after another from 0, as a repack lays them.
std::vector<entry_spec> packed(std::vector<entry_spec> entries, const std::vector<std::string> &bodies,
                               std::string &archive)
{
    archive.clear();
    for (std::size_t i = 0; i < entries.size(); i++) {
        entries[i].length = static_cast<std::int32_t>(bodies[i].size());
        entries[i].addr = static_cast<std::int32_t>(archive.size());
        archive += bodies[i];
    }
    return entries;
}

std::vector<std::string> edited_bodies(const std::vector<entry_spec> &entries, const std::string &archive)
{
    std::vector<std::string> bodies;
    for (std::size_t i = 0; i < entries.size(); i++)
        bodies.push_back(body_of(archive, entries[i]) + (i % 5 == 0 ? "edited" : ""));
    return bodies;
}

// The data set as copied from a DOS install: index and archives upper case.
void write_upper_case(const data_set &set, const fs::path &dir)
{
    write_file(dir / "PFPDATA.IDX", set.index());
    write_file(dir / "TXT.PFP", set.txt_pfp);
    write_file(dir / "SHP.PFP", set.shp_pfp);
}

data_set named_set()
{
    data_set set = small_data_set();
    set.shp[0].name = "abc";
    set.text[0].name = "abc";
    return set;
}

} // namespace

TEST(UpperCaseInputs, FormoutUnpacksADosCopyIntoItsOwnNames)
{
    scratch_dir dir;
    data_set set = named_set();
    write_upper_case(set, dir.path());
    auto expected = snapshot(dir.path());
    std::string list;
    for (const auto &entry : set.shp) {
        expected[entry.name + ".shp"] = body_of(set.shp_pfp, entry);
        list += entry.name + "\r\n";
    }
    expected["shplst.txt"] = list;

    run_result run = run_tool("FORMOUT", dir.path());
    EXPECT_EQ(run.out, console(formout_names(set, set.shp.size() - 1)));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(dir.path()), expected);
}

TEST(UpperCaseInputs, WordoutUnpacksADosCopyIntoItsOwnNames)
{
    scratch_dir dir;
    data_set set = named_set();
    write_file(dir / "PFPDATA.IDX", set.index());
    write_file(dir / "Txt.Pfp", set.txt_pfp);
    auto expected = snapshot(dir.path());
    for (const auto &entry : set.text)
        expected[entry.name + ".tx_"] = body_of(set.txt_pfp, entry);

    run_result run = run_tool("WORDOUT", dir.path());
    EXPECT_EQ(run.out, console(WORDOUT_HELP + std::string(906, '.')));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(dir.path()), expected);
}

TEST(UpperCaseInputs, FormsinRepacksLooseFilesOfAnyCase)
{
    scratch_dir dir;
    data_set set = named_set();
    write_file(dir / "PFPDATA.IDX", set.index());
    std::vector<std::string> bodies = edited_bodies(set.shp, set.shp_pfp);
    std::string list;
    for (std::size_t i = 0; i < set.shp.size(); i++) {
        write_file(dir / some_case(set.shp[i].name + ".shp", i), bodies[i]);
        list += set.shp[i].name + "\r\n";
    }
    write_file(dir / "SHPLST.TXT", list);
    auto expected = snapshot(dir.path());
    ASSERT_TRUE(expected.count("ABC.SHP"));
    std::string archive;
    expected["_pfpdata.idx"] = index_with(set, set.text, packed(set.shp, bodies, archive));
    expected["_shp.pfp"] = archive;

    run_result run = run_tool("FORMSIN", dir.path());
    std::string names;
    for (const auto &entry : set.shp)
        names += padded("%10s", entry.name);
    EXPECT_EQ(run.out, console(names + "\n Done\nNew _pfpdata.idx and _shp.pfp written\n"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(dir.path()), expected);
}

TEST(UpperCaseInputs, WordsinRepacksLooseFilesOfAnyCase)
{
    scratch_dir dir;
    data_set set = named_set();
    write_file(dir / "PfpData.Idx", set.index());
    std::vector<std::string> bodies = edited_bodies(set.text, set.txt_pfp);
    for (std::size_t i = 0; i < set.text.size(); i++)
        write_file(dir / some_case(set.text[i].name + ".tx_", i + 2), bodies[i]);
    auto expected = snapshot(dir.path());
    ASSERT_TRUE(expected.count("Abc.Tx_"));
    std::string archive;
    expected["newpfp.idx"] = index_with(set, packed(set.text, bodies, archive), set.shp);
    expected["newtxt.pfp"] = archive;

    run_result run = run_tool("WORDSIN", dir.path());
    std::string names;
    for (const auto &entry : set.text)
        names += entry.name + " ";
    EXPECT_EQ(run.out, console(WORDSIN_HELP + names));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(dir.path()), expected);
}

TEST(UpperCaseInputs, AnExactNameWinsOverOtherCases)
{
    scratch_dir dir;
    data_set set = named_set();
    set.write_to(dir.path());
    data_set other = set;
    other.shp[0].length = 0;
    write_file(dir / "PFPDATA.IDX", other.index());
    write_file(dir / "Shp.pfp", std::string(set.shp_pfp.size(), 'x'));

    run_result run = run_tool("FORMOUT", dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_file(dir / "abc.shp"), body_of(set.shp_pfp, set.shp[0]));
}

// Where two names differ only in case and neither is exact, nothing is
// guessed: the file counts as missing, with the tool's own message.
struct ambiguous_case {
    const char *tool;
    std::vector<std::string> variants; // the file the tool needs, then the names it gets instead
    std::string out;                   // the console after the usage screen
    int status;
};

void PrintTo(const ambiguous_case &c, std::ostream *out)
{
    *out << c.tool << " with " << c.variants[0];
}

class AmbiguousNames : public ::testing::TestWithParam<ambiguous_case> {};

TEST_P(AmbiguousNames, CountAsMissing)
{
    if (windows_tools())
        GTEST_SKIP() << "the Windows host itself picks one of two names that differ only in case";
    const ambiguous_case &c = GetParam();
    scratch_dir dir;
    data_set set = named_set();
    write_upper_case(set, dir.path());
    std::string list;
    for (std::size_t i = 0; i < set.shp.size(); i++) {
        write_file(dir / (set.shp[i].name + ".shp"), body_of(set.shp_pfp, set.shp[i]));
        list += set.shp[i].name + "\r\n";
    }
    write_file(dir / "shplst.txt", list);
    for (std::size_t i = 0; i < set.text.size(); i++)
        write_file(dir / (set.text[i].name + ".tx_"), body_of(set.txt_pfp, set.text[i]));
    // The one file under two names, none exact.
    std::string bytes = read_file(dir / c.variants[0]);
    fs::remove(dir / c.variants[0]);
    for (std::size_t i = 1; i < c.variants.size(); i++)
        write_file(dir / c.variants[i], bytes);
    auto before = snapshot(dir.path());

    run_result run = run_tool(c.tool, dir.path());
    EXPECT_EQ(run.out, console(c.out));
    EXPECT_EQ(run.status, c.status);
    auto after = snapshot(dir.path());
    for (const auto &[name, content] : before)
        EXPECT_EQ(after[name], content) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, AmbiguousNames,
    ::testing::Values(
        ambiguous_case{"FORMOUT", {"PFPDATA.IDX", "PfpData.idx", "pfpdata.IDX"}, FORMOUT_USAGE, 1},
        ambiguous_case{"WORDOUT", {"TXT.PFP", "txt.PFP", "Txt.pfp"},
                       WORDOUT_HELP + "\nError. Could not open txt.pfp\n", 2},
        ambiguous_case{"FORMSIN",
                       {"s1.shp", "S1.SHP", "s1.SHP"},
                       padded("%10s", "abc") + padded("%10s", "s1") + "Could not open s1.shp\n Operation Aborted!!!\n",
                       4},
        ambiguous_case{"WORDSIN", {"abc.tx_", "ABC.TX_", "Abc.Tx_"},
                       WORDSIN_HELP + "abc Error. Operation aborted. Could not open abc.tx_", 4}),
    [](const auto &param_info) { return std::string(param_info.param.tool); });

// Names that are legal on one host may be refused by another: a Windows
// file system refuses these characters, and every host refuses to create a
// file where a directory stands. The tool then says it cannot create it.
struct refused_case {
    const char *tool;
    std::string name;  // the entry name of entry 2
    bool on_windows;   // refused only by a Windows host
};

void PrintTo(const refused_case &c, std::ostream *out)
{
    *out << c.tool << " with " << c.name;
}

class RefusedNames : public ::testing::TestWithParam<refused_case> {};

TEST_P(RefusedNames, CannotCreateOrAreWrittenAsTheyAre)
{
    const refused_case &c = GetParam();
    bool shp = std::string(c.tool) == "FORMOUT";
    const char *ext = shp ? ".shp" : ".tx_";
    scratch_dir dir;
    data_set set = small_data_set();
    std::vector<entry_spec> &entries = shp ? set.shp : set.text;
    const std::string &archive = shp ? set.shp_pfp : set.txt_pfp;
    entries[2].name = c.name;
    set.write_to(dir.path());
    bool directory = c.name == "dir";
    if (directory)
        fs::create_directory(dir / (c.name + ext));
    auto expected = snapshot(dir.path());

    run_result run = run_tool(c.tool, dir.path());
    if (c.on_windows && !windows_tools()) {
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(read_file(dir / (c.name + ext)), body_of(archive, entries[2]));
        return;
    }
    std::string loose = c.name + ext;
    if (shp) {
        EXPECT_EQ(run.out, console(formout_names(set, 2) + "\nCould not create " + loose + "\n"));
        EXPECT_EQ(run.status, 1);
        expected["shplst.txt"] = "s0\r\ns1\r\n" + c.name + "\r\n";
    } else {
        EXPECT_EQ(run.out, console(WORDOUT_HELP + "...\nError. Could not create " + loose + "\n"));
        EXPECT_EQ(run.status, 3);
    }
    // What was written before the refused name stays; nothing else changed.
    for (std::size_t i = 0; i < 2; i++)
        expected[entries[i].name + ext] = body_of(archive, entries[i]);
    EXPECT_EQ(snapshot(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, RefusedNames,
    ::testing::Values(refused_case{"FORMOUT", "dir", false}, refused_case{"WORDOUT", "dir", false},
                      refused_case{"FORMOUT", "a*b", true}, refused_case{"FORMOUT", "a?b", true},
                      refused_case{"FORMOUT", "a\"b", true}, refused_case{"FORMOUT", "a<b", true},
                      refused_case{"FORMOUT", "a>b", true}, refused_case{"FORMOUT", "a|b", true},
                      refused_case{"WORDOUT", "a*b", true}, refused_case{"WORDOUT", "a|b", true}),
    [](const auto &param_info) {
        std::string name = std::string(param_info.param.tool) + "_";
        for (char c : param_info.param.name)
            name += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::to_string(int(c));
        return name;
    });

// A test name for any name: letters and digits as they are, every other
// byte in hex.
std::string label_of(const std::string &name)
{
    std::string label;
    char hex[8];
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            label += c;
        } else {
            std::snprintf(hex, sizeof hex, "_%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            label += hex;
        }
    }
    return label.empty() ? "empty" : label;
}

// Names that would leave the working directory or reach a device, as
// Windows reserves device names (the part before the first '.', without
// the spaces at its end, in any ASCII case), are refused before anything
// is written, on every host, by each tool that reads names: in an index
// entry (FORMOUT, WORDOUT, WORDSIN) and in a line of the list (FORMSIN).
// The name is printed with its control bytes escaped.
class UnsafeNames : public ::testing::TestWithParam<std::string> {};

TEST_P(UnsafeNames, AreRefusedBeforeAnyOutput)
{
    const std::string &name = GetParam();
    for (const std::string tool : {"FORMOUT", "WORDOUT", "WORDSIN", "FORMSIN"}) {
        SCOPED_TRACE(tool);
        scratch_dir dir;
        data_set set = small_data_set();
        std::string source = "pfpdata.idx", console_text;
        if (tool == "FORMSIN") {
            std::string list;
            for (std::size_t i = 0; i < set.shp.size(); i++) {
                list += (i == 3 ? name : set.shp[i].name) + "\r\n";
                write_file(dir / (set.shp[i].name + ".shp"), body_of(set.shp_pfp, set.shp[i]));
            }
            write_file(dir / "shplst.txt", list);
            source = "shplst.txt";
        } else if (tool == "FORMOUT") {
            set.shp[3].name = name;
        } else {
            set.text[3].name = name;
            console_text = tool == "WORDOUT" ? WORDOUT_HELP : WORDSIN_HELP;
            if (tool == "WORDSIN")
                for (const auto &entry : set.text)
                    write_file(dir / (entry.name + ".tx_"), body_of(set.txt_pfp, entry));
        }
        set.write_to(dir.path());
        auto before = snapshot(dir.path());

        run_result run = run_tool(tool, dir.path());
        console_text += "\nError. " + source + " holds an entry name that is not a plain file name: " +
                        printed_name(name) + "\n";
        EXPECT_EQ(run.out, console(console_text));
        EXPECT_EQ(run.status, 5);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, UnsafeNames,
    ::testing::Values("..\\up", "../up", "c:x", "a\x01", "tab\there", "x\x7F",
                      "\x1B]2;x\x07", // would set a terminal's title
                      // Each device, by its name alone.
                      "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "COM0", "COM1", "COM5", "COM9", "LPT0",
                      "LPT1", "LPT9", "COM\xB9", "COM\xB2", "COM\xB3", "LPT\xB9", "LPT\xB2", "LPT\xB3",
                      // In any ASCII case.
                      "cOn", "Prn", "aUX", "nul", "conin$", "CoNoUt$", "cOm7", "lPt0", "com\xB2",
                      // With an extension.
                      "nul.txt", "CON.", "aux.a.b", "COM0.x", "LPT\xB3.x", "CONIN$.t",
                      // With spaces before the '.', which Windows drops.
                      "NUL ", "CON   ", "AUX .x", "COM1  .a", "lpt\xB9 ", "CONOUT$ "),
    [](const auto &param_info) { return label_of(param_info.param); });

// Names near those of devices are plain names: unpacked into their loose
// files and taken back, on every host.
class NearDeviceNames : public ::testing::TestWithParam<std::string> {};

TEST_P(NearDeviceNames, AreOrdinaryNames)
{
    const std::string &name = GetParam();
    for (const char *pair : {"shp", "text"}) {
        SCOPED_TRACE(pair);
        bool shp = std::string(pair) == "shp";
        scratch_dir dir;
        data_set set = small_data_set();
        entry_spec &entry = (shp ? set.shp : set.text)[3];
        entry.name = name;
        set.write_to(dir.path());

        run_result out = run_tool(shp ? "FORMOUT" : "WORDOUT", dir.path());
        EXPECT_EQ(out.status, 0) << out.out;
        std::string loose = name + (shp ? ".shp" : ".tx_");
        ASSERT_TRUE(fs::is_regular_file(dir / loose)) << loose;
        EXPECT_EQ(read_file(dir / loose), body_of(shp ? set.shp_pfp : set.txt_pfp, entry));
        run_result in = run_tool(shp ? "FORMSIN" : "WORDSIN", dir.path());
        EXPECT_EQ(in.status, 0) << in.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Names, NearDeviceNames,
                         ::testing::Values("CLOCK$", "COM10", "LPT10", "CONX", "CON_", "COM", "LPT", "CONIN",
                                           "CONOUT", "CONIN$x", "xNUL", ".con", "COM 1", "NUL_.x"),
                         [](const auto &param_info) { return label_of(param_info.param); });
