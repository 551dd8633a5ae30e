// What the PO and CSV files of PFPTEXT share: the bytes read one at a
// time with their line numbers, and the bounds on what is held.
#pragma once

#include "stream.h"

#include <cstdint>
#include <functional>
#include <string>

// The longest string a file may hold for one text (the source or the
// translation, after its escapes are read): a file is read one entry at
// a time, and no entry is held longer than this.
constexpr std::size_t TEXT_MAX = 1 << 20;
// The longest body of a game's entry that PFPTEXT writes out: decoded, it
// stays within TEXT_MAX even where every byte is a token.
constexpr std::int64_t BODY_MAX = 128 * 1024;

// Where the writers put a file's text: gathered in a string, and where a
// file is given, written out to it a piece at a time, so that no more than
// a piece is held whatever the length of a text.
class text_sink {
public:
    explicit text_sink(stream *file = nullptr) : file_(file) {}
    text_sink &operator+=(char c)
    {
        text_ += c;
        return more();
    }
    text_sink &operator+=(const char *text)
    {
        text_ += text;
        return more();
    }
    text_sink &operator+=(const std::string &text)
    {
        text_ += text;
        return more();
    }
    // Writes out what is gathered; false when a write to the file failed,
    // now or before.
    bool flush()
    {
        if (file_ && !text_.empty()) {
            failed_ = failed_ || !file_->write(text_.data(), text_.size());
            text_.clear();
        }
        return !failed_;
    }
    // What is gathered (all of it where no file is given).
    const std::string &text() const { return text_; }

private:
    text_sink &more()
    {
        if (file_ && text_.size() >= PIECE)
            flush();
        return *this;
    }
    static constexpr std::size_t PIECE = 16384;
    stream *file_;
    std::string text_;
    bool failed_ = false;
};

// A problem of a file, at its line (from 1).
using line_problem = std::function<void(long line, const std::string &what)>;

// A file read a byte at a time through a buffer of its own, counting lines.
class byte_reader {
public:
    explicit byte_reader(stream &in) : in_(in) {}
    // The next byte, or -1 at the end of the file or on a failed read
    // (failed() tells).
    int get()
    {
        if (at_ == length_ && !fill())
            return -1;
        int c = static_cast<unsigned char>(buffer_[at_++]);
        if (c == '\n')
            line_++;
        return c;
    }
    int peek()
    {
        if (at_ == length_ && !fill())
            return -1;
        return static_cast<unsigned char>(buffer_[at_]);
    }
    // Where the next byte comes from.
    std::int64_t offset() const { return start_ + static_cast<std::int64_t>(at_); }
    long line() const { return line_; }
    // Gives back the byte get() gave last.
    void unget()
    {
        if (buffer_[--at_] == '\n')
            line_--;
    }
    // Reads on from `offset`, which is on line `line`.
    void seek(std::int64_t offset, long line)
    {
        line_ = line;
        if (offset >= start_ && offset <= start_ + static_cast<std::int64_t>(length_)) {
            at_ = static_cast<std::size_t>(offset - start_);
            return;
        }
        start_ = offset;
        at_ = length_ = 0;
    }
    bool failed() const { return in_.failed(); }
    stream &file() { return in_; }

private:
    bool fill()
    {
        start_ += static_cast<std::int64_t>(length_);
        at_ = 0;
        length_ = in_.seek(start_) ? in_.read(buffer_, sizeof buffer_) : 0;
        return length_ > 0;
    }
    stream &in_;
    char buffer_[16384];
    std::int64_t start_ = 0;
    std::size_t at_ = 0, length_ = 0;
    long line_ = 1;
};
