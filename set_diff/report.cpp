/*
 * Turns the findings of a comparison into standard output, as lines for a person or, when json_ is
 * set, as one JSON object per line. Methods build a whole line first and hand it to put(), which
 * drops it once standard output has failed. Problems add to problems_ as they are told, and
 * sections() and summary() read that count, so they belong after the rest. Header, tail and entry
 * findings without a difference are left out unless all_ is set. A run ends through finish(),
 * directly or by way of fail().
 */
#include "report.h"

#include "json.h"
#include "names.h"
#include "status.h"
#include "text_diff.h"
#include "version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// json_bytes() is handed both the readable form and the raw name, since an entry's name may hold
// any bytes.
std::string json_entry_name(const std::string &name)
{
    return json_bytes(report_name(name), name);
}

// An empty digest means there is none and becomes a bare null. Hex digits need no JSON escaping,
// so quotes are enough for the rest.
std::string json_digest(const std::string &hex)
{
    return hex.empty() ? "null" : "\"" + hex + "\"";
}

// The words go out unquoted, so a script reads them as booleans. The result is a plain pointer, so
// joining it to a literal with + needs a std::string on one side.
const char *json_bool(bool value)
{
    return value ? "true" : "false";
}

std::string number(std::int64_t value)
{
    return std::to_string(value);
}

// Both output forms use these words. Only an overlap involves a second entry, so only then does
// the other's number follow.
std::string entry_words(const set_problem &problem)
{
    std::string words = problem_words(problem.kind);
    if (problem.kind == problem_kind::overlaps)
        words += " " + std::to_string(problem.other);
    return words;
}

std::string too_short_words(const set_side &side)
{
    return "is too short: " + number(side.index_size) + " bytes, " + number(SHP_SECTION_END) + " needed";
}

// Builds the JSON array of change keys in a fixed order. An entry both renamed and missing gives
// ["renamed", "missing"], and one without differences gives [].
std::string changes(const entry_diff &diff)
{
    std::string list;
    auto add = [&](bool on, const char *word) {
        // The comma goes in front of a word, and only when the list already has one, because JSON
        // allows no trailing comma.
        if (on)
            list += std::string(list.empty() ? "" : ", ") + "\"" + word + "\"";
    };
    add(diff.renamed, "renamed");
    add(diff.changed, "changed");
    add(diff.missing, "missing");
    return "[" + list + "]";
}

} // namespace

// No line feed is added here, so the text must bring its own.
void diff_report::put(const std::string &line)
{
    if (!broken())
        out_.put(line);
}

// The error flag of a C stream stays set until it is cleared, so a caller may ask long after the
// write that failed.
bool diff_report::broken() const
{
    return std::ferror(stdout) != 0;
}

// The object is left open: the caller appends its members, each led by a comma, then the closing
// brace and the line feed. `type` goes in unescaped, so it must be a plain word.
std::string diff_report::object(const char *type) const
{
    return std::string("{\"type\": \"") + type + "\"";
}

// Needs a side whose index stream exists, as the file name is taken from it.
void diff_report::problem(const set_side &side, const set_problem &found)
{
    problems_++;
    const std::string &index = side.index->name();
    if (!json_) {
        put(printable_name(index) + ": " + found.part->label + " " + number(found.number) + " " +
            report_name(found.name) + ": " + entry_words(found) + "\n");
        return;
    }
    // `other` is a number for an overlap and null for the other kinds, so the key is present in
    // each problem object and a script need not test for it.
    put(object("problem") + ", \"file\": " + json_file(index) + ", \"section\": " + json_string(found.part->label) +
        ", \"position\": " + number(found.number) + ", \"name\": " + json_entry_name(found.name) +
        ", \"kind\": " + json_string(problem_key(found.kind)) + ", \"message\": " + json_string(entry_words(found)) +
        ", \"other\": " + (found.kind == problem_kind::overlaps ? number(found.other) : "null") + "}\n");
}

// Counts as one problem for the whole index, however many sections it fails to hold. No single
// entry is concerned, so the JSON object keeps the keys of problem() but has null for section,
// position and name.
void diff_report::too_short(const set_side &side)
{
    problems_++;
    const std::string &index = side.index->name();
    if (!json_) {
        put(printable_name(index) + ": " + too_short_words(side) + "\n");
        return;
    }
    put(object("problem") + ", \"file\": " + json_file(index) +
        ", \"section\": null, \"position\": null, \"name\": null, \"kind\": \"index-too-short\", \"message\": " +
        json_string(too_short_words(side)) + ", \"other\": null}\n");
}

void diff_report::list_problem(int line, const std::string &text, bool too_long)
{
    problems_++;
    const char *words = too_long ? "is longer than 11 characters" : "is not a plain file name";
    if (!json_) {
        put(std::string(LIST_NAME) + " line " + number(line) + " " + report_name(text) + ": " + words + "\n");
        return;
    }
    put(object("problem") + ", \"file\": " + json_file(LIST_NAME) + ", \"section\": \"shp\", \"position\": " +
        number(line - 1) + ", \"name\": " + json_entry_name(text) + ", \"kind\": " +
        json_string(too_long ? "list-line-too-long" : "list-line-not-plain") + ", \"message\": " +
        json_string(words) + ", \"other\": null}\n");
}

// Told as a difference of the list, not as a problem, so problems_ stays as it is. The count is
// null rather than 0, which would mean a list that is there but names nothing.
void diff_report::list_missing()
{
    if (!json_)
        put(std::string(LIST_NAME) + ": missing\n");
    else
        put(object("list") + ", \"file\": " + json_file(LIST_NAME) +
            ", \"entry_count\": null, \"changes\": [\"missing\"]}\n");
}

// The count is not tested here: the words say "not", so the caller must call this only when it
// differs from SHP_ENTRY_COUNT.
void diff_report::list_count(long count)
{
    if (!json_)
        put(std::string(LIST_NAME) + ": names " + number(count) + " entries, not " + number(SHP_ENTRY_COUNT) + "\n");
    else
        put(object("list") + ", \"file\": " + json_file(LIST_NAME) + ", \"entry_count\": " + number(count) +
            ", \"changes\": [\"count\"]}\n");
}

void diff_report::header(const std::string &old_header, const std::string &new_header)
{
    // Whole strings are compared, lengths included, so a header cut short by a tiny index differs
    // from a full one.
    bool same = old_header == new_header;
    if (same && !all_)
        return;
    if (!json_) {
        put("header: " + (same ? "same, " + hex_of(old_header) :
                                 "changed, " + hex_of(old_header) + " -> " + hex_of(new_header)) + "\n");
        return;
    }
    put(object("header") + ", \"old_hex\": \"" + hex_of(old_header) + "\", \"new_hex\": \"" + hex_of(new_header) +
        "\", \"changes\": [" + (same ? "" : "\"changed\"") + "]}\n");
}

// `same` has to come from the caller, since the lengths alone cannot decide it: a changed tail may
// well read "40 -> 40 bytes".
void diff_report::tail(const body &old_tail, const body &new_tail, bool same, const std::string &old_sha256,
                       const std::string &new_sha256)
{
    if (same && !all_)
        return;
    if (!json_) {
        put("tail: " + (same ? "same, " + number(old_tail.length) + " bytes" :
                               "changed, " + number(old_tail.length) + " -> " + number(new_tail.length) + " bytes") +
            "\n");
        return;
    }
    put(object("tail") + ", \"old_length\": " + number(old_tail.length) + ", \"new_length\": " +
        number(new_tail.length) + ", \"old_sha256\": " + json_digest(old_sha256) + ", \"new_sha256\": " +
        json_digest(new_sha256) + ", \"changes\": [" + (same ? "" : "\"changed\"") + "]}\n");
}

void diff_report::entry(const entry_diff &diff)
{
    if (!diff.differs() && !all_)
        return;
    if (!json_) {
        std::string line = std::string(diff.part->label) + " " + number(diff.position) + " " +
                           report_name(diff.old_name) + ": ";
        // Findings gather here so that an entry takes one line. One renamed to B that grew from 10
        // to 12 bytes reads "renamed to B, changed, 10 -> 12 bytes".
        std::string said;
        auto say = [&](const std::string &words) { said += (said.empty() ? "" : ", ") + words; };
        if (diff.renamed)
            say("renamed to " + report_name(diff.new_name) + (diff.list_name ? " in shplst.txt" : ""));
        if (diff.missing)
            say(report_name(diff.loose_file) + " is missing");
        if (diff.changed)
            say("changed, " + number(diff.old_length) + " -> " + number(diff.new_length) + " bytes");
        // Nothing was said, so the entry does not differ and got this far only because all_ is
        // set.
        if (said.empty())
            say("same, " + number(diff.old_length) + " bytes");
        put(line + said + "\n");
        return;
    }
    std::string out = object("entry") + ", \"section\": " + json_string(diff.part->label) +
                      ", \"position\": " + number(diff.position) + ", \"name\": " + json_entry_name(diff.old_name) +
                      ", \"new_name\": " + json_entry_name(diff.new_name);
    if (loose_)
        out += ", \"loose_file\": " + json_file(diff.loose_file);
    // A loose file that is missing or was not opened has no length to tell. Its new_length is
    // null, as the default of 0 would read as an empty file.
    out += ", \"old_length\": " + number(diff.old_length) +
           ", \"new_length\": " + (diff.missing || diff.unread ? std::string("null") : number(diff.new_length)) +
           ", \"old_sha256\": " + json_digest(diff.old_sha256) + ", \"new_sha256\": " + json_digest(diff.new_sha256) +
           ", \"changes\": " + changes(diff) + "}\n";
    put(out);
}

// Neither this nor text_too_long() looks at json_, so the caller must keep both out of a JSON run,
// where their plain text would break the stream of objects.
void diff_report::text_diff(const std::string &lines)
{
    put(lines);
}

void diff_report::text_too_long(const entry_diff &diff)
{
    put(std::string(diff.part->label) + " " + number(diff.position) + " " + report_name(diff.old_name) +
        ": text not shown, longer than " + number(TEXT_SHOWN_MAX) + " bytes\n");
}

void diff_report::sections(const std::vector<section_diff> &parts)
{
    if (json_)
        return; // in the summary
    // The count of differing entries is told only for a compared section; the other states give
    // their reason instead, so that a count of 0 is not taken for equality.
    for (const section_diff &part : parts) {
        std::string line = std::string(part.part->label) + ": ";
        if (part.state == section_diff::index_too_short)
            line += "not compared, " + printable_name(part.short_index) + " is too short";
        else if (part.state == section_diff::no_loose_files)
            line += "no loose files here";
        else
            line += number(part.differ) + " of " + number(part.part->entry_count) + " entries differ";
        put(line + "\n");
    }
    if (problems_ > 0)
        put(number(problems_) + (problems_ == 1 ? " problem" : " problems") + " found.\n");
}

// The closing object of a JSON run. A null `new_word` is told as null, and `status` is only
// repeated here, not worked out.
void diff_report::summary(const std::string &old_word, const std::string *new_word,
                          const std::vector<section_diff> &parts, int header_differs, int tail_differs,
                          bool list_differs, int status)
{
    if (!json_)
        return;
    // Three answers in an int: -1 gives null, 0 gives false and 1 gives true, which keeps "not
    // known" apart from "no difference".
    auto tri = [](int value) { return value < 0 ? std::string("null") : json_bool(value != 0); };
    std::string out = object("summary") + ", \"program\": \"PFPDIFF\", \"version\": " +
                      json_string(tools_version()) + ", \"old\": " + json_file(old_word) +
                      ", \"new\": " + (new_word ? json_file(*new_word) : "null") +
                      ", \"loose\": " + json_bool(loose_) + ", \"sections\": [";
    // A negative value adds nothing to the verdict. With header_differs -1, tail_differs 0 and a
    // section where 3 entries differ, `differ` ends up true through the section alone. Problems do
    // not count as differences.
    bool differ = header_differs > 0 || tail_differs > 0 || list_differs;
    for (std::size_t i = 0; i < parts.size(); i++) {
        const section_diff &part = parts[i];
        const char *state = part.state == section_diff::compared          ? "compared"
                            : part.state == section_diff::index_too_short ? "index-too-short"
                                                                          : "no-loose-files";
        out += std::string(i ? ", " : "") + "{\"section\": " + json_string(part.part->label) +
               ", \"entry_count\": " + number(part.part->entry_count) + ", \"state\": \"" + state +
               "\", \"differ\": " + (part.state == section_diff::compared ? number(part.differ) : "null") + "}";
        differ = differ || part.differ > 0;
    }
    out += "], \"header_differs\": " + tri(header_differs) + ", \"tail_differs\": " + tri(tail_differs);
    if (loose_)
        out += ", \"list_differs\": " + std::string(json_bool(list_differs));
    out += ", \"problem_count\": " + number(problems_) + ", \"differ\": " + json_bool(differ) +
           ", \"status\": " + number(status) + "}\n";
    put(out);
}

// Hands back what finish() returns, so a caller can end the run with that value and a failed write
// still replaces the status.
int diff_report::fail(const trouble &why, int status)
{
    std::string message = why.kind == trouble::usage  ? why.reason
                          : why.kind == trouble::open ? "Could not open " + why.file + ": " + why.reason
                                                      : "Could not read " + why.file + ": " + why.reason;
    if (!json_) {
        // A message about a file contains its name, so it passes through printable_name(); a usage
        // message goes out as it was built.
        put("\nError. " + (why.kind == trouble::usage ? message : printable_name(message)) + "\n");
    } else {
        const char *kind = why.kind == trouble::usage ? "usage" : why.kind == trouble::open ? "open" : "read";
        put(object("error") + ", \"program\": \"PFPDIFF\", \"version\": " + json_string(tools_version()) +
            ", \"kind\": \"" + kind + "\", \"file\": " +
            (why.kind == trouble::usage ? std::string("null") : json_file(why.file)) +
            ", \"message\": " + json_string(ascii_text(message)) + ", \"status\": " + number(status) + "}\n");
    }
    return finish(status);
}

// Belongs after the last line, since anything put later would miss its check.
int diff_report::finish(int status)
{
    return out_.finish(status);
}
