// Whatever stands under an output's name is replaced by a new file: a link
// to a file outside the directory or to nothing, a symbolic link to an
// input or to the game's other archive, a hard link to a file the run does
// not read, a link to another output, a FIFO, a device node, an earlier or
// a read-only file. Where the name holds an input itself (another name of
// it, or the file an input's link leads to) the run is refused instead. Each run is a normal
// run: its console, its status and every file it leaves are those of a run
// in a clean directory, and nothing outside the directory, no input and no
// other name of a hard link changes. Nor does a console that a user's shell
// leaves closed, or a pipe that is closed early.
#include "harness.h"
#include "tool_check.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Eight-character text names: WORDSIN's console then fills a pipe's buffer
// twice before the run ends, so that a reader that goes away early is met
// in the middle of the run.
data_set replace_set()
{
    data_set set = small_data_set();
    char name[32];
    for (std::size_t i = 0; i < set.text.size(); i++) {
        std::snprintf(name, sizeof name, "text%04zu", i);
        set.text[i].name = name;
    }
    return set;
}

// Loose files the tables name: outputs of the unpackers, inputs of the
// repackers.
const char TX2[] = "text0002.tx_", TX5[] = "text0005.tx_", TX7[] = "text0007.tx_";

bool is_repacker(const std::string &tool)
{
    return tool == "FORMSIN" || tool == "WORDSIN";
}

// A directory holding what `tool` reads: the set, and for a repacker the
// files its unpacker made of it.
void prepare(const std::string &tool, const fs::path &dir)
{
    replace_set().write_to(dir);
    if (is_repacker(tool)) {
        run_result unpack = run_tool(tool == "FORMSIN" ? "FORMOUT" : "WORDOUT", dir);
        ASSERT_EQ(unpack.status, 0) << unpack.out;
    }
}

// Every entry of a directory, not below it: a regular file as its
// permission bits and its bytes, anything else as what it is.
std::map<std::string, std::string> listing(const fs::path &dir)
{
    std::map<std::string, std::string> items;
    for (const auto &item : fs::directory_iterator(dir)) {
        std::string name = item.path().filename().string();
        fs::file_status status = item.symlink_status();
        if (fs::is_symlink(status)) {
            items[name] = "link to " + fs::read_symlink(item.path()).string();
        } else if (fs::is_regular_file(status)) {
            char mode[16];
            std::snprintf(mode, sizeof mode, "file %04o: ", static_cast<unsigned>(status.permissions()));
            items[name] = mode + read_file(item.path());
        } else if (fs::is_directory(status)) {
            items[name] = "directory";
        } else {
            items[name] = "special file";
        }
    }
    return items;
}

// What goes wrong between two listings, by name, the first few only; ""
// when they agree.
std::string differences(const std::map<std::string, std::string> &got,
                        const std::map<std::string, std::string> &want)
{
    std::vector<std::string> faults;
    auto brief = [](const std::string &item) { // a file's mode and size, without its bytes
        std::size_t colon = item.find(": ");
        if (item.compare(0, 5, "file ") != 0 || colon == std::string::npos)
            return item;
        return item.substr(0, colon) + ", " + std::to_string(item.size() - colon - 2) + " bytes";
    };
    for (const auto &[name, item] : want) {
        auto found = got.find(name);
        if (found == got.end())
            faults.push_back("missing " + name);
        else if (found->second != item)
            faults.push_back(name + ": " + brief(found->second) + ", expected " + brief(item));
    }
    for (const auto &[name, item] : got)
        if (!want.count(name))
            faults.push_back("unexpected " + name + ": " + brief(item));
    std::string text;
    for (std::size_t i = 0; i < faults.size() && i < 8; i++)
        text += "\n  " + faults[i];
    if (faults.size() > 8)
        text += "\n  and " + std::to_string(faults.size() - 8) + " more";
    return text;
}

// The run of `tool` in a fresh directory that every case is held to: a
// clean one, or one where a directory holds the name `blocked`, the case
// of an output that cannot be created.
struct reference_run {
    run_result run;
    std::map<std::string, std::string> files;
};

reference_run run_reference(const std::string &tool, const std::string &blocked = "")
{
    scratch_dir dir;
    prepare(tool, dir.path());
    if (!blocked.empty()) {
        fs::remove(dir / blocked);
        fs::create_directory(dir / blocked);
    }
    reference_run reference{run_tool(tool, dir.path()), {}};
    reference.files = listing(dir.path());
    return reference;
}

// A run that hangs is a failure, not a stuck suite.
std::function<bool()> deadline(int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    return [end] { return std::chrono::steady_clock::now() > end; };
}

const std::string VICTIM = "bytes of a file outside the working directory\n";

// A working directory "work" in a parent that stands for the rest of the
// disk, with the file "victim" beside it.
struct workplace {
    scratch_dir parent;
    fs::path work = parent / "work";
    workplace()
    {
        fs::create_directory(work);
        write_file(parent / "victim", VICTIM);
    }
};

enum class stands { symlink, hard_link, fifo, device, earlier_file, read_only_file };

struct replace_case {
    const char *label;
    const char *tool;
    std::string output;
    stands what;
    std::string target; // of a link, from the working directory
};

void PrintTo(const replace_case &c, std::ostream *os)
{
    *os << c.label;
}

// Puts `what` under the name `output` in `work`.
void make_stand_in(const replace_case &c, const fs::path &work)
{
    fs::path output = work / c.output;
    fs::remove(output);
    switch (c.what) {
    case stands::symlink:
        fs::create_symlink(c.target, output);
        break;
    case stands::hard_link:
        fs::create_hard_link(work / c.target, output);
        break;
    case stands::fifo:
        ASSERT_EQ(mkfifo(output.c_str(), 0644), 0);
        break;
    case stands::device: // the null device's numbers: writes go nowhere
        if (mknod(output.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            GTEST_SKIP() << "cannot make a device node here";
        break;
    case stands::earlier_file:
    case stands::read_only_file:
        write_file(output, std::string(200000, 'z')); // longer than any output
        if (c.what == stands::read_only_file)
            fs::permissions(output, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        break;
    }
}

class Replaced : public ::testing::TestWithParam<replace_case> {};

TEST_P(Replaced, RunIsNormalAndNothingElseChanges)
{
    const replace_case &c = GetParam();
    bool plain_file = c.what == stands::earlier_file || c.what == stands::read_only_file;
    if (windows_tools() && !plain_file)
        GTEST_SKIP() << "links, FIFOs and device nodes are made on the host and seen differently through Wine";
    // Windows cannot remove a read-only file: the output stays one that
    // cannot be created, and the file stays as it is.
    bool cannot_be_created = windows_tools() && c.what == stands::read_only_file;
    reference_run clean = run_reference(c.tool, cannot_be_created ? c.output : "");
    if (!cannot_be_created) {
        ASSERT_EQ(clean.run.status, 0) << clean.run.out;
    }

    workplace place;
    prepare(c.tool, place.work);
    if (HasFatalFailure())
        return;
    make_stand_in(c, place.work);
    if (IsSkipped() || HasFatalFailure())
        return;
    if (cannot_be_created)
        clean.files[c.output] = listing(place.work)[c.output];
    auto outside = listing(place.parent.path());
    outside.erase("work");

    run_options options;
    options.kill_when = deadline(20);
    run_result run = run_tool(c.tool, place.work, {}, options);

    EXPECT_EQ(run.status, clean.run.status);
    EXPECT_EQ(run.out, clean.run.out);
    EXPECT_EQ(run.err, "");
    std::string inside = differences(listing(place.work), clean.files);
    EXPECT_TRUE(inside.empty()) << "in the working directory:" << inside;
    auto outside_after = listing(place.parent.path());
    outside_after.erase("work");
    std::string beside = differences(outside_after, outside);
    EXPECT_TRUE(beside.empty()) << "outside the working directory:" << beside;
}

std::vector<replace_case> replace_cases()
{
    using s = stands;
    return {
        // FORMOUT: the list, and a loose file.
        {"FormoutListLinksOutside", "FORMOUT", "shplst.txt", s::symlink, "../victim"},
        {"FormoutListLinksToNothingOutside", "FORMOUT", "shplst.txt", s::symlink, "../absent"},
        {"FormoutListLinksToTheIndex", "FORMOUT", "shplst.txt", s::symlink, "pfpdata.idx"},
        {"FormoutListLinksToTheTextArchive", "FORMOUT", "shplst.txt", s::symlink, "txt.pfp"},
        {"FormoutListIsAFifo", "FORMOUT", "shplst.txt", s::fifo, ""},
        {"FormoutListIsADevice", "FORMOUT", "shplst.txt", s::device, ""},
        {"FormoutListIsAnEarlierFile", "FORMOUT", "shplst.txt", s::earlier_file, ""},
        {"FormoutListIsReadOnly", "FORMOUT", "shplst.txt", s::read_only_file, ""},
        {"FormoutLooseFileLinksOutside", "FORMOUT", "s3.shp", s::symlink, "../victim"},
        {"FormoutLooseFileIsAHardLinkOutside", "FORMOUT", "s3.shp", s::hard_link, "../victim"},
        {"FormoutLooseFileLinksToNothingOutside", "FORMOUT", "s3.shp", s::symlink, "../absent"},
        {"FormoutLooseFileLinksToTheIndex", "FORMOUT", "s3.shp", s::symlink, "pfpdata.idx"},
        {"FormoutLooseFileLinksToTheTextArchive", "FORMOUT", "s3.shp", s::symlink, "txt.pfp"},
        {"FormoutLooseFileIsAFifo", "FORMOUT", "s3.shp", s::fifo, ""},
        {"FormoutLooseFileIsADevice", "FORMOUT", "s3.shp", s::device, ""},
        {"FormoutLooseFileIsAnEarlierFile", "FORMOUT", "s3.shp", s::earlier_file, ""},
        {"FormoutLooseFileIsReadOnly", "FORMOUT", "s3.shp", s::read_only_file, ""},
        // FORMSIN: the new index and the new archive.
        {"FormsinIndexLinksOutside", "FORMSIN", "_pfpdata.idx", s::symlink, "../victim"},
        {"FormsinIndexLinksToNothingOutside", "FORMSIN", "_pfpdata.idx", s::symlink, "../absent"},
        {"FormsinIndexLinksToTheIndex", "FORMSIN", "_pfpdata.idx", s::symlink, "pfpdata.idx"},
        {"FormsinIndexLinksToTheNewArchive", "FORMSIN", "_pfpdata.idx", s::symlink, "_shp.pfp"},
        {"FormsinIndexIsAFifo", "FORMSIN", "_pfpdata.idx", s::fifo, ""},
        {"FormsinIndexIsADevice", "FORMSIN", "_pfpdata.idx", s::device, ""},
        {"FormsinIndexIsAnEarlierFile", "FORMSIN", "_pfpdata.idx", s::earlier_file, ""},
        {"FormsinIndexIsReadOnly", "FORMSIN", "_pfpdata.idx", s::read_only_file, ""},
        {"FormsinArchiveLinksOutside", "FORMSIN", "_shp.pfp", s::symlink, "../victim"},
        {"FormsinArchiveIsAHardLinkOutside", "FORMSIN", "_shp.pfp", s::hard_link, "../victim"},
        {"FormsinArchiveLinksToNothingOutside", "FORMSIN", "_shp.pfp", s::symlink, "../absent"},
        {"FormsinArchiveLinksToTheShpArchive", "FORMSIN", "_shp.pfp", s::symlink, "shp.pfp"},
        {"FormsinArchiveIsAHardLinkToTheShpArchive", "FORMSIN", "_shp.pfp", s::hard_link, "shp.pfp"},
        {"FormsinArchiveLinksToTheTextArchive", "FORMSIN", "_shp.pfp", s::symlink, "txt.pfp"},
        {"FormsinArchiveLinksToALooseFile", "FORMSIN", "_shp.pfp", s::symlink, "s7.shp"},
        {"FormsinArchiveLinksToTheNewIndex", "FORMSIN", "_shp.pfp", s::symlink, "_pfpdata.idx"},
        {"FormsinArchiveIsAFifo", "FORMSIN", "_shp.pfp", s::fifo, ""},
        {"FormsinArchiveIsADevice", "FORMSIN", "_shp.pfp", s::device, ""},
        {"FormsinArchiveIsAnEarlierFile", "FORMSIN", "_shp.pfp", s::earlier_file, ""},
        {"FormsinArchiveIsReadOnly", "FORMSIN", "_shp.pfp", s::read_only_file, ""},
        // WORDOUT: a loose file.
        {"WordoutLooseFileLinksOutside", "WORDOUT", TX2, s::symlink, "../victim"},
        {"WordoutLooseFileIsAHardLinkOutside", "WORDOUT", TX2, s::hard_link, "../victim"},
        {"WordoutLooseFileLinksToNothingOutside", "WORDOUT", TX2, s::symlink, "../absent"},
        {"WordoutLooseFileLinksToTheArchive", "WORDOUT", TX2, s::symlink, "txt.pfp"},
        {"WordoutLooseFileLinksToTheShpArchive", "WORDOUT", TX2, s::symlink, "shp.pfp"},
        {"WordoutLooseFileIsAHardLinkToTheShpArchive", "WORDOUT", TX2, s::hard_link, "shp.pfp"},
        {"WordoutLooseFileIsAFifo", "WORDOUT", TX2, s::fifo, ""},
        {"WordoutLooseFileIsADevice", "WORDOUT", TX2, s::device, ""},
        {"WordoutLooseFileIsAnEarlierFile", "WORDOUT", TX2, s::earlier_file, ""},
        {"WordoutLooseFileIsReadOnly", "WORDOUT", TX2, s::read_only_file, ""},
        // WORDSIN: the new index and the new archive.
        {"WordsinIndexLinksOutside", "WORDSIN", "newpfp.idx", s::symlink, "../victim"},
        {"WordsinIndexLinksToNothingOutside", "WORDSIN", "newpfp.idx", s::symlink, "../absent"},
        {"WordsinIndexLinksToTheIndex", "WORDSIN", "newpfp.idx", s::symlink, "pfpdata.idx"},
        {"WordsinIndexLinksToTheNewArchive", "WORDSIN", "newpfp.idx", s::symlink, "newtxt.pfp"},
        {"WordsinIndexIsAFifo", "WORDSIN", "newpfp.idx", s::fifo, ""},
        {"WordsinIndexIsADevice", "WORDSIN", "newpfp.idx", s::device, ""},
        {"WordsinIndexIsAnEarlierFile", "WORDSIN", "newpfp.idx", s::earlier_file, ""},
        {"WordsinIndexIsReadOnly", "WORDSIN", "newpfp.idx", s::read_only_file, ""},
        {"WordsinArchiveLinksOutside", "WORDSIN", "newtxt.pfp", s::symlink, "../victim"},
        {"WordsinArchiveIsAHardLinkOutside", "WORDSIN", "newtxt.pfp", s::hard_link, "../victim"},
        {"WordsinArchiveLinksToNothingOutside", "WORDSIN", "newtxt.pfp", s::symlink, "../absent"},
        {"WordsinArchiveLinksToTheTextArchive", "WORDSIN", "newtxt.pfp", s::symlink, "txt.pfp"},
        {"WordsinArchiveIsAHardLinkToTheTextArchive", "WORDSIN", "newtxt.pfp", s::hard_link, "txt.pfp"},
        {"WordsinArchiveLinksToTheShpArchive", "WORDSIN", "newtxt.pfp", s::symlink, "shp.pfp"},
        {"WordsinArchiveLinksToTheIndex", "WORDSIN", "newtxt.pfp", s::symlink, "pfpdata.idx"},
        {"WordsinArchiveLinksToALooseFile", "WORDSIN", "newtxt.pfp", s::symlink, TX7},
        {"WordsinArchiveLinksToTheNewIndex", "WORDSIN", "newtxt.pfp", s::symlink, "newpfp.idx"},
        {"WordsinArchiveIsAFifo", "WORDSIN", "newtxt.pfp", s::fifo, ""},
        {"WordsinArchiveIsADevice", "WORDSIN", "newtxt.pfp", s::device, ""},
        {"WordsinArchiveIsAnEarlierFile", "WORDSIN", "newtxt.pfp", s::earlier_file, ""},
        {"WordsinArchiveIsReadOnly", "WORDSIN", "newtxt.pfp", s::read_only_file, ""},
    };
}

INSTANTIATE_TEST_SUITE_P(Outputs, Replaced, ::testing::ValuesIn(replace_cases()),
                         [](const auto &test) { return std::string(test.param.label); });

// An output's name that holds one of the run's inputs itself: another name
// of the file (a hard link), or the file that an input's link leads to.
// The run is refused before its first output, names both, and nothing in
// the directory changes.
struct over_input_case {
    const char *label;
    const char *tool;
    std::string output;
    std::string input;
    bool input_is_link; // the input moved under the output's name, the input's name a link to it
    std::string console;
};

void PrintTo(const over_input_case &c, std::ostream *os)
{
    *os << c.label;
}

class OverAnInput : public ::testing::TestWithParam<over_input_case> {};

TEST_P(OverAnInput, IsRefusedAndNothingChanges)
{
    const over_input_case &c = GetParam();
    if (windows_tools())
        GTEST_SKIP() << "links are made on the host and seen differently through Wine";
    workplace place;
    prepare(c.tool, place.work);
    if (HasFatalFailure())
        return;
    fs::remove(place.work / c.output);
    if (c.input_is_link) {
        fs::rename(place.work / c.input, place.work / c.output);
        fs::create_symlink(c.output, place.work / c.input);
    } else {
        fs::create_hard_link(place.work / c.input, place.work / c.output);
    }
    auto before = listing(place.work);

    run_options options;
    options.kill_when = deadline(20);
    run_result run = run_tool(c.tool, place.work, {}, options);

    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, c.console);
    EXPECT_EQ(run.err, "");
    std::string changed = differences(listing(place.work), before);
    EXPECT_TRUE(changed.empty()) << changed;
}

std::string over_input(const std::string &output, const std::string &input)
{
    return "\nError. " + output + " is the file " + input + ": writing it would destroy an input\n";
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OverAnInput,
    ::testing::Values(
        over_input_case{"FormoutListIsAHardLinkToTheIndex", "FORMOUT", "shplst.txt", "pfpdata.idx", false,
                        over_input("shplst.txt", "pfpdata.idx")},
        over_input_case{"FormoutLooseFileIsAHardLinkToTheArchive", "FORMOUT", "s3.shp", "shp.pfp", false,
                        over_input("s3.shp", "shp.pfp")},
        over_input_case{"FormoutArchiveLinksToALooseFile", "FORMOUT", "s3.shp", "shp.pfp", true,
                        over_input("s3.shp", "shp.pfp")},
        over_input_case{"FormoutIndexLinksToTheList", "FORMOUT", "shplst.txt", "pfpdata.idx", true,
                        over_input("shplst.txt", "pfpdata.idx")},
        over_input_case{"FormoutArchiveLinksToTheList", "FORMOUT", "shplst.txt", "shp.pfp", true,
                        over_input("shplst.txt", "shp.pfp")},
        over_input_case{"FormsinIndexIsAHardLinkToTheIndex", "FORMSIN", "_pfpdata.idx", "pfpdata.idx", false,
                        over_input("_pfpdata.idx", "pfpdata.idx")},
        over_input_case{"FormsinArchiveIsAHardLinkToTheList", "FORMSIN", "_shp.pfp", "shplst.txt", false,
                        over_input("_shp.pfp", "shplst.txt")},
        over_input_case{"FormsinIndexLinksToTheNewIndex", "FORMSIN", "_pfpdata.idx", "pfpdata.idx", true,
                        over_input("_pfpdata.idx", "pfpdata.idx")},
        over_input_case{"WordoutLooseFileIsAHardLinkToTheIndex", "WORDOUT", TX2, "pfpdata.idx", false,
                        WORDOUT_HELP + over_input(TX2, "pfpdata.idx")},
        over_input_case{"WordoutArchiveLinksToALooseFile", "WORDOUT", TX2, "txt.pfp", true,
                        WORDOUT_HELP + over_input(TX2, "txt.pfp")},
        over_input_case{"WordoutIndexLinksToALooseFile", "WORDOUT", TX2, "pfpdata.idx", true,
                        WORDOUT_HELP + over_input(TX2, "pfpdata.idx")},
        over_input_case{"WordsinIndexIsAHardLinkToTheIndex", "WORDSIN", "newpfp.idx", "pfpdata.idx", false,
                        WORDSIN_HELP + over_input("newpfp.idx", "pfpdata.idx")},
        over_input_case{"WordsinIndexLinksToTheNewIndex", "WORDSIN", "newpfp.idx", "pfpdata.idx", true,
                        WORDSIN_HELP + over_input("newpfp.idx", "pfpdata.idx")}),
    [](const auto &test) { return std::string(test.param.label); });

// A repacker's loose file that leads to one of its own earlier outputs,
// through a link or as another name of it: the repack would read it as a
// body and then put its new pair over the file. It is refused as it is
// opened, as an input under an output's name is, after the progress of the
// entries before it, and nothing changes.
struct loose_over_output_case {
    const char *label;
    const char *tool;
    std::string loose;
    std::string output;
    bool symlink;   // else a hard link
    bool after_run; // the output an earlier run's; else the link made under the output's name
};

void PrintTo(const loose_over_output_case &c, std::ostream *os)
{
    *os << c.label;
}

class LooseFileIsAnEarlierOutput : public ::testing::TestWithParam<loose_over_output_case> {};

TEST_P(LooseFileIsAnEarlierOutput, IsRefusedAndNothingChanges)
{
    const loose_over_output_case &c = GetParam();
    if (windows_tools())
        GTEST_SKIP() << "links are made on the host and seen differently through Wine";
    workplace place;
    prepare(c.tool, place.work);
    if (HasFatalFailure())
        return;
    if (c.after_run) {
        ASSERT_EQ(run_tool(c.tool, place.work).status, 0);
        fs::remove(place.work / c.loose);
        if (c.symlink)
            fs::create_symlink(c.output, place.work / c.loose);
        else
            fs::create_hard_link(place.work / c.output, place.work / c.loose);
    } else {
        fs::create_hard_link(place.work / c.loose, place.work / c.output);
    }
    auto before = listing(place.work);
    reference_run clean = run_reference(c.tool);
    // The loose file's own name in the progress: FORMSIN's "%10s", WORDSIN's "%s ".
    std::string stem = c.loose.substr(0, c.loose.find('.'));
    std::string progress = std::string(c.tool) == "FORMSIN" ? std::string(10 - stem.size(), ' ') + stem : stem + " ";
    std::string head = clean.run.out.substr(0, clean.run.out.find(progress) + progress.size());

    run_result run = run_tool(c.tool, place.work);

    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, head + over_input(c.output, c.loose));
    EXPECT_EQ(run.err, "");
    std::string changed = differences(listing(place.work), before);
    EXPECT_TRUE(changed.empty()) << changed;
}

INSTANTIATE_TEST_SUITE_P(
    Repackers, LooseFileIsAnEarlierOutput,
    ::testing::Values(
        loose_over_output_case{"FormsinLooseFileLinksToTheEarlierArchive", "FORMSIN", "s3.shp", "_shp.pfp", true,
                               true},
        loose_over_output_case{"FormsinLooseFileIsAHardLinkToTheEarlierIndex", "FORMSIN", "s3.shp", "_pfpdata.idx",
                               false, true},
        loose_over_output_case{"FormsinIndexIsAHardLinkToALooseFile", "FORMSIN", "s5.shp", "_pfpdata.idx", false,
                               false},
        loose_over_output_case{"WordsinLooseFileLinksToTheEarlierArchive", "WORDSIN", TX2, "newtxt.pfp", true, true},
        loose_over_output_case{"WordsinLooseFileIsAHardLinkToTheEarlierIndex", "WORDSIN", TX2, "newpfp.idx", false,
                               true},
        loose_over_output_case{"WordsinIndexIsAHardLinkToALooseFile", "WORDSIN", TX5, "newpfp.idx", false, false}),
    [](const auto &test) { return std::string(test.param.label); });

// What a repack killed as it put its pair in place leaves: the earlier
// archive moved aside as "<archive>.<TOOL>-old" and no archive, and its
// temporary files. The next run that succeeds leaves none of these names,
// and the pair of a clean run.
class LeftByAKilledRepack : public ::testing::TestWithParam<std::string> {};

TEST_P(LeftByAKilledRepack, IsGoneAfterTheNextRun)
{
    const std::string tool = GetParam();
    const tool_facts &facts = facts_of(tool);
    const std::string &archive = facts.fixed_outputs[1];
    reference_run clean = run_reference(tool);
    ASSERT_EQ(clean.run.status, 0) << clean.run.out;
    scratch_dir dir;
    prepare(tool, dir.path());
    if (HasFatalFailure())
        return;
    ASSERT_EQ(run_tool(tool, dir.path()).status, 0);
    fs::rename(dir / archive, dir / (archive + "." + tool + "-old"));
    for (const std::string &output : facts.fixed_outputs)
        write_file(dir / (output + "." + tool + "-new"), "a part of a new output");

    run_result run = run_tool(tool, dir.path());

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, clean.run.out);
    std::string changed = differences(listing(dir.path()), clean.files);
    EXPECT_TRUE(changed.empty()) << changed;
}

INSTANTIATE_TEST_SUITE_P(Repackers, LeftByAKilledRepack, ::testing::Values("FORMSIN", "WORDSIN"),
                         [](const auto &test) { return test.param; });

// The console as a user's shell may leave it: closed (`TOOL >&-`), or a
// pipe whose reader goes away (`TOOL | head -c10`, or a reader gone before
// the first byte). The outputs are whole, the status is the work's, and no
// console text lands in a file.
struct console_case {
    const char *label;
    const char *tool;
    bool closed;
    std::int64_t bytes_read; // of a pipe that is then closed; -1 for none
};

void PrintTo(const console_case &c, std::ostream *os)
{
    *os << c.label;
}

class Console : public ::testing::TestWithParam<console_case> {};

TEST_P(Console, ChangesNoOutputNorTheStatus)
{
    if (windows_tools())
        GTEST_SKIP() << "the descriptors and signals would be Wine's, not the tool's";
    const console_case &c = GetParam();
    reference_run clean = run_reference(c.tool);
    ASSERT_EQ(clean.run.status, 0) << clean.run.out;
    ASSERT_GT(clean.run.out.size(), 10u);
    scratch_dir dir;
    prepare(c.tool, dir.path());
    if (HasFatalFailure())
        return;

    run_options options;
    options.stdout_closed = c.closed;
    options.stdout_bytes = c.bytes_read;
    options.kill_when = deadline(20);
    run_result run = run_tool(c.tool, dir.path(), {}, options);

    EXPECT_EQ(run.status, 0) << (run.status == 128 + SIGPIPE ? "killed by SIGPIPE" : "");
    EXPECT_EQ(run.out, c.closed ? "" : clean.run.out.substr(0, static_cast<std::size_t>(c.bytes_read)));
    EXPECT_EQ(run.err, "");
    std::string files = differences(listing(dir.path()), clean.files);
    EXPECT_TRUE(files.empty()) << files;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, Console,
    ::testing::Values(console_case{"FormoutClosed", "FORMOUT", true, -1},
                      console_case{"FormoutPipeClosedAfterTenBytes", "FORMOUT", false, 10},
                      console_case{"FormoutPipeClosedAtOnce", "FORMOUT", false, 0},
                      console_case{"FormsinClosed", "FORMSIN", true, -1},
                      console_case{"FormsinPipeClosedAfterTenBytes", "FORMSIN", false, 10},
                      console_case{"FormsinPipeClosedAtOnce", "FORMSIN", false, 0},
                      console_case{"WordoutClosed", "WORDOUT", true, -1},
                      console_case{"WordoutPipeClosedAfterTenBytes", "WORDOUT", false, 10},
                      console_case{"WordoutPipeClosedAtOnce", "WORDOUT", false, 0},
                      console_case{"WordsinClosed", "WORDSIN", true, -1},
                      console_case{"WordsinPipeClosedAfterTenBytes", "WORDSIN", false, 10},
                      console_case{"WordsinPipeClosedAtOnce", "WORDSIN", false, 0}),
    [](const auto &test) { return std::string(test.param.label); });

// The harness itself starts programs as a shell does: an ignored or blocked
// signal of the test process, or a descriptor it holds, would hide the very
// faults the cases above look for.
TEST(Harness, StartsAProgramAsAShellWould)
{
    scratch_dir dir;
    int extra = dup(2); // a descriptor without close-on-exec
    auto old_pipe = signal(SIGPIPE, SIG_IGN), old_xfsz = signal(SIGXFSZ, SIG_IGN);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &old_mask);

    run_result run = run_program({"/bin/sh", "-c", "ls /proc/$$/fd; grep -E '^Sig(Blk|Ign)' /proc/self/status"},
                                 dir.path());

    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    signal(SIGPIPE, old_pipe);
    signal(SIGXFSZ, old_xfsz);
    close(extra);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "0\n1\n2\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");

    run_options closed;
    closed.stdout_closed = true;
    run = run_program(
        {"/bin/sh", "-c", "exec 3>&2; if [ -e /proc/$$/fd/1 ]; then echo open >&3; else echo closed >&3; fi"},
        dir.path(), closed);
    EXPECT_EQ(run.err, "closed\n");
}

} // namespace
