// The system-call floor of each tool's job, for the benchmark: the same
// bytes as the tool writes, with only the calls the job needs. Unpacking
// reads the archive with large positioned reads and gives each loose file
// one open, its writes and one close; repacking gives each loose file one
// open, its reads and one close, and writes the archive in large blocks.
// The block is 128 KiB, the size that copies fastest through user space
// here (a 1 MiB block no longer stays in the processor's cache).
// How an output that exists is replaced: by default it is cut to length 0
// in place, as the tools did long ago (ext4 then writes it back at its
// close); with --unlink-first it is removed and created anew, exclusively
// and never through a link, as the tools did before they wrote over their
// own files; with --overwrite a regular file with no other name is written
// over in place and cut to its new length at its close, so that its blocks
// are neither freed nor allocated again (anything else is removed and
// created anew): the unpackers' way; with --rename each output is written
// under a temporary name, created exclusively, and renamed over the
// output's name once all are written: the repackers' way.
// Run in the data directory as
// `bench_floor formout|formsin|wordout|wordsin [--unlink-first|--overwrite|--rename]`.
#include "index_format.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

constexpr std::size_t CHUNK = 128 * 1024;
static unsigned char chunk[CHUNK];

constexpr std::size_t ENTRY = INDEX_ENTRY_SIZE;

[[noreturn]] static void fail(const std::string &what)
{
    std::fprintf(stderr, "bench_floor: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

static int open_or_fail(const std::string &name, int flags)
{
    int fd = open(name.c_str(), flags, 0666);
    if (fd < 0)
        fail(name);
    return fd;
}

enum class replace { truncate, unlink_first, overwrite, rename };
static replace strategy = replace::truncate;
// The outputs written over in place, to be cut to their new length.
static std::vector<int> overwritten;

// Outputs under their temporary names, renamed at the end.
static std::vector<std::string> renamed;

static std::string temporary_name(const std::string &name)
{
    return name + ".floor-new";
}

// A new output, by the strategy chosen.
static int create_output(const std::string &name)
{
    if (strategy == replace::rename) {
        std::string temp = temporary_name(name);
        renamed.push_back(name);
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (fd < 0 && errno == EEXIST && unlink(temp.c_str()) == 0)
            fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (fd < 0)
            fail(temp);
        return fd;
    }
    if (strategy == replace::truncate)
        return open_or_fail(name, O_WRONLY | O_CREAT | O_TRUNC);
    if (strategy == replace::overwrite) {
        int fd = open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
            overwritten.push_back(fd);
            return fd;
        }
        if (fd >= 0)
            close(fd);
    }
    if (unlink(name.c_str()) != 0 && errno != ENOENT)
        fail(name);
    return open_or_fail(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
}

static void write_all(int fd, const unsigned char *bytes, std::size_t count, const std::string &name)
{
    while (count > 0) {
        ssize_t done = write(fd, bytes, count);
        if (done <= 0)
            fail(name);
        bytes += done;
        count -= static_cast<std::size_t>(done);
    }
}

static void close_or_fail(int fd, const std::string &name)
{
    // Every output is written from its start to its end in order.
    auto was = std::find(overwritten.begin(), overwritten.end(), fd);
    if (was != overwritten.end()) {
        overwritten.erase(was);
        off_t end = lseek(fd, 0, SEEK_CUR);
        if (end < 0 || ftruncate(fd, end) != 0)
            fail(name);
    }
    if (close(fd) != 0)
        fail(name);
}

// A small file whole: one read; a short read is its end.
static std::string read_small(const std::string &name)
{
    int fd = open_or_fail(name, O_RDONLY);
    std::string bytes;
    for (;;) {
        ssize_t got = read(fd, chunk, CHUNK);
        if (got < 0)
            fail(name);
        bytes.append(reinterpret_cast<char *>(chunk), static_cast<std::size_t>(got));
        if (static_cast<std::size_t>(got) < CHUNK)
            break;
    }
    close_or_fail(fd, name);
    return bytes;
}

static std::int32_t get32(const std::string &b, std::size_t pos)
{
    std::uint32_t u = 0;
    for (std::size_t i = 0; i < 4; i++)
        u |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos + i])) << (8 * i);
    return static_cast<std::int32_t>(u);
}

static void put32(std::string &b, std::size_t pos, std::int64_t value)
{
    auto u = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; i++)
        b[pos + i] = static_cast<char>(u >> (8 * i));
}

static std::string entry_name(const std::string &idx, std::size_t pos)
{
    std::string name = idx.substr(pos, 8);
    return name.substr(0, name.find('\0'));
}

// Every entry from `start` to `end` out of `archive` into name + `ext`.
static void unpack(const section &part, bool list)
{
    const std::size_t start = part.start, end = part.end;
    const char *archive = part.archive, *ext = part.ext;
    std::string idx = read_small(INDEX_NAME);
    if (list) {
        std::string lines;
        for (std::size_t pos = start; pos < end; pos += ENTRY)
            lines += entry_name(idx, pos) + "\r\n";
        int fd = create_output("shplst.txt");
        write_all(fd, reinterpret_cast<const unsigned char *>(lines.data()), lines.size(), "shplst.txt");
        close_or_fail(fd, "shplst.txt");
    }
    int pfp = open_or_fail(archive, O_RDONLY);
    std::int64_t win_start = 0, win_len = 0; // the archive's bytes in `chunk`
    for (std::size_t pos = start; pos < end; pos += ENTRY) {
        std::string name = entry_name(idx, pos) + ext;
        std::int64_t left = get32(idx, pos + 8), at = get32(idx, pos + 12);
        int fd = create_output(name);
        while (left > 0 && at >= 0) {
            if (at < win_start || at >= win_start + win_len) {
                ssize_t got = pread(pfp, chunk, CHUNK, at);
                if (got < 0)
                    fail(archive);
                win_start = at;
                win_len = got;
                if (got == 0)
                    break;
            }
            std::int64_t n = std::min(left, win_start + win_len - at);
            write_all(fd, chunk + (at - win_start), static_cast<std::size_t>(n), name);
            at += n;
            left -= n;
        }
        close_or_fail(fd, name);
    }
    close_or_fail(pfp, archive);
}

// The archive from the loose files, each read straight into the block
// that goes out next; the index written once at the end.
static void repack(const std::vector<std::string> &names, std::string &idx, std::size_t first_entry,
                   const char *archive, const char *new_idx, bool whole_entries)
{
    int out = create_output(archive);
    std::size_t fill = 0;
    std::int64_t addr = 0;
    for (std::size_t i = 0; i < names.size(); i++) {
        int fd = open_or_fail(names[i], O_RDONLY);
        std::int64_t length = 0;
        for (;;) {
            if (fill == CHUNK) {
                write_all(out, chunk, fill, archive);
                fill = 0;
            }
            ssize_t got = read(fd, chunk + fill, CHUNK - fill);
            if (got < 0)
                fail(names[i]);
            fill += static_cast<std::size_t>(got);
            length += got;
            if (got == 0 || fill < CHUNK)
                break;
        }
        close_or_fail(fd, names[i]);
        std::size_t pos = first_entry + i * ENTRY;
        if (whole_entries) {
            std::string name = names[i].substr(0, names[i].rfind('.'));
            name.resize(8, '\0');
            idx.replace(pos, 8, name);
        }
        put32(idx, pos + 8, length);
        put32(idx, pos + 12, addr);
        addr += length;
    }
    write_all(out, chunk, fill, archive);
    close_or_fail(out, archive);
    int fd = create_output(new_idx);
    write_all(fd, reinterpret_cast<const unsigned char *>(idx.data()), idx.size(), new_idx);
    close_or_fail(fd, new_idx);
}

int main(int argc, char **argv)
{
    std::string mode = argc >= 2 && argc <= 3 ? argv[1] : "";
    if (argc == 3) {
        std::string how = argv[2];
        if (how == "--unlink-first")
            strategy = replace::unlink_first;
        else if (how == "--overwrite")
            strategy = replace::overwrite;
        else if (how == "--rename")
            strategy = replace::rename;
        else
            mode.clear();
    }
    if (mode == "formout") {
        unpack(SHP_SECTION, true);
    } else if (mode == "wordout") {
        unpack(TEXT_SECTION, false);
    } else if (mode == "formsin") {
        std::string list = read_small("shplst.txt");
        std::vector<std::string> names;
        for (std::size_t from = 0; from < list.size();) {
            std::size_t lf = list.find('\n', from);
            std::string line = list.substr(from, lf == std::string::npos ? std::string::npos : lf - from);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            names.push_back(line + SHP_SECTION.ext);
            from = lf == std::string::npos ? list.size() : lf + 1;
        }
        std::string idx = read_small(INDEX_NAME);
        repack(names, idx, SHP_SECTION.start, "_shp.pfp", "_pfpdata.idx", true);
    } else if (mode == "wordsin") {
        std::string idx = read_small(INDEX_NAME);
        std::vector<std::string> names;
        for (std::size_t pos = TEXT_SECTION.start; pos < std::size_t(TEXT_SECTION.end); pos += ENTRY)
            names.push_back(entry_name(idx, pos) + TEXT_SECTION.ext);
        repack(names, idx, TEXT_SECTION.start, "newtxt.pfp", "newpfp.idx", false);
    } else {
        std::fprintf(stderr,
                     "usage: bench_floor formout|formsin|wordout|wordsin [--unlink-first|--overwrite|--rename]\n");
        return 2;
    }
    for (const std::string &name : renamed)
        if (::rename(temporary_name(name).c_str(), name.c_str()) != 0)
            fail(name);
    return 0;
}
