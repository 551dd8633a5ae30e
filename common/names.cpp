#include "names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// What the name checks and the case folding ask of a byte, looked up in
// one table rather than by a chain of compares: every loose name of a run
// passes here, some several times.
enum : unsigned char {
    NOT_IN_NAME = 1,  // '/', '\\', ':', a control byte or DEL
    DEVICE_START = 2, // the first letter of a device name, in either case
};

struct byte_table {
    unsigned char kind[256] = {};
    char lower[256] = {};

    constexpr byte_table()
    {
        for (int c = 0; c < 256; c++) {
            lower[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
                kind[c] |= NOT_IN_NAME;
        }
        for (char c : {'c', 'p', 'a', 'n', 'l'}) {
            kind[static_cast<unsigned char>(c)] |= DEVICE_START;
            kind[static_cast<unsigned char>(c - 'a' + 'A')] |= DEVICE_START;
        }
    }
};
constexpr byte_table bytes;

} // namespace

char ascii_lower_char(char c)
{
    return bytes.lower[static_cast<unsigned char>(c)];
}

std::string ascii_lower(std::string name)
{
    for (char &c : name)
        c = ascii_lower_char(c);
    return name;
}

bool same_but_ascii_case(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); i++)
        if (ascii_lower_char(a[i]) != ascii_lower_char(b[i]))
            return false;
    return true;
}

// Windows takes these for devices whatever follows the first '.', and
// drops the spaces at the end of the part before it.
static bool is_device_name(std::string_view name)
{
    // Most names start with a letter no device name has: nothing more to look at.
    if (name.empty() || !(bytes.kind[static_cast<unsigned char>(name[0])] & DEVICE_START))
        return false;
    std::size_t end = std::min(name.find('.'), name.size());
    while (end > 0 && name[end - 1] == ' ')
        end--;
    if (end < 3 || end > 7)
        return false;
    char base[8] = {};
    for (std::size_t i = 0; i < end; i++)
        base[i] = ascii_lower_char(name[i]);
    for (const char *device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
        if (std::strcmp(base, device) == 0)
            return true;
    if (end != 4 || (std::strncmp(base, "com", 3) != 0 && std::strncmp(base, "lpt", 3) != 0))
        return false;
    // A digit, or a superscript 1, 2 or 3 of the Windows code page.
    auto last = static_cast<unsigned char>(base[3]);
    return (last >= '0' && last <= '9') || last == 0xB9 || last == 0xB2 || last == 0xB3;
}

bool is_plain_name(std::string_view name)
{
    // Each byte's kind gathered, told once at the end.
    unsigned char kinds = 0;
    for (unsigned char c : name)
        kinds |= bytes.kind[c];
    return !(kinds & NOT_IN_NAME) && !is_device_name(name);
}

static bool is_c1_control(unsigned char c)
{
    return c >= 0x80 && c <= 0x9F;
}

static void append_octal(std::string &shown, unsigned char c)
{
    shown += '\\';
    shown += static_cast<char>('0' + (c >> 6));
    shown += static_cast<char>('0' + ((c >> 3) & 7));
    shown += static_cast<char>('0' + (c & 7));
}

std::string printable_name(const std::string &name)
{
    std::string shown;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || is_c1_control(c))
            append_octal(shown, c);
        else
            shown += static_cast<char>(c);
    }
    return shown;
}

std::string progress_name(const std::string &name, bool console_takes_c1)
{
    if (!console_takes_c1)
        return name;
    return printable_name(name);
}

// The key under which the host tells two names apart.
static std::string host_key(std::string name)
{
    if (!HOST_FOLDS_CASE)
        return name;
    // Case in the Windows code page: ASCII, the Latin-1 letters, and the
    // few letters of 0x80 to 0x9F.
    for (char &c : name) {
        auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7))
            u = static_cast<unsigned char>(u + 0x20);
        else if (u == 0x8A || u == 0x8C || u == 0x8E)
            u = static_cast<unsigned char>(u + 0x10);
        else if (u == 0x9F)
            u = 0xFF;
        c = static_cast<char>(u);
    }
    return name;
}

loose_files::loose_files(std::size_t count)
{
    make_room(count);
    keys_.reserve(count * 16);
}

void loose_files::make_room(std::size_t count)
{
    std::size_t size = 16;
    while (size < 2 * count)
        size *= 2;
    if (size <= slots_.size())
        return;
    files_.reserve(count);
    slots_.assign(size, 0);
    for (std::size_t place = 0; place < files_.size(); place++) {
        std::size_t slot = files_[place].hash & (size - 1);
        while (slots_[slot] != 0)
            slot = (slot + 1) & (size - 1);
        slots_[slot] = static_cast<std::uint32_t>(place + 1);
    }
}

bool loose_files::overwrites_other_body(std::string_view name, std::int32_t length, std::int32_t addr)
{
    // Every length of 0 or less is the same empty body.
    std::pair<std::int32_t, std::int32_t> body = length > 0 ? std::pair{length, addr} : std::pair{0, 0};
    // The name is its own key where the host tells case apart: no string
    // is made for it then.
    std::string folded;
    std::string_view key = name;
    if (HOST_FOLDS_CASE) {
        folded = host_key(std::string(name));
        key = folded;
    }
    const std::size_t hash = std::hash<std::string_view>()(key), mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
        loose_file &file = files_[slots_[slot] - 1];
        if (file.hash == hash && std::string_view(keys_).substr(file.key_at, file.key_size) == key) {
            bool differs = file.body != body;
            file.body = body;
            return differs;
        }
    }
    files_.push_back({hash, static_cast<std::uint32_t>(keys_.size()), static_cast<std::uint32_t>(key.size()), body});
    keys_.append(key);
    slots_[slot] = static_cast<std::uint32_t>(files_.size());
    if (2 * files_.size() > slots_.size())
        make_room(files_.size());
    return false;
}

std::string report_name(const std::string &name)
{
    if (name.empty())
        return "\\000";
    std::string shown;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (c != ' ' && c != '\\' && byte < 0x80) {
            shown += printable_name(std::string(1, c));
            continue;
        }
        char octal[5];
        std::snprintf(octal, sizeof octal, "\\%03o", byte);
        shown += octal;
    }
    return shown;
}
