// PFPSAMPL: writes a made-up data set, "pfpdata.idx", "txt.pfp" and
// "shp.pfp", in the formats the tools read: for a user to try the tools on,
// and for the tests, the demo and the benchmark. Every byte comes from a
// seeded generator, so one seed always gives the same set.
//
//   PFPSAMPL [--seed N] [--huge-shp-bytes N] DIR
#include "index_format.h"
#include "names.h"
#include "run.h"
#include "status.h"
#include "stream.h"
#include "version.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

// Its messages, on standard error but the last line; every %s a name or a
// reason, shown escaped (print_message).
static const char MSG_HUGE_TOO_LARGE[] = "PFPSAMPL: --huge-shp-bytes %lld makes %s too large for the index\n";
static const char MSG_CANNOT_CREATE[] = "PFPSAMPL: cannot create %s: %s\n";
static const char MSG_CANNOT_WRITE[] = "PFPSAMPL: cannot write %s: %s\n";
static const char MSG_WRITTEN[] = "PFPSAMPL: seed %llu: %d text entries (%lld bytes), %d shp entries (%lld bytes) in %s\n";

static void print_usage(std::FILE *to)
{
    std::fprintf(to, "PFPSAMPL   %s\n"
                     "\nUsage: PFPSAMPL [--seed N] [--huge-shp-bytes N] DIR\n"
                     "\nWrites a made-up pfpdata.idx, txt.pfp and shp.pfp, the same for one seed N\n"
                     "(default 1), into DIR (created if missing), for trying the tools on.\n"
                     "--huge-shp-bytes N makes one shp entry N bytes long. --help (-h, /?)\n"
                     "prints this, --version the release.\n",
                 TOOLS_CREDIT);
}

// SplitMix64: small, fast, and the same on every platform, which the
// standard distributions are not.
class random_source {
public:
    explicit random_source(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // A number from 0 to n - 1 (n > 0).
    std::int64_t below(std::int64_t n) { return static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(n)); }
    std::int64_t between(std::int64_t low, std::int64_t high) { return low + below(high - low + 1); }
    void fill(unsigned char *bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count; i += 8) {
            std::uint64_t word = next();
            for (std::size_t k = i; k < count && k < i + 8; k++, word >>= 8)
                bytes[k] = static_cast<unsigned char>(word);
        }
    }

private:
    std::uint64_t state_;
};

// How the bodies of one section are sized.
struct section_shape {
    int count;
    std::int64_t median;             // most bodies lie from median / 4 to median * 4
    int big_count;                   // a few far larger ones
    std::int64_t big_min, big_max;
    int empty_count;                 // and a few empty ones
};

// Text bodies mostly short, a few past 32767 bytes; shp bodies larger.
static const section_shape text_shape = {TEXT_ENTRY_COUNT, 600, 8, 32768 + 1, 64 * 1024, 3};
static const section_shape shp_shape = {SHP_ENTRY_COUNT, 40 * 1024, 4, 1024 * 1024, 2 * 1024 * 1024, 2};

struct sample_entry {
    std::string name;
    std::int64_t length = 0;
    std::int64_t addr = 0;
    std::int64_t gap_before = 0; // uncovered bytes in front of the body
};

// The bodies in the order the archive holds them, and the uncovered bytes
// after the last one.
struct sample_section {
    std::vector<sample_entry> entries; // index order
    std::vector<std::size_t> layout;   // archive order, as positions in `entries`
    std::int64_t trailing_gap = 0;
    std::int64_t archive_size = 0;
};

// Names of 1 to 8 characters of [a-z0-9_], many exactly 8, all distinct and
// all plain file names (no device names).
static std::vector<std::string> make_names(random_source &random, int count)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::set<std::string> taken;
    std::vector<std::string> names;
    while (static_cast<int>(names.size()) < count) {
        std::int64_t pick = random.below(100);
        std::int64_t size = pick < 2 ? 1 : pick < 7 ? 2 : pick < 72 ? 3 + (pick - 7) / 13 : 8;
        std::string name;
        for (std::int64_t i = 0; i < size; i++)
            name += alphabet[random.below(sizeof alphabet - 1)];
        if (is_plain_name(name) && taken.insert(name).second)
            names.push_back(name);
    }
    return names;
}

// `count` distinct positions below `limit` that are not in `used`.
static std::vector<std::size_t> pick_positions(random_source &random, std::size_t limit, int count,
                                               std::set<std::size_t> &used)
{
    std::vector<std::size_t> picked;
    while (static_cast<int>(picked.size()) < count) {
        auto pos = static_cast<std::size_t>(random.below(static_cast<std::int64_t>(limit)));
        if (used.insert(pos).second)
            picked.push_back(pos);
    }
    return picked;
}

static sample_section plan_section(random_source &random, const section_shape &shape, std::int64_t huge_length)
{
    sample_section section;
    for (const std::string &name : make_names(random, shape.count)) {
        sample_entry entry;
        entry.name = name;
        // Four equal quarters, each twice as long as the one before: the
        // median is `shape.median`.
        std::int64_t low = shape.median / 4 << random.below(4);
        entry.length = random.between(low, 2 * low);
        section.entries.push_back(entry);
    }
    std::size_t count = section.entries.size();
    std::set<std::size_t> used;
    for (std::size_t pos : pick_positions(random, count, shape.big_count, used))
        section.entries[pos].length = random.between(shape.big_min, shape.big_max);
    for (std::size_t pos : pick_positions(random, count, shape.empty_count, used))
        section.entries[pos].length = 0;
    std::size_t huge_pos = pick_positions(random, count, 1, used)[0]; // drawn always, so the rest stays the same
    if (huge_length >= 0)
        section.entries[huge_pos].length = huge_length;

    // A shuffled archive order, never the index order.
    for (std::size_t i = 0; i < count; i++)
        section.layout.push_back(i);
    for (std::size_t i = count - 1; i > 0; i--)
        std::swap(section.layout[i], section.layout[static_cast<std::size_t>(random.below(static_cast<std::int64_t>(i + 1)))]);
    if (std::is_sorted(section.layout.begin(), section.layout.end()))
        std::swap(section.layout[0], section.layout[1]);

    // Uncovered bytes between the bodies: none for a few, up to 64 for most.
    std::int64_t pos = 0;
    for (std::size_t index : section.layout) {
        sample_entry &entry = section.entries[index];
        entry.gap_before = random.below(4) == 0 ? 0 : random.between(1, 64);
        entry.addr = pos + entry.gap_before;
        pos = entry.addr + entry.length;
    }
    section.trailing_gap = random.between(1, 64);
    section.archive_size = pos + section.trailing_gap;
    return section;
}

// A file of the set, written through a stream of the run; the random
// bytes made and written a chunk at a time.
class output_file {
public:
    output_file(tool_run &run, const std::string &name) : file_(run, name), made_(file_.create()) {}

    void write(const unsigned char *bytes, std::size_t count)
    {
        if (made_)
            file_.write(bytes, count);
    }
    void write_random(random_source &random, std::int64_t count)
    {
        unsigned char chunk[4096];
        while (count > 0) {
            std::size_t size = static_cast<std::size_t>(std::min<std::int64_t>(count, sizeof chunk));
            random.fill(chunk, size);
            write(chunk, size);
            count -= static_cast<std::int64_t>(size);
        }
    }
    // False if the file could not be made, written or closed.
    bool close() { return file_.close() && made_; }
    bool made() const { return made_; }
    const stream &file() const { return file_; }

private:
    stream file_;
    bool made_;
};

static void write_entries(output_file &out, const sample_section &section)
{
    for (const sample_entry &sample : section.entries) {
        index_entry entry;
        set_entry_name(entry, sample.name);
        entry.length = static_cast<std::int32_t>(sample.length);
        entry.addr = static_cast<std::int32_t>(sample.addr);
        unsigned char record[INDEX_ENTRY_SIZE];
        encode_entry(entry, record);
        out.write(record, sizeof record);
    }
}

static void write_archive(output_file &out, const sample_section &section, random_source &random)
{
    for (std::size_t index : section.layout) {
        out.write_random(random, section.entries[index].gap_before);
        out.write_random(random, section.entries[index].length);
    }
    out.write_random(random, section.trailing_gap);
}

// Writes one file of the set, made anew, filled and closed before the
// next; false, with its message, when any of that failed.
static bool write_set_file(tool_run &run, const std::string &name, const std::function<void(output_file &)> &fill)
{
    output_file out(run, name);
    fill(out);
    if (out.close())
        return true;
    print_message(stderr, out.made() ? MSG_CANNOT_WRITE : MSG_CANNOT_CREATE, name,
                  system_reason(out.file().error()));
    return false;
}

#ifdef _WIN32
static const char FOLDER_SEPARATORS[] = "/\\";
#else
static const char FOLDER_SEPARATORS[] = "/";
#endif

// Makes the folder `dir`, and each folder above it that is missing, through
// the run's file system, as mkdir -p does: a folder already there, or a
// link that may lead to one, will do. False with errno telling why.
static bool make_folders(file_system &fs, std::string dir)
{
    while (dir.size() > 1 && std::strchr(FOLDER_SEPARATORS, dir.back()))
        dir.pop_back();
    if (fs.make_directory(dir))
        return true;
    if (errno == EEXIST) {
        name_info there;
        if (!fs.look(dir, there))
            return false;
        errno = EEXIST; // a file holds the name
        return there.kind == name_info::directory || there.kind == name_info::link;
    }
    std::size_t cut = dir.find_last_of(FOLDER_SEPARATORS);
    if (errno != ENOENT || cut == std::string::npos || cut == 0)
        return false;
    // The folder above first; then this one, unless another run made it meanwhile.
    return make_folders(fs, dir.substr(0, cut)) && (fs.make_directory(dir) || errno == EEXIST);
}

// A whole number from `text`, at most `max`; false if it is not one.
static bool parse_number(const char *text, std::uint64_t max, std::uint64_t &value)
{
    if (!*text)
        return false;
    value = 0;
    for (const char *c = text; *c; c++) {
        if (*c < '0' || *c > '9')
            return false;
        std::uint64_t digit = static_cast<std::uint64_t>(*c - '0');
        if (value > (max - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

int pfpsampl_main(file_system &fs, int argc, char **argv)
{
    std::uint64_t seed = 1;
    std::int64_t huge_length = -1;
    const char *dir_arg = nullptr;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::uint64_t value = 0;
        if (arg == "--help" || arg == "-h" || arg == "/?") {
            print_usage(stdout);
            return 0;
        } else if (arg == "--version") {
            print_version("PFPSAMPL");
            return 0;
        } else if (arg == "--seed" && i + 1 < argc && parse_number(argv[i + 1], UINT64_MAX, value)) {
            seed = value;
            i++;
        } else if (arg == "--huge-shp-bytes" && i + 1 < argc && parse_number(argv[i + 1], INDEX_VALUE_MAX, value)) {
            huge_length = static_cast<std::int64_t>(value);
            i++;
        } else if (!dir_arg && !arg.empty() && arg[0] != '-') {
            dir_arg = argv[i];
        } else {
            print_usage(stderr);
            return 2;
        }
    }
    if (!dir_arg) {
        print_usage(stderr);
        return 2;
    }

    // The plan first (names, lengths, places), then the bytes.
    random_source random(seed);
    unsigned char header[4];
    random.fill(header, sizeof header);
    std::vector<unsigned char> tail(static_cast<std::size_t>(random.between(0, 64)));
    random.fill(tail.data(), tail.size());
    sample_section text = plan_section(random, text_shape, -1);
    sample_section shp = plan_section(random, shp_shape, huge_length);
    if (shp.archive_size > INDEX_VALUE_MAX) {
        print_message(stderr, MSG_HUGE_TOO_LARGE, static_cast<long long>(huge_length), SHP_SECTION.archive);
        return 2;
    }

    // The folder and the files in it through the run's file system; a
    // file is made anew, never written through a link.
    tool_run run(fs);
    if (!make_folders(fs, dir_arg)) {
        print_message(stderr, MSG_CANNOT_CREATE, dir_arg, system_reason(errno));
        return 1;
    }
    const std::string dir = std::string(dir_arg) + "/";
    bool written = write_set_file(run, dir + INDEX_NAME,
                                  [&](output_file &idx) {
                                      idx.write(header, sizeof header);
                                      write_entries(idx, text);
                                      write_entries(idx, shp);
                                      idx.write(tail.data(), tail.size());
                                  }) &&
                   write_set_file(run, dir + TEXT_SECTION.archive,
                                  [&](output_file &txt) { write_archive(txt, text, random); }) &&
                   write_set_file(run, dir + SHP_SECTION.archive,
                                  [&](output_file &shp_pfp) { write_archive(shp_pfp, shp, random); });
    if (!written)
        return 1;

    print_message(stdout, MSG_WRITTEN, static_cast<unsigned long long>(seed), TEXT_ENTRY_COUNT,
                  static_cast<long long>(text.archive_size), SHP_ENTRY_COUNT, static_cast<long long>(shp.archive_size),
                  dir_arg);
    return 0;
}
