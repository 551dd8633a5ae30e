// The file layer under all four tools: the buffered stream and the copy,
// both the in-kernel way and the plain way.
#include "copy.h"
#include "memory_fs.h"
#include "harness.h"
#include "host_run.h"
#include "run.h"
#include "index_format.h"
#include "status.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <random>

#ifndef _WIN32
#include <sys/stat.h>
#endif

static std::string random_bytes(std::size_t count, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string bytes(count, '\0');
    for (char &c : bytes)
        c = static_cast<char>(gen());
    return bytes;
}

constexpr std::size_t BLOCK = stream::BUFFER_SIZE;

struct copy_case {
    std::size_t file_size;
    std::int64_t start;   // where the copy begins in the input
    std::int64_t count;   // bytes asked for
    std::size_t read_first; // bytes read before the copy, so that the buffer holds some
    std::size_t out_first;  // bytes written to the output before the copy
};

class CopyBytes : public ::testing::TestWithParam<bool> {};

// Every run ends where the input does, whether the copy is made inside the
// kernel or through the buffer, and whatever the buffers held before.
TEST_P(CopyBytes, CopiesTheSameBytesAndStopsAtTheEndOfTheInput)
{
    host_run host;
    tool_run &run = host.run;
    run.copying().in_system = GetParam();
    const copy_case cases[] = {
        {0, 0, TO_END, 0, 0},
        {1, 0, 1, 0, 0},
        {BLOCK - 1, 0, TO_END, 0, 0},
        {BLOCK, 0, BLOCK, 0, 0},
        {BLOCK + 1, 0, TO_END, 0, 0},
        {3 * BLOCK + 17, 5, 2 * BLOCK, 0, 3},
        {3 * BLOCK + 17, 0, TO_END, 100, 0},
        {3 * BLOCK + 17, 100, 10 * BLOCK, 100, BLOCK - 1},
        {5 * BLOCK, 2 * BLOCK + 9, TO_END, 7, 2 * BLOCK + 1},
        {1000, 2000, 10, 0, 0},
        // long enough for the kernel to take over, after the buffered part
        {(17 << 20) + 123, 3, TO_END, 0, 5},
        {(17 << 20) + 123, 0, (17 << 20) + 100, 100, 0},
    };
    for (const copy_case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "size " << c.file_size << " start " << c.start << " count "
                                          << c.count << " read first " << c.read_first << " out first "
                                          << c.out_first);
        scratch_dir dir;
        std::string input = random_bytes(c.file_size, static_cast<unsigned>(c.file_size + c.read_first));
        std::string prefix = random_bytes(c.out_first, 99);
        write_file(dir / "in", input);

        stream in(run, (dir / "in").string()), out(run, (dir / "out").string());
        ASSERT_TRUE(in.open_input());
        ASSERT_TRUE(out.create());
        std::string head(c.read_first, '\0');
        in.read(head.data(), head.size());
        ASSERT_TRUE(out.write(prefix.data(), prefix.size()));
        ASSERT_TRUE(in.seek(c.start));
        std::int64_t copied = -1;
        EXPECT_EQ(copy_bytes(in, out, c.count, copied), 0);
        ASSERT_TRUE(out.close());

        auto start = static_cast<std::size_t>(c.start);
        std::string expected = start < input.size() ? input.substr(start, static_cast<std::size_t>(std::min<std::int64_t>(c.count, TO_END))) : "";
        EXPECT_EQ(copied, static_cast<std::int64_t>(expected.size()));
        EXPECT_TRUE(read_file(dir / "out") == prefix + expected);
    }
}

INSTANTIATE_TEST_SUITE_P(InKernelAndPlain, CopyBytes, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &param) { return param.param ? "InKernel" : "Plain"; });

// Seeks, reads and writes in place across more than one buffer's worth,
// checked against the same steps on a string.
TEST(Stream, ReadsAndWritesInPlaceLikeTheFileItself)
{
    host_run host;
    tool_run &run = host.run;
    scratch_dir dir;
    std::string model = random_bytes(3 * BLOCK + 500, 1);
    stream f(run, (dir / "f").string());
    ASSERT_TRUE(f.create());
    ASSERT_TRUE(f.write(model.data(), model.size()));
    ASSERT_TRUE(f.close());
    ASSERT_TRUE(f.open_update());
    EXPECT_EQ(f.size(), static_cast<std::int64_t>(model.size()));

    std::mt19937 gen(7);
    for (int step = 0; step < 2000; step++) {
        std::size_t pos = gen() % (model.size() + 10);
        std::size_t len = step % 50 == 0 ? gen() % (2 * BLOCK) : gen() % 40;
        ASSERT_TRUE(f.seek(static_cast<std::int64_t>(pos)));
        if (gen() % 2) {
            std::string got(len, '\0');
            got.resize(f.read(got.data(), len));
            std::string want = pos < model.size() ? model.substr(pos, len) : "";
            ASSERT_TRUE(got == want) << "read at step " << step;
        } else if (pos <= model.size()) {
            std::string bytes = random_bytes(len, static_cast<unsigned>(step));
            ASSERT_TRUE(f.write(bytes.data(), bytes.size()));
            model.replace(pos, std::min(len, model.size() - pos), bytes);
            ASSERT_EQ(f.size(), static_cast<std::int64_t>(model.size()));
        }
    }
    EXPECT_FALSE(f.failed());
    ASSERT_TRUE(f.close());
    EXPECT_TRUE(read_file(dir / "f") == model);
}

// A write that fails while the bytes wait in the buffer is told by the
// close; a large write fails at once, the copy gives STATUS_IO, and the
// close still tells.
TEST(Stream, AFailedWriteIsReportedByTheWriteOrTheClose)
{
    memory_fs fs;
    tool_run run(fs);
    fs.fail(memory_fs::call::write, 1, ENOSPC);
    stream small(run, "small");
    ASSERT_TRUE(small.create());
    EXPECT_TRUE(small.write("abc", 3));
    EXPECT_FALSE(small.close());
    EXPECT_TRUE(small.failed());

    fs.fail(memory_fs::call::write, 1, ENOSPC);
    stream large(run, "large");
    ASSERT_TRUE(large.create());
    std::string bytes(BLOCK, 'x');
    EXPECT_FALSE(large.write(bytes.data(), bytes.size()));
    EXPECT_FALSE(large.close());

    fs.put_file("in", random_bytes(3 * BLOCK, 2));
    fs.fail(memory_fs::call::write, 2, ENOSPC);
    fs.fail(memory_fs::call::copy, 1, ENOSPC); // the plain way takes over
    run.copying().in_system_from = BLOCK;     // a run this short is tried in the system
    stream in(run, "in"), out(run, "out");
    ASSERT_TRUE(in.open_input());
    ASSERT_TRUE(out.create());
    std::int64_t copied = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(copy_bytes(in, out, TO_END, copied), STATUS_IO);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nError. Could not write out\n");
    EXPECT_FALSE(out.close());
    // Read straight into the output's buffer: the first block went out,
    // the second was in the buffer when its write failed.
    EXPECT_EQ(copied, static_cast<std::int64_t>(2 * BLOCK));
}

// A short write is no failure: the rest goes out in the next call.
TEST(Stream, AShortWriteIsFollowedByTheRest)
{
    memory_fs fs;
    tool_run run(fs);
    std::string bytes = random_bytes(3 * BLOCK + 5, 3);
    fs.short_write(1);
    fs.short_write(3);
    stream out(run, "out");
    ASSERT_TRUE(out.create());
    EXPECT_TRUE(out.write(bytes.data(), 10));
    EXPECT_TRUE(out.write(bytes.data() + 10, bytes.size() - 10));
    EXPECT_TRUE(out.close());
    EXPECT_EQ(fs.bytes("out"), bytes);
}

// The file a stream opens again for update is the one it made: a link or
// another file put under its name in the meantime is refused.
TEST(Stream, OpensForUpdateOnlyTheFileItMade)
{
    memory_fs fs;
    tool_run run(fs);
    for (const char *swap : {"none", "file", "link"}) {
        SCOPED_TRACE(swap);
        stream made(run, "made");
        ASSERT_TRUE(made.create());
        ASSERT_TRUE(made.write("abc", 3));
        ASSERT_TRUE(made.close());
        bool same = std::string(swap) == "none";
        if (!same) {
            fs.put_file("other", "xyz");
            fs.remove("made");
            if (std::string(swap) == "file")
                fs.put_file("made", "abc");
            else
                fs.put_link("made", "other");
        }
        EXPECT_EQ(made.open_update(), same);
        EXPECT_EQ(made.is_open(), same);
        made.close();
    }
    EXPECT_EQ(fs.bytes("other"), "xyz");
}

#ifndef _WIN32
// Only regular files are inputs: a directory or a pipe is refused, and the
// pipe is not waited on.
TEST(Stream, OpensOnlyRegularFilesAsInput)
{
    host_run host;
    tool_run &run = host.run;
    scratch_dir dir;
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir / "sub");
    for (const char *name : {"pipe", "sub", "missing"}) {
        stream in(run, (dir / name).string());
        EXPECT_FALSE(in.open_input()) << name;
        EXPECT_FALSE(in.open_update()) << name;
        EXPECT_FALSE(in.is_open()) << name;
    }
    EXPECT_EQ(run.close_all(), nullptr);
}
#endif

#ifndef _WIN32
// A stream's new file replaces whatever stands under its name: a link is
// removed, not followed, a hard link's other name keeps the old bytes, a
// FIFO is not waited on; a directory stays, and the create fails.
TEST(Stream, CreateReplacesWhatStandsUnderTheName)
{
    host_run host;
    tool_run &run = host.run;
    scratch_dir outside, dir;
    write_file(outside / "victim", "keep");
    write_file(dir / "old", "old bytes");
    fs::create_symlink(outside / "victim", dir / "to-victim");
    fs::create_symlink(outside / "nowhere", dir / "dangling");
    fs::create_hard_link(dir / "old", dir / "hard");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    write_file(dir / "read-only", "ro");
    fs::permissions(dir / "read-only", fs::perms::owner_read);
    fs::create_directory(dir / "sub");

    for (const char *name : {"to-victim", "dangling", "hard", "pipe", "read-only", "new"}) {
        SCOPED_TRACE(name);
        stream out(run, (dir / name).string());
        ASSERT_TRUE(out.create());
        EXPECT_TRUE(out.write("new", 3));
        EXPECT_TRUE(out.close());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name)));
        EXPECT_EQ(read_file(dir / name), "new");
    }
    EXPECT_EQ(read_file(outside / "victim"), "keep");
    EXPECT_FALSE(fs::exists(outside / "nowhere"));
    EXPECT_EQ(read_file(dir / "old"), "old bytes");

    stream sub(run, (dir / "sub").string());
    EXPECT_FALSE(sub.create());
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
}
#endif

#ifndef _WIN32
// A stream keeps the system's reason for its last failed call, for the
// messages of our own programs: the open of a missing file, a directory, a
// FIFO, a create in a folder that is not there.
TEST(Stream, KeepsTheSystemsReasonForAFailedOpen)
{
    host_run host;
    tool_run &run = host.run;
    scratch_dir dir;
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir / "sub");
    write_file(dir / "file", "x");
    const struct {
        const char *name;
        bool create;
        int error;
    } cases[] = {
        {"missing", false, ENOENT},   {"sub", false, EISDIR},         {"pipe", false, ERROR_NOT_REGULAR},
        {"file/x", false, ENOTDIR},   {"missing/x", true, ENOENT},    {"sub", true, EISDIR},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        stream file(run, (dir / each.name).string());
        EXPECT_FALSE(each.create ? file.create() : file.open_input());
        EXPECT_EQ(file.error(), each.error) << system_reason(file.error());
    }
    stream file(run, (dir / "file").string());
    ASSERT_TRUE(file.open_input());
    EXPECT_EQ(file.error(), 0);
    EXPECT_EQ(system_reason(ERROR_NOT_REGULAR), "Not a regular file");
    EXPECT_EQ(with_reason("Could not open x", ENOENT), "Could not open x: No such file or directory");
}
#endif

// And for a failed read, write, sync or close, as the call failed.
TEST(Stream, KeepsTheSystemsReasonForAFailedReadOrWrite)
{
    const struct {
        memory_fs::call call;
        int error;
    } cases[] = {
        {memory_fs::call::read, EIO},
        {memory_fs::call::write, ENOSPC},
        {memory_fs::call::write, EDQUOT},
        {memory_fs::call::sync, EIO},
        {memory_fs::call::close, EIO},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(system_reason(each.error));
        memory_fs fs;
        tool_run run(fs);
        fs.put_file("in", "input bytes");
        stream in(run, "in"), out(run, "out");
        ASSERT_TRUE(in.open_input());
        ASSERT_TRUE(out.create());
        fs.fail(each.call, 1, each.error);
        char bytes[4];
        bool read = in.read(bytes, sizeof bytes) == sizeof bytes;
        bool written = out.write("abc", 3) && out.sync() && out.close();
        EXPECT_NE(read && written, true);
        EXPECT_EQ((each.call == memory_fs::call::read ? in : out).error(), each.error);
    }
}
