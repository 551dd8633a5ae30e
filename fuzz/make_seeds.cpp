// Writes the seed corpus of every fuzz target into a directory (fuzz/corpus
// in the repository): small data sets of the randomized suite, joined into
// one input per run, and the entries, names and lists found in them.
//   make_seeds <corpus dir> [target ...]
// With targets named (PFPINST, FORMOUT, ...), only their folders are
// written.
#include "check_input.h"
#include "diff_input.h"
#include "harness.h"
#include "in_process.h"
#include "install_input.h"
#include "memory_fs.h"
#include "mod_sets.h"
#include "random_sets.h"
#include "tool_check.h"

#include <cstdio>
#include <map>
#include <set>
#include <fcntl.h>
#include <unistd.h>

// The targets whose seeds are written; none named, all.
static std::set<std::string> wanted;

static bool writes(const std::string &target)
{
    return wanted.empty() || wanted.count(target);
}

static void put(const fs::path &dir, const std::string &name, const std::string &bytes)
{
    if (!writes(dir.filename().string()))
        return;
    fs::create_directories(dir);
    write_file(dir / name, bytes);
}

// PFPINST's run cut off after `stop` calls, as the fuzz target cuts it:
// the state of the transaction's table it leaves, 0 where the run was
// not cut (it ended before).
static int state_after_cut(unsigned flags, long stop)
{
    using namespace install_input;
    const bool restoring = (flags & restore_cut) != 0;
    memory_fs fs = restoring ? start().installed : start().folders;
    const long calls_before = fs.calls(memory_fs::call::any);
    fs.stop_after(stop);
    if (restoring)
        run(fs, {"--restore", "game"});
    else
        run(fs, {"game"});
    if (fs.calls(memory_fs::call::any) <= calls_before + stop)
        return 0;
    fs.end_process((flags & power_cut) != 0);
    return table_state(fs, restoring);
}

// PFPINST: seeds that cut its run in every state of the transaction's
// table (installer/transaction.cpp), by a kill and by a power cut, with
// temporary files removed after, an install and a restore; for each state
// the first, a middle and the last call at which a cut leaves it, and
// more between. Most settle with --mods, a cheap run; fewer with --dry-run,
// which checks the whole plan again. By name.
static std::map<std::string, std::string> install_seeds()
{
    using namespace install_input;
    std::map<std::string, std::string> seeds = {
        {"seed-1", encode(0, 0)},
        {"seed-2", encode(cut | power_cut, 500)},
        {"seed-3", encode(cut | restore_after, 100)},
        {"seed-4", encode(restore_after, 0) + std::string("\x03\x00\x00\x58", 4)},
        {"seed-5", encode(0, 0) + std::string("\x04\x00\x30\x07", 4)},
    };
    const unsigned variants[] = {
        cut | next_lists, cut | power_cut | next_lists, cut | remove_01 | next_lists,
        cut | power_cut | remove_03 | next_lists, cut, cut | power_cut, cut | remove_01, cut | power_cut | remove_03,
        restore_cut | cut | next_lists, restore_cut | cut | power_cut | next_lists,
        restore_cut | cut | remove_11 | next_lists, restore_cut | cut, restore_cut | cut | power_cut,
        restore_cut | cut | remove_11, restore_cut | cut | power_cut | remove_11,
    };
    // The calls at which a cut leaves each state, by the run and the cut.
    std::map<unsigned, std::map<int, std::vector<long>>> stops;
    for (unsigned kind : {0u, unsigned(restore_cut), unsigned(power_cut), unsigned(restore_cut | power_cut)})
        for (long stop = 0;; stop++) {
            int state = state_after_cut(kind, stop);
            if (state == 0)
                break;
            stops[kind][state].push_back(stop);
        }
    for (unsigned flags : variants)
        for (const auto &[state, at] : stops[flags & (restore_cut | power_cut)]) {
            // And a cut every so many calls, each failing another call of
            // the backup, the journal or the renames: at every call for a
            // plain kill, the long run of checks before an install's backup
            // more thinly.
            std::set<long> chosen = {at.front(), at[at.size() / 2], at.back()};
            const bool plain = (flags & ~restore_cut) == (cut | next_lists);
            const long every = at.size() > 200 || !(flags & next_lists) ? 70 : plain ? 1 : 8;
            for (long stop : at)
                if (stop % every == 0)
                    chosen.insert(stop);
            for (long stop : chosen) {
                char name[40];
                std::snprintf(name, sizeof name, "state%d-%02x-%04ld", state, flags, stop);
                seeds[name] = encode(flags, stop);
            }
        }
    return seeds;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::printf("usage: make_seeds <corpus dir> [target ...]\n");
        return 2;
    }
    fs::path corpus = argv[1];
    wanted.insert(argv + 2, argv + argc);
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

    // PFPTEXT's files: the small set's export, one entry translated, as PO
    // and CSV; and short files of every part the readers know, some broken.
    memory_fs text_fs;
    text_fs.put_file("pfpdata.idx", good.index());
    text_fs.put_file("txt.pfp", good.txt_pfp);
    run_in_process(text_fs, "PFPTEXT", {"export", "-o", "fr.po"});
    run_in_process(text_fs, "PFPTEXT", {"export", "-o", "fr.csv"});
    std::string po = text_fs.bytes("fr.po"), csv = text_fs.bytes("fr.csv");
    std::size_t at = po.find("\nmsgstr \"\"\n", po.find("msgctxt \"3 t3\""));
    put(corpus / "po", "seed-1", po.replace(at, 11, "\nmsgstr \"Trois {{ {0x01} \\r\\n\"\n"));
    put(corpus / "po", "seed-2",
        "# a note\n#, fuzzy\nmsgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
        "\"X-Tidewar-Codepage: CP850\\n\"\n\n#. t1\n#: place\n#, fuzzy, c-format\n#| msgctxt \"1 t1\"\n"
        "#| msgid \"old\"\nmsgctxt \"1 t1\"\nmsgid \"\"\n\"two\\n\"\n\"lines\\t\\\"\\\\\\x41\\101\"\nmsgstr \"\\u\"\n\n"
        "#~ msgctxt \"950 gone\"\n#~ msgid \"x\"\n#~ msgstr \"y\"\n\"orphan\"\nmsgstr[0] \"p\"\n");
    put(corpus / "po", "seed-3", "msgctxt \"2 t2\"\nmsgid \"x\nmsgstr \"\xC3\x28\xE2\x82\xAC\"\nmsgctxt \"2 t2\"\n");
    at = csv.find("\"\"\r\n", csv.find("\"3\",\"t3\""));
    put(corpus / "csv", "seed-1", csv.replace(at, 4, "\"Trois \"\"3\"\"\r\n\"\r\n"));
    put(corpus / "csv", "seed-2",
        "\xEF\xBB\xBFposition,name,source CP1252,translation\r\n1,t1,\"a\r\nb\",\"\x80\"\r\n2,t2,x\"y,z\n"
        "3,t3,\"x\"y,z\r\n4,t4,,\r5,t5,\"unended\n");
    // PFPDIFF: two sets alike, one changed, one damaged, a text repack;
    // the loose files of a set, edited and missing; with JSON, all the
    // entries, names in upper case, and calls failing.
    auto diff_seed = [&](unsigned flags, const data_set &old_set, const data_set &new_set) {
        diff_input in;
        in.flags = flags;
        in.files = {old_set.index(), old_set.txt_pfp, old_set.shp_pfp, new_set.index(), new_set.txt_pfp,
                    new_set.shp_pfp};
        return in;
    };
    data_set changed = good;
    changed.text[5].name = "renamed";
    changed.shp[3].length--;
    changed.tail += "x";
    std::vector<diff_input> diff_seeds = {
        diff_seed(0, good, good),
        diff_seed(diff_input::json, good, changed),
        diff_seed(diff_input::all | diff_input::upper_case, good, changed),
        diff_seed(diff_input::json | diff_input::all, changed, damaged),
    };
    diff_input failing = diff_seed(diff_input::fail_call, good, changed);
    failing.call_kind = 2; // a read
    failing.fail_at = 40;
    diff_seeds.push_back(failing);
    // The loose files: OLD's bodies in index order, one edited, a few missing.
    diff_input loose;
    loose.flags = diff_input::loose;
    loose.files = {good.index(), good.txt_pfp, good.shp_pfp};
    std::string list;
    for (const entry_spec &entry : good.shp)
        list += entry.name + "\r\n";
    loose.files.push_back(list);
    for (const entry_spec &entry : good.text)
        loose.files.push_back(body_of(good.txt_pfp, entry));
    for (std::size_t i = 0; i + 5 < good.shp.size(); i++)
        loose.files.push_back(body_of(good.shp_pfp, good.shp[i]));
    loose.files[10] += "edited";
    diff_seeds.push_back(loose);
    loose.flags |= diff_input::json | diff_input::all;
    loose.files.resize(3 + 1 + 400);
    diff_seeds.push_back(loose);
    // --text: texts of lines changed, in the DOS code page and in CP850.
    data_set lines = good;
    auto set_text = [](data_set &set, const std::string &text) {
        set.text[5] = {"t5", static_cast<std::int32_t>(text.size()), static_cast<std::int32_t>(set.txt_pfp.size())};
        set.txt_pfp += text;
    };
    set_text(lines, "one\r\ntwo\r\nthree\x82\r\n");
    data_set edited = lines;
    set_text(edited, "one\r\n2\r\n{three}\x01\x8A");
    diff_seeds.push_back(diff_seed(diff_input::text, lines, edited));
    diff_seeds.push_back(diff_seed(diff_input::text | diff_input::codepage | diff_input::all, edited, lines));
    count = 0;
    for (const diff_input &in : diff_seeds)
        put(corpus / "PFPDIFF", "seed-" + std::to_string(++count), encode_diff_input(in));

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

    // PFPINST's seeds anew, and how many are cut in each state; its
    // thousands of runs print nothing here.
    if (!writes("PFPINST"))
        return 0;
    std::fflush(stdout);
    const int console = dup(STDOUT_FILENO), null_out = open("/dev/null", O_WRONLY);
    dup2(null_out, STDOUT_FILENO);
    close(null_out);
    fs::remove_all(corpus / "PFPINST");
    std::map<int, int> reached;
    for (const auto &[name, bytes] : install_seeds()) {
        put(corpus / "PFPINST", name, bytes);
        const auto flags = static_cast<unsigned char>(bytes[0]);
        if (flags & install_input::cut)
            reached[state_after_cut(flags, static_cast<unsigned char>(bytes[1]) << 8 |
                                               static_cast<unsigned char>(bytes[2]))]++;
    }
    std::fflush(stdout);
    dup2(console, STDOUT_FILENO);
    close(console);
    for (const auto &[state, seeds] : reached)
        std::printf("PFPINST seeds cut in state %d: %d\n", state, seeds);
    return 0;
}
