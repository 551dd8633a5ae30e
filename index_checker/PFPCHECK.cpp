// PFPCHECK: tells whether an index and its two archives belong together,
// before they go into the game: that every body lies inside its archive,
// that every name makes a plain loose file, that no loose file gets two
// bodies, and that no two bodies overlap. It reads the index and the
// archives' lengths only, and writes nothing.
#include "index_format.h"
#include "names.h"
#include "run.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

static const char default_idx[] = "pfpdata.idx";
static const char default_txt[] = "txt.pfp";
static const char default_shp[] = "shp.pfp";

static void print_usage()
{
    std::printf("PFPCHECK   %s\n", TOOLS_CREDIT);
    std::printf("\nUsage: PFPCHECK [--list] [INDEX [TXT [SHP]]]\n");
    std::printf("\nTells whether an index and its archives belong together: every body lies\n");
    std::printf("inside its archive, every name is a plain file name, the entries of one\n");
    std::printf("loose file have one body, and no two bodies overlap. Reads the index and\n");
    std::printf("the archives' lengths only; writes nothing.\n");
    std::printf("\n  INDEX   the index, by default %s\n", default_idx);
    std::printf("  TXT     the text archive, by default %s; - leaves the text unchecked\n", default_txt);
    std::printf("  SHP     the shp archive, by default %s; - leaves the shp unchecked\n", default_shp);
    std::printf("  --list  also prints every entry: section, number, name, length, addr\n");
    std::printf("  --help  prints this\n");
    std::printf("  --      ends the options, for a name that starts with -\n");
    std::printf("\nEntries are numbered from 0 in each section. In names, space, backslash,\n");
    std::printf("control bytes and bytes from 128 on are shown as \\ooo, an empty name as \\000.\n");
    std::printf("\nExit status: 0 the index and its archives agree, 5 a problem was found,\n");
    std::printf("1 a file could not be opened, 2 a usage error, 6 a file could not be read.\n");
}

// An entry's name as one word of plain ASCII, so that a line splits at its
// spaces: printable_name's escapes, and space, backslash and the bytes from
// 0x80 on as \ooo too; the empty name as \000, the NUL its field starts with.
static std::string shown_name(const std::string &name)
{
    if (name.empty())
        return "\\000";
    std::string shown;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (c != ' ' && c != '\\' && byte < 0x80) {
            shown += printable_name(std::string(1, c));
            continue;
        }
        char octal[5];
        std::snprintf(octal, sizeof octal, "\\%03o", byte);
        shown += octal;
    }
    return shown;
}

int pfpcheck_main(file_system &fs, int argc, char **argv)
{
    tool_run run(fs);

    // Options may come anywhere before "--"; a lone "-" in place of an
    // archive is a name, not an option.
    bool list = false, options_end = false;
    std::vector<std::string> names;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool option = !options_end && arg.size() > 0 && arg[0] == '-';
        if (option && arg == "--help") {
            print_usage();
            return 0;
        }
        if (option && arg == "--list") {
            list = true;
        } else if (option && arg == "--") {
            options_end = true;
        } else if (option && arg == "-" && names.empty()) {
            print_usage();
            std::printf("\nError. - stands for an archive only, not for the index\n");
            return 2;
        } else if (option && arg != "-") {
            print_usage();
            std::printf("\nError. Unknown option %s\n", printable_name(arg).c_str());
            return 2;
        } else if (names.size() == 3) {
            print_usage();
            std::printf("\nError. Too many arguments\n");
            return 2;
        } else {
            names.push_back(arg);
        }
    }
    const std::string idx_name = names.size() > 0 ? names[0] : default_idx;
    const std::string txt_name = names.size() > 1 ? names[1] : default_txt;
    const std::string shp_name = names.size() > 2 ? names[2] : default_shp;

    // The archives are opened for their lengths only.
    stream idx(run, idx_name), txt(run, txt_name), shp(run, shp_name);
    for (stream *file : {&idx, &txt, &shp}) {
        if (file != &idx && std::string(file->name()) == "-")
            continue;
        if (!file->open_input()) {
            run.close_all();
            std::printf("\nError. Could not open %s\n", printable_name(file->name()).c_str());
            return 1;
        }
    }
    if (int status = check_index_length(idx, SHP_SECTION_END)) {
        std::printf("1 problem found.\n");
        return run.fail(status);
    }

    struct checked_section {
        const char *label;
        std::int32_t start;
        int count;
        const char *ext;
        const stream &archive;
        std::int64_t covered;
    };
    checked_section sections[] = {
        {TEXT_SECTION.label, TEXT_SECTION.start, TEXT_SECTION.entry_count, TEXT_SECTION.ext, txt, 0},
        {SHP_SECTION.label, SHP_SECTION.start, SHP_SECTION.entry_count, SHP_SECTION.ext, shp, 0},
    };

    // The list comes first, the whole index in order, read as it goes.
    if (list) {
        std::printf("%-7s %5s  %-8s %11s %11s\n", "section", "entry", "name", "length", "addr");
        if (!idx.seek(TEXT_SECTION_START))
            return run.fail(read_failed(idx));
        for (const checked_section &part : sections)
            for (int number = 0; number < part.count; number++) {
                index_entry entry;
                if (!read_entry(idx, entry))
                    return run.fail(read_failed(idx));
                std::printf("%-7s %5d  %-8s %11ld %11ld\n", part.label, number,
                            shown_name(entry_name(entry)).c_str(), static_cast<long>(entry.length),
                            static_cast<long>(entry.addr));
            }
    }

    long problems = 0;
    std::vector<index_entry> entries(TEXT_ENTRY_COUNT);
    for (checked_section &part : sections) {
        if (!part.archive.is_open()) // given as -
            continue;
        const std::int64_t archive_size = part.archive.size();
        if (!idx.seek(part.start))
            return run.fail(read_failed(idx));
        for (int number = 0; number < part.count; number++)
            if (!read_entry(idx, entries[number]))
                return run.fail(read_failed(idx));

        // Each entry on its own, in index order. The loose files are judged
        // as the unpacker of this host judges them.
        loose_files written;
        for (int number = 0; number < part.count; number++) {
            const index_entry &entry = entries[number];
            const std::string name = entry_name(entry);
            const std::string shown_text = shown_name(name);
            const char *shown = shown_text.c_str();
            std::int64_t end = static_cast<std::int64_t>(entry.addr) + entry.length;
            if (entry.length > 0 && entry.addr < 0) {
                std::printf("%s %d %s: starts before the archive\n", part.label, number, shown);
                problems++;
            } else if (entry.length > 0 && end > archive_size) {
                std::printf("%s %d %s: runs past the end of the archive\n", part.label, number, shown);
                problems++;
            }
            if (!is_plain_name(name)) {
                std::printf("%s %d %s: is not a plain file name\n", part.label, number, shown);
                problems++;
            }
            if (written.overwrites_other_body(loose_name(name, part.ext), entry.length, entry.addr)) {
                std::printf("%s %d %s: overwrites an earlier loose file\n", part.label, number, shown);
                problems++;
            }
        }

        // The bodies in the order of their addr. Entries of one range share
        // a body; a body that starts before the end of one further up
        // overlaps it, and is told once, with the one that reaches furthest.
        std::vector<int> bodies;
        for (int number = 0; number < part.count; number++)
            if (entries[number].length > 0)
                bodies.push_back(number);
        std::sort(bodies.begin(), bodies.end(), [&](int a, int b) {
            const index_entry &x = entries[a], &y = entries[b];
            return x.addr != y.addr ? x.addr < y.addr : x.length != y.length ? x.length < y.length : a < b;
        });
        std::int64_t reach_end = INT64_MIN, covered_to = 0;
        int reach = -1;
        for (std::size_t first = 0; first < bodies.size();) {
            const index_entry &body = entries[bodies[first]];
            std::size_t after = first;
            while (after < bodies.size() && entries[bodies[after]].addr == body.addr &&
                   entries[bodies[after]].length == body.length)
                after++;
            std::int64_t start = body.addr, end = start + body.length;
            if (start < reach_end)
                for (std::size_t k = first; k < after; k++) {
                    int number = bodies[k];
                    std::printf("%s %d %s: overlaps the body of entry %d\n", part.label, number,
                                shown_name(entry_name(entries[number])).c_str(), reach);
                    problems++;
                }
            if (end > reach_end) {
                reach_end = end;
                reach = bodies[first];
            }
            // The bytes covered: the union of the bodies within the archive.
            std::int64_t from = std::max(start, covered_to), to = std::min(end, archive_size);
            if (to > from) {
                part.covered += to - from;
                covered_to = to;
            }
            first = after;
        }
    }

    for (const checked_section &part : sections) {
        if (!part.archive.is_open())
            std::printf("%s: not checked, - given for its archive\n", part.label);
        else
            std::printf("%s: %d entries, %lld bytes covered, %lld bytes not covered\n", part.label, part.count,
                        static_cast<long long>(part.covered),
                        static_cast<long long>(part.archive.size() - part.covered));
    }
    bool text_checked = txt.is_open(), shp_checked = shp.is_open();
    if (problems == 0 && text_checked && shp_checked)
        std::printf("The index and its archives agree.\n");
    else if (problems == 0 && (text_checked || shp_checked))
        std::printf("The index and its %s archive agree.\n", text_checked ? "text" : "shp");
    else if (problems == 0)
        std::printf("The index holds both sections; no archive was checked.\n");
    else
        std::printf("%ld problem%s found.\n", problems, problems == 1 ? "" : "s");
    run.close_all();
    return problems == 0 ? 0 : STATUS_DAMAGED;
}

#ifndef TOOLS_IN_PROCESS
int main(int argc, char **argv)
{
    return run_program(pfpcheck_main, argc, argv);
}
#endif
