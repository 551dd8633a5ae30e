// SHA-256 (FIPS 180-4), for the digests the programs record and show:
// a backup's files, the bodies of two sets compared, a mod's entries.
// Fed a piece at a time, so that no file need be held whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using sha256_digest = std::array<unsigned char, 32>;

class sha256 {
public:
    sha256() { start(); }
    void update(const void *data, std::size_t size);
    // The digest of everything given since the start; the object starts over.
    sha256_digest finish();

private:
    void start();

    std::array<std::uint32_t, 8> state_{};
    std::array<unsigned char, 64> block_{};
    std::size_t filled_ = 0;   // bytes waiting in block_
    std::uint64_t length_ = 0; // bytes given in all
};

// Whether the processor's SHA instructions do the work (where it has them
// and this build can use them). A test turns them off to check the
// portable code on a machine that has them; the default is on.
bool sha256_uses_processor_instructions();
void sha256_use_processor_instructions(bool use);

// The digest as 64 lower-case hexadecimal digits, as sha256sum prints it.
std::string to_hex(const sha256_digest &digest);
