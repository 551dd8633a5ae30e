// Times the ways of copying one long body between two files, for the
// choice of the tools' copy: an unpack copies a body from inside an
// archive, at an offset, into a new file; a repack (--repack) copies a
// loose file into a new archive behind the bytes already written there.
// Each round runs every strategy once, in an order shifted by one each
// round; before each run the output is removed and the file system synced,
// so that no run pays for the write-back of another. The source is read
// once before timing, so the page cache holds it. Prints the medians as a
// Markdown table.
//
//   copy_strategies [--runs N] [--size BYTES] [--offset BYTES] [--repack]
//                   [--only NAME;NAME...] DIR
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "copy_strategies: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// One strategy copies `count` bytes from `in` at `in_pos` to `out` at
// `out_pos`; false when the system refused it (the reason is in errno).
using copier = std::function<bool(int in, off_t in_pos, int out, off_t out_pos, off_t count)>;

struct strategy {
    std::string name;
    copier copy;
    std::vector<double> ms;
    bool refused = false;
};

bool pwrite_all(int fd, const unsigned char *bytes, std::size_t count, off_t pos)
{
    while (count > 0) {
        ssize_t done = pwrite(fd, bytes, count, pos);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        pos += done;
        count -= static_cast<std::size_t>(done);
    }
    return true;
}

// pread into a buffer of `block` bytes, then pwrite; with `aligned`, the
// first read stops where the input's position is a multiple of the block.
copier through_buffer(std::size_t block, bool aligned)
{
    auto buffer = std::make_shared<std::vector<unsigned char>>(block); // touched here, not in the timing
    return [block, aligned, buffer](int in, off_t in_pos, int out, off_t out_pos, off_t count) {
        std::vector<unsigned char> &buf = *buffer;
        while (count > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<off_t>(count, static_cast<off_t>(block)));
            if (aligned && in_pos % static_cast<off_t>(block) != 0)
                want = std::min<std::size_t>(want, block - static_cast<std::size_t>(in_pos % static_cast<off_t>(block)));
            ssize_t got = pread(in, buf.data(), want, in_pos);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return got == 0;
            if (!pwrite_all(out, buf.data(), static_cast<std::size_t>(got), out_pos))
                return false;
            in_pos += got;
            out_pos += got;
            count -= got;
        }
        return true;
    };
}

// copy_file_range asked for at most `chunk` bytes a call (0: all that is left).
copier kernel_copy(off_t chunk)
{
    return [chunk](int in, off_t in_pos, int out, off_t out_pos, off_t count) {
        while (count > 0) {
            off_t want = chunk > 0 ? std::min(count, chunk) : count;
            ssize_t done = copy_file_range(in, &in_pos, out, &out_pos, static_cast<std::size_t>(want), 0);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return done == 0;
            count -= done;
        }
        return true;
    };
}

// sendfile from the input's position into the output's (set by lseek).
copier send_file(off_t chunk)
{
    return [chunk](int in, off_t in_pos, int out, off_t out_pos, off_t count) {
        if (lseek(out, out_pos, SEEK_SET) < 0)
            return false;
        while (count > 0) {
            off_t want = chunk > 0 ? std::min(count, chunk) : count;
            ssize_t done = sendfile(out, in, &in_pos, static_cast<std::size_t>(want));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return done == 0;
            count -= done;
        }
        return true;
    };
}

// splice through a pipe of `pipe_bytes` (0: the default size).
copier through_pipe(int pipe_bytes)
{
    return [pipe_bytes](int in, off_t in_pos, int out, off_t out_pos, off_t count) {
        int p[2];
        if (pipe(p) != 0)
            return false;
        if (pipe_bytes > 0 && fcntl(p[1], F_SETPIPE_SZ, pipe_bytes) < 0) {
            close(p[0]);
            close(p[1]);
            return false;
        }
        int size = fcntl(p[1], F_GETPIPE_SZ);
        bool ok = true;
        while (ok && count > 0) {
            ssize_t got = splice(in, &in_pos, p[1], nullptr, static_cast<std::size_t>(std::min<off_t>(count, size)),
                                 SPLICE_F_MOVE);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            count -= got;
            while (ok && got > 0) {
                ssize_t put = splice(p[0], nullptr, out, &out_pos, static_cast<std::size_t>(got), SPLICE_F_MOVE);
                if (put < 0 && errno == EINTR)
                    continue;
                ok = put > 0;
                got -= put;
            }
        }
        close(p[0]);
        close(p[1]);
        return ok;
    };
}

// The input mapped a window of `chunk` bytes at a time, written from the map.
copier from_map(off_t chunk)
{
    return [chunk](int in, off_t in_pos, int out, off_t out_pos, off_t count) {
        const off_t page = sysconf(_SC_PAGESIZE);
        while (count > 0) {
            off_t base = in_pos - in_pos % page;
            off_t want = std::min(count, chunk - (in_pos - base));
            std::size_t map_len = static_cast<std::size_t>(in_pos - base + want);
            void *map = mmap(nullptr, map_len, PROT_READ, MAP_SHARED | MAP_POPULATE, in, base);
            if (map == MAP_FAILED)
                return false;
            bool ok = pwrite_all(out, static_cast<unsigned char *>(map) + (in_pos - base),
                                 static_cast<std::size_t>(want), out_pos);
            munmap(map, map_len);
            if (!ok)
                return false;
            in_pos += want;
            out_pos += want;
            count -= want;
        }
        return true;
    };
}

std::vector<strategy> all_strategies()
{
    const off_t KiB = 1024, MiB = 1024 * KiB;
    std::vector<strategy> list;
    for (off_t block : {64 * KiB, 128 * KiB, 256 * KiB, 1 * MiB})
        list.push_back({"read/write " + std::to_string(block / KiB) + " KiB", through_buffer(block, false), {}});
    list.push_back({"read/write 128 KiB, aligned reads", through_buffer(128 * KiB, true), {}});
    list.push_back({"copy_file_range, all at once", kernel_copy(0), {}});
    for (off_t chunk : {128 * KiB, 1 * MiB, 4 * MiB, 16 * MiB, 64 * MiB})
        list.push_back({"copy_file_range, " + (chunk >= MiB ? std::to_string(chunk / MiB) + " MiB" :
                                              std::to_string(chunk / KiB) + " KiB") + " a call",
                        kernel_copy(chunk), {}});
    list.push_back({"sendfile, all at once", send_file(0), {}});
    list.push_back({"sendfile, 1 MiB a call", send_file(1 * MiB), {}});
    list.push_back({"splice through a 64 KiB pipe", through_pipe(0), {}});
    for (int pipe_bytes : {256 << 10, 512 << 10, 1 << 20})
        list.push_back({"splice through a " + (pipe_bytes >= (1 << 20) ? std::to_string(pipe_bytes >> 20) + " MiB" :
                                               std::to_string(pipe_bytes >> 10) + " KiB") + " pipe",
                        through_pipe(pipe_bytes), {}});
    list.push_back({"mmap 1 MiB windows, write", from_map(1 * MiB), {}});
    list.push_back({"mmap 16 MiB windows, write", from_map(16 * MiB), {}});
    return list;
}

// A reproducible pattern that repeats nowhere near a page.
void fill(unsigned char *bytes, std::size_t count, std::uint64_t &state)
{
    for (std::size_t i = 0; i < count; i++) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<unsigned char>(state >> 24);
    }
}

// Writes `count` bytes of the pattern to `name`, and reads them once.
void make_file(const std::string &name, off_t count, std::uint64_t seed)
{
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        fail(name);
    std::vector<unsigned char> block(1 << 20);
    for (off_t pos = 0; pos < count;) {
        std::size_t n = static_cast<std::size_t>(std::min<off_t>(count - pos, static_cast<off_t>(block.size())));
        fill(block.data(), n, seed);
        if (!pwrite_all(fd, block.data(), n, pos))
            fail(name);
        pos += static_cast<off_t>(n);
    }
    if (close(fd) != 0)
        fail(name);
}

void warm(const std::string &name)
{
    int fd = open(name.c_str(), O_RDONLY);
    if (fd < 0)
        fail(name);
    std::vector<unsigned char> block(1 << 20);
    while (read(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
}

// True when `b` at `b_pos` holds the same `count` bytes as `a` at `a_pos`.
bool same_bytes(int a, off_t a_pos, int b, off_t b_pos, off_t count)
{
    std::vector<unsigned char> x(1 << 20), y(1 << 20);
    while (count > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<off_t>(count, static_cast<off_t>(x.size())));
        if (pread(a, x.data(), n, a_pos) != static_cast<ssize_t>(n) ||
            pread(b, y.data(), n, b_pos) != static_cast<ssize_t>(n) || std::memcmp(x.data(), y.data(), n) != 0)
            return false;
        a_pos += static_cast<off_t>(n);
        b_pos += static_cast<off_t>(n);
        count -= static_cast<off_t>(n);
    }
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool number(const char *text, off_t &value)
{
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (errno || *text == '\0' || *end != '\0' || v < 0)
        return false;
    value = static_cast<off_t>(v);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    off_t runs = 7, size = 1 << 30, offset = 14129608; // the 1 GiB body's place in the sample archive
    bool repack = false;
    std::string only, dir;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--runs" && has_value && number(argv[i + 1], runs) && runs > 0)
            i++;
        else if (arg == "--size" && has_value && number(argv[i + 1], size) && size > 0)
            i++;
        else if (arg == "--offset" && has_value && number(argv[i + 1], offset))
            i++;
        else if (arg == "--only" && has_value)
            only = ";" + std::string(argv[++i]) + ";";
        else if (arg == "--repack")
            repack = true;
        else if (dir.empty() && arg[0] != '-')
            dir = arg;
        else
            dir.clear(), i = argc;
    }
    if (dir.empty()) {
        std::fprintf(stderr, "usage: copy_strategies [--runs N] [--size BYTES] [--offset BYTES] [--repack]\n"
                             "                       [--only NAME;NAME...] DIR\n");
        return 2;
    }

    std::vector<strategy> strategies;
    for (strategy &s : all_strategies())
        if (only.empty() || only.find(";" + s.name + ";") != std::string::npos)
            strategies.push_back(std::move(s));

    // Unpack: the body lies in "archive" at `offset` and goes to a new file
    // at 0. Repack: the body is the file "body" and goes to a new file at
    // `offset`, after a head of `offset` bytes written there first.
    const std::string source = dir + (repack ? "/body" : "/archive"), output = dir + "/copy";
    make_file(source, repack ? size : offset + size + 64, 1);
    std::vector<unsigned char> head(static_cast<std::size_t>(repack ? offset : 0), 0x5A);
    warm(source);
    int in = open(source.c_str(), O_RDONLY);
    if (in < 0)
        fail(source);
    const off_t in_pos = repack ? 0 : offset, out_pos = repack ? offset : 0;

    for (off_t round = 0; round < runs; round++) {
        for (std::size_t k = 0; k < strategies.size(); k++) {
            strategy &s = strategies[(k + static_cast<std::size_t>(round)) % strategies.size()];
            if (s.refused)
                continue;
            if (unlink(output.c_str()) != 0 && errno != ENOENT)
                fail(output);
            syncfs(in);
            auto start = std::chrono::steady_clock::now();
            int out = open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (out < 0)
                fail(output);
            if (!head.empty() && !pwrite_all(out, head.data(), head.size(), 0))
                fail(output);
            bool ok = s.copy(in, in_pos, out, out_pos, size);
            int saved = errno;
            if (close(out) != 0)
                fail(output);
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (!ok) {
                std::fprintf(stderr, "%s: refused: %s\n", s.name.c_str(), std::strerror(saved));
                s.refused = true;
                continue;
            }
            if (round == 0) {
                int check = open(output.c_str(), O_RDONLY);
                struct stat st;
                if (check < 0 || fstat(check, &st) != 0 || st.st_size != out_pos + size ||
                    !same_bytes(in, in_pos, check, out_pos, size)) {
                    std::fprintf(stderr, "copy_strategies: %s did not copy the body byte for byte\n", s.name.c_str());
                    return 1;
                }
                close(check);
            }
            s.ms.push_back(ms);
        }
        std::fprintf(stderr, "round %lld/%lld done\n", static_cast<long long>(round + 1), static_cast<long long>(runs));
    }
    unlink(output.c_str());
    close(in);
    unlink(source.c_str());

    double best = 0;
    for (const strategy &s : strategies)
        if (!s.ms.empty() && (best == 0 || median(s.ms) < best))
            best = median(s.ms);
    std::printf("%s of %lld bytes, %s offset %lld (%lld mod 4096), %lld runs each; medians\n\n",
                repack ? "Repack" : "Unpack", static_cast<long long>(size), repack ? "to" : "from",
                static_cast<long long>(offset), static_cast<long long>(offset % 4096), static_cast<long long>(runs));
    std::printf("| strategy | median ms | min ms | max ms | x best |\n|---|---:|---:|---:|---:|\n");
    for (const strategy &s : strategies) {
        if (s.ms.empty()) {
            std::printf("| %s | refused | | | |\n", s.name.c_str());
            continue;
        }
        std::printf(best < 10 ? "| %s | %.3f | %.3f | %.3f | %.2f |\n" : "| %s | %.1f | %.1f | %.1f | %.2f |\n", s.name.c_str(), median(s.ms),
                    *std::min_element(s.ms.begin(), s.ms.end()), *std::max_element(s.ms.begin(), s.ms.end()),
                    median(s.ms) / best);
    }
    return 0;
}
