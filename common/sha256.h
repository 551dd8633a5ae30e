// SHA-256 (FIPS 180-4), for the digests the programs record and show:
// the bodies of two sets compared, a mod's entries, and through file_hash
// a backup's files and the rest of what the installer records of a game.
// Fed a piece at a time, so that no file need be held whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using sha256_digest = std::array<unsigned char, 32>;

class sha256 {
public:
    // Where a whole file passes, hashing it costs more than reading or
    // writing it: `beside` hashes on a second thread, the bytes given
    // copied into its buffers (256 KiB), while the caller goes on to the
    // next piece. The thread and its buffers are made only once more than
    // a buffer's worth has been given: a small file is hashed in line, as
    // is everything where no thread can be started.
    enum mode { in_line, beside };
    explicit sha256(mode how = in_line);
    ~sha256();
    sha256(const sha256 &) = delete;
    sha256 &operator=(const sha256 &) = delete;
    void update(const void *data, std::size_t size);
    // The digest of everything given since the start; the object starts over.
    sha256_digest finish();

private:
    struct worker;
    void start();
    // The second thread, where `beside` asked for one and none is yet.
    void start_worker();
    void hash(const unsigned char *bytes, std::size_t size);

    bool beside_ = false; // a second thread is wanted for a large input
    std::unique_ptr<worker> worker_;

    std::array<std::uint32_t, 8> state_{};
    std::array<unsigned char, 64> block_{};
    std::size_t filled_ = 0;   // bytes waiting in block_
    std::uint64_t length_ = 0; // bytes given in all
};

// The digest the installer records of a whole game file: its SHA-256
// where it is at most PIECE bytes long; of a longer one, the SHA-256 of the
// SHA-256s of its PIECE-byte pieces in order (the last one shorter), so
// that a long file at rest is hashed on several processors at once, each
// piece on its own, and comes out as it does hashed as it passes. Made
// `whole`, it is the plain SHA-256 of everything given (a mod file's).
class file_hash {
public:
    static constexpr std::uint64_t PIECE = 4 << 20;
    enum kind { in_pieces, whole };
    explicit file_hash(sha256::mode how = sha256::in_line, kind made = in_pieces);
    void update(const void *data, std::size_t size);
    // The digest of everything given since the start; the object starts over.
    sha256_digest finish();
    // The digest of a file from its pieces' SHA-256s, in order (one, of no
    // bytes, for an empty file).
    static sha256_digest of_pieces(const std::vector<sha256_digest> &pieces);

private:
    sha256 piece_;             // the piece being given
    sha256 pieces_;            // the digests of the pieces before it
    bool whole_ = false;       // one piece, however long
    bool several_ = false;     // a piece before this one
    std::uint64_t in_piece_ = 0; // bytes given of this piece
};

// Whether the processor's SHA instructions do the work (where it has them
// and this build can use them). A test turns them off to check the
// portable code on a machine that has them; the default is on.
bool sha256_uses_processor_instructions();
void sha256_use_processor_instructions(bool use);

// The digest as 64 lower-case hexadecimal digits, as sha256sum prints it.
std::string to_hex(const sha256_digest &digest);
