// PFPDIFF: tells what changed between two sets, or between a set and the
// loose files of the working folder, entry by entry: each entry, by its
// section and position, is the same, renamed, changed (its body's bytes),
// or both; the index's header and tail are compared too. It reads only,
// and reads a body only where its place does not tell already: two
// entries whose bodies lie at the same place in the same file are the
// same. A damaged set is compared where it can be, its problems told as
// PFPCHECK tells them. The sides are read in sides.h, the report made in
// report.h; this file is the command line and the comparison's order.
#include "names.h"
#include "report.h"
#include "run.h"
#include "sides.h"
#include "text_diff.h"
#include "version.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

// This program's own types and helpers, kept apart from those of the
// programs linked beside it into the tests and fuzz targets.
namespace {

// The statuses, as cmp and diff have them for the answer; trouble is never
// 0 or 1. 5 (a damaged set) and 6 (a failed read or write) are common ones.
constexpr int STATUS_SAME = STATUS_DONE;
constexpr int STATUS_DIFFER = 1;
constexpr int STATUS_USAGE = 2;
constexpr int STATUS_NOT_OPENED = 3;

static void print_usage()
{
    std::printf("PFPDIFF   %s\n", TOOLS_CREDIT);
    std::printf("\nUsage: PFPDIFF [--json | --text [--codepage CP]] [--all] OLD NEW\n");
    std::printf("       PFPDIFF [--json | --text [--codepage CP]] [--all] --loose [SET]\n");
    std::printf("\nTells what changed between two sets, entry by entry: each entry's name and\n");
    std::printf("body by section and position, and the index's header and tail. A set is a\n");
    std::printf("folder (its pfpdata.idx, txt.pfp and shp.pfp, in any case) or an index with\n");
    std::printf("the archives beside it that the tools pair it with: newpfp.idx with\n");
    std::printf("newtxt.pfp and shp.pfp, _pfpdata.idx with txt.pfp and _shp.pfp, any other\n");
    std::printf("with txt.pfp and shp.pfp. Reads only; writes nothing.\n");
    std::printf("\n  --loose    compares SET (by default this folder's) with the loose files and\n");
    std::printf("             shplst.txt here: which files were edited, before a repack\n");
    std::printf("  --all      also lists the entries that are the same\n");
    std::printf("  --json     prints JSON Lines: an object per entry listed, a summary last\n");
    std::printf("  --text     shows each changed text's lines as a unified diff, decoded as\n");
    std::printf("             PFPTEXT decodes them (texts up to %lld bytes)\n", static_cast<long long>(TEXT_SHOWN_MAX));
    std::printf("  --codepage the code page of --text: CP437 (the default), CP850, CP1252, or\n");
    std::printf("             a table file of 256 lines, as PFPTEXT takes it\n");
    std::printf("  --help     prints this, as do -h and /?\n");
    std::printf("  --version  prints the program's name and release\n");
    std::printf("  --         ends the options, for a name that starts with -\n");
    std::printf("\nEntries are numbered from 0 in each section. In names, space, backslash,\n");
    std::printf("control bytes and bytes from 128 on are shown as \\ooo, an empty name as \\000.\n");
    std::printf("\nExit status: 0 no difference, 1 differences, 2 a usage error, 3 a file could\n");
    std::printf("not be opened, 5 a set is damaged (compared where it can be, its problems\n");
    std::printf("told), 6 a read or a write failed.\n");
}

// --- the command line ----------------------------------------------------------

struct options {
    bool json = false, all = false, loose = false, text = false;
    std::string codepage;           // --codepage's value, "" when not given
    std::vector<std::string> words; // OLD and NEW, or SET
    std::string error;              // a usage error
};

enum class request { compare, help, version, usage_error };

// Options may come anywhere before "--". The first of help, version or an
// error ends the reading; --json counts wherever it stands before "--", so
// that a usage error is told as JSON too.
static request parse_options(int argc, char **argv, options &opts)
{
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; i++)
        opts.json = opts.json || std::string(argv[i]) == "--json";
    bool options_end = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool option = !options_end && arg.size() > 1 && arg[0] == '-';
        if ((option && (arg == "--help" || arg == "-h")) || (!options_end && arg == "/?"))
            return request::help;
        if (option && arg == "--version")
            return request::version;
        if (option && arg == "--json") {
        } else if (option && arg == "--all") {
            opts.all = true;
        } else if (option && arg == "--loose") {
            opts.loose = true;
        } else if (option && arg == "--text") {
            opts.text = true;
        } else if (option && (arg == "--codepage" || arg.compare(0, 11, "--codepage=") == 0)) {
            if (arg.size() > 10)
                opts.codepage = arg.substr(11);
            else if (i + 1 < argc)
                opts.codepage = argv[++i];
            else
                opts.error = "A value is needed after --codepage";
            if (opts.error.empty() && opts.codepage.empty())
                opts.error = "An empty value after --codepage";
            if (!opts.error.empty())
                return request::usage_error;
        } else if (option && arg == "--") {
            options_end = true;
        } else if (option) {
            opts.error = "Unknown option " + printable_name(arg);
            return request::usage_error;
        } else {
            opts.words.push_back(arg);
        }
    }
    std::size_t most = opts.loose ? 1 : 2;
    if (opts.json && opts.text)
        opts.error = "--text shows lines for a person; with --json, take the texts from PFPTEXT export";
    else if (!opts.codepage.empty() && !opts.text)
        opts.error = "--codepage goes with --text";
    else if (opts.words.size() > most)
        opts.error = "Too many arguments";
    else if (!opts.loose && opts.words.size() < 2)
        opts.error = "Two sets are needed, OLD and NEW";
    if (!opts.error.empty())
        return request::usage_error;
    if (opts.loose && opts.words.empty())
        opts.words.push_back(".");
    return request::compare;
}

// --- the comparison --------------------------------------------------------------

// Judges one entry's bodies and, where the report shows them, makes their
// digests. A body is read only where its place does not tell: the same
// place in the same file is the same body, another length another one.
static bool judge_bodies(body_reader &reader, const body &old_body, const body *new_body, bool json, bool all,
                         entry_diff &diff, trouble &why)
{
    diff.old_length = old_body.length;
    diff.new_length = new_body ? new_body->length : 0;
    diff.digests = json && (all || diff.renamed || diff.missing);
    sha256 old_digest, new_digest;
    bool same = false;
    if (!new_body) {
        if (diff.digests && !reader.digest(old_body, old_digest, why))
            return false;
        if (diff.digests)
            diff.old_sha256 = to_hex(old_digest.finish());
        return true;
    }
    if (same_place(old_body, *new_body)) {
        same = true;
        if (diff.digests && !reader.digest(old_body, old_digest, why))
            return false;
        if (diff.digests)
            diff.old_sha256 = diff.new_sha256 = to_hex(old_digest.finish());
        return true;
    }
    if (!reader.equal(old_body, *new_body, same, diff.digests ? &old_digest : nullptr,
                      diff.digests ? &new_digest : nullptr, why))
        return false;
    diff.changed = !same;
    if (!diff.digests && diff.changed && json) {
        // Shown after all: the bodies are read again, whole, for their digests.
        diff.digests = true;
        if (!reader.digest(old_body, old_digest, why) || !reader.digest(*new_body, new_digest, why))
            return false;
    }
    if (diff.digests) {
        diff.old_sha256 = to_hex(old_digest.finish());
        diff.new_sha256 = to_hex(new_digest.finish());
    }
    return true;
}

// --text: a changed text's lines on both sides, decoded through `page`,
// as a unified diff; too long a text is not shown, and the report says so.
static bool show_text(body_reader &reader, const code_page &page, const body &old_body, const body &new_body,
                      const entry_diff &diff, diff_report &report, trouble &why)
{
    if (old_body.length > TEXT_SHOWN_MAX || new_body.length > TEXT_SHOWN_MAX) {
        report.text_too_long(diff);
        return true;
    }
    std::string old_text, new_text;
    if (!reader.decode(old_body, page, old_text, why) || !reader.decode(new_body, page, new_text, why))
        return false;
    const std::string place = std::string(diff.part->label) + " " + std::to_string(diff.position) + " ";
    const std::string new_label =
        diff.loose_file.empty() ? "new: " + place + report_name(diff.new_name) : "loose: " + report_name(diff.loose_file);
    report.text_diff(unified_diff(old_text, new_text, "old: " + place + report_name(diff.old_name), new_label));
    return true;
}

// The name of the entry's loose file in the work folder: the index's, or
// for the shp section the list's line, which FORMSIN packs under that name.
static std::string loose_base(const shp_list &list, int s, int i, const std::string &name, bool &from_list)
{
    from_list = s == 1 && list.here && i < static_cast<int>(list.lines.size());
    return from_list ? list.lines[static_cast<std::size_t>(i)] : name;
}

static bool may_open(const std::string &name, long length)
{
    return length <= LIST_LINE_MAX && is_plain_name(name);
}

// The loose files of a section's entries, in index order.
static std::vector<std::string> loose_names(int s, const set_side &side, const shp_list &list)
{
    std::vector<std::string> names;
    bool from_list = false;
    for (int i = 0; i < SECTIONS[s].entry_count; i++)
        names.push_back(loose_base(list, s, i, entry_name(side.entries[s][static_cast<std::size_t>(i)]), from_list) +
                        SECTIONS[s].ext);
    return names;
}

// Whether anything of a section was unpacked here: its list, or one of
// its loose files. A folder where only the other section was unpacked has
// nothing of it to compare.
static bool loose_files_here(run_files &run, int s, const set_side &side, const shp_list &list)
{
    return (s == 1 && list.here) || any_here(run.files(), loose_names(s, side, list));
}

// One section of two sets, or of a set and the loose files: each entry's
// difference, in index order, told as it is found. False on a file that
// cannot be opened or read.
static bool compare_section(run_files &run, body_reader &reader, const options &opts, const code_page &page, int s,
                            set_side &old_side, set_side *new_side, const shp_list &list, diff_report &report,
                            int &differ, trouble &why)
{
    const section &part = SECTIONS[s];
    const std::vector<index_entry> &entries = old_side.entries[s];
    // One listing of the folder serves every loose file found by its case,
    // and one more tells every one that is missing.
    folder_names here(new_side ? std::vector<std::string>() : loose_names(s, old_side, list));
    if (!new_side)
        for (const std::string &name : loose_names(s, old_side, list))
            run.names().expect(name);
    for (int i = 0; i < part.entry_count && !report.broken(); i++) {
        const index_entry &entry = entries[static_cast<std::size_t>(i)];
        entry_diff diff;
        diff.part = &part;
        diff.position = i;
        diff.old_name = entry_name(entry);
        body old_body = body_of(*old_side.archives[s], entry);
        // The entry told, and with --text a changed text's lines after it.
        auto tell = [&](const body *new_body) {
            report.entry(diff);
            return !(opts.text && s == 0 && diff.changed && new_body) ||
                   show_text(reader, page, old_body, *new_body, diff, report, why);
        };
        if (new_side) {
            const index_entry &other = new_side->entries[s][static_cast<std::size_t>(i)];
            diff.new_name = entry_name(other);
            diff.renamed = diff.new_name != diff.old_name;
            body new_body = body_of(*new_side->archives[s], other);
            if (!judge_bodies(reader, old_body, &new_body, opts.json, opts.all, diff, why) || !tell(&new_body))
                return false;
        } else {
            const std::string base = loose_base(list, s, i, diff.old_name, diff.list_name);
            long length = diff.list_name ? list.lengths[static_cast<std::size_t>(i)] : 0;
            diff.new_name = diff.list_name ? base.substr(0, ENTRY_NAME_SIZE) : base;
            diff.renamed = diff.new_name != diff.old_name;
            diff.loose_file = base + part.ext;
            if (may_open(base, length)) {
                stream loose(run, diff.loose_file);
                if (!open_loose(loose, diff.missing, why, &here))
                    return false;
                body new_body = {&loose, 0, loose.size()};
                if (!judge_bodies(reader, old_body, diff.missing ? nullptr : &new_body, opts.json, opts.all, diff,
                                  why) ||
                    !tell(diff.missing ? nullptr : &new_body))
                    return false;
            } else {
                // Told as a problem: a repacker refuses it, and it is not opened.
                diff.unread = true;
                if (!judge_bodies(reader, old_body, nullptr, opts.json, opts.all, diff, why) || !tell(nullptr))
                    return false;
            }
        }
        differ += diff.differs();
    }
    return true;
}

// The index's tails compared, with their digests where the report shows them.
static bool compare_tails(body_reader &reader, const set_side &old_side, const set_side &new_side, bool json,
                          bool all, diff_report &report, int &differs, trouble &why)
{
    body old_tail = tail_of(old_side), new_tail = tail_of(new_side);
    bool same = false;
    sha256 old_digest, new_digest;
    bool digests = json && all;
    if (!reader.equal(old_tail, new_tail, same, digests ? &old_digest : nullptr, digests ? &new_digest : nullptr,
                      why))
        return false;
    if (json && !same && !digests) {
        digests = true;
        if (!reader.digest(old_tail, old_digest, why) || !reader.digest(new_tail, new_digest, why))
            return false;
    }
    std::string old_hex = digests ? to_hex(old_digest.finish()) : "", new_hex = digests ? to_hex(new_digest.finish()) : "";
    report.tail(old_tail, new_tail, same, old_hex, new_hex);
    differs = !same;
    return true;
}

static void tell_problems(diff_report &report, const set_side &side)
{
    if (side.too_short())
        report.too_short(side);
    for (const set_problem &problem : side.problems)
        report.problem(side, problem);
}

// --codepage: a page built in, or else a table file of that name, read as
// PFPTEXT reads it. False with `why` where the file cannot be opened or
// read; a file that is no table is a usage error, told in `error`.
static bool choose_page(run_files &run, const std::string &name, code_page &page, std::string &error, trouble &why)
{
    if (page.choose(name))
        return true;
    stream table(run, name);
    errno = 0;
    if (!table.open_input()) {
        why = {trouble::open, name, system_reason(table.error())};
        return false;
    }
    std::string wrong;
    if (!page.load_table(table, name, wrong)) {
        if (table.failed()) {
            why = {trouble::read, name, system_reason(table.error())};
            return false;
        }
        error = printable_name(name + " is no code page table: " + wrong);
    }
    return true;
}

// Ends a run that cannot go on: every file closed, the message told.
static int stop(tool_run &run, diff_report &report, const trouble &why)
{
    run.close_all();
    return report.fail(why, why.kind == trouble::open ? STATUS_NOT_OPENED : STATUS_IO);
}

} // namespace

int pfpdiff_main(file_system &fs, int argc, char **argv)
{
    options opts;
    request asked = parse_options(argc, argv, opts);
    // Made before anything is printed: it starts the checks of standard output.
    diff_report report(opts.json, opts.all, opts.loose);
    switch (asked) {
    case request::help:
        print_usage();
        return report.finish(STATUS_DONE);
    case request::version:
        print_version("PFPDIFF");
        return report.finish(STATUS_DONE);
    case request::usage_error:
        if (!opts.json)
            print_usage();
        return report.fail({trouble::usage, "", opts.error}, STATUS_USAGE);
    case request::compare:
        break;
    }

    tool_run run(fs);
    trouble why;
    code_page page;
    if (!opts.codepage.empty()) {
        std::string error;
        if (!choose_page(run, opts.codepage, page, error, why))
            return stop(run, report, why);
        if (!error.empty()) {
            run.close_all();
            return report.fail({trouble::usage, "", error}, STATUS_USAGE);
        }
    }
    set_side old_side, new_side;
    if (!open_side(run, opts.words[0], old_side, why))
        return stop(run, report, why);
    if (!opts.loose && !open_side(run, opts.words[1], new_side, why))
        return stop(run, report, why);
    set_side *other = opts.loose ? nullptr : &new_side;
    shp_list list;
    if (opts.loose && !read_list(run, list, why))
        return stop(run, report, why);

    // What is wrong with either side, before what differs.
    tell_problems(report, old_side);
    if (other)
        tell_problems(report, new_side);
    for (std::size_t line = 0; line < list.lines.size(); line++)
        if (!may_open(list.lines[line], list.lengths[line]))
            report.list_problem(static_cast<int>(line) + 1, list.lines[line], list.lengths[line] > LIST_LINE_MAX);

    int header_differs = -1, tail_differs = -1;
    if (other) {
        header_differs = old_side.header != new_side.header;
        report.header(old_side.header, new_side.header);
    }
    body_reader reader;
    std::vector<section_diff> parts;
    bool list_differs = false;
    for (int s = 0; s < 2 && !report.broken(); s++) {
        section_diff part;
        part.part = &SECTIONS[s];
        const set_side *short_side = !old_side.holds[s] ? &old_side : other && !other->holds[s] ? other : nullptr;
        if (short_side) {
            part.state = section_diff::index_too_short;
            part.short_index = short_side->index->name();
            parts.push_back(part);
            continue;
        }
        if (!other && !loose_files_here(run, s, old_side, list)) {
            // Nothing of this section was unpacked here: no difference to tell.
            part.state = section_diff::no_loose_files;
            parts.push_back(part);
            continue;
        }
        if (!other && s == 1 && (!list.here || list.count != SHP_ENTRY_COUNT)) {
            list_differs = true;
            if (!list.here)
                report.list_missing();
            else
                report.list_count(list.count);
        }
        if (!compare_section(run, reader, opts, page, s, old_side, other, list, report, part.differ, why))
            return stop(run, report, why);
        parts.push_back(part);
    }
    if (other && !old_side.too_short() && !new_side.too_short() && !report.broken() &&
        !compare_tails(reader, old_side, new_side, opts.json, opts.all, report, tail_differs, why))
        return stop(run, report, why);
    run.close_all();

    bool differ = header_differs > 0 || tail_differs > 0 || list_differs;
    for (const section_diff &part : parts)
        differ = differ || part.differ > 0;
    int status = report.problem_count() > 0 ? STATUS_DAMAGED : differ ? STATUS_DIFFER : STATUS_SAME;
    report.sections(parts);
    report.summary(old_side.word, other ? &new_side.word : nullptr, parts, header_differs, tail_differs,
                   list_differs, status);
    return report.finish(status);
}
