// A whole file read beside the run: its length and digest, its compare
// with another, a failed read, on the host (a thread of its own, through
// descriptors of its own) and in memory (read at once), alike.
#include "harness.h"
#include "host_fs.h"
#include "memory_fs.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::string hex_digest(const std::string &bytes)
{
    sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return to_hex(hash.finish());
}

// Each file system with two files put in it, `a` and `b`, and their
// descriptors open for reading.
struct two_files {
    virtual ~two_files() = default;
    virtual file_system &files() = 0;
    int a = -1, b = -1;
};

struct on_host final : two_files {
    on_host(const std::string &a_bytes, const std::string &b_bytes)
    {
        write_file(dir / "a", a_bytes);
        write_file(dir / "b", b_bytes);
        a = host.open_read((dir / "a").string());
        b = host.open_read((dir / "b").string());
    }
    ~on_host() override
    {
        host.close(a);
        host.close(b);
    }
    file_system &files() override { return host; }
    scratch_dir dir;
    host_file_system host;
};

struct in_memory final : two_files {
    in_memory(const std::string &a_bytes, const std::string &b_bytes)
    {
        memory.put_file("a", a_bytes);
        memory.put_file("b", b_bytes);
        a = memory.open_read("a");
        b = memory.open_read("b");
    }
    file_system &files() override { return memory; }
    memory_fs memory;
};

std::unique_ptr<two_files> made(bool host, const std::string &a_bytes, const std::string &b_bytes)
{
    if (host)
        return std::make_unique<on_host>(a_bytes, b_bytes);
    return std::make_unique<in_memory>(a_bytes, b_bytes);
}

// Lengths around the pieces read at a time (64 KiB) and the buffers the
// hash hands over (128 KiB).
const std::size_t LENGTHS[] = {0, 1, 64, 65535, 65536, 65537, 131071, 131072, 131073, 262144 + 17, (3 << 20) + 5};

TEST(ReadBeside, GivesTheLengthAndDigestOfTheWholeFile)
{
    for (bool host : {true, false})
        for (std::size_t length : LENGTHS) {
            SCOPED_TRACE((host ? "host, " : "memory, ") + std::to_string(length) + " bytes");
            const std::string bytes = made_up_bytes(length, static_cast<std::uint32_t>(length));
            auto files = made(host, bytes, "");
            std::unique_ptr<pending_read> read = files->files().read_beside(files->a, -1);
            ASSERT_TRUE(read);
            // The run may close its own descriptor meanwhile.
            files->files().close(files->a);
            files->a = -1;
            const whole_read found = read->wait();
            EXPECT_TRUE(found.ok);
            EXPECT_EQ(found.length, static_cast<std::int64_t>(length));
            EXPECT_EQ(to_hex(found.digest), hex_digest(bytes));
        }
}

TEST(ReadBeside, ComparesWithAnotherFile)
{
    const std::string bytes = made_up_bytes(300000, 7);
    std::string last_differs = bytes, first_differs = bytes;
    last_differs.back() ^= 1;
    first_differs.front() ^= 1;
    const struct {
        const char *what;
        std::string other;
        bool same;
    } cases[] = {
        {"the same bytes", bytes, true},
        {"the last byte differs", last_differs, false},
        {"the first byte differs", first_differs, false},
        {"one byte shorter", bytes.substr(0, bytes.size() - 1), false},
        {"one byte longer", bytes + "x", false},
        {"empty", "", false},
    };
    for (bool host : {true, false})
        for (const auto &each : cases) {
            SCOPED_TRACE(std::string(host ? "host, " : "memory, ") + each.what);
            auto files = made(host, bytes, each.other);
            std::unique_ptr<pending_read> read = files->files().read_beside(files->a, files->b);
            ASSERT_TRUE(read);
            const whole_read found = read->wait();
            EXPECT_TRUE(found.ok);
            EXPECT_EQ(found.same, each.same);
        }
}

// A failed read is told with the system's reason and which file it was.
TEST(ReadBeside, TellsAFailedReadAndOfWhichFile)
{
    for (long nth : {1, 2}) {
        SCOPED_TRACE("read " + std::to_string(nth) + " fails");
        // Empty: the first read of each finds its end.
        in_memory files("", "");
        files.memory.fail(memory_fs::call::read, nth, EIO);
        const whole_read found = files.files().read_beside(files.a, files.b)->wait();
        EXPECT_FALSE(found.ok);
        EXPECT_EQ(found.error, EIO);
        EXPECT_EQ(found.other_failed, nth == 2);
    }
    // On the host: a folder is no file to read.
    scratch_dir dir;
    host_file_system host;
    int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    const whole_read found = host.read_beside(folder, -1)->wait();
    ::close(folder);
    EXPECT_FALSE(found.ok);
    EXPECT_EQ(found.error, EISDIR);
}

// A read dropped before it ends stops where it is, and nothing of it is
// left open.
TEST(ReadBeside, ADroppedReadEndsAndClosesItsDescriptors)
{
    on_host files(made_up_bytes(16 << 20, 3), made_up_bytes(16 << 20, 3));
    int before = ::dup(0);
    ::close(before);
    files.host.read_beside(files.a, files.b).reset();
    int after = ::dup(0);
    ::close(after);
    EXPECT_EQ(after, before); // the lowest free descriptor is free again
}

} // namespace
