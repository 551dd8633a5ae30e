// SHA-256 against the examples of FIPS 180-4 and against sha256sum on
// inputs of every length across the first blocks, fed in pieces of every
// size, and on a file of some megabytes; a game file's digest in pieces
// against Python's hashlib.
#include "harness.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string digest_of(const std::string &bytes)
{
    sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return to_hex(hash.finish());
}

// The digest a command prints first (64 hex digits), or "".
std::string digest_printed(const std::string &command)
{
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "";
    char line[100] = {};
    std::string digest = std::fgets(line, sizeof line, pipe) ? std::string(line, 64) : "";
    pclose(pipe);
    return digest;
}

// What sha256sum prints for a file, the digest only.
std::string sha256sum(const std::string &path)
{
    return digest_printed("sha256sum '" + path + "'");
}

struct temporary_file {
    std::string path;
    explicit temporary_file(const std::string &bytes)
    {
        char name[] = "/tmp/sha256_test.XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path = name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~temporary_file() { std::remove(path.c_str()); }
};

// Each test runs on the processor's SHA instructions where this machine has
// them, and again on the portable code.
class Sha256 : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        sha256_use_processor_instructions(GetParam());
        if (GetParam() && !sha256_uses_processor_instructions())
            GTEST_SKIP() << "this processor has no SHA instructions";
    }
    void TearDown() override { sha256_use_processor_instructions(true); }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(BothWays, Sha256, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &way) {
                             return way.param ? "ProcessorInstructions" : "Portable";
                         });

TEST_P(Sha256, GivesTheExamplesOfTheStandard)
{
    EXPECT_EQ(digest_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digest_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(digest_of("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
                        "mnopqrstnopqrstu"),
              "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
    EXPECT_EQ(digest_of(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_P(Sha256, AgreesWithSha256sumOnEveryLengthOfTheFirstBlocks)
{
    const std::string bytes = made_up_bytes(300, 1);
    for (std::size_t length = 0; length <= bytes.size(); length++) {
        std::string input = bytes.substr(0, length);
        temporary_file file(input);
        std::string expected = sha256sum(file.path);
        ASSERT_EQ(expected.size(), 64u);
        ASSERT_EQ(digest_of(input), expected) << length << " bytes";
        // The same bytes given in pieces of every size from 1 to 70.
        for (std::size_t piece = 1; piece <= 70; piece++) {
            sha256 hash;
            for (std::size_t at = 0; at < length; at += piece)
                hash.update(input.data() + at, std::min(piece, length - at));
            ASSERT_EQ(to_hex(hash.finish()), expected) << length << " bytes in pieces of " << piece;
        }
    }
}

TEST_P(Sha256, AgreesWithSha256sumOnALargeFileAndStartsOverAfterADigest)
{
    const std::string bytes = made_up_bytes(5 * 1024 * 1024 + 17, 7);
    temporary_file file(bytes);
    sha256 hash;
    for (std::size_t at = 0; at < bytes.size(); at += 16384)
        hash.update(bytes.data() + at, std::min<std::size_t>(16384, bytes.size() - at));
    EXPECT_EQ(to_hex(hash.finish()), sha256sum(file.path));
    hash.update("abc", 3);
    EXPECT_EQ(to_hex(hash.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Hashed on a second thread, the bytes come out as in line, whatever the
// pieces they are given in: around and across the thread's buffers, and
// again after a digest, the object starting over.
TEST_P(Sha256, OnASecondThreadGivesTheSameDigests)
{
    const std::size_t slot = 128 * 1024;
    const std::string bytes = made_up_bytes(3 * slot + 1000, 11);
    temporary_file file(bytes);
    const std::string whole = sha256sum(file.path);
    for (std::size_t piece : {std::size_t{1} << 10, std::size_t{65536}, slot - 1, slot, slot + 1, bytes.size()}) {
        sha256 hash(sha256::beside);
        for (int round = 0; round < 2; round++) {
            for (std::size_t at = 0; at < bytes.size(); at += piece)
                hash.update(bytes.data() + at, std::min(piece, bytes.size() - at));
            EXPECT_EQ(to_hex(hash.finish()), whole) << "pieces of " << piece << ", round " << round;
        }
        for (std::size_t length : {std::size_t{0}, std::size_t{3}, slot, 2 * slot + 5}) {
            hash.update(bytes.data(), length);
            EXPECT_EQ(to_hex(hash.finish()), digest_of(bytes.substr(0, length))) << length << " bytes";
        }
    }
}

namespace {

// A file's digest in pieces as Python's hashlib makes it: the SHA-256 of a
// file of at most 4 MiB, of a longer one the SHA-256 of the SHA-256s of its
// 4 MiB pieces.
std::string pieces_digest_by_python(const std::string &path)
{
    const std::string command =
        "python3 -c 'import hashlib, sys\n"
        "data = open(sys.argv[1], \"rb\").read()\n"
        "size = 4 << 20\n"
        "pieces = [data[at:at + size] for at in range(0, len(data), size)] or [b\"\"]\n"
        "top = hashlib.sha256(b\"\".join(hashlib.sha256(p).digest() for p in pieces))\n"
        "print(hashlib.sha256(pieces[0]).hexdigest() if len(pieces) == 1 else top.hexdigest())' '" +
        path + "'";
    return digest_printed(command);
}

} // namespace

// A game file's digest: its SHA-256 up to one piece, past it the SHA-256 of
// its pieces' digests, however the bytes are given and on either thread;
// `whole` is the plain SHA-256 whatever the length.
TEST(FileHash, AgreesWithPythonAroundThePiecesAndWithSha256sumWhole)
{
    constexpr std::size_t piece = file_hash::PIECE;
    const std::string bytes = made_up_bytes(3 * piece + 12345, 5);
    for (std::size_t length : {std::size_t{0}, std::size_t{5}, piece - 1, piece, piece + 1, 2 * piece, 2 * piece + 1,
                               bytes.size()}) {
        const std::string input = bytes.substr(0, length);
        temporary_file file(input);
        const std::string expected = pieces_digest_by_python(file.path);
        ASSERT_EQ(expected.size(), 64u);
        for (sha256::mode how : {sha256::in_line, sha256::beside})
            for (std::size_t given : {std::size_t{16384}, (std::size_t{1} << 20) + 3, length + 1}) {
                file_hash hash(how);
                for (std::size_t at = 0; at < length; at += given)
                    hash.update(input.data() + at, std::min(given, length - at));
                ASSERT_EQ(to_hex(hash.finish()), expected) << length << " bytes in pieces of " << given;
                // It starts over.
                hash.update("abc", 3);
                ASSERT_EQ(to_hex(hash.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
            }
    }
    temporary_file file(bytes);
    file_hash whole(sha256::beside, file_hash::whole);
    whole.update(bytes.data(), bytes.size());
    EXPECT_EQ(to_hex(whole.finish()), sha256sum(file.path));
}
