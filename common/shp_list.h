// The shp list "shplst.txt", read as DOS text: CR dropped, LF ends a line,
// 0x1A ends the file, and a line that begins with NUL ends the list.
#pragma once

#include "stream.h"

#include <string>

class list_reader {
public:
    explicit list_reader(stream &in) : in_(in) {}
    // The next line without its line feed; `length` is its full length,
    // `line` keeps at most `keep` characters of it. False at the end.
    bool next(std::string &line, long &length, std::size_t keep);

private:
    int get();
    stream &in_;
    unsigned char buf_[4096];
    std::size_t pos_ = 0, end_ = 0;
    bool done_ = false;
};
