// A whole file read beside the run: its length and digest, its compare
// with another, a failed read, on the host (a thread of its own, through
// descriptors of its own) and in memory (read at once), alike. And two
// files compared range by range beside the run, alike on both.
#include "harness.h"
#include "host_fs.h"
#include "memory_fs.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The digest of a whole file, as a read beside the run gives it.
std::string hex_digest(const std::string &bytes)
{
    file_hash hash;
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

// --- Ranges compared beside the run ---------------------------------------------------

enum class change { none, first, middle, last };

// Bodies laid one after another in file `a` from byte 17, and in `b` in
// the same order 5 bytes further on, or in the reverse order with 3 bytes
// between them, each changed in `b` as its row says: a read ahead through
// the ranges that follow one another, across the 128 KiB read at a time,
// and a read of each range on its own.
const struct {
    std::size_t length;
    change in_b;
} BODIES[] = {
    {1, change::none},       {1, change::first},         {5000, change::middle},     {5000, change::last},
    {5000, change::none},    {131072 + 7, change::none}, {131072 + 7, change::last}, {300000, change::first},
    {300000, change::middle}, {65536, change::none},     {300000, change::none},
};

struct laid_out {
    std::string a, b;
    std::vector<range_pair> pairs;
    std::vector<bool> same;
};

laid_out bodies_laid_out(bool reversed)
{
    laid_out made;
    made.a = made_up_bytes(17, 1);
    std::vector<std::string> changed;
    for (const auto &body : BODIES) {
        range_pair pair;
        pair.pos = static_cast<std::int64_t>(made.a.size());
        pair.length = static_cast<std::int64_t>(body.length);
        std::string bytes = made_up_bytes(body.length, static_cast<std::uint32_t>(made.pairs.size() + 2));
        made.a += bytes;
        std::size_t at = body.in_b == change::first ? 0 : body.in_b == change::middle ? bytes.size() / 2 : bytes.size() - 1;
        if (body.in_b != change::none)
            bytes[at] ^= 0x20;
        changed.push_back(bytes);
        made.pairs.push_back(pair);
        made.same.push_back(body.in_b == change::none);
    }
    made.a += made_up_bytes(100, 99);
    made.b = reversed ? "" : made_up_bytes(17 + 5, 98);
    for (std::size_t i = 0; i < changed.size(); i++) {
        std::size_t number = reversed ? changed.size() - 1 - i : i;
        made.pairs[number].other_pos = static_cast<std::int64_t>(made.b.size());
        made.b += changed[number] + (reversed ? made_up_bytes(3, 97) : "");
    }
    // Past them, the one file's last bytes and the other's first, at the
    // other's end: a range of no length holds the same bytes, and one that
    // runs past the end of either file other bytes, its bytes there the
    // same.
    const std::string first = made.a.substr(0, 17), last = made.a.substr(made.a.size() - 100);
    const auto last_in_a = static_cast<std::int64_t>(made.a.size() - last.size()),
               last_in_b = static_cast<std::int64_t>(made.b.size());
    made.b += last + first;
    const auto first_in_b = static_cast<std::int64_t>(made.b.size() - first.size());
    const struct {
        std::int64_t pos, other_pos, length;
        bool same;
    } ends[] = {
        {3, 4, 0, true},
        {last_in_a, last_in_b, 100, true},
        {last_in_a, last_in_b, 101, false}, // past the end of the one
        {0, first_in_b, 17, true},
        {0, first_in_b, 18, false}, // past the end of the other
    };
    for (const auto &end : ends) {
        range_pair pair;
        pair.pos = end.pos, pair.other_pos = end.other_pos, pair.length = end.length;
        made.pairs.push_back(pair);
        made.same.push_back(end.same);
    }
    return made;
}

TEST(CompareBeside, TellsForEachPairWhetherBothFilesHoldTheSameBytes)
{
    for (bool host : {true, false})
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(host ? "host, " : "memory, ") + (reversed ? "reversed" : "in order"));
            const laid_out layout = bodies_laid_out(reversed);
            auto files = made(host, layout.a, layout.b);
            std::unique_ptr<pending_compare> compare = files->files().compare_beside(files->a, files->b, layout.pairs);
            ASSERT_TRUE(compare);
            // The run may close its own descriptors meanwhile.
            files->files().close(files->a);
            files->files().close(files->b);
            files->a = files->b = -1;
            const ranges_compared found = compare->wait();
            EXPECT_TRUE(found.ok);
            ASSERT_EQ(found.pairs.size(), layout.pairs.size());
            for (std::size_t i = 0; i < layout.pairs.size(); i++) {
                SCOPED_TRACE("pair " + std::to_string(i));
                EXPECT_EQ(found.pairs[i].pos, layout.pairs[i].pos);
                EXPECT_EQ(found.pairs[i].other_pos, layout.pairs[i].other_pos);
                EXPECT_EQ(found.pairs[i].length, layout.pairs[i].length);
                EXPECT_EQ(found.pairs[i].same, layout.same[i]);
            }
        }
}

TEST(CompareBeside, AnEmptyListReadsNothing)
{
    for (bool host : {true, false}) {
        SCOPED_TRACE(host ? "host" : "memory");
        auto files = made(host, "abc", "abd");
        const ranges_compared found = files->files().compare_beside(files->a, files->b, {})->wait();
        EXPECT_TRUE(found.ok);
        EXPECT_TRUE(found.pairs.empty());
    }
    in_memory files("abc", "abd");
    files.files().compare_beside(files.a, files.b, {})->wait();
    EXPECT_EQ(files.memory.calls(memory_fs::call::read), 0);
}

// A failed read is told with the system's reason, the file it was of and
// the pair it was for; the pairs before it are told, it and those after
// are not the same.
TEST(CompareBeside, TellsAFailedReadItsFileAndItsPair)
{
    // Two pairs far apart: two reads each, the one file's first.
    const std::string bytes = made_up_bytes(2000, 5);
    std::vector<range_pair> pairs(2);
    pairs[0].length = pairs[1].length = 10;
    pairs[1].pos = pairs[1].other_pos = 1000;
    const struct {
        long nth;
        int error;
        std::size_t pair;
        bool other;
    } cases[] = {{1, EIO, 0, false}, {2, ENXIO, 0, true}, {3, EACCES, 1, false}, {4, EIO, 1, true}};
    for (const auto &each : cases) {
        SCOPED_TRACE("read " + std::to_string(each.nth) + " fails");
        in_memory files(bytes, bytes);
        files.memory.fail(memory_fs::call::read, each.nth, each.error);
        const ranges_compared found = files.files().compare_beside(files.a, files.b, pairs)->wait();
        EXPECT_FALSE(found.ok);
        EXPECT_EQ(found.error, each.error);
        EXPECT_EQ(found.other_failed, each.other);
        EXPECT_EQ(found.failed_pair, each.pair);
        ASSERT_EQ(found.pairs.size(), 2u);
        EXPECT_EQ(found.pairs[0].same, each.pair > 0);
        EXPECT_FALSE(found.pairs[1].same);
    }
    // On the host: a folder is no file to read, on either side.
    for (bool folder_other : {false, true}) {
        SCOPED_TRACE(folder_other ? "the other is a folder" : "the one is a folder");
        on_host files(bytes, bytes);
        int folder = ::open(files.dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(folder, 0);
        const ranges_compared found = files.host
                                          .compare_beside(folder_other ? files.a : folder,
                                                          folder_other ? folder : files.a, pairs)
                                          ->wait();
        ::close(folder);
        EXPECT_FALSE(found.ok);
        EXPECT_EQ(found.error, EISDIR);
        EXPECT_EQ(found.other_failed, folder_other);
        EXPECT_EQ(found.failed_pair, 0u);
    }
}

// A comparison dropped before it ends stops where it is, and nothing of
// it is left open.
TEST(CompareBeside, ADroppedComparisonEndsAndClosesItsDescriptors)
{
    const std::string bytes = made_up_bytes(16 << 20, 3);
    on_host files(bytes, bytes);
    std::vector<range_pair> pairs(16);
    for (std::size_t i = 0; i < pairs.size(); i++) {
        pairs[i].pos = pairs[i].other_pos = static_cast<std::int64_t>(i) << 20;
        pairs[i].length = 1 << 20;
    }
    int before = ::dup(0);
    ::close(before);
    files.host.compare_beside(files.a, files.b, pairs).reset();
    int after = ::dup(0);
    ::close(after);
    EXPECT_EQ(after, before); // the lowest free descriptor is free again
}

} // namespace

namespace {

// pread over bytes in memory, failing with EIO at `fails_at` and past.
struct bytes_reader {
    const std::string *bytes;
    std::int64_t fails_at = -1;
    std::int64_t operator()(int, void *buf, std::size_t count, std::int64_t pos) const
    {
        if (fails_at >= 0 && pos + static_cast<std::int64_t>(count) > fails_at) {
            errno = EIO;
            return -1;
        }
        if (pos >= static_cast<std::int64_t>(bytes->size()))
            return 0;
        std::size_t n = std::min(count, bytes->size() - static_cast<std::size_t>(pos));
        std::memcpy(buf, bytes->data() + pos, n);
        return static_cast<std::int64_t>(n);
    }
};

} // namespace

// A long file is hashed in pieces on several threads where the host has
// them, and comes out as the digest taken as the bytes pass.
TEST(ReadBeside, ALongFileHashedInPiecesGivesTheDigestOfItsBytes)
{
    constexpr std::size_t piece = file_hash::PIECE;
    for (bool host : {true, false})
        for (std::size_t length : {piece + 1, 2 * piece, 3 * piece + 5}) {
            SCOPED_TRACE((host ? "host, " : "memory, ") + std::to_string(length) + " bytes");
            const std::string bytes = made_up_bytes(length, static_cast<std::uint32_t>(length));
            auto files = made(host, bytes, "");
            const whole_read found = files->files().read_beside(files->a, -1)->wait();
            EXPECT_TRUE(found.ok);
            EXPECT_EQ(found.length, static_cast<std::int64_t>(length));
            EXPECT_EQ(to_hex(found.digest), hex_digest(bytes));
        }
}

// However many threads share the pieces; a failed read told; a file whose
// length is not the one it was sized at read whole as it stands.
TEST(ReadInPieces, GivesTheSameDigestOnAnyNumberOfThreadsAndTellsWhatWentWrong)
{
    constexpr std::size_t piece = file_hash::PIECE;
    const std::string bytes = made_up_bytes(5 * piece + 77, 9);
    const std::string expected = hex_digest(bytes);
    const auto size = static_cast<std::int64_t>(bytes.size());
    int started = 0;
    auto placed = [&started](std::thread &) { started++; };
    for (unsigned threads : {1u, 2u, 3u, 6u, 7u}) {
        started = 0;
        const whole_read found = read_in_pieces(bytes_reader{&bytes}, 0, size, threads, placed);
        EXPECT_TRUE(found.ok) << threads;
        EXPECT_EQ(found.length, size) << threads;
        EXPECT_EQ(to_hex(found.digest), expected) << threads;
        EXPECT_EQ(started, static_cast<int>(std::min(threads, 6u)) - 1) << "no more threads than pieces";
    }
    for (std::int64_t fails_at : {std::int64_t{10}, static_cast<std::int64_t>(3 * piece + 1), size - 1}) {
        const whole_read found = read_in_pieces(bytes_reader{&bytes, fails_at}, 0, size, 3, placed);
        EXPECT_FALSE(found.ok) << fails_at;
        EXPECT_EQ(found.error, EIO) << fails_at;
    }
    for (std::int64_t sized_at : {size - 100, size + 100, static_cast<std::int64_t>(4 * piece),
                                  static_cast<std::int64_t>(7 * piece)}) {
        const whole_read found = read_in_pieces(bytes_reader{&bytes}, 0, sized_at, 4, placed);
        EXPECT_TRUE(found.ok) << sized_at;
        EXPECT_EQ(found.length, size) << sized_at;
        EXPECT_EQ(to_hex(found.digest), expected) << sized_at;
    }
}
