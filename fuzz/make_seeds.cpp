// Writes the seed corpus of every fuzz target into a directory (fuzz/corpus
// in the repository): small data sets of the randomized suite, joined into
// one input per run, and the entries, names and lists found in them.
//   make_seeds <corpus dir>
#include "harness.h"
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
    for (const char *name : {"con.shp", "LPT1", "a/b", "..\\c", "x:y", "s\x7F", ".", "plain.nam", "COM10"})
        put(corpus / "entry", std::string("name-") + std::to_string(std::string(name).size()) + "-" +
                                  std::to_string(static_cast<unsigned char>(name[0])),
            name);
    return 0;
}
