// Writes the seed corpus of every fuzz target into a directory (fuzz/corpus
// in the repository): small data sets of the randomized suite, joined into
// one input per run, and the entries, names and lists found in them.
//   make_seeds <corpus dir>
#include "check_input.h"
#include "harness.h"
#include "mod_sets.h"
#include "random_sets.h"
#include "tool_check.h"

#include <cstdio>

static void put(const fs::path &dir, const std::string &name, const std::string &bytes)
{
    fs::create_directories(dir);
    write_file(dir / name, bytes);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::printf("usage: make_seeds <corpus dir>\n");
        return 2;
    }
    fs::path corpus = argv[1];
    // Seeds 1 to 4 of each tool: whole runs and refusals alike.
    for (const auto &facts : all_tools())
        for (std::uint32_t seed = 1; seed <= 4; seed++) {
            auto files = random_case(facts.name, seed, true);
            put(corpus / facts.name, "seed-" + std::to_string(seed),
                join_files(facts.name, file_listing(files.begin(), files.end())));
        }

    for (std::uint32_t seed = 1; seed <= 6; seed++) {
        auto files = random_case("FORMSIN", seed, true);
        const std::string &list = files["shplst.txt"];
        put(corpus / "list", "seed-" + std::to_string(seed), list.substr(0, 300 * seed));
        const std::string &idx = files["pfpdata.idx"];
        for (std::size_t pos = 4 + 16 * seed; pos + 16 <= idx.size() && pos < 4 + 16 * 40 * seed; pos += 16 * 40)
            put(corpus / "entry", "seed-" + std::to_string(pos), idx.substr(pos, 16));
    }
    // PFPCHECK: the small set whole and damaged, the sets of the unpackers'
    // randomized cases, and runs with sections left out, names in upper
    // case, a file missing and a read failing.
    data_set good = small_data_set(), damaged = small_data_set();
    damaged.text[905].length++;
    damaged.text[2].addr = damaged.text[1].addr;
    damaged.shp[4].name = "s3";
    damaged.shp[10].name = "a/b";
    auto check_seed = [](const data_set &set, unsigned flags) {
        check_input in;
        in.flags = flags;
        in.txt_size = static_cast<std::uint32_t>(set.txt_pfp.size());
        in.shp_size = static_cast<std::uint32_t>(set.shp_pfp.size());
        in.index = set.index();
        return in;
    };
    const check_input check_seeds[] = {
        check_seed(good, 0),
        check_seed(good, check_input::list),
        check_seed(damaged, 0),
        check_seed(damaged, check_input::text_unchecked | check_input::upper_case),
        check_seed(good, check_input::shp_unchecked | check_input::one_missing | 2 << 5),
        check_seed(good, check_input::fail_read),
    };
    int count = 0;
    for (const check_input &in : check_seeds)
        put(corpus / "PFPCHECK", "seed-" + std::to_string(++count), encode_check_input(in));
    for (const char *tool : {"FORMOUT", "WORDOUT"})
        for (std::uint32_t seed = 1; seed <= 2; seed++) {
            auto files = random_case(tool, seed, true);
            check_input in;
            in.index = files["pfpdata.idx"];
            in.txt_size = static_cast<std::uint32_t>(files["txt.pfp"].size());
            in.shp_size = static_cast<std::uint32_t>(files["shp.pfp"].size());
            put(corpus / "PFPCHECK", "seed-" + std::to_string(++count), encode_check_input(in));
        }

    for (const char *name : {"con.shp", "LPT1", "a/b", "..\\c", "x:y", "s\x7F", ".", "plain.nam", "COM10"})
        put(corpus / "entry", std::string("name-") + std::to_string(std::string(name).size()) + "-" +
                                  std::to_string(static_cast<unsigned char>(name[0])),
            name);

    // Mod files made on the small set: whole ones that go in, and one of
    // each kind the reader refuses.
    const std::string mod = mod_file_bytes(good, "seed", {{0, 3, "t3", "abc"}, {1, 2, "new2", "defg"}});
    const std::pair<const char *, std::string> mod_seeds[] = {
        {"whole", mod},
        {"renames", mod_file_bytes(good, "", {{0, 5, "t4", "x"}, {0, 905, "last", std::string(70, 'z')}})},
        {"shp-only", mod_file_bytes(good, "", {{1, 266, "s266", ""}})},
        {"another-base", mod_file_bytes(damaged, "", {{0, 905, "t905", "q"}})},
        {"cut", mod.substr(0, mod.size() - 1)},
        {"version-2", mod.substr(0, 8) + le32(2) + mod.substr(12)},
        {"two-changes", mod_file_bytes(good, "", {{0, 3, "t3", "a"}, {0, 4, "t4", "b"}}).replace(20 + 96 + 4, 4, le32(3))},
    };
    for (const auto &[name, bytes] : mod_seeds)
        put(corpus / "mod", name, bytes);
    return 0;
}
