// PO files, as the gettext tools and the translators' editors read and
// write them: one entry at a time, never the whole file.
#pragma once

#include "text_file.h"

#include <cstdint>
#include <string>
#include <vector>

struct po_entry {
    std::int64_t offset = 0; // where its first line starts
    long line = 0;           // its first line
    bool obsolete = false;   // "#~": no longer in the game
    bool fuzzy = false;
    bool has_context = false, has_previous = false;
    std::string context, source, translation;
    std::string previous_context, previous_source; // "#|", when has_previous
    bool has_previous_context = false;
    long context_line = 0, source_line = 0, translation_line = 0;
    // The translator's own comment lines ("# ..."), and the flags but
    // fuzzy, as they were.
    std::vector<std::string> comments;
    std::vector<std::string> flags;

    // The header: the entry of no context whose source is empty.
    bool is_header() const { return !has_context && source.empty() && !obsolete; }
};

class po_reader {
public:
    po_reader(stream &in, line_problem problem) : in_(in), problem_(std::move(problem)) {}
    // The next entry, false at the end of the file (or a failed read,
    // which failed() tells). An entry with a problem is told to the
    // problem report and passed over.
    bool next(po_entry &entry);
    // Reads on from an entry's first line, as next() gave it.
    void seek(const po_entry &entry) { in_.seek(entry.offset, entry.line); }
    bool failed() const { return in_.failed(); }

private:
    enum class part { none, context, source, translation, previous_context, previous_source };
    // Reads one line's words; false at the end of the file.
    bool read_line();
    bool read_string(std::string &text);
    void skip_line();
    void tell(long line, const std::string &what);

    byte_reader in_;
    line_problem problem_;
    bool broken_ = false; // the entry being read had a problem
};

// The header of a file PFPTEXT writes for the code page `page`.
std::string po_header(const std::string &page);
// The value of the field `name` in a header's text ("" if none).
std::string header_field(const std::string &header, const std::string &name);
// Appends `keyword` and its string as msgcat --no-wrap writes them, each
// line after `prefix` ("", "#~ ", "#| "): one line, or after an empty
// first line one line for each part that ends in a line feed.
void po_string(text_sink &out, const char *prefix, const char *keyword, const std::string &text);
// An entry as PFPTEXT writes it.
void po_write_entry(text_sink &out, const po_entry &entry, const std::string &extracted_comment);
