#include "shp_list.h"

#include <cstdio>

int list_reader::get()
{
    if (pos_ == end_) {
        end_ = in_.read(buf_, sizeof buf_);
        pos_ = 0;
        if (end_ == 0)
            return EOF;
    }
    return buf_[pos_++];
}

bool list_reader::next(std::string &line, long &length, std::size_t keep)
{
    line.clear();
    length = 0;
    if (done_)
        return false;
    for (;;) {
        int c = get();
        if (c == EOF || c == 0x1A) {
            done_ = true;
            break;
        }
        if (c == '\r')
            continue;
        if (c == '\n')
            break;
        if (c == '\0' && length == 0) {
            done_ = true; // a line that begins with NUL ends the list
            return false;
        }
        if (line.size() < keep)
            line.push_back(static_cast<char>(c));
        length++;
    }
    // A last line needs no line feed; the end of the file after one is no
    // blank line.
    return !(done_ && length == 0);
}
