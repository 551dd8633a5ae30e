// The data sets of PFPCHECK's end-to-end tests, each with the problem lines
// PFPCHECK tells for it: shared by check_test.cpp and write_check_sets.cpp,
// which writes them out for the test of PFPCHECK's JSON report.
#pragma once

#include "harness.h"

#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

struct set_case {
    const char *label;
    std::function<void(data_set &)> edit;
    std::vector<std::string> problems; // in the order PFPCHECK tells them
    // Problems only the Windows program finds, where case does not tell
    // loose files apart.
    std::vector<std::string> windows_problems = {};
};

inline void PrintTo(const set_case &param, std::ostream *os)
{
    *os << param.label;
}

// The start of an entry's body, moved onto the last byte of another's.
inline std::int32_t last_byte_of(const entry_spec &entry)
{
    return entry.addr + entry.length - 1;
}

inline const set_case set_cases[] = {
    {"WellFormed", [](data_set &) {}, {}},
    {"IndexWithoutTail", [](data_set &set) { set.tail.clear(); }, {}},
    {"EmptyBodiesAnywhere",
     [](data_set &set) {
         set.text[7] = {"t7", 0, -5};
         set.text[14] = {"t14", -3, INT32_MAX};
         set.shp[0] = {"s0", INT32_MIN, INT32_MIN};
     },
     {}},
    {"EntriesSharingOneBody", [](data_set &set) { set.shp[5] = {"s5", set.shp[4].length, set.shp[4].addr}; }, {}},
    {"OneLooseFileTwiceWithOneBody", [](data_set &set) { set.shp[5] = set.shp[4]; }, {}},
    {"EmptyName", [](data_set &set) { set.text[0].name = ""; }, {}},
    {"EmptyShpArchive",
     [](data_set &set) {
         for (entry_spec &entry : set.shp)
             entry = {entry.name, 0, 0};
         set.shp_pfp.clear();
     },
     {}},

    {"TextBodyOneBytePastTheEnd", [](data_set &set) { set.text[905].length++; },
     {"text 905 t905: runs past the end of the archive"}},
    {"PastTheEndOnlyIn64Bits", [](data_set &set) { set.text[3] = {"t3", INT32_MAX, INT32_MAX}; },
     {"text 3 t3: runs past the end of the archive"}},
    {"ArchiveCutShort", [](data_set &set) { set.shp_pfp.resize(set.shp_pfp.size() - 2); },
     {"shp 265 s265: runs past the end of the archive"}},
    {"ShpBodyBeforeTheArchive", [](data_set &set) { set.shp[3].addr = -set.shp[3].length; },
     {"shp 3 s3: starts before the archive"}},
    {"NameWithSlash", [](data_set &set) { set.text[10].name = "a/b"; },
     {"text 10 a/b: is not a plain file name"}},
    {"DeviceName", [](data_set &set) { set.shp[2].name = "con.x"; }, {"shp 2 con.x: is not a plain file name"}},
    {"NameWithControlByte", [](data_set &set) { set.text[11].name = "t\x01"; },
     {"text 11 t\\001: is not a plain file name"}},
    {"NameWithBackslash", [](data_set &set) { set.shp[12].name = "a\\b"; },
     {"shp 12 a\\134b: is not a plain file name"}},
    {"LooseFileWithTwoBodies", [](data_set &set) { set.shp[4].name = "s3"; },
     {"shp 4 s3: overwrites an earlier loose file"}},
    {"LooseFileEmptyThenNot", [](data_set &set) { set.text[8].name = "t7"; },
     {"text 8 t7: overwrites an earlier loose file"}},
    {"LooseNamesDifferingInCase", [](data_set &set) { set.shp[6].name = "S5"; }, {},
     {"shp 6 S5: overwrites an earlier loose file"}},
    {"BodyOnTheLastByteOfAnother", [](data_set &set) { set.text[2].addr = last_byte_of(set.text[1]); },
     {"text 2 t2: overlaps the body of entry 1"}},
    {"OneBodyOverThreeOthers",
     [](data_set &set) { set.shp[10].length = last_byte_of(set.shp[13]) + 1 - set.shp[10].addr; },
     {"shp 11 s11: overlaps the body of entry 10", "shp 12 s12: overlaps the body of entry 10",
      "shp 13 s13: overlaps the body of entry 10"}},
    {"SameStartLongerBody", [](data_set &set) { set.shp[20] = {"s20", set.shp[19].length + 1, set.shp[19].addr}; },
     {"shp 20 s20: overlaps the body of entry 19"}},
    {"SharedBodyOverlappingAnother",
     [](data_set &set) {
         set.shp[30] = {"s30", 2, last_byte_of(set.shp[29])};
         set.shp[31] = {"s31", 2, last_byte_of(set.shp[29])};
     },
     {"shp 30 s30: overlaps the body of entry 29", "shp 31 s31: overlaps the body of entry 29"}},

    {"SeveralTogether",
     [](data_set &set) {
         set.text[10].name = "a/b";
         set.text[2].addr = last_byte_of(set.text[1]);
         set.text[40] = {"t\\40", set.text[905].length + 5, set.text[905].addr};
         set.shp[3].addr = -set.shp[3].length;
         set.shp[4].name = "s3";
     },
     {"text 10 a/b: is not a plain file name", "text 40 t\\13440: runs past the end of the archive",
      "text 40 t\\13440: is not a plain file name", "text 2 t2: overlaps the body of entry 1",
      "text 40 t\\13440: overlaps the body of entry 905", "shp 3 s3: starts before the archive",
      "shp 4 s3: overwrites an earlier loose file"}},
};

// An index of empty entries but for a few, each showing one way a name or
// a number is printed.
inline data_set list_fixture()
{
    data_set set;
    set.text.assign(906, {"", 0, 0});
    set.shp.assign(267, {"", 0, 0});
    set.text[0] = {"t0", 3, 0};
    set.text[1] = {"two word", 2, 3};
    set.text[2] = {"\xE9t\xE9", 0, 0};
    set.text[905] = {"ABCDEFGH", 5, 5};
    set.shp[0] = {"s0", -1, INT32_MIN};
    set.shp[1] = {"x\x01\x7F", INT32_MAX, 0};
    set.shp[266] = {"a\\b", 4, 4};
    set.txt_pfp = "0123456789";
    set.shp_pfp = "abcdefgh";
    return set;
}

// The widest names and numbers a line can hold: names of eight control
// bytes or eight bytes 0xFF, numbers of eleven characters, the last entry of
// a section.
inline data_set widest_names_set()
{
    data_set set = small_data_set();
    const std::string wide = "\x01\x02\x03\x04\x05\x06\x07\x08";
    set.text[904] = {wide, INT32_MAX, INT32_MAX};
    set.text[905] = {wide, 5, INT32_MIN};
    set.shp[265] = {wide, 1, 0};
    set.shp[266] = {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", INT32_MAX, 0};
    return set;
}
