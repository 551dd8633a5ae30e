// The pairs of sets of PFPDIFF's tests, each a small fixture with the
// report PFPDIFF gives on it: shared by diff_test.cpp (the plain report,
// exactly) and write_diff_sets.cpp, which writes them out for the test of
// its JSON Lines (diff_json_test.py). Each fixture is made in a folder of
// its own, and names the arguments PFPDIFF is run with there.
#pragma once

#include "harness.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Lays out pairs of data sets on disk and gives, for each pair, the arguments and the exact output
// expected of a comparison. A caller picks a diff_case, passes its make function a folder, and
// gets a diff_fixture back once the files are written, so the program can run only after make has
// returned. The makers start from small_data_set(), change a copy of it or the files written from
// it, and put the report together with the helpers in diff_sets. No state passes between cases:
// each call of make builds its own sets, so a case can be made again in another folder.
struct diff_fixture {
    // Either "--loose" comes first, or there are exactly two names, OLD and NEW. The swap test in
    // diff_test.cpp relies on this: it looks at args[0] and otherwise exchanges args[0] and
    // args[1].
    std::vector<std::string> args;
    // 0 when nothing differs, 1 for differences, 5 when a side is damaged. Damage takes
    // precedence: a damaged side that also differs expects 5, not 1.
    int status = 0;
    // Lines end in a bare \n here; expect_diff passes the text through console() before it
    // compares.
    std::string report; // the plain report, exactly
};

// One named case. The files are not made when the table is built but when a test calls make, so
// each test that runs the case gets files of its own.
struct diff_case {
    // Becomes the name of the GoogleTest case, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *label;
    // Writes the files into `dir` and returns what to expect of them. The args are relative to
    // `dir`, so the program has to be started there.
    std::function<diff_fixture(const fs::path &dir)> make;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// diff_case. Without it a failing test would show the parameter as raw bytes instead of its label.
inline void PrintTo(const diff_case &param, std::ostream *os)
{
    *os << param.label;
}

namespace diff_sets {

// Takes 64 bits so that the int counts and positions and the byte lengths cast from size_t all go
// through one function.
inline std::string number(std::int64_t value)
{
    return std::to_string(value);
}

// The section lines of a comparison where `text` and `shp` entries differ.
inline std::string sections(int text, int shp)
{
    // The wording stays plural for a count of 1, as in "text: 1 of 906 entries differ". The totals
    // 906 and 267 are fixed, so a fixture must keep that many entries in each section.
    return "text: " + number(text) + " of 906 entries differ\nshp: " + number(shp) + " of 267 entries differ\n";
}

// The line for an entry whose body differs but whose name does not. Both lengths are printed even
// when they are equal: a flipped bit in a body of 12 bytes would read "12 -> 12 bytes".
inline std::string changed(const char *label, int position, const std::string &name, std::size_t from,
                           std::size_t to)
{
    return std::string(label) + " " + number(position) + " " + name + ": changed, " + number(static_cast<std::int64_t>(from)) +
           " -> " + number(static_cast<std::int64_t>(to)) + " bytes\n";
}

// Measures the body as body_of cuts it out of the archive. Callers take this from the unedited
// set, so that the expected report does not depend on the edit under test.
inline std::size_t length_of(const std::string &archive, const entry_spec &entry)
{
    return body_of(archive, entry).size();
}

// A repack of one section, as WORDSIN (text) or FORMSIN (shp) writes it:
// the bodies back to back in index order, from 0, after `edit`.
inline void repack(data_set &set, bool text, const std::function<void(std::vector<std::string> &)> &edit)
{
    // References, so the entries and the archive of the caller's set are rewritten in place; the
    // other section is left as it was.
    std::vector<entry_spec> &entries = text ? set.text : set.shp;
    std::string &archive = text ? set.txt_pfp : set.shp_pfp;
    std::vector<std::string> bodies;
    for (const entry_spec &entry : entries)
        bodies.push_back(body_of(archive, entry));
    // All bodies were copied out above, before the archive is cleared, since the old addresses
    // mean nothing afterwards. `edit` may change the bodies but must leave one for each entry, as
    // the loop below reads bodies[i] for every entry.
    edit(bodies);
    archive.clear();
    for (std::size_t i = 0; i < entries.size(); i++) {
        // The address is the archive's size before the body is appended. Bodies of 0, 5 and 3
        // bytes get the addresses 0, 0 and 5: an empty body shares its address with the next one.
        // Entries that shared a body before each get a copy.
        entries[i].addr = static_cast<std::int32_t>(archive.size());
        entries[i].length = static_cast<std::int32_t>(bodies[i].size());
        archive += bodies[i];
    }
}

// OLD the small set, NEW the small set after `edit`, in folders "old" and "new".
inline diff_fixture two_folders(const fs::path &dir, const std::function<void(data_set &)> &edit, int status,
                                const std::string &report)
{
    // NEW starts as a full copy, so whatever `edit` leaves alone is equal on both sides and the
    // report holds the edit's effects only.
    data_set old_set = small_data_set(), new_set = old_set;
    edit(new_set);
    fs::create_directories(dir / "old");
    fs::create_directories(dir / "new");
    old_set.write_to(dir / "old");
    new_set.write_to(dir / "new");
    // The status and report are passed through unchecked; it is up to the caller to make them
    // match what `edit` does.
    return {{"old", "new"}, status, report};
}

// The loose files of a set as the unpackers write them, in `dir`.
inline void write_loose(const fs::path &dir, const data_set &set)
{
    // Gathers the shp names in index order, one to a line, so entry N stands on line N + 1. The
    // text entries have no such list.
    std::string list;
    for (const entry_spec &entry : set.text)
        write_file(dir / (entry.name + ".tx_"), body_of(set.txt_pfp, entry));
    for (const entry_spec &entry : set.shp) {
        write_file(dir / (entry.name + ".shp"), body_of(set.shp_pfp, entry));
        list += entry.name + "\r\n";
    }
    // Each name, the last one too, ends in CR LF. The cases that edit a line search for
    // "\r\ns9\r\n" and depend on this.
    write_file(dir / "shplst.txt", list);
}

} // namespace diff_sets

// The order matters at the start: diff_test.cpp uses diff_cases[0] as a pair of identical folders
// and diff_cases[1] as a pair with one changed text, so new cases belong after these two. As an
// inline variable the table is one object, however many source files include this header.
inline const diff_case diff_cases[] = {
    {"Identical",
     [](const fs::path &dir) { return diff_sets::two_folders(dir, [](data_set &) {}, 0, diff_sets::sections(0, 0)); }},
    {"OneBodyChangedAtTheSameLength",
     [](const fs::path &dir) {
         // A second, unedited set, needed only to work out the expected length; two_folders makes
         // its own.
         const data_set set = small_data_set();
         std::size_t length = diff_sets::length_of(set.txt_pfp, set.text[5]);
         // Flips one bit in the first byte of the body. Length, address and name stay equal, so
         // only a comparison of the bytes themselves can find the change.
         return diff_sets::two_folders(
             dir, [](data_set &s) { s.txt_pfp[static_cast<std::size_t>(s.text[5].addr)] ^= 0x20; }, 1,
             diff_sets::changed("text", 5, "t5", length, length) + diff_sets::sections(1, 0));
     }},
    {"OneBodyGrown",
     [](const fs::path &dir) {
         const data_set set = small_data_set();
         std::size_t length = diff_sets::length_of(set.txt_pfp, set.text[10]);
         return diff_sets::two_folders(
             dir,
             [](data_set &s) {
                 // The longer body goes to the end of the archive and the entry is pointed at it.
                 // Growing it in place would overwrite or shift what follows and change other
                 // entries too; the old bytes simply stay behind, used by no entry here.
                 std::string grown = body_of(s.txt_pfp, s.text[10]) + "!";
                 s.text[10].addr = static_cast<std::int32_t>(s.txt_pfp.size());
                 s.text[10].length = static_cast<std::int32_t>(grown.size());
                 s.txt_pfp += grown;
             },
             1, diff_sets::changed("text", 10, "t10", length, length + 1) + diff_sets::sections(1, 0));
     }},
    {"OneBodyShrunk",
     [](const fs::path &dir) {
         const data_set set = small_data_set();
         std::size_t length = diff_sets::length_of(set.shp_pfp, set.shp[3]);
         // Only the index changes: the same archive bytes are read, one fewer of them. No byte of
         // the archive differs between the two folders, yet the entry must be told as changed.
         return diff_sets::two_folders(dir, [](data_set &s) { s.shp[3].length--; }, 1,
                                       diff_sets::changed("shp", 3, "s3", length, length - 1) +
                                           diff_sets::sections(0, 1));
     }},
    {"Renamed",
     [](const fs::path &dir) {
         // Name only. The body is equal, so the line has no "changed" part, but the entry still
         // counts as one that differs.
         return diff_sets::two_folders(dir, [](data_set &s) { s.shp[12].name = "abd"; }, 1,
                                       "shp 12 s12: renamed to abd\n" + diff_sets::sections(0, 1));
     }},
    {"RenamedToANameOfOddBytes",
     [](const fs::path &dir) {
         // Names are shown with octal escapes: the space (0x20) becomes \040 and the byte 0xE9
         // becomes \351, while a and b stand as they are.
         return diff_sets::two_folders(dir, [](data_set &s) { s.shp[12].name = "a b\xE9"; }, 1,
                                       "shp 12 s12: renamed to a\\040b\\351\n" +
                                           diff_sets::sections(0, 1));
     }},
    {"RenamedAndChanged",
     [](const fs::path &dir) {
         const data_set set = small_data_set();
         std::size_t length = diff_sets::length_of(set.txt_pfp, set.text[20]);
         // Both differences come on one line, under the old name, and the entry counts once in the
         // total. The new body is the 3 bytes of "new", appended so that no other entry moves.
         return diff_sets::two_folders(
             dir,
             [](data_set &s) {
                 s.text[20].name = "x20";
                 s.text[20].addr = static_cast<std::int32_t>(s.txt_pfp.size());
                 s.text[20].length = 3;
                 s.txt_pfp += "new";
             },
             1, "text 20 t20: renamed to x20, changed, " + diff_sets::number(static_cast<std::int64_t>(length)) +
                    " -> 3 bytes\n" + diff_sets::sections(1, 0));
     }},
    {"HeaderDiffers",
     [](const fs::path &dir) {
         // header[3] is the last of the four bytes printed in hexadecimal, hence 49445801 ->
         // 49445802. The header belongs to neither section, so both totals stay 0 while the status
         // is 1.
         return diff_sets::two_folders(dir, [](data_set &s) { s.header[3] = '\x02'; }, 1,
                                       "header: changed, 49445801 -> 49445802\n" + diff_sets::sections(0, 0));
     }},
    {"TailDiffers",
     [](const fs::path &dir) {
         // Like the header, the tail is told on a line of its own and is not in the totals. Two
         // bytes added to 7 give 9.
         return diff_sets::two_folders(dir, [](data_set &s) { s.tail += "ab"; }, 1,
                                       "tail: changed, 7 -> 9 bytes\n" + diff_sets::sections(0, 0));
     }},
    {"TailSameLengthOtherBytes",
     [](const fs::path &dir) {
         // tail[6] is the last of the 7 bytes. The lengths are equal, so this fails if only they
         // were compared.
         return diff_sets::two_folders(dir, [](data_set &s) { s.tail[6] = 'x'; }, 1,
                                       "tail: changed, 7 -> 7 bytes\n" + diff_sets::sections(0, 0));
     }},
    {"SharedBodyChangedOnOneSide",
     [](const fs::path &dir) {
         // Entries 30 and 31 share one body in both; NEW gives 31 one of its own.
         data_set old_set = small_data_set();
         // An entry is given as name, length, address. Entry 31 takes both the length and the
         // address of entry 30, and keeps its own name.
         old_set.text[31] = {"t31", old_set.text[30].length, old_set.text[30].addr};
         data_set new_set = old_set;
         std::string own = body_of(new_set.txt_pfp, new_set.text[30]);
         // One bit of the first byte differs, so the body has the same length as the shared one
         // and the report shows equal sizes. Entry 30 still points at the shared bytes and must
         // not be listed.
         own[0] = static_cast<char>(own[0] ^ 1);
         new_set.text[31].addr = static_cast<std::int32_t>(new_set.txt_pfp.size());
         new_set.txt_pfp += own;
         fs::create_directories(dir / "old");
         fs::create_directories(dir / "new");
         old_set.write_to(dir / "old");
         new_set.write_to(dir / "new");
         return diff_fixture{{"old", "new"}, 1,
                             diff_sets::changed("text", 31, "t31", own.size(), own.size()) + diff_sets::sections(1, 0)};
     }},
    {"TwoIndexesOfOneArchivePair",
     [](const fs::path &dir) {
         // Both pair with the same txt.pfp and shp.pfp: their bodies are
         // told the same by their places, unread.
         data_set set = small_data_set();
         // Writes the index and both archives once; only a second index is added below, since
         // neither edit touches an archive byte.
         set.write_to(dir);
         data_set other = set;
         other.text[7].name = "seven";
         // The place in the archive is now the same but the length is not, so this entry must be
         // told as changed although both sides read one file.
         other.shp[100].length--;
         write_file(dir / "other.idx", other.index());
         std::size_t length = diff_sets::length_of(set.shp_pfp, set.shp[100]);
         return diff_fixture{{"pfpdata.idx", "other.idx"}, 1,
                             "text 7 t7: renamed to seven\n" + diff_sets::changed("shp", 100, "s100", length, length - 1) +
                                 diff_sets::sections(1, 1)};
     }},
    {"TextRepackAgainstShpRepack",
     [](const fs::path &dir) {
         // WORDSIN's newpfp.idx (with newtxt.pfp and the game's shp.pfp)
         // against FORMSIN's _pfpdata.idx (with txt.pfp and _shp.pfp) of one
         // set: every body moved, one text and one shp body edited.
         data_set set = small_data_set();
         set.write_to(dir);
         // Each repack starts from the unedited set. The text repack therefore keeps the addresses
         // that fit shp.pfp, and the shp repack those that fit txt.pfp, which is what lets each
         // index pair with one new archive and one old one.
         data_set text_repack = set, shp_repack = set;
         diff_sets::repack(text_repack, true, [](std::vector<std::string> &bodies) { bodies[40] += "more text"; });
         diff_sets::repack(shp_repack, false, [](std::vector<std::string> &bodies) { bodies[8] = "s8!"; });
         write_file(dir / "newpfp.idx", text_repack.index());
         write_file(dir / "newtxt.pfp", text_repack.txt_pfp);
         write_file(dir / "_pfpdata.idx", shp_repack.index());
         write_file(dir / "_shp.pfp", shp_repack.shp_pfp);
         std::size_t text_length = diff_sets::length_of(set.txt_pfp, set.text[40]);
         std::size_t shp_length = diff_sets::length_of(set.shp_pfp, set.shp[8]);
         // newpfp.idx is OLD, so the sizes run from the edited text back to the plain one (9 more
         // bytes, from "more text"), but from the plain shp body to the edited one, the 3 bytes of
         // "s8!".
         return diff_fixture{{"newpfp.idx", "_pfpdata.idx"}, 1,
                             diff_sets::changed("text", 40, "t40", text_length + 9, text_length) +
                                 diff_sets::changed("shp", 8, "s8", shp_length, 3) + diff_sets::sections(1, 1)};
     }},
    {"ADamagedSide",
     [](const fs::path &dir) {
         // NEW's shp archive cut short by its last gap byte and the last byte
         // of its last body, which then runs past the end.
         const data_set set = small_data_set();
         std::size_t length = diff_sets::length_of(set.shp_pfp, set.shp[265]);
         // The body is compared as far as the archive reaches, which is one byte short, so the
         // damage shows up twice: as a problem line and as a change from length to length - 1. The
         // status is 5 even so, and the problem comes before the entry lines.
         return diff_sets::two_folders(dir, [](data_set &s) { s.shp_pfp.resize(s.shp_pfp.size() - 2); }, 5,
                                       "new/pfpdata.idx: shp 265 s265: runs past the end of the archive\n" +
                                           diff_sets::changed("shp", 265, "s265", length, length - 1) +
                                           diff_sets::sections(0, 1) + "1 problem found.\n");
     }},
    {"ADamagedSideThatIsTheSame",
     [](const fs::path &dir) {
         // The bodies are equal; the damage is in the name, which entry 4 already has. The problem
         // line uses the name on the damaged side (s4), the difference line the name in OLD (s5).
         return diff_sets::two_folders(dir, [](data_set &s) { s.shp[5].name = "s4"; }, 5,
                                       "new/pfpdata.idx: shp 5 s4: overwrites an earlier loose file\n"
                                       "shp 5 s5: renamed to s4\n" +
                                           diff_sets::sections(0, 1) + "1 problem found.\n");
     }},
    {"AnIndexThatHoldsTheTextOnly",
     [](const fs::path &dir) {
         // Made as an identical pair first, then cut on disk; the report is filled in below.
         diff_fixture made = diff_sets::two_folders(dir, [](data_set &) {}, 5, "");
         std::string index = read_file(dir / "new" / "pfpdata.idx");
         // Overwrites NEW's index with its first 14600 bytes. The text section can still be read
         // and compared, so its total is given, while shp gets a line saying why it has none.
         write_file(dir / "new" / "pfpdata.idx", index.substr(0, 14600));
         made.report = "new/pfpdata.idx: is too short: 14600 bytes, 18772 needed\n"
                       "text: 0 of 906 entries differ\n"
                       "shp: not compared, new/pfpdata.idx is too short\n"
                       "1 problem found.\n";
         return made;
     }},

    // --loose: the set with the loose files and the list of this folder.
    {"LooseUntouched",
     [](const fs::path &dir) {
         data_set set = small_data_set();
         set.write_to(dir);
         diff_sets::write_loose(dir, set);
         // With no SET named, the set of the current folder is compared, so the index, archives
         // and loose files must all lie directly in `dir`.
         return diff_fixture{{"--loose"}, 0, diff_sets::sections(0, 0)};
     }},
    {"LooseEditedMissingAndAListLineChanged",
     [](const fs::path &dir) {
         data_set set = small_data_set();
         set.write_to(dir);
         diff_sets::write_loose(dir, set);
         std::size_t text_length = diff_sets::length_of(set.txt_pfp, set.text[5]);
         // Adds the 6 bytes of "edited" to the body as it was unpacked.
         write_file(dir / "t5.tx_", read_file(dir / "t5.tx_") + "edited");
         fs::remove(dir / "s3.shp");
         // The list names s9x in place of s9, whose body FORMSIN would then pack.
         std::string list = read_file(dir / "shplst.txt");
         // The search includes the line ends on both sides, so s9 cannot match inside s90 or s19;
         // + 2 then steps over the leading CR LF, and 2 is the length of "s9".
         list.replace(list.find("\r\ns9\r\n") + 2, 2, "s9x");
         write_file(dir / "shplst.txt", list);
         // The body moves along with the name. Otherwise s9x.shp would be missing, and the entry
         // would not be told as a rename alone.
         fs::rename(dir / "s9.shp", dir / "s9x.shp");
         // An edit found in any case, as the repackers find it.
         std::size_t shp_length = diff_sets::length_of(set.shp_pfp, set.shp[20]);
         // The lower-case file has to go first, or a case-sensitive file system would hold two
         // files for entry 20. The new body, "shorter", has 7 bytes. With the missing s3 and the
         // renamed s9 this makes 3 shp differences.
         fs::remove(dir / "s20.shp");
         write_file(dir / "S20.SHP", "shorter");
         return diff_fixture{{"--loose"}, 1,
                             diff_sets::changed("text", 5, "t5", text_length, text_length + 6) +
                                 "shp 3 s3: s3.shp is missing\n"
                                 "shp 9 s9: renamed to s9x in shplst.txt\n" +
                                 diff_sets::changed("shp", 20, "s20", shp_length, 7) + diff_sets::sections(1, 3)};
     }},
    {"LooseTextOnly",
     [](const fs::path &dir) {
         // Only WORDOUT ran here: the shp section has nothing to compare.
         data_set set = small_data_set();
         set.write_to(dir);
         diff_sets::write_loose(dir, set);
         // With no .shp file and no list left, the section gets the line "no loose files here"
         // instead of 267 missing entries. The one text removed below must still be told as
         // missing, because the other texts are there.
         for (const entry_spec &entry : set.shp)
             fs::remove(dir / (entry.name + ".shp"));
         fs::remove(dir / "shplst.txt");
         fs::remove(dir / "t0.tx_");
         return diff_fixture{{"--loose"}, 1,
                             "text 0 t0: t0.tx_ is missing\ntext: 1 of 906 entries differ\nshp: no loose files here\n"};
     }},
    {"LooseListOfTheWrongLength",
     [](const fs::path &dir) {
         data_set set = small_data_set();
         set.write_to(dir);
         diff_sets::write_loose(dir, set);
         write_file(dir / "shplst.txt", read_file(dir / "shplst.txt") + "\r\n");
         return diff_fixture{{"--loose"}, 1,
                             "shplst.txt: names 268 entries, not 267\n" + diff_sets::sections(0, 0)};
     }},
    {"LooseListLineRefused",
     [](const fs::path &dir) {
         data_set set = small_data_set();
         set.write_to(dir);
         diff_sets::write_loose(dir, set);
         std::string list = read_file(dir / "shplst.txt");
         list.replace(list.find("\r\ns9\r\n") + 2, 2, "../s9");
         write_file(dir / "shplst.txt", list);
         return diff_fixture{{"--loose"}, 5,
                             "shplst.txt line 10 ../s9: is not a plain file name\n"
                             "shp 9 s9: renamed to ../s9 in shplst.txt\n" +
                                 diff_sets::sections(0, 1) + "1 problem found.\n"};
     }},
    {"LooseAgainstAnIndexGiven",
     [](const fs::path &dir) {
         // The loose files of a text repack, against the repack itself.
         data_set set = small_data_set();
         // An edit that does nothing: the bodies are packed back to back but keep their bytes, so
         // only addresses can differ from the small set.
         diff_sets::repack(set, true, [](std::vector<std::string> &) {});
         write_file(dir / "newpfp.idx", set.index());
         write_file(dir / "newtxt.pfp", set.txt_pfp);
         write_file(dir / "shp.pfp", set.shp_pfp);
         diff_sets::write_loose(dir, set);
         // There is no pfpdata.idx in this folder, so the run succeeds only if the index named on
         // the command line is the one that is read.
         return diff_fixture{{"--loose", "newpfp.idx"}, 0, diff_sets::sections(0, 0)};
     }},
};
