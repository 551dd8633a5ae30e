/*
 * Reads CSV text a row at a time and writes rows in a form the reader takes back. next() goes over
 * the bytes once, moving each finished field into the caller's row. A row with a problem is
 * reported and the loop goes on to the one after it, so true comes back only with a row that had
 * none. The writers only append to a sink and share no state with the reader.
 */
#include "csv.h"

bool csv_reader::next(csv_row &row)
{
    for (;;) {
        if (in_.offset() == 0 && in_.peek() == 0xEF) {
            // A byte order mark, as some spreadsheets write one.
            const char mark[] = "\xEF\xBB\xBF";
            int i = 0;
            while (i < 3 && in_.peek() == static_cast<unsigned char>(mark[i])) {
                in_.get();
                i++;
            }
            if (i != 3) {
                problem_(1, "bytes that are not UTF-8");
                while (in_.get() != '\n' && !in_.failed() && in_.peek() != -1) {
                }
            }
        }
        row = csv_row();
        // Taken before the row's first byte, so that seek() can come back to it.
        row.offset = in_.offset();
        row.line = in_.line();
        int c = in_.peek();
        if (c == -1)
            return false;
        std::string problem;
        std::string field;
        bool quoted = false, was_quoted = false;
        for (;;) {
            c = in_.get();
            if (quoted) {
                if (c == -1) {
                    problem = "a quoted field that does not end";
                    break;
                }
                if (c == '"') {
                    // One of two quotes is read off and c, still a quote, goes on to be added:
                    // "a""b" gives a"b.
                    if (in_.peek() == '"') {
                        in_.get();
                    } else {
                        quoted = false;
                        continue;
                    }
                }
            } else if (c == ',' || c == '\n' || c == -1 || (c == '\r' && in_.peek() == '\n')) {
                if (c == '\r')
                    in_.get();
                // Tested before the push: 16 fields pass, the 17th is the problem.
                if (row.fields.size() == FIELDS_MAX) {
                    problem = "more than " + std::to_string(FIELDS_MAX) + " fields";
                    if (c == ',')
                        continue;
                    break;
                }
                row.fields.push_back(std::move(field));
                field.clear();
                was_quoted = false;
                if (c == ',')
                    continue;
                break;
            } else if (c == '"') {
                if (!field.empty() || was_quoted) {
                    problem = "a double quote inside a field not in quotes";
                    continue;
                }
                quoted = was_quoted = true;
                continue;
            } else if (was_quoted) {
                problem = "more after a field's closing quote";
                continue;
            }
            // Bytes past the limit are dropped but still read, so that the row's end is found.
            if (field.size() == TEXT_MAX) {
                if (problem.empty())
                    problem = "a field longer than " + std::to_string(TEXT_MAX) + " bytes";
                continue;
            }
            field += static_cast<char>(c);
        }
        // Comes first, so that a row cut short by a failed read is neither given nor reported.
        if (in_.failed())
            return false;
        if (problem.empty())
            return true;
        problem_(row.line, problem);
        if (c == -1)
            return false;
    }
}

void csv_write_field(text_sink &out, const std::string &field, bool first)
{
    out += first ? "\"" : ",\"";
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

void csv_write_row(text_sink &out, const std::vector<std::string> &fields)
{
    for (std::size_t i = 0; i < fields.size(); i++)
        csv_write_field(out, fields[i], i == 0);
    out += "\r\n";
}
