// PFPCHECK: tells whether an index and its two archives belong together,
// before they go into the game: that every body lies inside its archive,
// that every name makes a plain loose file, that no loose file gets two
// bodies, and that no two bodies overlap. It reads the index and the
// archives' lengths only, and writes nothing. The checks are those of
// set_check.h; this file reads the set and tells what they found, as lines
// for a person or as one JSON document for a script.
#include "index_format.h"
#include "names.h"
#include "json.h"
#include "report_output.h"
#include "run.h"
#include "set_check.h"
#include "status.h"
#include "version.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// This program's own types and helpers, kept apart from those of the
// programs linked beside it into the tests and fuzz targets.
namespace {

// PFPCHECK's own statuses; 5 (a problem found) and 6 are common ones.
constexpr int STATUS_NOT_OPENED = 1;
constexpr int STATUS_USAGE = 2;

// The words of its failures, each after "Error. "; every %s a name, a
// word or a reason, shown escaped (message_text).
static const char USAGE_ERROR[] = "%s%s";
static const char CANNOT_OPEN[] = "Could not open %s: %s";
static const char CANNOT_READ[] = "Could not read %s: %s";
// What an index that reads short tells: it shrank since it was opened.
static const char REASON_ENDED_EARLY[] = "Unexpected end of file";

static void print_usage()
{
    std::printf("PFPCHECK   %s\n", TOOLS_CREDIT);
    std::printf("\nUsage: PFPCHECK [--list] [--json] [INDEX [TXT [SHP]]]\n");
    std::printf("\nTells whether an index and its archives belong together: every body lies\n");
    std::printf("inside its archive, every name is a plain file name, the entries of one\n");
    std::printf("loose file have one body, and no two bodies overlap. Reads the index and\n");
    std::printf("the archives' lengths only; writes nothing.\n");
    std::printf("\n  INDEX      the index, by default %s\n", INDEX_NAME);
    std::printf("  TXT        the text archive, by default %s; - leaves the text unchecked\n",
                TEXT_SECTION.archive);
    std::printf("  SHP        the shp archive, by default %s; - leaves the shp unchecked\n", SHP_SECTION.archive);
    std::printf("  --list     also prints every entry: section, number, name, length, addr\n");
    std::printf("  --json     prints the whole report as one JSON document, for scripts\n");
    std::printf("  --help     prints this, as do -h and /?\n");
    std::printf("  --version  prints the program's name and release\n");
    std::printf("  --         ends the options, for a name that starts with -\n");
    std::printf("\nEntries are numbered from 0 in each section. In names, space, backslash,\n");
    std::printf("control bytes and bytes from 128 on are shown as \\ooo, an empty name as \\000.\n");
    std::printf("\nExit status: 0 the index and its archives agree, 5 a problem was found,\n");
    std::printf("1 a file could not be opened, 2 a usage error, 6 a file could not be read.\n");
}

// --- the command line ----------------------------------------------------------

struct options {
    bool list = false, json = false;
    std::string names[3] = {INDEX_NAME, TEXT_SECTION.archive, SHP_SECTION.archive};
    // A usage error: what is wrong, and the word it is about.
    const char *error = nullptr;
    std::string word;
};

enum class request { check, help, version, usage_error };

// Options may come anywhere before "--"; a lone "-" in place of an archive
// is a name, not an option. The first of help, version or an error ends the
// reading; --json counts wherever it stands before "--", so that a usage
// error is told as JSON too.
static request parse_options(int argc, char **argv, options &opts)
{
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; i++)
        opts.json = opts.json || std::string(argv[i]) == "--json";
    bool options_end = false;
    int count = 0;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool option = !options_end && arg.size() > 0 && arg[0] == '-';
        if ((option && (arg == "--help" || arg == "-h")) || (!options_end && arg == "/?"))
            return request::help;
        if (option && arg == "--version")
            return request::version;
        if (option && (arg == "--list" || arg == "--json")) {
            opts.list = opts.list || arg == "--list";
        } else if (option && arg == "--") {
            options_end = true;
        } else if (option && arg == "-" && count == 0) {
            opts.error = "- stands for an archive only, not for the index";
            return request::usage_error;
        } else if (option && arg != "-") {
            opts.error = "Unknown option ";
            opts.word = arg;
            return request::usage_error;
        } else if (count == 3) {
            opts.error = "Too many arguments";
            return request::usage_error;
        } else {
            opts.names[count++] = arg;
        }
    }
    return request::check;
}

// --- what a run finds ----------------------------------------------------------

struct section_report {
    const section *part;
    bool checked;          // false: - given for its archive
    std::string archive;   // the archive's name
    std::int64_t archive_size;
    std::vector<index_entry> entries;
    section_result result; // when checked
};

struct report {
    std::string index;
    std::int64_t index_size;
    // Empty when the index is too short to hold both sections.
    std::vector<section_report> sections;
    long problems = 0;
};

static bool short_index(const report &found)
{
    return found.index_size < SHP_SECTION_END;
}

static bool agree(const report &found)
{
    return !short_index(found) && found.problems == 0;
}

static int status_of(const report &found)
{
    return agree(found) ? STATUS_DONE : STATUS_DAMAGED;
}

// The last line of the plain report.
static std::string verdict(const report &found)
{
    bool text_checked = found.sections.size() == 2 && found.sections[0].checked;
    bool shp_checked = found.sections.size() == 2 && found.sections[1].checked;
    if (short_index(found))
        return "1 problem found.";
    if (found.problems == 0 && text_checked && shp_checked)
        return "The index and its archives agree.";
    if (found.problems == 0 && (text_checked || shp_checked))
        return std::string("The index and its ") + (text_checked ? "text" : "shp") + " archive agree.";
    if (found.problems == 0)
        return "The index holds both sections; no archive was checked.";
    return std::to_string(found.problems) + (found.problems == 1 ? " problem" : " problems") + " found.";
}

// Opens the index and the archives not given as "-", the archives for
// their lengths only; gives the first that cannot be opened, or nullptr.
static stream *open_set(stream &idx, stream *const (&archives)[2])
{
    if (!idx.open_input())
        return &idx;
    for (stream *archive : archives)
        if (std::string(archive->name()) != "-" && !archive->open_input())
            return archive;
    return nullptr;
}

// Reads one section's entries and, when its archive was opened, checks
// them against it; false when the index cannot be read.
static bool check_one_section(stream &idx, const section &part, const stream &archive, report &found)
{
    section_report checked;
    checked.part = &part;
    checked.checked = archive.is_open();
    checked.archive = archive.name();
    checked.archive_size = archive.size();
    if (read_section(idx, part, checked.entries, section_check::none) != 0)
        return false;
    if (checked.checked)
        checked.result = check_section(part, checked.entries, checked.archive_size);
    found.problems += static_cast<long>(checked.result.problems.size());
    found.sections.push_back(std::move(checked));
    return true;
}

// --- the plain report ----------------------------------------------------------

static int print_plain(const report &found, const options &opts, report_output &console)
{
    if (short_index(found)) {
        print_message(stdout, MSG_TOO_SHORT, found.index, static_cast<long>(found.index_size),
                      static_cast<long>(SHP_SECTION_END));
        console.print("%s\n", verdict(found).c_str());
        return status_of(found);
    }
    if (opts.list) {
        console.print("%-7s %5s  %-8s %11s %11s\n", "section", "entry", "name", "length", "addr");
        for (const section_report &part : found.sections)
            for (std::size_t number = 0; number < part.entries.size(); number++) {
                const index_entry &entry = part.entries[number];
                console.print("%-7s %5d  %-8s %11ld %11ld\n", part.part->label, static_cast<int>(number),
                            report_name(entry_name(entry)).c_str(), static_cast<long>(entry.length),
                            static_cast<long>(entry.addr));
            }
    }
    for (const section_report &part : found.sections)
        for (const set_problem &problem : part.result.problems) {
            console.print("%s %d %s: %s", problem.part->label, problem.number, report_name(problem.name).c_str(),
                        problem_words(problem.kind));
            if (problem.kind == problem_kind::overlaps)
                console.print(" %d", problem.other);
            console.print("\n");
        }
    for (const section_report &part : found.sections) {
        if (!part.checked)
            console.print("%s: not checked, - given for its archive\n", part.part->label);
        else
            console.print("%s: %d entries, %lld bytes covered, %lld bytes not covered\n", part.part->label,
                        part.part->entry_count, static_cast<long long>(part.result.covered),
                        static_cast<long long>(part.archive_size - part.result.covered));
    }
    console.print("%s\n", verdict(found).c_str());
    return status_of(found);
}

// --- the JSON report -------------------------------------------------------------

static std::string json_number(std::int64_t value)
{
    return std::to_string(value);
}

static std::string json_problem(const char *label, int number, const std::string &name, const char *kind,
                                const std::string &message, int other)
{
    std::string out = "    {\"section\": ";
    out += label ? json_string(label) : "null";
    out += ", \"number\": " + (label ? json_number(number) : "null");
    out += ", \"name\": " + (label ? json_bytes(report_name(name), name) : "null");
    out += ", \"kind\": " + json_string(kind) + ", \"message\": " + json_string(message);
    out += ", \"other\": " + (other >= 0 ? json_number(other) : "null") + "}";
    return out;
}

static std::string json_section(const section_report &part, bool list)
{
    std::string out = "    {\"section\": " + json_string(part.part->label);
    out += ", \"checked\": ";
    out += part.checked ? "true" : "false";
    out += ", \"archive\": " + (part.checked ? json_file(part.archive) : "null");
    out += ", \"archive_size\": " + (part.checked ? json_number(part.archive_size) : "null");
    out += ", \"entry_count\": " + json_number(part.part->entry_count);
    out += ", \"bytes_covered\": " + (part.checked ? json_number(part.result.covered) : "null");
    out += ", \"bytes_not_covered\": " +
           (part.checked ? json_number(part.archive_size - part.result.covered) : "null");
    out += ", \"problem_count\": " + json_number(static_cast<std::int64_t>(part.result.problems.size()));
    if (list) {
        out += ",\n     \"entries\": [";
        for (std::size_t number = 0; number < part.entries.size(); number++) {
            const index_entry &entry = part.entries[number];
            const std::string name = entry_name(entry);
            out += number == 0 ? "\n" : ",\n";
            out += "      {\"number\": " + json_number(static_cast<std::int64_t>(number)) +
                   ", \"name\": " + json_bytes(report_name(name), name) + ", \"length\": " +
                   json_number(entry.length) + ", \"addr\": " + json_number(entry.addr) + "}";
        }
        out += "\n     ]";
    }
    return out + "}";
}

static int print_json(const report &found, const options &opts, report_output &console)
{
    std::string out = json_head("PFPCHECK");
    out += "  \"index\": " + json_file(found.index) + ",\n";
    out += "  \"index_size\": " + json_number(found.index_size) + ",\n";
    out += "  \"sections\": [";
    for (std::size_t i = 0; i < found.sections.size(); i++)
        out += (i == 0 ? "\n" : ",\n") + json_section(found.sections[i], opts.list);
    out += found.sections.empty() ? "],\n" : "\n  ],\n";
    out += "  \"problems\": [";
    std::vector<std::string> problems;
    if (short_index(found))
        problems.push_back(json_problem(nullptr, 0, "", "index-too-short",
                                        ascii_text(found.index + " is too short: " +
                                                   std::to_string(found.index_size) + " bytes, " +
                                                   std::to_string(SHP_SECTION_END) + " needed"),
                                        -1));
    for (const section_report &part : found.sections)
        for (const set_problem &problem : part.result.problems) {
            std::string message = problem_words(problem.kind);
            if (problem.kind == problem_kind::overlaps)
                message += " " + std::to_string(problem.other);
            problems.push_back(json_problem(problem.part->label, problem.number, problem.name,
                                            problem_key(problem.kind), message, problem.other));
        }
    for (std::size_t i = 0; i < problems.size(); i++)
        out += (i == 0 ? "\n" : ",\n") + problems[i];
    out += problems.empty() ? "],\n" : "\n  ],\n";
    out += "  \"problem_count\": " + json_number(static_cast<std::int64_t>(problems.size())) + ",\n";
    out += "  \"agree\": ";
    out += agree(found) ? "true" : "false";
    out += ",\n  \"verdict\": " + json_string(verdict(found)) + ",\n";
    out += "  \"status\": " + json_number(status_of(found)) + "\n}\n";
    console.put(out);
    return status_of(found);
}

// --- a run that ends before its report -------------------------------------------

enum class failure { usage, open, read };

// Tells a usage error, a file that cannot be opened or one that cannot be
// read (with the system's reason), plainly or as JSON, and gives its
// status.
static int tell_failure(const options &opts, failure kind, report_output &console, const std::string &file = "",
                        const std::string &reason = "")
{
    int status = kind == failure::usage ? STATUS_USAGE : kind == failure::open ? STATUS_NOT_OPENED : STATUS_IO;
    std::string message = kind == failure::usage  ? message_text(USAGE_ERROR, opts.error, opts.word)
                          : kind == failure::open ? message_text(CANNOT_OPEN, file, reason)
                                                  : message_text(CANNOT_READ, file, reason);
    if (!opts.json) {
        if (kind == failure::usage)
            print_usage();
        console.print("\nError. %s\n", message.c_str());
        return status;
    }
    const char *key = kind == failure::usage ? "usage" : kind == failure::open ? "open" : "read";
    std::string out = json_head("PFPCHECK");
    out += "  \"error\": {\"kind\": " + json_string(key);
    out += ", \"file\": " + (kind == failure::usage ? "null" : json_file(file));
    // The message as the plain report words it, as ASCII text.
    out += ", \"message\": " + json_string(ascii_text(message)) + "},\n";
    out += "  \"status\": " + json_number(status) + "\n}\n";
    console.put(out);
    return status;
}

} // namespace

int pfpcheck_main(file_system &fs, int argc, char **argv)
{
    // The report is the result: a write of it that fails is a failed run.
    report_output console;
    options opts;
    switch (parse_options(argc, argv, opts)) {
    case request::help:
        print_usage();
        return console.finish(STATUS_DONE);
    case request::version:
        print_version("PFPCHECK");
        return console.finish(STATUS_DONE);
    case request::usage_error:
        return console.finish(tell_failure(opts, failure::usage, console));
    case request::check:
        break;
    }

    tool_run run(fs);
    stream idx(run, opts.names[0]), txt(run, opts.names[1]), shp(run, opts.names[2]);
    stream *const archives[2] = {&txt, &shp}; // in the order of SECTIONS
    if (stream *missing = open_set(idx, archives)) {
        run.close_all();
        return console.finish(tell_failure(opts, failure::open, console, missing->name(),
                                           system_reason(missing->error())));
    }

    report found;
    found.index = idx.name();
    found.index_size = idx.size();
    for (int i = 0; i < 2 && !short_index(found); i++)
        if (!check_one_section(idx, SECTIONS[i], *archives[i], found)) {
            std::string reason = idx.failed() ? system_reason(idx.error()) : REASON_ENDED_EARLY;
            run.close_all();
            return console.finish(tell_failure(opts, failure::read, console, idx.name(), reason));
        }
    run.close_all();

    return console.finish(opts.json ? print_json(found, opts, console) : print_plain(found, opts, console));
}
