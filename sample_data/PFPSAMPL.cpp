// PFPSAMPL: writes a made-up data set, "pfpdata.idx", "txt.pfp" and
// "shp.pfp", in the formats the tools read: for a user to try the tools on,
// and for the tests, the demo and the benchmark. Every byte comes from a
// seeded generator, so one seed always gives the same set.
//
//   PFPSAMPL [--seed N] [--huge-shp-bytes N] DIR
#include "index_format.h"
#include "names.h"
#include "run.h"
#include "stream.h"
#include "version.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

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

    void write(const unsigned char *bytes, std::size_t count) { file_.write(bytes, count); }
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
    const char *name() const { return file_.name(); }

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
        std::fprintf(stderr, "PFPSAMPL: --huge-shp-bytes %lld makes shp.pfp too large for the index\n",
                     static_cast<long long>(huge_length));
        return 2;
    }

    // The folder is made on the host's file system, which the run's has no
    // call for; the files in it through the run, never through a link.
    std::error_code error;
    std::filesystem::create_directories(dir_arg, error);
    if (error) {
        std::fprintf(stderr, "PFPSAMPL: cannot create %s: %s\n", dir_arg, error.message().c_str());
        return 1;
    }

    tool_run run(fs);
    const std::string dir = std::string(dir_arg) + "/";
    output_file idx(run, dir + INDEX_NAME);
    idx.write(header, sizeof header);
    write_entries(idx, text);
    write_entries(idx, shp);
    idx.write(tail.data(), tail.size());
    output_file txt(run, dir + TEXT_SECTION.archive);
    write_archive(txt, text, random);
    output_file shp_pfp(run, dir + SHP_SECTION.archive);
    write_archive(shp_pfp, shp, random);
    for (output_file *file : {&idx, &txt, &shp_pfp})
        if (!file->close()) {
            std::fprintf(stderr, "PFPSAMPL: cannot write %s\n", printable_name(file->name()).c_str());
            return 1;
        }

    std::printf("PFPSAMPL: seed %llu: %d text entries (%lld bytes), %d shp entries (%lld bytes) in %s\n",
                static_cast<unsigned long long>(seed), TEXT_ENTRY_COUNT, static_cast<long long>(text.archive_size),
                SHP_ENTRY_COUNT, static_cast<long long>(shp.archive_size), dir_arg);
    return 0;
}
