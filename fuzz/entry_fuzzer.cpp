// Entry decoding and the name checks on any bytes: a record decodes and
// encodes back to itself, a name field gives a name of at most 8 bytes
// without NUL, and is_plain_name passes exactly the names that stay in the
// working directory and reach no device.
#include "fuzz_support.h"
#include "copy.h"
#include "index_format.h"
#include "names.h"
#include "shp_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

// Why a name could leave the working directory or reach a device, or "".
static std::string danger_in(const std::string &name)
{
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F)
            return "a separator or control byte";
    // Windows takes the part before the first '.', without the spaces at
    // its end and in any ASCII case, for a device.
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char &c : base)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    static const std::set<std::string> devices = [] {
        std::set<std::string> names = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
        for (const char *port : {"COM", "LPT"}) {
            for (char digit = '0'; digit <= '9'; digit++)
                names.insert(std::string(port) + digit);
            for (const char *superscript : {"\xB9", "\xB2", "\xB3"})
                names.insert(std::string(port) + superscript);
        }
        return names;
    }();
    return devices.count(base) ? "a device name" : "";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    unsigned char record[INDEX_ENTRY_SIZE] = {};
    std::memcpy(record, data, std::min<std::size_t>(size, sizeof record));
    index_entry entry;
    decode_entry(record, entry);
    unsigned char again[INDEX_ENTRY_SIZE];
    encode_entry(entry, again);
    if (std::memcmp(record, again, sizeof record) != 0)
        broken_promise("an entry does not encode back to its bytes");

    std::string name = entry_name(entry);
    std::string field(reinterpret_cast<const char *>(record), ENTRY_NAME_SIZE);
    if (name != field.substr(0, field.find('\0')))
        broken_promise("entry_name is not the field up to its first NUL");
    index_entry renamed;
    set_entry_name(renamed, name);
    if (entry_name(renamed) != name)
        broken_promise("set_entry_name does not keep the name");

    // Any bytes as a list line or a name field.
    std::string text(reinterpret_cast<const char *>(data), size);
    for (const std::string &candidate : {name, text}) {
        bool plain = is_plain_name(candidate);
        std::string danger = danger_in(candidate);
        if (plain != danger.empty())
            broken_promise(plain ? "is_plain_name passes a name with " + danger : "is_plain_name refuses a plain name");
        fs::path loose = loose_name(candidate, ".shp");
        if (plain && (loose.has_parent_path() || loose.filename() != loose))
            broken_promise("a plain name makes a path that leaves the directory");
    }
    return 0;
}
