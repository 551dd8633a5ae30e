// The code pages the game's text is written in, and its text as UTF-8:
// CP437 (the DOS code page), CP850, CP1252, or a table of 256 lines for
// any other. Every byte value survives the way there and back: a byte the
// page shows as a character becomes that character; a control byte (but
// tab, line feed and carriage return) or a byte the page leaves undefined
// becomes a token that says its value, "{0x1F}"; a "{" of the text itself
// is written "{{", so that no text is ever taken for a token.
#pragma once

#include "stream.h"

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

class code_page {
public:
    // CP437, the game's own, until another is chosen.
    code_page();

    // One of the pages built in, by name in any case: "CP437", "CP850",
    // "CP1252". False for any other name.
    bool choose(const std::string &name);
    // A page from a table: 256 lines, line N for byte N (from 0), each
    // "U+XXXX" (four to six hex digits) for the character the byte shows,
    // or "-" for a byte the page leaves undefined, optionally followed by
    // spaces and a comment; LF or CR LF line ends. The page is named
    // `name`. False on a failed read or a table that is not so (no two
    // bytes may show one character), with what is wrong in `error`
    // ("line 12: ..."), the page unchanged.
    bool load_table(stream &table, const std::string &name, std::string &error);

    const std::string &name() const { return name_; }
    // True for a page of load_table().
    bool from_table() const { return from_table_; }

    // Appends the text of `count` bytes to `text`, in UTF-8.
    void decode(const unsigned char *bytes, std::size_t count, std::string &text) const;
    // Appends the bytes of `text` to `bytes`. Each problem (a character the
    // page has no byte for, a broken token, bytes that are not UTF-8) is
    // told to `problem` with its offset in `text` and what it is; false
    // when there was one.
    using problem_report = std::function<void(std::size_t offset, const std::string &what)>;
    bool encode(const std::string &text, std::string &bytes, const problem_report &problem) const;

private:
    void set(const char *name, const char32_t (&high)[128]);
    // What decode() writes for each byte, made once for the page.
    void make_texts();
    char text_of_[256][8] = {};
    unsigned char length_of_[256] = {};
    // What each byte shows; 0 where the page leaves it undefined.
    char32_t shows_[256] = {};
    std::unordered_map<char32_t, unsigned char> byte_of_;
    std::string name_;
    bool from_table_ = false;
};

// A character as UTF-8, and as a problem names it: "é" (U+00E9).
std::string utf8(char32_t c);
std::string character_named(char32_t c);
// The character of valid UTF-8 at `at`, and its length in `length`;
// false for bytes that are not UTF-8 (overlong forms, surrogates and values
// past U+10FFFF included).
bool next_character(const std::string &text, std::size_t at, char32_t &c, std::size_t &length);
