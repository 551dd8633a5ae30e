// The JSON of our programs' reports (PFPCHECK, PFPDIFF, PFPMOD's --json):
// every string plain ASCII, and a name or any other bytes given twice, as
// the plain report shows them and as their bytes in hexadecimal, so that
// nothing is lost and nothing needs a decoder of its own.
#pragma once

#include <string>

// A JSON string of ASCII text: quotes and backslashes escaped, every other
// byte below 0x20 or from 0x7F on as \u00xx.
std::string json_string(const std::string &text);
// The bytes in lower-case hexadecimal, two digits each.
std::string hex_of(const std::string &bytes);
// Bytes as {"text": SHOWN, "hex": HEX}: `shown` as the plain report shows
// them, `bytes` in hexadecimal.
std::string json_bytes(const std::string &shown, const std::string &bytes);
// Any bytes as ASCII text: as printable_name() shows them, and the bytes
// from 0x80 on as \ooo too.
std::string ascii_text(const std::string &bytes);
// A file's name, as json_bytes() of its ascii_text().
std::string json_file(const std::string &name);
// The head of a report that is one JSON document: "{", the program's name
// and the release, each on a line of its own.
std::string json_head(const char *program);
