// CSV files (RFC 4180), as spreadsheets read and write them: a row at a
// time, never the whole file.
#pragma once

#include "text_file.h"

#include <cstdint>
#include <string>
#include <vector>

struct csv_row {
    std::int64_t offset = 0; // where it starts
    long line = 0;           // its first line
    std::vector<std::string> fields;
};

class csv_reader {
public:
    csv_reader(stream &in, line_problem problem) : in_(in), problem_(std::move(problem)) {}
    // The next row, false at the end of the file (or a failed read, which
    // failed() tells). Fields are separated by commas, rows by CR LF or a
    // lone LF; a field in double quotes holds anything, a quote doubled; a
    // UTF-8 byte order mark before the first row is passed over. A row with
    // a problem is told to the problem report and passed over.
    bool next(csv_row &row);
    void seek(const csv_row &row) { in_.seek(row.offset, row.line); }
    bool failed() const { return in_.failed(); }

private:
    byte_reader in_;
    line_problem problem_;
    static constexpr std::size_t FIELDS_MAX = 16;
};

// Appends a row: every field in double quotes, a quote in it doubled, and
// CR LF at its end.
void csv_write_row(text_sink &out, const std::vector<std::string> &fields);
// One field of a row so written, the first or one after a comma.
void csv_write_field(text_sink &out, const std::string &field, bool first);
