/*
 * Builds the pieces of a JSON report as strings for the caller to join. For a file's name,
 * json_file gives json_bytes both the readable form from ascii_text and the untouched bytes, so
 * the hexadecimal is exact whatever the text shows.
 */
#include "json.h"

#include "names.h"
#include "version.h"

#include <cstdio>

std::string json_string(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string hex_of(const std::string &bytes)
{
    std::string hex;
    for (char c : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        hex += digits;
    }
    return hex;
}

std::string json_bytes(const std::string &shown, const std::string &bytes)
{
    // Backslashes in `shown` are escaped once more here, so \351 stands in the JSON as \\351.
    return "{\"text\": " + json_string(shown) + ", \"hex\": \"" + hex_of(bytes) + "\"}";
}

std::string ascii_text(const std::string &bytes)
{
    std::string shown;
    for (char c : printable_name(bytes)) {
        auto byte = static_cast<unsigned char>(c);
        char octal[5];
        // Used only from 0x80 on: 0xE9 gives \351.
        std::snprintf(octal, sizeof octal, "\\%03o", byte);
        shown += byte < 0x80 ? std::string(1, c) : std::string(octal);
    }
    return shown;
}

std::string json_file(const std::string &name)
{
    return json_bytes(ascii_text(name), name);
}

std::string json_head(const char *program)
{
    // Leaves the object open after a comma, so the caller must add a member and the closing brace.
    return std::string("{\n  \"program\": \"") + program + "\",\n  \"version\": " + json_string(tools_version()) + ",\n";
}
