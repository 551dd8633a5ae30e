/*
 * Translates between the bytes of a one-byte code page and UTF-8 text, where a byte with no plain
 * character stands as a token such as {0x81} and a brace of the text is doubled. A page is held as
 * a table from byte to character and a map back; set and load_table fill both and then call
 * make_texts, which derives the text of each byte. decode only joins those texts, while encode
 * goes through the map back, so both must come from the same page for the bytes to return
 * unchanged.
 */
#include "codepage.h"

#include <cstdio>
#include <cstring>

// Bytes 0x80 to 0xFF of each page built in; 0 where the page leaves the
// byte undefined. Bytes 0x00 to 0x7F are ASCII in all three.
static const char32_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

static const char32_t CP850_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

static const char32_t CP1252_HIGH[128] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// Shown as a token: undefined, a C0 control but the three of plain text,
// DEL, or a C1 control.
static bool shown_as_token(char32_t c)
{
    // Tested before the range below 0x20, which would take these three in and turn line ends and
    // tabs into tokens.
    if (c == '\t' || c == '\n' || c == '\r')
        return false;
    return c == 0 || c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

code_page::code_page()
{
    // Gives a new object a complete page, so decode and encode have filled tables before any other
    // page is chosen.
    choose("CP437");
}

void code_page::set(const char *name, const char32_t (&high)[128])
{
    name_ = name;
    from_table_ = false;
    byte_of_.clear();
    for (int byte = 0; byte < 256; byte++) {
        // The table starts at byte 0x80, so byte 0x81 reads high[1]. An undefined byte holds 0 and
        // stays out of the map back; only byte 0 itself may claim U+0000, otherwise the last
        // undefined byte would take it over.
        shows_[byte] = byte < 0x80 ? static_cast<char32_t>(byte) : high[byte - 0x80];
        if (shows_[byte] != 0 || byte == 0)
            byte_of_[shows_[byte]] = static_cast<unsigned char>(byte);
    }
    make_texts();
}

static std::string upper(std::string text)
{
    // Only ASCII letters change, whatever the locale.
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Case does not matter, so "cp850" works. An unknown name returns false and leaves the current
// page as it was.
bool code_page::choose(const std::string &name)
{
    std::string wanted = upper(name);
    if (wanted == "CP437")
        set("CP437", CP437_HIGH);
    else if (wanted == "CP850")
        set("CP850", CP850_HIGH);
    else if (wanted == "CP1252")
        set("CP1252", CP1252_HIGH);
    else
        return false;
    return true;
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One line of a table: "U+XXXX" or "-", then nothing or spaces and a
// comment. U+0000 is shown as a token, as an undefined byte is.
static bool table_line(const std::string &line, char32_t &c, std::string &error)
{
    // With no blank in the line, end is npos and substr takes the whole line. An empty line, or
    // one that starts with a blank, gives an empty word and fails the length test below.
    std::size_t end = line.find_first_of(" \t");
    std::string word = line.substr(0, end);
    if (word == "-") {
        c = 0;
        return true;
    }
    // Six to eight characters are "U+" and four to six hex digits. The length is tested first, so
    // word[0] and word[1] exist, and six digits cannot overflow the 32-bit value.
    if (word.size() < 6 || word.size() > 8 || (word[0] != 'U' && word[0] != 'u') || word[1] != '+') {
        error = "not U+XXXX nor -";
        return false;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 2; i < word.size(); i++) {
        int digit = hex_digit(word[i]);
        if (digit < 0) {
            error = "not U+XXXX nor -";
            return false;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    // Surrogates and values past the end of Unicode have no valid UTF-8 form; next_character would
    // refuse what utf8 made of them.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        error = "U+" + word.substr(2) + " is no character";
        return false;
    }
    c = static_cast<char32_t>(value);
    return true;
}

bool code_page::load_table(stream &table, const std::string &name, std::string &error)
{
    // Bounds the memory a file without line ends can take. A line of 200 bytes passes and one more
    // is refused; a '\r' before the line end counts.
    constexpr std::size_t LINE_MAX = 200;
    char32_t shows[256] = {};
    std::unordered_map<char32_t, unsigned char> byte_of;
    std::string line;
    int count = 0;
    // Finishes the line gathered so far; on false, error is set and the load stops. count is the
    // byte being described, so messages add 1 for the line number.
    auto end_line = [&]() {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Must come before the store into shows, which has no room for a 257th entry. An empty
        // line after the last one is refused here too.
        if (count == 256) {
            error = "line 257: the table has more than 256 lines";
            return false;
        }
        char32_t c = 0;
        std::string what;
        if (!table_line(line, c, what)) {
            error = "line " + std::to_string(count + 1) + ": " + what;
            return false;
        }
        // Bytes without a character may repeat, so they skip the duplicate test and get no way
        // back except their token.
        if (c != 0) {
            // emplace keeps an existing entry, so earlier points to the byte that had the
            // character first. Two bytes with one character would decode alike, and encode could
            // not tell them apart.
            auto [earlier, added] = byte_of.emplace(c, static_cast<unsigned char>(count));
            if (!added) {
                error = "line " + std::to_string(count + 1) + ": " + character_named(c) + " is byte " +
                        std::to_string(earlier->second) + " already";
                return false;
            }
        }
        shows[count++] = c;
        line.clear();
        return true;
    };
    char chunk[4096];
    for (;;) {
        std::size_t got = table.read(chunk, sizeof chunk);
        // Asked before the test for 0 bytes, so that a failed read is not taken for the end of the
        // table.
        if (table.failed()) {
            error = "read";
            return false;
        }
        if (got == 0)
            break;
        for (std::size_t i = 0; i < got; i++) {
            if (chunk[i] == '\n') {
                if (!end_line())
                    return false;
            } else if (line.size() == LINE_MAX) {
                error = "line " + std::to_string(count + 1) + ": longer than " + std::to_string(LINE_MAX) +
                        " characters";
                return false;
            } else {
                line += chunk[i];
            }
        }
    }
    // The last line may lack its '\n'; if it had one, line is empty here and nothing is added.
    if (!line.empty() && !end_line())
        return false;
    if (count != 256) {
        error = "the table has " + std::to_string(count) + " lines, not 256";
        return false;
    }
    std::memcpy(shows_, shows, sizeof shows_);
    byte_of_ = std::move(byte_of);
    name_ = name;
    from_table_ = true;
    make_texts();
    return true;
}

// The caller must pass a valid code point; nothing is checked here. U+00E9 takes two bytes: 0xC0 |
// 3 is 0xC3, and 0x80 | 0x29 is 0xA9.
std::string utf8(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string character_named(char32_t c)
{
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    // Control characters are given by code alone, so that they do not reach the message raw.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return code;
    return "\"" + utf8(c) + "\" (" + code + ")";
}

// Reads one UTF-8 character at `at`, which must lie inside the text. On false, length is not set
// and c may hold a partial value.
bool next_character(const std::string &text, std::size_t at, char32_t &c, std::size_t &length)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(at);
    if (first < 0x80) {
        c = first;
        length = 1;
        return true;
    }
    std::size_t need;
    char32_t least;
    // 0xC0 and 0xC1 could only start a longer spelling of an ASCII character, so they are refused
    // with the stray continuation bytes.
    if (first >= 0xC2 && first <= 0xDF) {
        need = 2, least = 0x80, c = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        need = 3, least = 0x800, c = first & 0x0F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        need = 4, least = 0x10000, c = first & 0x07;
    } else {
        return false;
    }
    if (text.size() - at < need)
        return false;
    for (std::size_t i = 1; i < need; i++) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return false;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    // Refuses overlong forms: E0 80 80 has the right shape but gives 0, below the least value
    // 0x800 for three bytes.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    length = need;
    return true;
}

// Must run after every change of shows_, since decode reads only these texts. They are stored
// without a closing zero, so length_of_ is needed to read them; a token, at six bytes, is the
// longest.
void code_page::make_texts()
{
    for (int byte = 0; byte < 256; byte++) {
        char32_t c = shows_[byte];
        std::string text;
        if (shown_as_token(c)) {
            char token[8];
            std::snprintf(token, sizeof token, "{0x%02X}", byte);
            text = token;
        } else {
            text = c == '{' ? "{{" : utf8(c);
        }
        std::memcpy(text_of_[byte], text.data(), text.size());
        length_of_[byte] = static_cast<unsigned char>(text.size());
    }
}

// Appends to text without clearing it.
void code_page::decode(const unsigned char *bytes, std::size_t count, std::string &text) const
{
    for (std::size_t i = 0; i < count; i++)
        text.append(text_of_[bytes[i]], length_of_[bytes[i]]);
}

// Goes on after a problem, so one call reports them all with their byte offsets in text. On false,
// bytes has been appended to but lacks what could not be encoded.
bool code_page::encode(const std::string &text, std::string &bytes, const problem_report &problem) const
{
    bool ok = true;
    auto told = [&](std::size_t at, const std::string &what) {
        problem(at, what);
        ok = false;
    };
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '{') {
            // "{{" or "{0xHH}"; anything else is a broken token.
            if (at + 1 < text.size() && text[at + 1] == '{') {
                // A loaded table need not contain a brace, so even this character is looked up.
                auto brace = byte_of_.find('{');
                if (brace == byte_of_.end())
                    told(at, character_named('{') + " is not in " + name_);
                else
                    bytes += static_cast<char>(brace->second);
                at += 2;
                continue;
            }
            // A token is six bytes, so its last one, at + 5, must lie inside the text before the
            // digits are read.
            bool whole = at + 5 < text.size() && text.compare(at + 1, 2, "0x") == 0;
            int high = whole ? hex_digit(text[at + 3]) : -1;
            int low = whole ? hex_digit(text[at + 4]) : -1;
            if (whole && high >= 0 && low >= 0 && text[at + 5] == '}') {
                // The value goes out directly, not through the page: {0x41} gives byte 0x41
                // whatever character the page has there.
                bytes += static_cast<char>(high * 16 + low);
                at += 6;
                continue;
            }
            std::size_t end = text.find('}', at);
            // Quotes up to the closing brace when it is near, so "{0x4}" is shown whole; otherwise
            // six bytes at most.
            std::string shown = text.substr(at, end == std::string::npos || end - at > 8 ? 6 : end - at + 1);
            told(at, "a broken token \"" + shown + "\" (a token is {0xHH}, a brace of the text {{)");
            // Steps over the brace alone, so what follows it is still read and checked as text.
            at += 1;
            continue;
        }
        char32_t c;
        std::size_t length;
        if (!next_character(text, at, c, length)) {
            told(at, "bytes that are not UTF-8");
            // One byte on, to find the next valid start; a run of bad bytes is reported byte by
            // byte.
            at += 1;
            continue;
        }
        auto found = byte_of_.find(c);
        if (found == byte_of_.end())
            told(at, character_named(c) + " is not in " + name_);
        else
            bytes += static_cast<char>(found->second);
        at += length;
    }
    return ok;
}
