// A whole file read for its digest, or compared with another, and two
// files compared range by range, beside the run: the loops every host
// shares, and the defaults that read at once.
#include "fs.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The pieces read at a time: large enough that a call costs little
// beside its bytes, small enough for the programs' bounded memory.
constexpr std::size_t PIECE = 64 * 1024;
// What each thread of a digest in pieces reads at a time: several hold
// one each, within the programs' bounded memory.
constexpr std::int64_t READ_SIZE = 32 * 1024;

// How far a comparison of ranges reads ahead in each file at a time, and
// the cache line its bytes are aligned in.
constexpr std::size_t AHEAD = 128 * 1024;
constexpr std::size_t LINE = 64;

using reader = std::function<std::int64_t(int, void *, std::size_t, std::int64_t)>;

class read_done final : public pending_read {
public:
    explicit read_done(whole_read found) : found_(found) {}
    whole_read wait() override { return found_; }

private:
    whole_read found_;
};

class compare_done final : public pending_compare {
public:
    explicit compare_done(ranges_compared found) : found_(std::move(found)) {}
    ranges_compared wait() override { return std::move(found_); }

private:
    ranges_compared found_;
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

// The bytes of one file's side of the pairs, read ahead through the
// ranges that follow one another in the file without a gap (the bodies of
// an archive): one read takes many small ones, and a call costs as much
// as its bytes. They lie at the offset within a cache line that they have
// in the file, where the system copies them out of its cache fastest.
class side_bytes {
public:
    side_bytes(const reader &read, int fd, const std::vector<range_pair> &pairs, bool other, unsigned char *buffer)
        : read_(read), fd_(fd), pairs_(pairs), other_(other), buffer_(buffer)
    {
    }
    // The bytes from `pos`, within pair `number`'s range, and how many are
    // held from there: read if they are not held, with what follows them.
    // A count of 0 at the end of the file; nullptr on a failed read.
    const unsigned char *at(std::size_t number, std::int64_t pos, std::size_t &count)
    {
        if (pos < start_ || pos >= end_) {
            // As far as the ranges run on without a gap, within reach.
            const std::int64_t reach = pos + static_cast<std::int64_t>(AHEAD);
            std::int64_t until = start_of(number) + std::max<std::int64_t>(pairs_[number].length, 0);
            for (std::size_t next = number + 1; next < pairs_.size() && until < reach && start_of(next) == until;
                 next++)
                until += std::max<std::int64_t>(pairs_[next].length, 0);
            auto want = static_cast<std::size_t>(std::clamp<std::int64_t>(std::min(until, reach) - pos, 1, AHEAD));
            auto lead = static_cast<std::size_t>(static_cast<std::uint64_t>(pos) % LINE);
            std::int64_t got = fill(read_, fd_, buffer_ + lead, want, pos);
            if (got < 0)
                return nullptr;
            lead_ = lead;
            start_ = pos;
            end_ = pos + got;
        }
        count = static_cast<std::size_t>(end_ - pos);
        return buffer_ + lead_ + (pos - start_);
    }

private:
    std::int64_t start_of(std::size_t number) const
    {
        return other_ ? pairs_[number].other_pos : pairs_[number].pos;
    }

    const reader &read_;
    int fd_;
    const std::vector<range_pair> &pairs_;
    bool other_;            // reads each pair's other_pos, not its pos
    unsigned char *buffer_; // AHEAD + LINE bytes
    std::int64_t start_ = 0, end_ = 0;
    std::size_t lead_ = 0;  // where start_'s byte lies in the buffer
};

} // namespace

whole_read read_whole(const std::function<std::int64_t(int, void *, std::size_t, std::int64_t)> &read, int fd,
                      int other, sha256::mode hashing, const std::atomic<bool> *stop)
{
    whole_read found;
    std::unique_ptr<unsigned char[]> buf(new unsigned char[other < 0 ? PIECE : 2 * PIECE]);
    file_hash hash(other < 0 ? hashing : sha256::in_line);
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

whole_read read_in_pieces(const std::function<std::int64_t(int, void *, std::size_t, std::int64_t)> &read, int fd,
                          std::int64_t size, unsigned threads, const std::function<void(std::thread &)> &placed,
                          const std::atomic<bool> *stop)
{
    const auto pieces = static_cast<std::size_t>(
        std::max<std::int64_t>(1, (size + static_cast<std::int64_t>(file_hash::PIECE) - 1) /
                                      static_cast<std::int64_t>(file_hash::PIECE)));
    threads = static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, pieces));
    if (threads == 1)
        return read_whole(read, fd, -1, sha256::in_line, stop);

    struct piece_read {
        std::int64_t length = -1; // bytes read of the piece; -1 not read
        int error = 0;
        sha256_digest digest{};
    };
    std::vector<piece_read> found(pieces);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    // One block for every thread's buffer, made here: the threads
    // allocate nothing.
    std::unique_ptr<unsigned char[]> buffers(new unsigned char[threads * READ_SIZE]);
    auto work = [&](unsigned number) {
        unsigned char *buf = buffers.get() + number * READ_SIZE;
        sha256 hash;
        for (std::size_t piece; (piece = next.fetch_add(1)) < pieces;) {
            piece_read &mine = found[piece];
            const auto start = static_cast<std::int64_t>(piece * file_hash::PIECE);
            std::int64_t done = 0;
            while (done < static_cast<std::int64_t>(file_hash::PIECE)) {
                if (failed.load(std::memory_order_relaxed) || (stop && stop->load(std::memory_order_relaxed)))
                    return;
                auto want = static_cast<std::size_t>(
                    std::min<std::int64_t>(READ_SIZE, static_cast<std::int64_t>(file_hash::PIECE) - done));
                std::int64_t got = fill(read, fd, buf, want, start + done);
                if (got < 0) {
                    mine.error = errno;
                    failed = true;
                    return;
                }
                hash.update(buf, static_cast<std::size_t>(got));
                done += got;
                if (static_cast<std::size_t>(got) < want)
                    break;
            }
            mine.digest = hash.finish();
            mine.length = done;
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned number = 1; number < threads; number++) {
        try {
            helpers.emplace_back(work, number);
        } catch (const std::system_error &) {
            break; // no more threads to be had: fewer do the work
        }
        placed(helpers.back());
    }
    work(0);
    for (std::thread &helper : helpers)
        helper.join();

    whole_read whole;
    if (stop && stop->load(std::memory_order_relaxed))
        return whole;
    std::vector<sha256_digest> digests;
    for (const piece_read &piece : found) {
        if (piece.error) {
            whole.error = piece.error;
            return whole;
        }
        digests.push_back(piece.digest);
        whole.length += piece.length;
    }
    // A file whose length changed while it was read (a piece short before
    // the last, or a byte past its end) is read again from its start, as it
    // now stands.
    unsigned char past;
    const std::int64_t last = found.back().length;
    bool as_sized = last > 0 || pieces == 1;
    for (std::size_t piece = 0; piece + 1 < pieces; piece++)
        as_sized = as_sized && found[piece].length == static_cast<std::int64_t>(file_hash::PIECE);
    if (!as_sized || whole.length != size ||
        fill(read, fd, &past, 1, whole.length) != 0)
        return read_whole(read, fd, -1, sha256::in_line, stop);
    whole.ok = true;
    whole.digest = file_hash::of_pieces(digests);
    return whole;
}

std::unique_ptr<pending_read> file_system::read_beside(int fd, int other)
{
    return std::make_unique<read_done>(read_whole(
        [this](int file, void *buf, std::size_t count, std::int64_t pos) { return pread(file, buf, count, pos); }, fd,
        other));
}

ranges_compared compare_ranges(const reader &read, int fd, int other, std::vector<range_pair> pairs,
                               const std::atomic<bool> *stop)
{
    ranges_compared found;
    found.pairs = std::move(pairs);
    for (range_pair &pair : found.pairs)
        pair.same = false;
    // Two buffers, each starting on a cache line.
    constexpr std::size_t SIDE = AHEAD + LINE;
    std::unique_ptr<unsigned char[]> buffers(new unsigned char[2 * SIDE + LINE]);
    unsigned char *first = buffers.get() + (LINE - reinterpret_cast<std::uintptr_t>(buffers.get()) % LINE) % LINE;
    side_bytes one(read, fd, found.pairs, false, first), two(read, other, found.pairs, true, first + SIDE);
    for (std::size_t number = 0; number < found.pairs.size(); number++) {
        range_pair &pair = found.pairs[number];
        bool same = true;
        for (std::int64_t done = 0; done < pair.length && same;) {
            if (stop && stop->load(std::memory_order_relaxed)) {
                found.failed_pair = number;
                return found;
            }
            std::size_t count = 0, other_count = 0;
            const unsigned char *bytes = one.at(number, pair.pos + done, count);
            const unsigned char *other_bytes = bytes && count > 0 ? two.at(number, pair.other_pos + done, other_count)
                                                                  : bytes;
            if (!other_bytes) {
                found.error = errno;
                found.other_failed = bytes != nullptr;
                found.failed_pair = number;
                return found;
            }
            count = static_cast<std::size_t>(std::min<std::int64_t>(std::min(count, other_count), pair.length - done));
            same = count > 0 && std::memcmp(bytes, other_bytes, count) == 0; // none: past an end
            done += static_cast<std::int64_t>(count);
        }
        pair.same = same;
    }
    found.ok = true;
    return found;
}

std::unique_ptr<pending_compare> file_system::compare_beside(int fd, int other, std::vector<range_pair> pairs)
{
    return std::make_unique<compare_done>(compare_ranges(
        [this](int file, void *buf, std::size_t count, std::int64_t pos) { return pread(file, buf, count, pos); }, fd,
        other, std::move(pairs)));
}
