/*
 * Reads PO text an entry at a time and writes entries in the same form. next() sorts each line by
 * its first bytes, has read_string() take the quoted part, and keeps in `last` which text a bare
 * string continues. An entry ends at a blank line, at the end of the input, or where a line after
 * its msgstr starts another; the reader then goes back to that line for the next call. Problems go
 * through tell(), whose broken_ mark makes next() drop the entry and go on. The writing functions
 * append to a sink.
 */
#include "po.h"

#include <cstdio>

// Reports a problem and marks the current entry as bad. The mark is what next() acts on: it
// ignores what read_string() returns and looks at broken_ when it takes the following line.
void po_reader::tell(long line, const std::string &what)
{
    problem_(line, what);
    broken_ = true;
}

// Reads up to the line feed and the line feed too. Where that has been read already, a call would
// lose the following line, hence the tests for '\n' before some calls.
void po_reader::skip_line()
{
    for (int c = in_.get(); c != -1 && c != '\n'; c = in_.get()) {
    }
}

// CR counts as a space, so lines that end in CR LF read like those that end in LF. LF is left out
// because it ends a line.
static bool is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// A C escape's value, after the backslash; -1 for none.
static int escaped(int c)
{
    switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'v': return '\v';
    case '"': case '\\': case '\'': case '?': return c;
    default: return -1;
    }
}

static int hex_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A quoted string at the reader's position (spaces before it allowed) and
// nothing but spaces after it on its line, appended to `text`. The line
// feed that ends the line is read too.
bool po_reader::read_string(std::string &text)
{
    long line = in_.line();
    int c = in_.get();
    while (is_space(c))
        c = in_.get();
    if (c != '"') {
        tell(line, "a string in double quotes was expected");
        if (c != '\n')
            skip_line();
        return false;
    }
    for (;;) {
        c = in_.get();
        if (c == -1 || c == '\n') {
            tell(line, "a string that does not end on its line");
            return false;
        }
        if (c == '"')
            break;
        if (c == '\\') {
            int e = in_.get();
            // This is -1 for octal and hex escapes until their digits are read below. A \x with no
            // hex digit after it keeps the -1 and is reported as unknown.
            int value = escaped(e);
            if (e >= '0' && e <= '7') {
                value = e - '0';
                for (int i = 0; i < 2 && in_.peek() >= '0' && in_.peek() <= '7'; i++)
                    value = value * 8 + (in_.get() - '0');
            } else if (e == 'x' && hex_value(in_.peek()) >= 0) {
                value = 0;
                // Takes any number of digits and keeps the low 8 bits: \x141 goes 1, 0x14, then
                // 0x141 & 0xFF = 0x41, an 'A'.
                while (hex_value(in_.peek()) >= 0)
                    value = (value * 16 + hex_value(in_.get())) & 0xFF;
            }
            if (value < 0) {
                tell(line, "an unknown escape \\" + std::string(1, static_cast<char>(e)));
                // A backslash at the very end of the line has taken the line feed with it.
                if (e != '\n')
                    skip_line();
                return false;
            }
            if (value == 0) {
                tell(line, "a string that holds a NUL (\\0)");
                skip_line();
                return false;
            }
            c = value;
        }
        // `text` may hold what earlier lines of the same msgid or msgstr gave, so the limit is on
        // the joined text, not on one line's string.
        if (text.size() == TEXT_MAX) {
            tell(line, "a text longer than " + std::to_string(TEXT_MAX) + " bytes");
            skip_line();
            return false;
        }
        text += static_cast<char>(c);
    }
    for (c = in_.get(); is_space(c); c = in_.get()) {
    }
    // The end of the input will do as the end of the line, so the last line needs no line feed.
    if (c != '\n' && c != -1) {
        tell(line, "more after the closing quote");
        skip_line();
        return false;
    }
    return true;
}

// The rest of a comment line, kept up to a bound.
static std::string rest_of_line(byte_reader &in)
{
    std::string rest;
    // Reads on past the bound without keeping more, so that the reader still ends up at the next
    // line.
    for (int c = in.get(); c != -1 && c != '\n'; c = in.get())
        if (rest.size() < 4096)
            rest += static_cast<char>(c);
    if (!rest.empty() && rest.back() == '\r')
        rest.pop_back();
    return rest;
}

// Takes one line per turn of the loop and gives true only through complete(). An entry that is
// dropped does not end the call; false means that the input has run out.
bool po_reader::next(po_entry &entry)
{
    entry = po_entry();
    broken_ = false;
    bool started = false, has_source = false, has_translation = false;
    part last = part::none;
    auto reset = [&] {
        entry = po_entry();
        broken_ = false;
        started = has_source = has_translation = false;
        last = part::none;
    };
    // The entry read so far ends; true when it is one to give.
    auto complete = [&] {
        // reset() clears broken_ too, so the same call can go on with the entry after the bad one.
        if (broken_) {
            reset();
            return false;
        }
        if (!started)
            return false;
        // A block of comments closed by a blank line is dropped here; it does not pass to the
        // entry below it.
        if (!has_source && !has_translation) {
            reset(); // comments only
            return false;
        }
        if (!has_translation) {
            // Must come before reset(), which clears both the source_line used here and the
            // broken_ that tell() sets.
            tell(entry.source_line, "msgid without msgstr");
            reset();
            return false;
        }
        return true;
    };
    for (;;) {
        // Kept from before the line's first byte, since a line that turns out to belong to the
        // next entry is read again from here.
        std::int64_t line_offset = in_.offset();
        long line = in_.line();
        int c = in_.get();
        if (c == -1)
            return complete();
        while (is_space(c))
            c = in_.get();
        if (c == '\n' || c == -1) { // a blank line ends an entry
            if (complete())
                return true;
            if (c == -1)
                return false;
            continue;
        }
        if (broken_) { // the rest of an entry with a problem, to its blank line
            skip_line();
            continue;
        }
        bool obsolete = false, previous = false;
        if (c == '#') {
            int kind = in_.get();
            if (kind == '~') {
                obsolete = true;
                c = in_.get();
                while (is_space(c))
                    c = in_.get();
                if (c == '|') {
                    previous = true;
                    c = in_.get();
                    while (is_space(c))
                        c = in_.get();
                }
            } else if (kind == '|') {
                previous = true;
                c = in_.get();
                while (is_space(c))
                    c = in_.get();
            } else {
                // A comment: after an entry's msgstr it starts the next entry.
                if (has_translation) {
                    // complete() gives true here: broken_ was found false for this line, and a
                    // msgstr is taken only after a msgid. A false would look like the end of the
                    // input to the caller.
                    in_.seek(line_offset, line);
                    return complete();
                }
                if (!started) {
                    entry.offset = line_offset;
                    entry.line = line;
                    started = true;
                }
                if (kind == ',') {
                    std::string flags = rest_of_line(in_);
                    std::size_t at = 0;
                    // For "#, fuzzy, c-format" the flags are " fuzzy, c-format": the first comma
                    // is at 6, giving "fuzzy", and the rest from 7 gives "c-format".
                    while (at < flags.size()) {
                        std::size_t end = flags.find(',', at);
                        std::string word = flags.substr(at, end == std::string::npos ? end : end - at);
                        word.erase(0, word.find_first_not_of(" \t"));
                        // For a word of spaces only, the line above has emptied it; npos + 1 is
                        // then 0, and erasing from 0 does no harm.
                        word.erase(word.find_last_not_of(" \t") + 1);
                        if (word == "fuzzy")
                            entry.fuzzy = true;
                        else if (!word.empty())
                            entry.flags.push_back(word);
                        at = end == std::string::npos ? flags.size() : end + 1;
                    }
                } else if (kind == ' ' || kind == '\t' || kind == '\n' || kind == '\r' || kind == -1) {
                    // When `kind` is the line feed the line is over, and rest_of_line() would take
                    // the next one. A lone "#" and a "# " with nothing after it both become "#".
                    std::string text = kind == '\n' || kind == -1 ? "" : rest_of_line(in_);
                    entry.comments.push_back(text.empty() ? "#" : "#" + std::string(1, static_cast<char>(kind)) + text);
                } else if (kind != '\n') {
                    rest_of_line(in_); // "#." and "#:" are made anew from the game
                }
                continue;
            }
        }
        // A keyword or a string, of a live entry or (obsolete) one no longer in the game.
        std::string keyword;
        // The bound keeps a line of junk from growing the keyword; the longest one compared in
        // full, msgid_plural, has 12 bytes.
        while (c != -1 && c != '\n' && c != '"' && !is_space(c) && keyword.size() < 16) {
            keyword += static_cast<char>(c);
            c = in_.get();
        }
        // After an entry's msgstr, any keyword starts the next entry.
        if (has_translation && (!keyword.empty() || previous || obsolete != entry.obsolete)) {
            // A bare string with the same obsolete mark does not come here, as it continues the
            // msgstr. A change to or from "#~" does, so such an entry needs no blank line before
            // it.
            in_.seek(line_offset, line);
            return complete();
        }
        if (!started) {
            entry.offset = line_offset;
            entry.line = line;
            started = true;
        }
        // Comments do not settle whether an entry is obsolete, its first keyword does; until then
        // there is nothing to compare with.
        if (last != part::none && obsolete != entry.obsolete) {
            tell(line, "an entry partly obsolete (#~)");
            skip_line();
            continue;
        }
        entry.obsolete = obsolete;
        std::string *text = nullptr;
        if (keyword.empty() && c == '"') {
            // A string that continues the last one.
            switch (last) {
            case part::context: text = &entry.context; break;
            case part::source: text = &entry.source; break;
            case part::translation: text = &entry.translation; break;
            case part::previous_context: text = &entry.previous_context; break;
            case part::previous_source: text = &entry.previous_source; break;
            case part::none: break;
            }
            // The mark has to match as well: a string that continues "#| msgid" needs its own
            // "#|", and one that continues msgid must have none.
            if (!text || previous != (last == part::previous_context || last == part::previous_source)) {
                tell(line, "a string that continues nothing");
                skip_line();
                continue;
            }
            // read_string() reads the opening quote itself, so it is put back.
            in_.unget();
            read_string(*text);
            continue;
        }
        // What ended the keyword is put back where it matters to read_string(): a quote opens the
        // string, a line feed shows that there is none. A space can be lost, since spaces are
        // skipped there.
        if (c == '"' || c == '\n')
            in_.unget();
        if (previous && (keyword == "msgctxt" || keyword == "msgid")) {
            bool context = keyword == "msgctxt";
            if (context)
                entry.has_previous_context = true;
            entry.has_previous = true;
            last = context ? part::previous_context : part::previous_source;
            read_string(context ? entry.previous_context : entry.previous_source);
        } else if (keyword == "msgctxt" &&
                   (last == part::none || last == part::previous_context || last == part::previous_source)) {
            // Set apart from the text so that an empty msgctxt differs from none at all;
            // po_write_entry() goes by this, not by the text.
            entry.has_context = true;
            entry.context_line = line;
            last = part::context;
            read_string(entry.context);
        } else if (keyword == "msgid" && (last == part::none || last == part::context ||
                                          last == part::previous_context || last == part::previous_source)) {
            has_source = true;
            entry.source_line = line;
            last = part::source;
            read_string(entry.source);
        } else if (keyword == "msgstr" && last == part::source) {
            // A second msgstr does not get here: it is taken as the start of the next entry and
            // reported there as one without msgid.
            has_translation = true;
            entry.translation_line = line;
            last = part::translation;
            read_string(entry.translation);
        } else if (keyword == "msgid_plural" || keyword.compare(0, 7, "msgstr[") == 0) {
            tell(line, "plural forms (" + keyword + "), which the game's texts do not have");
            skip_line();
        } else if (keyword == "msgstr") {
            tell(line, "msgstr without msgid");
            skip_line();
        } else if (keyword == "msgid" || keyword == "msgctxt") {
            tell(line, keyword + " out of its place");
            skip_line();
        } else {
            tell(line, "not a line of a PO file");
            if (c != '\n' && c != -1)
                skip_line();
        }
    }
}

// Gives the fields one to a line, each ended by a line feed, which is the form header_field()
// searches. `page` goes in as it is.
std::string po_header(const std::string &page)
{
    return "Project-Id-Version: Tidewar text\n"
           "Report-Msgid-Bugs-To: \n"
           "PO-Revision-Date: YEAR-MO-DA HO:MI+ZONE\n"
           "Last-Translator: FULL NAME <EMAIL@ADDRESS>\n"
           "Language-Team: LANGUAGE <LL@li.org>\n"
           "Language: \n"
           "MIME-Version: 1.0\n"
           "Content-Type: text/plain; charset=UTF-8\n"
           "Content-Transfer-Encoding: 8bit\n"
           "X-Tidewar-Codepage: " +
           page + "\n";
}

// Gives the value from the first line with that name, without the spaces around it. A field that
// is absent and one that is empty both give "".
std::string header_field(const std::string &header, const std::string &name)
{
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find('\n', at);
        std::string line = header.substr(at, end == std::string::npos ? end : end - at);
        // The colon has to follow the name at once, so "Language" passes over "Language-Team: ..."
        // and finds "Language: ...". The size test comes first so that there is a byte to look at.
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
            std::string value = line.substr(name.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t\r") + 1);
            return value;
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return "";
}

// Writes the bytes from `from` up to, not including, `to`. Each escape written here is one that
// escaped() turns back into the same byte.
static void escape(text_sink &out, const std::string &text, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; i++) {
        char c = text[i];
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\v': out += "\\v"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
}

// A text with no line feed, or with its only one at the end, goes on the keyword's line. Others
// start with an empty string and have a line for each piece: "a\nb" gives msgid "", then "a\n",
// then "b", which next() joins again.
void po_string(text_sink &out, const char *prefix, const char *keyword, const std::string &text)
{
    std::size_t first_feed = text.find('\n');
    out += prefix;
    out += keyword;
    if (first_feed == std::string::npos || first_feed + 1 == text.size()) {
        out += " \"";
        escape(out, text, 0, text.size());
        out += "\"\n";
        return;
    }
    out += " \"\"\n";
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t feed = text.find('\n', at);
        // Each piece takes its line feed along, to be written as \n inside the quotes. A text that
        // ends in one leaves no empty piece after it.
        std::size_t end = feed == std::string::npos ? text.size() : feed + 1;
        out += prefix;
        out += '"';
        escape(out, text, at, end);
        out += "\"\n";
        at = end;
    }
}

// Writes the lines in an order that next() reads back. The comments already carry their "#". No
// blank line is added after the entry; that is left to the caller.
void po_write_entry(text_sink &out, const po_entry &entry, const std::string &extracted_comment)
{
    for (const std::string &comment : entry.comments)
        out += comment + "\n";
    if (!extracted_comment.empty())
        out += "#. " + extracted_comment + "\n";
    if (entry.fuzzy || !entry.flags.empty()) {
        out += "#";
        // next() keeps fuzzy out of `flags`, so it is put back here, ahead of the others: "#,
        // fuzzy, c-format".
        if (entry.fuzzy)
            out += ", fuzzy";
        for (const std::string &flag : entry.flags)
            out += ", " + flag;
        out += "\n";
    }
    const char *prefix = entry.obsolete ? "#~ " : "";
    // The previous texts go before msgctxt and msgid, since next() takes either keyword after
    // them. In an obsolete entry they carry both marks, "#~| ".
    if (entry.has_previous) {
        std::string previous = entry.obsolete ? "#~| " : "#| ";
        if (entry.has_previous_context)
            po_string(out, previous.c_str(), "msgctxt", entry.previous_context);
        po_string(out, previous.c_str(), "msgid", entry.previous_source);
    }
    if (entry.has_context)
        po_string(out, prefix, "msgctxt", entry.context);
    po_string(out, prefix, "msgid", entry.source);
    po_string(out, prefix, "msgstr", entry.translation);
}
