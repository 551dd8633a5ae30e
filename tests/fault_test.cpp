// Runs under failing disks and odd files: a file-size limit, a directory
// in place of an input or an output, an input whose reads fail, and a
// repacker killed in the middle of its copy. Each run must end with the
// documented message and status, stop there, and leave its inputs as they
// were. (Every single call failing, one run each, is tried on the in-memory
// file system: Tools/EveryCall.*.)
#include "harness.h"
#include "screens.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <gtest/gtest.h>

namespace {


// The entry that the loose-file faults hit, and the size of its body in the
// big set: more than any stdio buffer, so that its write fails at once.
constexpr int FAULT_ENTRY = 5;
constexpr std::int32_t BIG_BODY = 30000;

// The small set, with entry 5 of each section given a big body.
data_set big_data_set()
{
    data_set set = small_data_set();
    for (auto [entries, archive] : {std::pair{&set.text, &set.txt_pfp}, std::pair{&set.shp, &set.shp_pfp}}) {
        entry_spec &entry = (*entries)[FAULT_ENTRY];
        entry.addr = static_cast<std::int32_t>(archive->size());
        entry.length = BIG_BODY;
        for (std::int32_t i = 0; i < BIG_BODY; i++)
            *archive += static_cast<char>(i * 7);
    }
    return set;
}

// The console of a run up to and including entry `count` - 1: the help
// screen or banner and the per-entry progress.
std::string progress(const std::string &tool, int count)
{
    std::string text = tool == "FORMOUT" ? "\nShp Files in shp.pfp\n" : tool == "WORDOUT" ? WORDOUT_HELP : "";
    if (tool == "WORDSIN")
        text = WORDSIN_HELP;
    char field[32];
    for (int i = 0; i < count; i++) {
        std::string name = (tool[0] == 'F' ? "s" : "t") + std::to_string(i);
        if (tool == "FORMOUT")
            std::snprintf(field, sizeof field, "%-10s", name.c_str());
        else if (tool == "FORMSIN")
            std::snprintf(field, sizeof field, "%10s", name.c_str());
        else if (tool == "WORDOUT")
            std::snprintf(field, sizeof field, ".");
        else
            std::snprintf(field, sizeof field, "%s ", name.c_str());
        text += field;
    }
    return text;
}

// A directory holding what `tool` reads: the set, and for a repacker the
// files its unpacker made of it.
void prepare(const std::string &tool, const fs::path &dir, const data_set &set)
{
    set.write_to(dir);
    if (tool == "FORMSIN" || tool == "WORDSIN") {
        run_result unpack = run_tool(tool == "FORMSIN" ? "FORMOUT" : "WORDOUT", dir);
        ASSERT_EQ(unpack.status, 0) << unpack.out;
    }
}

bool under_runner()
{
    const char *runner = std::getenv("TIDEWAR_TOOL_RUNNER");
    return runner && *runner;
}

enum class fault { size_limit, directory };

struct fault_case {
    const char *label;
    fault kind;
    std::string tool;
    std::string target;           // the file put under the fault
    std::int64_t size_limit;      // for fault::size_limit
    bool big;                     // entry 5 has a big body
    std::string expected_console; // exact, before console()
    int expected_status;
    std::string absent; // a later output that must not exist
};

void PrintTo(const fault_case &c, std::ostream *os)
{
    *os << c.label;
}

class Fault : public ::testing::TestWithParam<fault_case> {};

TEST_P(Fault, StopsWithItsMessageAndLeavesTheInputs)
{
    const fault_case &c = GetParam();
    if (c.kind != fault::directory && under_runner())
        GTEST_SKIP() << "limits and signals reach the runner, not the tool";
    scratch_dir dir;
    prepare(c.tool, dir.path(), c.big ? big_data_set() : small_data_set());
    if (HasFatalFailure())
        return;
    if (c.kind == fault::directory) {
        fs::remove(dir / c.target);
        fs::create_directory(dir / c.target);
    }
    auto inputs = snapshot(dir.path());

    run_options options;
    if (c.kind == fault::size_limit)
        options.file_size_limit = c.size_limit;
    run_result run = run_tool(c.tool, dir.path(), {}, options);

    EXPECT_EQ(run.status, c.expected_status);
    EXPECT_EQ(run.out, console(c.expected_console));
    EXPECT_EQ(run.err, "");
    auto after = snapshot(dir.path());
    for (const auto &[name, bytes] : inputs)
        EXPECT_TRUE(after.count(name) && after[name] == bytes) << name << " changed";
    if (c.kind == fault::directory) {
        EXPECT_TRUE(fs::is_directory(dir / c.target));
    }
    if (!c.absent.empty()) {
        EXPECT_FALSE(fs::exists(dir / c.absent)) << "the run went on past its failure";
    }
    // A repacker's outputs appear whole or not at all, and no temporary
    // file stays.
    if (c.tool == "FORMSIN" || c.tool == "WORDSIN") {
        for (const auto &[name, bytes] : after) {
            EXPECT_TRUE(inputs.count(name)) << "the failed run left " << name;
        }
    }
}

const std::string S5 = "s5.shp", T5 = "t5.tx_", S6 = "s6.shp", T6 = "t6.tx_";

std::string could_not_write(const std::string &name)
{
    return "\nError. Could not write " + name + "\n";
}

const std::vector<fault_case> write_faults = {
    // The disk fills part way: no file may grow past the limit, and SIGXFSZ
    // is at its default, as a shell leaves it. The index
    // outputs (18779 bytes) fit under 20000, the big bodies do not. Outputs
    // written a little at a time (the repackers' archives, the new index)
    // find the full disk when their buffer goes out, at the latest when
    // they are closed; FORMSIN closes its archive before "Done".
    {"FormoutListPastLimit", fault::size_limit, "FORMOUT", "shplst.txt", 1000, false,
     progress("FORMOUT", 267) + could_not_write("shplst.txt"), 6, ""},
    {"FormoutLooseFilePastLimit", fault::size_limit, "FORMOUT", S5, 20000, true,
     progress("FORMOUT", 6) + could_not_write(S5), 6, S6},
    {"FormsinIndexPastLimit", fault::size_limit, "FORMSIN", "_pfpdata.idx", 10000, false,
     progress("FORMSIN", 267) + could_not_write("_pfpdata.idx"), 6, "_shp.pfp"},
    {"FormsinArchivePastLimit", fault::size_limit, "FORMSIN", "_shp.pfp", 20000, true,
     progress("FORMSIN", 267) + could_not_write("_shp.pfp"), 6, ""},
    {"WordoutLooseFilePastLimit", fault::size_limit, "WORDOUT", T5, 20000, true,
     progress("WORDOUT", 6) + could_not_write(T5), 6, T6},
    {"WordsinIndexPastLimit", fault::size_limit, "WORDSIN", "newpfp.idx", 10000, true,
     std::string(WORDSIN_HELP) + could_not_write("newpfp.idx"), 6, "newtxt.pfp"},
    {"WordsinArchivePastLimit", fault::size_limit, "WORDSIN", "newtxt.pfp", 20000, true,
     progress("WORDSIN", 906) + could_not_write("newtxt.pfp"), 6, ""},
};
INSTANTIATE_TEST_SUITE_P(DiskFills, Fault, ::testing::ValuesIn(write_faults),
                         [](const auto &test) { return std::string(test.param.label); });

const std::vector<fault_case> directory_faults = {
    // Inputs.
    {"FormoutIndex", fault::directory, "FORMOUT", "pfpdata.idx", 0, false, FORMOUT_USAGE, 1, "shplst.txt"},
    {"FormoutArchive", fault::directory, "FORMOUT", "shp.pfp", 0, false, FORMOUT_USAGE, 1, "shplst.txt"},
    {"FormsinList", fault::directory, "FORMSIN", "shplst.txt", 0, false, FORMSIN_USAGE, 1, "_pfpdata.idx"},
    {"FormsinIndex", fault::directory, "FORMSIN", "pfpdata.idx", 0, false,
     std::string(FORMSIN_USAGE) + "Open of pfpdata.idx failed\n", 3, "_pfpdata.idx"},
    {"FormsinLooseFile", fault::directory, "FORMSIN", S5, 0, false,
     progress("FORMSIN", 6) + "Could not open s5.shp\n Operation Aborted!!!\n", 4, ""},
    {"WordoutIndex", fault::directory, "WORDOUT", "pfpdata.idx", 0, false,
     std::string(WORDOUT_HELP) + "\nError. Could not open pfpdata.idx\n", 1, "t0.tx_"},
    {"WordoutArchive", fault::directory, "WORDOUT", "txt.pfp", 0, false,
     std::string(WORDOUT_HELP) + "\nError. Could not open txt.pfp\n", 2, "t0.tx_"},
    {"WordsinIndex", fault::directory, "WORDSIN", "pfpdata.idx", 0, false,
     std::string(WORDSIN_HELP) + "\nCould not open index file pfpdata.idx\n", 1, "newpfp.idx"},
    {"WordsinLooseFile", fault::directory, "WORDSIN", T5, 0, false,
     progress("WORDSIN", 6) + "Error. Operation aborted. Could not open t5.tx_", 4, ""},
    // Outputs.
    {"FormoutList", fault::directory, "FORMOUT", "shplst.txt", 0, false, FORMOUT_USAGE, 1, "s0.shp"},
    {"FormoutLooseFile", fault::directory, "FORMOUT", S5, 0, false,
     progress("FORMOUT", 6) + "\nCould not create s5.shp\n", 1, S6},
    {"FormsinNewIndex", fault::directory, "FORMSIN", "_pfpdata.idx", 0, false,
     std::string(FORMSIN_USAGE) + "Open of _pfpdata.idx failed\n", 4, "_shp.pfp"},
    {"FormsinNewArchive", fault::directory, "FORMSIN", "_shp.pfp", 0, false,
     std::string(FORMSIN_USAGE) + "Open of _shp.pfp failed\n", 4, ""},
    {"WordoutLooseFile", fault::directory, "WORDOUT", T5, 0, false,
     progress("WORDOUT", 6) + "\nError. Could not create t5.tx_\n", 3, T6},
    {"WordsinNewIndex", fault::directory, "WORDSIN", "newpfp.idx", 0, false,
     std::string(WORDSIN_HELP) + "Failed to open newpfp.idx. Aborting.\n", 3, "newtxt.pfp"},
    {"WordsinNewArchive", fault::directory, "WORDSIN", "newtxt.pfp", 0, false,
     std::string(WORDSIN_HELP) + "Failed to open newtxt.pfp. Aborting.\n", 3, ""},
};
INSTANTIATE_TEST_SUITE_P(DirectoryInPlace, Fault, ::testing::ValuesIn(directory_faults),
                         [](const auto &test) { return std::string(test.param.label); });

// A file whose first 8 KiB read back and whose later bytes give an I/O
// error: the only file of a small ext2 image on a loop device that is then
// cut short under the mounted file system, right after the file's eighth
// block. Needs root, loop devices and e2fsprogs; `reason` says what failed
// when one is missing.
class failing_file {
public:
    failing_file(const fs::path &dir, const std::string &bytes)
    {
        image_ = dir / "disk.img";
        mount_ = dir / "disk";
        fs::create_directory(mount_);
        write_file(dir / "content", bytes);
        std::string image = quoted(image_);
        if (!sh("truncate -s 8M " + image + " && mkfs.ext2 -q -F -b 1024 " + image + " && debugfs -w -R 'write " +
                (dir / "content").string() + " file' " + image))
            { reason = "cannot make an ext2 image (e2fsprogs)"; return; }
        // The eighth block must follow the first seven, so that cutting the
        // disk there leaves exactly the first 8 KiB readable.
        long first = block_of(0), eighth = block_of(8);
        if (first <= 0 || eighth != first + 8)
            { reason = "the file's blocks are not laid out in a row"; return; }
        device_ = output_of("losetup -f --show " + image);
        if (device_.empty())
            { reason = "no free loop device"; return; }
        if (!sh("mount -o ro " + device_ + " " + quoted(mount_)))
            { reason = "cannot mount a loop device"; return; }
        mounted_ = true;
        if (!sh("truncate -s " + std::to_string(eighth * 1024) + " " + image + " && losetup -c " + device_))
            { reason = "cannot shrink the loop device"; return; }
        path_ = mount_ / "file";
    }
    ~failing_file()
    {
        if (mounted_)
            sh("umount " + quoted(mount_));
        if (!device_.empty())
            sh("losetup -d " + device_);
    }
    const fs::path &path() const { return path_; }
    std::string reason;

private:
    static std::string quoted(const fs::path &path) { return "'" + path.string() + "'"; }
    static bool sh(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
    static std::string output_of(const std::string &command)
    {
        std::string text;
        if (std::FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, pipe))
                text += buf;
            pclose(pipe);
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }
    long block_of(int block) const
    {
        std::string text = output_of("debugfs -R 'bmap file " + std::to_string(block) + "' " + quoted(image_));
        return text.empty() ? -1 : std::strtol(text.c_str(), nullptr, 10);
    }

    fs::path image_, mount_, path_;
    std::string device_;
    bool mounted_ = false;
};

struct read_case {
    const char *label;
    std::string tool;
    std::string target; // the input that fails past its first 8 KiB
    std::string expected_console;
};

void PrintTo(const read_case &c, std::ostream *os)
{
    *os << c.label;
}

class ReadFails : public ::testing::TestWithParam<read_case> {};

TEST_P(ReadFails, StopsWithItsMessageAndLeavesTheInputs)
{
    const read_case &c = GetParam();
    if (under_runner())
        GTEST_SKIP() << "the loop device trick is made for the host's own programs";
    scratch_dir dir, disk;
    prepare(c.tool, dir.path(), big_data_set());
    if (HasFatalFailure())
        return;
    failing_file bad(disk.path(), read_file(dir / c.target));
    if (bad.path().empty())
        GTEST_SKIP() << "no input that fails on reading can be made here: " << bad.reason;
    fs::remove(dir / c.target);
    auto inputs = snapshot(dir.path());
    fs::create_symlink(bad.path(), dir / c.target);

    run_result run = run_tool(c.tool, dir.path());
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.out, console(c.expected_console + "\nError. Could not read " + c.target + "\n"));
    EXPECT_EQ(run.err, "");
    fs::remove(dir / c.target); // on a read-only mount; the rest is looked at here
    auto after = snapshot(dir.path());
    for (const auto &[name, bytes] : inputs)
        EXPECT_TRUE(after.count(name) && after[name] == bytes) << name << " changed";
}

INSTANTIATE_TEST_SUITE_P(
    PastTheFirstBytes, ReadFails,
    ::testing::Values(read_case{"FormoutIndex", "FORMOUT", "pfpdata.idx", ""},
                      read_case{"FormoutArchive", "FORMOUT", "shp.pfp", progress("FORMOUT", 6)},
                      read_case{"FormsinLooseFile", "FORMSIN", S5, progress("FORMSIN", 6)},
                      read_case{"WordoutArchive", "WORDOUT", "txt.pfp", progress("WORDOUT", 6)},
                      read_case{"WordsinIndex", "WORDSIN", "pfpdata.idx", WORDSIN_HELP},
                      read_case{"WordsinLooseFile", "WORDSIN", T5, progress("WORDSIN", 6)}),
    [](const auto &test) { return std::string(test.param.label); });

// Size and a digest of every regular file, read in pieces: the files here
// are too big to hold.
std::map<std::string, std::pair<std::uintmax_t, std::uint64_t>> digests(const fs::path &dir)
{
    std::map<std::string, std::pair<std::uintmax_t, std::uint64_t>> files;
    std::vector<char> buf(1 << 20);
    for (const auto &item : fs::directory_iterator(dir)) {
        if (!item.is_regular_file())
            continue;
        std::ifstream in(item.path(), std::ios::binary);
        std::uint64_t hash = 14695981039346656037u;
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
            for (std::streamsize i = 0; i < in.gcount(); i++)
                hash = (hash ^ static_cast<unsigned char>(buf[static_cast<std::size_t>(i)])) * 1099511628211u;
            if (in.eof())
                break;
        }
        files[item.path().filename().string()] = {fs::file_size(item.path()), hash};
    }
    return files;
}

struct kill_case {
    std::string tool, big_input, archive, index;
};

void PrintTo(const kill_case &c, std::ostream *os)
{
    *os << c.tool;
}

class KilledMidway : public ::testing::TestWithParam<kill_case> {};

// A sparse loose file of 128 MiB makes the copy take a moment; the run is
// killed as soon as the new archive has started to grow under its
// temporary name. The earlier pair stays; the next run replaces the
// temporary file and leaves none.
TEST_P(KilledMidway, LeavesTheInputsAndTheNextRunSucceeds)
{
    if (under_runner())
        GTEST_SKIP() << "SIGKILL would reach the runner, not the tool";
    const kill_case &c = GetParam();
    scratch_dir killed, whole;
    for (const scratch_dir *dir : {&killed, &whole}) {
        prepare(c.tool, dir->path(), small_data_set());
        if (HasFatalFailure())
            return;
        fs::resize_file(dir->path() / c.big_input, 128 << 20);
        write_file(dir->path() / c.archive, "an earlier archive");
        write_file(dir->path() / c.index, "an earlier index");
    }
    auto inputs = digests(killed.path());

    run_options options;
    options.kill_when = [&] {
        std::error_code ec;
        auto size = fs::file_size(killed / (c.archive + "." + c.tool + "-new"), ec);
        return !ec && size > 0;
    };
    run_result run = run_tool(c.tool, killed.path(), {}, options);
    ASSERT_EQ(run.status, 128 + 9) << "the run ended before it was killed";
    auto after = digests(killed.path());
    for (const auto &[name, digest] : inputs)
        EXPECT_EQ(after[name], digest) << name << " changed";
    EXPECT_TRUE(after.count(c.archive + "." + c.tool + "-new"));

    run_result again = run_tool(c.tool, killed.path());
    run_result uninterrupted = run_tool(c.tool, whole.path());
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(uninterrupted.status, 0) << uninterrupted.out;
    EXPECT_EQ(again.out, uninterrupted.out);
    EXPECT_EQ(digests(killed.path()), digests(whole.path()));
}

INSTANTIATE_TEST_SUITE_P(Repackers, KilledMidway,
                         ::testing::Values(kill_case{"FORMSIN", "s3.shp", "_shp.pfp", "_pfpdata.idx"},
                                           kill_case{"WORDSIN", "t3.tx_", "newtxt.pfp", "newpfp.idx"}),
                         [](const auto &test) { return test.param.tool; });

} // namespace
