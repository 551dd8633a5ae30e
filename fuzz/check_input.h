// The fuzz input of PFPCHECK's target, read by the target and written by
// make_seeds: a header of 8 bytes, then the index. PFPCHECK reads only the
// lengths of the archives, so the input gives their lengths, not their bytes.
#pragma once

#include <cstdint>
#include <string>

struct check_input {
    // What the run is given and what goes wrong in it.
    enum flag : unsigned {
        list = 1,           // --list
        text_unchecked = 2, // - in place of txt.pfp
        shp_unchecked = 4,  // - in place of shp.pfp
        upper_case = 8,     // the files under upper-case names
        one_missing = 16,   // the file of `missing` is not there
        fail_read = 128,    // the `fail_at`-th read fails
    };
    unsigned flags = 0;
    unsigned missing = 0; // 0 the index, 1 txt.pfp, 2 shp.pfp, 3 a directory in place of the index
    std::uint32_t txt_size = 0, shp_size = 0; // below 1 MiB
    unsigned fail_at = 1;                     // 1 to 4
    bool bad_option = false;                  // an unknown option among the arguments
    std::string index;
};

constexpr std::size_t CHECK_HEADER_SIZE = 8;
constexpr std::uint32_t CHECK_ARCHIVE_MAX = (1u << 20) - 1;

inline check_input decode_check_input(const std::string &input)
{
    std::string header = input.substr(0, CHECK_HEADER_SIZE);
    header.resize(CHECK_HEADER_SIZE, '\0');
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])); };
    check_input in;
    in.flags = byte(0) & 0x9F;
    in.missing = (byte(0) >> 5) & 3;
    in.txt_size = (byte(1) | byte(2) << 8 | byte(3) << 16) & CHECK_ARCHIVE_MAX;
    in.shp_size = (byte(4) | byte(5) << 8 | byte(6) << 16) & CHECK_ARCHIVE_MAX;
    in.fail_at = (byte(7) & 3) + 1;
    in.bad_option = (byte(7) & 0x80) != 0;
    in.index = input.size() > CHECK_HEADER_SIZE ? input.substr(CHECK_HEADER_SIZE) : "";
    return in;
}

inline std::string encode_check_input(const check_input &in)
{
    std::string header(CHECK_HEADER_SIZE, '\0');
    header[0] = static_cast<char>((in.flags & 0x9F) | (in.missing & 3) << 5);
    for (int i = 0; i < 3; i++) {
        header[1 + i] = static_cast<char>((in.txt_size & CHECK_ARCHIVE_MAX) >> (8 * i));
        header[4 + i] = static_cast<char>((in.shp_size & CHECK_ARCHIVE_MAX) >> (8 * i));
    }
    header[7] = static_cast<char>(((in.fail_at - 1) & 3) | (in.bad_option ? 0x80 : 0));
    return header + in.index;
}
