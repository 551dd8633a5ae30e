#include "sha256.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

const std::uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

std::uint32_t rotate_right(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// One round, with the working variables named where they stand in it:
// the eight rounds of a loop step each take them one place further on, so
// that no variable is moved from one to the next.
void one_round(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t &d, std::uint32_t e,
               std::uint32_t f, std::uint32_t g, std::uint32_t &h, std::uint32_t k_plus_w)
{
    std::uint32_t t1 = h + (rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25)) + (g ^ (e & (f ^ g))) +
                       k_plus_w;
    std::uint32_t t2 = (rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22)) + ((a & b) | (c & (a | b)));
    d += t1;
    h = t1 + t2;
}

void compress_one(std::uint32_t *state, const unsigned char *block)
{
    std::uint32_t w[16];
    for (int i = 0; i < 16; i++)
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    auto next = [&](int i) {
        std::uint32_t w15 = w[(i + 1) & 15], w2 = w[(i + 14) & 15];
        std::uint32_t s0 = rotate_right(w15, 7) ^ rotate_right(w15, 18) ^ (w15 >> 3);
        std::uint32_t s1 = rotate_right(w2, 17) ^ rotate_right(w2, 19) ^ (w2 >> 10);
        return w[i & 15] += s0 + w[(i + 9) & 15] + s1;
    };
    // Rounds 0 to 15 take the block's words, the others the schedule's,
    // made in place from the sixteen before. Unrolled whole, the rounds
    // keep every variable in a register: a fifth faster here.
#pragma GCC unroll 8
    for (int i = 0; i < 64; i += 8) {
        std::uint32_t k[8];
        for (int j = 0; j < 8; j++)
            k[j] = ROUND_CONSTANTS[i + j] + (i < 16 ? w[i + j] : next(i + j));
        one_round(a, b, c, d, e, f, g, h, k[0]);
        one_round(h, a, b, c, d, e, f, g, k[1]);
        one_round(g, h, a, b, c, d, e, f, k[2]);
        one_round(f, g, h, a, b, c, d, e, k[3]);
        one_round(e, f, g, h, a, b, c, d, k[4]);
        one_round(d, e, f, g, h, a, b, c, k[5]);
        one_round(c, d, e, f, g, h, a, b, k[6]);
        one_round(b, c, d, e, f, g, h, a, k[7]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

void compress_portable(std::uint32_t *state, const unsigned char *block, std::size_t blocks)
{
    for (; blocks > 0; blocks--, block += 64)
        compress_one(state, block);
}

#ifdef SHA256_X86
// The rounds on the processor's SHA instructions: each sha256rnds2 does two
// rounds on the state held as ABEF and CDGH, sha256msg1 and sha256msg2 make
// the schedule four words at a time.
__attribute__((target("sha,sse4.1"))) void compress_sha_instructions(std::uint32_t *state,
                                                                      const unsigned char *block,
                                                                      std::size_t blocks)
{
    const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[4]));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

    for (; blocks > 0; blocks--, block += 64) {
        const __m128i abef_before = abef, cdgh_before = cdgh;
        __m128i words[4];
        // Sixteen steps of four rounds; step i takes the words 4i to 4i+3,
        // which are words[i % 4], and makes the later ones in their place.
#pragma GCC unroll 16
        for (int i = 0; i < 16; i++) {
            __m128i &now = words[i & 3];
            if (i < 4)
                now = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * i)), byte_order);
            __m128i k_plus_w =
                _mm_add_epi32(now, _mm_loadu_si128(reinterpret_cast<const __m128i *>(&ROUND_CONSTANTS[4 * i])));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k_plus_w);
            if (i >= 3 && i <= 14) {
                __m128i &next = words[(i + 1) & 3];
                next = _mm_add_epi32(next, _mm_alignr_epi8(now, words[(i + 3) & 3], 4));
                next = _mm_sha256msg2_epu32(next, now);
            }
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k_plus_w, 0x0e));
            if (i >= 1 && i <= 12)
                words[(i + 3) & 3] = _mm_sha256msg1_epu32(words[(i + 3) & 3], now);
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }

    __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[0]), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

bool processor_has_sha_instructions()
{
    unsigned a, b, c, d;
    // SSSE3 and SSE4.1 (leaf 1, ecx bits 9 and 19) and SHA (leaf 7, ebx bit 29).
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 9)) || !(c & (1u << 19)))
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29));
}
#else
bool processor_has_sha_instructions() { return false; }
#endif

using compress_function = void (*)(std::uint32_t *, const unsigned char *, std::size_t);

compress_function chosen_compress(bool use_processor)
{
#ifdef SHA256_X86
    if (use_processor && processor_has_sha_instructions())
        return compress_sha_instructions;
#endif
    (void)use_processor;
    return compress_portable;
}

compress_function compress = chosen_compress(true);

} // namespace

bool sha256_uses_processor_instructions() { return compress != compress_portable; }

void sha256_use_processor_instructions(bool use) { compress = chosen_compress(use); }

// The second thread of a sha256 made `beside`: two buffers, one filled by
// the caller while the thread hashes the other, handed over in turn.
struct sha256::worker {
    static constexpr std::size_t SLOT_SIZE = 128 * 1024;
    explicit worker(sha256 &owner) : thread([this, &owner] { run(owner); }) {}
    ~worker()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }

    // Copies the bytes into the buffer being filled, handing each full one
    // over and waiting for the other to be free.
    void give(const unsigned char *bytes, std::size_t size)
    {
        while (size > 0) {
            std::size_t take = std::min(size, SLOT_SIZE - used[filling]);
            std::memcpy(slots[filling] + used[filling], bytes, take);
            used[filling] += take;
            bytes += take;
            size -= take;
            if (used[filling] == SLOT_SIZE)
                hand_over();
        }
    }

    // Once every byte given is hashed.
    void drain()
    {
        if (used[filling] > 0)
            hand_over();
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return !handed[0] && !handed[1]; });
    }

private:
    void hand_over()
    {
        std::unique_lock<std::mutex> hold(lock);
        handed[filling] = true;
        changed.notify_all();
        filling ^= 1;
        changed.wait(hold, [this] { return !handed[filling]; });
    }

    void run(sha256 &owner)
    {
        for (int next = 0;; next ^= 1) {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return handed[next] || stopping; });
            if (!handed[next])
                return;
            hold.unlock();
            owner.hash(slots[next], used[next]);
            hold.lock();
            used[next] = 0;
            handed[next] = false;
            changed.notify_all();
        }
    }

    unsigned char slots[2][SLOT_SIZE];
    std::size_t used[2] = {};
    bool handed[2] = {};  // given to the thread, not hashed yet
    int filling = 0;      // the caller's buffer
    bool stopping = false;
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread; // last: started once the rest is made
};

sha256::sha256(mode how) : beside_(how == beside)
{
    start();
}

sha256::~sha256() = default;

void sha256::start_worker()
{
    beside_ = false;
    try {
        worker_ = std::make_unique<worker>(*this);
    } catch (const std::system_error &) {
        // No thread to be had (a process limit): in line.
    } catch (const std::bad_alloc &) {
    }
}

void sha256::update(const void *data, std::size_t size)
{
    // What fits in one buffer costs less to hash than a thread to start.
    if (beside_ && length_ + size > worker::SLOT_SIZE)
        start_worker();
    if (worker_)
        worker_->give(static_cast<const unsigned char *>(data), size);
    else
        hash(static_cast<const unsigned char *>(data), size);
}

void sha256::start()
{
    state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    filled_ = 0;
    length_ = 0;
}

void sha256::hash(const unsigned char *bytes, std::size_t size)
{
    length_ += size;
    if (filled_ > 0) {
        std::size_t take = std::min(size, block_.size() - filled_);
        std::memcpy(block_.data() + filled_, bytes, take);
        filled_ += take;
        bytes += take;
        size -= take;
        if (filled_ < block_.size())
            return;
        compress(state_.data(), block_.data(), 1);
        filled_ = 0;
    }
    // Whole blocks straight from the caller's buffer.
    std::size_t blocks = size / block_.size();
    compress(state_.data(), bytes, blocks);
    bytes += blocks * block_.size();
    size -= blocks * block_.size();
    if (size > 0)
        std::memcpy(block_.data(), bytes, size);
    filled_ = size;
}

sha256_digest sha256::finish()
{
    if (worker_)
        worker_->drain();
    std::uint64_t bits = length_ * 8;
    // A one bit, zeros to 56 bytes past a block's start, the length in bits.
    static const unsigned char padding[64] = {0x80};
    std::size_t pad = filled_ < 56 ? 56 - filled_ : 120 - filled_;
    hash(padding, pad);
    unsigned char length_bytes[8];
    for (int i = 0; i < 8; i++)
        length_bytes[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    hash(length_bytes, sizeof length_bytes);

    sha256_digest digest;
    for (std::size_t i = 0; i < 8; i++)
        for (std::size_t j = 0; j < 4; j++)
            digest[4 * i + j] = static_cast<unsigned char>(state_[i] >> (24 - 8 * j));
    start();
    return digest;
}

file_hash::file_hash(sha256::mode how, kind made) : piece_(how), whole_(made == whole) {}

void file_hash::update(const void *data, std::size_t size)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (size > 0) {
        // A piece ends only once a byte past it comes: a file of at most
        // one piece has the plain SHA-256.
        if (in_piece_ == PIECE && !whole_) {
            const sha256_digest done = piece_.finish();
            pieces_.update(done.data(), done.size());
            several_ = true;
            in_piece_ = 0;
        }
        std::size_t take = whole_ ? size : static_cast<std::size_t>(std::min<std::uint64_t>(size, PIECE - in_piece_));
        piece_.update(bytes, take);
        in_piece_ += take;
        bytes += take;
        size -= take;
    }
}

sha256_digest file_hash::finish()
{
    sha256_digest last = piece_.finish();
    if (several_) {
        pieces_.update(last.data(), last.size());
        last = pieces_.finish();
    }
    several_ = false;
    in_piece_ = 0;
    return last;
}

sha256_digest file_hash::of_pieces(const std::vector<sha256_digest> &pieces)
{
    if (pieces.size() == 1)
        return pieces[0];
    sha256 top;
    for (const sha256_digest &piece : pieces)
        top.update(piece.data(), piece.size());
    return top.finish();
}

std::string to_hex(const sha256_digest &digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}
