// A whole file read for its digest, or compared with another, beside the
// run: the loop every host shares, and the default that reads at once.
#include "fs.h"

#include <cstring>
#include <memory>

namespace {

// The pieces read at a time: large enough that a call costs little
// beside its bytes, small enough for the programs' bounded memory.
constexpr std::size_t PIECE = 64 * 1024;

class read_done final : public pending_read {
public:
    explicit read_done(whole_read found) : found_(found) {}
    whole_read wait() override { return found_; }

private:
    whole_read found_;
};

// Fills `buf` with up to `want` bytes at `pos`, fewer only at the end:
// the count, or -1 with errno set.
std::int64_t fill(const std::function<std::int64_t(int, void *, std::size_t, std::int64_t)> &read, int fd,
                  unsigned char *buf, std::size_t want, std::int64_t pos)
{
    std::size_t got = 0;
    while (got < want) {
        std::int64_t n = read(fd, buf + got, want - got, pos + static_cast<std::int64_t>(got));
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(got);
}

} // namespace

whole_read read_whole(const std::function<std::int64_t(int, void *, std::size_t, std::int64_t)> &read, int fd,
                      int other, sha256::mode hashing, const std::atomic<bool> *stop)
{
    whole_read found;
    std::unique_ptr<unsigned char[]> buf(new unsigned char[other < 0 ? PIECE : 2 * PIECE]);
    sha256 hash(other < 0 ? hashing : sha256::in_line);
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed))
            return found;
        std::int64_t got = fill(read, fd, buf.get(), PIECE, found.length);
        if (got < 0) {
            found.error = errno;
            return found;
        }
        if (other >= 0) {
            std::int64_t other_got = fill(read, other, buf.get() + PIECE, PIECE, found.length);
            if (other_got < 0) {
                found.error = errno;
                found.other_failed = true;
                return found;
            }
            if (other_got != got || std::memcmp(buf.get(), buf.get() + PIECE, static_cast<std::size_t>(got)) != 0) {
                found.ok = true;
                return found; // not the same: the caller wants no digest then
            }
        }
        if (got == 0)
            break;
        if (other < 0)
            hash.update(buf.get(), static_cast<std::size_t>(got));
        found.length += got;
    }
    found.ok = true;
    found.same = other >= 0;
    if (other < 0)
        found.digest = hash.finish();
    return found;
}

std::unique_ptr<pending_read> file_system::read_beside(int fd, int other)
{
    return std::make_unique<read_done>(read_whole(
        [this](int file, void *buf, std::size_t count, std::int64_t pos) { return pread(file, buf, count, pos); }, fd,
        other));
}
