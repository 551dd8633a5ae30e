// PFPTEXT end to end, run as a user runs it: the game's text out to a PO
// or CSV file and back into the loose files, byte for byte, for every code
// page; the refusals of a file with problems, which write nothing; stale
// translations; the merge after an update; and the gettext tools and
// Python's csv module reading what PFPTEXT writes.
#include "harness.h"

#include <gtest/gtest.h>

#include <set>

#ifndef PFPSAMPL
#error "PFPSAMPL must name the built PFPSAMPL program"
#endif
#ifndef PYTHON
#error "PYTHON must name the Python interpreter"
#endif
#ifndef CSV_CHECK
#error "CSV_CHECK must name translation_csv_check.py"
#endif

namespace {

std::string name_of(const entry_spec &entry)
{
    return entry.name.substr(0, entry.name.find('\0'));
}

// A set whose texts hold what a code page must carry through: every byte
// value 0 to 255, CR LF, a lone CR and a lone LF, text that looks like a
// token, and braces; the other entries plain text with CR LF line ends.
data_set every_byte_set()
{
    data_set set = small_data_set();
    std::string every;
    for (int byte = 0; byte < 256; byte++)
        every += static_cast<char>(byte);
    const std::vector<std::string> special = {
        every,
        "line one\r\nline two\rthird\nfourth\r\n",
        "{0x1F} is no token here, {{ nor this, { }",
        "",
        "\n\n\r\r\r\n",
        "{",
        std::string("\x00\x7F\xFF{0x41}", 9),
    };
    set.txt_pfp.clear();
    for (std::size_t i = 0; i < set.text.size(); i++) {
        std::string body = i < special.size() ? special[i] : "Text " + std::to_string(i) + "\r\nends.\r\n";
        set.text[i].addr = static_cast<std::int32_t>(set.txt_pfp.size());
        set.text[i].length = static_cast<std::int32_t>(body.size());
        set.txt_pfp += body;
    }
    return set;
}

void sample_set(const fs::path &dir, int seed)
{
    run_result run = run_program({PFPSAMPL, "--seed", std::to_string(seed), dir.string()}, dir.parent_path());
    ASSERT_EQ(run.status, 0) << run.err;
}

// A code page of our own as a table file: ASCII, then for bytes 0x80 on
// letters of Latin Extended-A, but every eighth undefined.
std::string table_page()
{
    std::string table;
    for (int byte = 0; byte < 256; byte++) {
        char line[32];
        if (byte >= 0x80 && byte % 8 == 0)
            std::snprintf(line, sizeof line, "-\n");
        else
            std::snprintf(line, sizeof line, "U+%04X\r\n", byte < 0x80 ? byte : 0x100 + byte - 0x80);
        table += line;
    }
    return table;
}

// Copies the game's files of `from` into a new folder `to`.
void copy_game(const fs::path &from, const fs::path &to)
{
    fs::create_directories(to);
    for (const char *name : {"pfpdata.idx", "txt.pfp"})
        fs::copy_file(from / name, to / name);
}

// The loose files WORDOUT writes of the set in `game`.
std::map<std::string, std::string> wordout_files(const fs::path &game, const fs::path &work, int status = 0)
{
    copy_game(game, work);
    run_result run = run_tool("WORDOUT", work);
    EXPECT_EQ(run.status, status) << run.out;
    std::map<std::string, std::string> files = snapshot(work);
    files.erase("pfpdata.idx");
    files.erase("txt.pfp");
    return files;
}

std::map<std::string, std::string> loose_files(const fs::path &dir)
{
    std::map<std::string, std::string> files;
    for (const auto &[name, bytes] : snapshot(dir))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tx_") == 0)
            files[name] = bytes;
    return files;
}

struct round_trip_case {
    const char *set;      // "every-byte", "sample-1", "sample-5"
    const char *codepage; // a name, or "table"
    const char *format;
};

class RoundTrip : public ::testing::TestWithParam<round_trip_case> {};

// Export then import with no edit gives the game's 906 texts back, byte
// for byte, as WORDOUT writes them.
TEST_P(RoundTrip, GivesTheGamesBytes)
{
    const round_trip_case &param = GetParam();
    scratch_dir dir;
    fs::path game = dir / "game";
    fs::create_directories(game);
    if (std::string(param.set) == "every-byte")
        every_byte_set().write_to(game);
    else
        sample_set(game, std::stoi(std::string(param.set).substr(7)));
    std::map<std::string, std::string> expected = wordout_files(game, dir / "wordout");
    ASSERT_EQ(expected.size(), 906u);

    fs::path work = dir / "work";
    copy_game(game, work);
    std::string page = param.codepage;
    if (page == "table") {
        page = "mypage.txt";
        write_file(work / page, table_page());
    }
    std::string file = std::string("game.") + (std::string(param.format) == "po" ? "po" : "csv");
    run_result out = run_tool("PFPTEXT", work, {"export", "--codepage", page, "-o", file});
    ASSERT_EQ(out.status, 0) << out.out;
    EXPECT_EQ(out.out, console(file + ": 906 texts in " + page + ", for translation\n"));

    // The file alone goes to a fresh folder, as a translator would send it
    // back; the code page comes from the file.
    fs::path back = dir / "back";
    copy_game(game, back);
    fs::copy_file(work / file, back / file);
    if (page == "mypage.txt")
        fs::copy_file(work / page, back / page);
    run_result in = run_tool("PFPTEXT", back, {"import", file});
    ASSERT_EQ(in.status, 0) << in.out;
    EXPECT_EQ(in.out, console("0 of 906 texts translated from " + file + " (" + page +
                              "); the others keep the game's text.\n"));
    EXPECT_EQ(loose_files(back), expected);
}

std::vector<round_trip_case> round_trip_cases()
{
    std::vector<round_trip_case> cases;
    for (const char *set : {"every-byte", "sample-1", "sample-5"})
        for (const char *page : {"CP437", "CP850", "CP1252", "table"})
            for (const char *format : {"po", "csv"})
                cases.push_back({set, page, format});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Translation, RoundTrip, ::testing::ValuesIn(round_trip_cases()), [](const auto &test) {
    std::string name = std::string(test.param.set) + "_" + test.param.codepage + "_" + test.param.format;
    for (char &c : name)
        if (c == '-')
            c = '_';
    return name;
});

// --- a file of our own, translated ------------------------------------------------

// A folder with the every-byte set; `dir/work` is where PFPTEXT runs.
struct work_folder {
    scratch_dir dir;
    fs::path work = dir / "work";
    data_set set = every_byte_set();
    work_folder()
    {
        fs::create_directories(work);
        set.write_to(work);
    }
    std::string text(int number) const { return body_of(set.txt_pfp, set.text[static_cast<std::size_t>(number)]); }
    std::string name(int number) const { return name_of(set.text[static_cast<std::size_t>(number)]); }
};

// The header of a file PFPTEXT writes for CP437, for the files the tests write.
const std::string PO_HEADER = "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                              "\"X-Tidewar-Codepage: CP437\\n\"\n\n";

std::string po_entry_text(const std::string &context, const std::string &source, const std::string &translation,
                          bool fuzzy = false)
{
    return std::string(fuzzy ? "#, fuzzy\n" : "") + "msgctxt \"" + context + "\"\nmsgid \"" + source +
           "\"\nmsgstr \"" + translation + "\"\n\n";
}

// An import that writes the translations, a stale one left out.
TEST(Translation, ImportWritesTheTranslationsAndTellsStaleOnes)
{
    work_folder folder;
    // Entry 7 on: "Text 7\r\nends.\r\n".
    std::string po = PO_HEADER + po_entry_text("7 t7", "Text 7\\r\\nends.\\r\\n", "Texte 7 é {{ {0x01}\\r\\n") +
                     po_entry_text("8 t8", "Text 8 as it was\\r\\n", "Texte 8") +
                     po_entry_text("9 t9", "Text 9\\r\\nends.\\r\\n", "Texte 9", true) +
                     po_entry_text("10 t10", "Text 10\\r\\nends.\\r\\n", "");
    write_file(folder.work / "fr.po", po);
    run_result run = run_tool("PFPTEXT", folder.work, {"import", "fr.po"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console("fr.po:10: 8 t8: the game's text has changed since the file was made; its "
                               "translation is not imported (PFPTEXT update merges it)\n"
                               "1 of 906 texts translated from fr.po (CP437); the others keep the game's text.\n"
                               "1 stale translation not imported: the game's text changed since.\n"
                               "1 fuzzy translation not imported.\n"));
    EXPECT_EQ(read_file(folder.work / "t7.tx_"), "Texte 7 \x82 { \x01\r\n");
    for (int number : {0, 1, 2, 8, 9, 10, 905})
        EXPECT_EQ(read_file(folder.work / (folder.name(number) + ".tx_")), folder.text(number)) << number;
    EXPECT_EQ(loose_files(folder.work).size(), 906u);
}

struct refusal_case {
    const char *what;
    std::string file;
    std::string problems; // the lines before "Refused: ..."
    std::vector<std::string> options = {};
};

class Refusal : public ::testing::TestWithParam<refusal_case> {};

// A file with problems is refused whole: every problem with its line,
// status 5, and no file written.
TEST_P(Refusal, ListsEveryProblemAndWritesNothing)
{
    const refusal_case &param = GetParam();
    work_folder folder;
    write_file(folder.work / "t3.tx_", "an earlier loose file");
    write_file(folder.work / "fr.po", param.file);
    std::map<std::string, std::string> before = snapshot(folder.work);
    std::vector<std::string> args = {"import", "fr.po"};
    args.insert(args.end(), param.options.begin(), param.options.end());
    run_result run = run_tool("PFPTEXT", folder.work, args);
    EXPECT_EQ(run.status, 5);
    std::size_t count = std::count(param.problems.begin(), param.problems.end(), '\n');
    EXPECT_EQ(run.out, console(param.problems + "Refused: " + std::to_string(count) +
                               (count == 1 ? " problem" : " problems") + " in fr.po; no file was written.\n"));
    EXPECT_EQ(snapshot(folder.work), before);
}

INSTANTIATE_TEST_SUITE_P(
    Translation, Refusal,
    ::testing::Values(
        refusal_case{"NotInTheCodePage",
                     PO_HEADER + po_entry_text("7 t7", "Text 7\\r\\nends.\\r\\n", "€ and ☃") +
                         po_entry_text("8 t8", "Text 8\\r\\nends.\\r\\n", "ok, but Ā"),
                     "fr.po:8: \"€\" (U+20AC) is not in CP437\nfr.po:8: \"☃\" (U+2603) is not in CP437\n"
                     "fr.po:12: \"Ā\" (U+0100) is not in CP437\n"},
        refusal_case{"ABrokenToken",
                     PO_HEADER + po_entry_text("7 t7", "Text 7\\r\\nends.\\r\\n", "a {0x1} b {0xZZ} c { d {0x41"),
                     "fr.po:8: a broken token \"{0x1}\" (a token is {0xHH}, a brace of the text {{)\n"
                     "fr.po:8: a broken token \"{0xZZ}\" (a token is {0xHH}, a brace of the text {{)\n"
                     "fr.po:8: a broken token \"{ d {0\" (a token is {0xHH}, a brace of the text {{)\n"
                     "fr.po:8: a broken token \"{0x41\" (a token is {0xHH}, a brace of the text {{)\n"},
        refusal_case{"AContextNotTheGames",
                     PO_HEADER + po_entry_text("7 t8", "x", "y") + po_entry_text("906 t906", "x", "y") +
                         po_entry_text("07 t7", "x", "y") + "msgid \"no context\"\nmsgstr \"y\"\n",
                     "fr.po:6: \"7 t8\" is not one of the game's entries\n"
                     "fr.po:10: \"906 t906\" is not one of the game's entries\n"
                     "fr.po:14: \"07 t7\" is not one of the game's entries\n"
                     "fr.po:18: \"(none)\" is not one of the game's entries\n"},
        refusal_case{"AContextGivenTwice",
                     PO_HEADER + po_entry_text("7 t7", "Text 7\\r\\nends.\\r\\n", "a") +
                         po_entry_text("7 t7", "Text 7\\r\\nends.\\r\\n", "b"),
                     "fr.po:10: \"7 t7\" is given twice (first on line 6)\n"},
        refusal_case{"AFileForAnotherCodePage",
                     "msgid \"\"\nmsgstr \"\"\n\"X-Tidewar-Codepage: CP850\\n\"\n\n" +
                         po_entry_text("7 t7", "Text 7\\r\\nends.\\r\\n", "a"),
                     "fr.po:1: the file is for the code page CP850, not CP437\n",
                     {"--codepage", "cp437"}},
        refusal_case{"NotAPOFile",
                     PO_HEADER + "msgctxt \"7 t7\"\nmsgid \"unended\nmsgstr \"a\"\n\n" +
                         "msgctxt \"8 t8\"\nmsgid \"x\"\nmsgstr[0] \"a\"\n\nwhat is this\n\n"
                         "msgctxt \"9 t9\"\nmsgid \"x\" more\nmsgstr \"\\q\"\n",
                     "fr.po:7: a string that does not end on its line\n"
                     "fr.po:12: plural forms (msgstr[0]), which the game's texts do not have\n"
                     "fr.po:14: not a line of a PO file\n"
                     "fr.po:17: more after the closing quote\n"}),
    [](const auto &test) { return std::string(test.param.what); });

// The file for another code page is refused only when --codepage names
// another; without one the file's own is taken.
TEST(Translation, ImportTakesTheFilesCodePage)
{
    work_folder folder;
    write_file(folder.work / "fr.po", "msgid \"\"\nmsgstr \"\"\n\"X-Tidewar-Codepage: CP850\\n\"\n\n" +
                                          po_entry_text("7 t7", "Text 7\\r\\nends.\\r\\n", "Ø"));
    run_result run = run_tool("PFPTEXT", folder.work, {"import", "fr.po"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_file(folder.work / "t7.tx_"), "\x9D");
}

// A CSV file: its problems told by line, as a PO file's.
TEST(Translation, ImportOfACsvTable)
{
    work_folder folder;
    std::string header = "\"position\",\"name\",\"source CP437\",\"translation\"\r\n";
    write_file(folder.work / "ok.csv", "\xEF\xBB\xBF" + header + "7,t7,\"Text 7\r\nends.\r\n\",\"Sept \"\"7\"\"\"\r\n" +
                                           "8,t8,x,\r\n");
    run_result run = run_tool("PFPTEXT", folder.work, {"import", "ok.csv"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_file(folder.work / "t7.tx_"), "Sept \"7\"");
    EXPECT_EQ(read_file(folder.work / "t8.tx_"), folder.text(8));

    write_file(folder.work / "bad.csv", header + "7,t7,\"Text 7\r\nends.\r\n\",€\r\n9,t8,x,y\r\n10,t10,x\r\n" +
                                            "11,t11,\"x\"y,z\r\n12,t12,\"x,never ends\r\n");
    std::map<std::string, std::string> before = snapshot(folder.work);
    run = run_tool("PFPTEXT", folder.work, {"import", "bad.csv"});
    EXPECT_EQ(run.status, 5);
    // The first row's source spans lines 2 to 4.
    EXPECT_EQ(run.out, console("bad.csv:2: \"€\" (U+20AC) is not in CP437\n"
                               "bad.csv:5: \"9 t8\" is not one of the game's entries\n"
                               "bad.csv:6: a row of 3 fields, not 4\n"
                               "bad.csv:7: more after a field's closing quote\n"
                               "bad.csv:8: a quoted field that does not end\n"
                               "Refused: 5 problems in bad.csv; no file was written.\n"));
    EXPECT_EQ(snapshot(folder.work), before);
}

// --- update -------------------------------------------------------------------

// A game updated under an old translation: entry 7 as it was, entry 8
// changed, entry 9 new, and an entry the game no longer has.
struct updated_game : work_folder {
    std::string old_po = PO_HEADER + "# the translator's note\n" +
                         po_entry_text("7 t7", "Text 7\\r\\nends.\\r\\n", "Sept\\r\\n") +
                         po_entry_text("8 t8", "Text 8 as it was\\r\\n", "Huit\\r\\n") +
                         po_entry_text("9 t9", "Text 9\\r\\nends.\\r\\n", "") +
                         po_entry_text("950 gone", "Gone\\n", "Parti");
};

TEST(Translation, UpdateKeepsMarksFuzzyObsoleteAndNew)
{
    updated_game folder;
    write_file(folder.work / "fr.po", folder.old_po);
    run_result run = run_tool("PFPTEXT", folder.work, {"update", "fr.po", "-o", "new.po"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, console("new.po: 1 unchanged, 1 fuzzy, 904 untranslated, 1 obsolete\n"));
    std::string merged = read_file(folder.work / "new.po");
    EXPECT_NE(merged.find("# the translator's note\n#. t7, 15 bytes\nmsgctxt \"7 t7\"\nmsgid \"\"\n"
                          "\"Text 7\\r\\n\"\n\"ends.\\r\\n\"\nmsgstr \"Sept\\r\\n\"\n"),
              std::string::npos)
        << merged;
    EXPECT_NE(merged.find("#. t8, 15 bytes\n#, fuzzy\n#| msgid \"Text 8 as it was\\r\\n\"\nmsgctxt \"8 t8\"\n"
                          "msgid \"\"\n\"Text 8\\r\\n\"\n\"ends.\\r\\n\"\nmsgstr \"Huit\\r\\n\"\n"),
              std::string::npos);
    EXPECT_NE(merged.find("\n#~ msgctxt \"950 gone\"\n#~ msgid \"Gone\\n\"\n#~ msgstr \"Parti\"\n"), std::string::npos);
    EXPECT_EQ(read_file(folder.work / "fr.po"), folder.old_po);

    // Without -o the file itself is merged, the earlier one kept beside it.
    run = run_tool("PFPTEXT", folder.work, {"update", "fr.po"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_file(folder.work / "fr.po"), merged);
    EXPECT_EQ(read_file(folder.work / "fr.po~"), folder.old_po);

    // The merged file imports: the kept translation goes in; the fuzzy one
    // does not.
    run = run_tool("PFPTEXT", folder.work, {"import", "fr.po"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_file(folder.work / "t7.tx_"), "Sept\r\n");
    EXPECT_EQ(read_file(folder.work / "t8.tx_"), folder.text(8));
}

// --- the gettext tools and Python ----------------------------------------------

// The tools' own answer, run natively.
run_result run_native(const std::vector<std::string> &argv, const fs::path &dir)
{
    return run_program(argv, dir);
}

// Drops msgfmt's warnings about "\r", which a text with CR LF line ends
// has to hold.
std::string other_than_cr_warnings(const std::string &err)
{
    std::string kept;
    std::size_t at = 0;
    while (at < err.size()) {
        std::size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(at, end - at);
        if (line.find("should not contain the '\\r' escape sequence") == std::string::npos &&
            line.find("still has the initial default value") == std::string::npos)
            kept += line;
        at = end;
    }
    return kept;
}

TEST(Translation, TheGettextToolsReadThePoFile)
{
    for (int seed : {0, 1}) {
        scratch_dir dir;
        if (seed == 0)
            every_byte_set().write_to(dir.path());
        else
            sample_set(dir.path(), 3);
        ASSERT_EQ(run_tool("PFPTEXT", dir.path(), {"export"}).status, 0);
        run_result check = run_native({"msgfmt", "--check", "-o", "/dev/null", "txt.pot"}, dir.path());
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(other_than_cr_warnings(check.err), "");
        // PFPTEXT writes its lines unwrapped, as msgcat --no-wrap does.
        run_result cat = run_native({"msgcat", "--no-wrap", "txt.pot"}, dir.path());
        EXPECT_EQ(cat.status, 0) << cat.err;
        EXPECT_TRUE(cat.out == read_file(dir / "txt.pot")) << "msgcat changed the file";
        // Wrapped as the gettext tools and the editors write it, it imports
        // the same.
        run_result wrapped = run_native({"msgcat", "-o", "wrapped.po", "txt.pot"}, dir.path());
        EXPECT_EQ(wrapped.status, 0) << wrapped.err;
        scratch_dir other;
        std::map<std::string, std::string> expected = wordout_files(dir.path(), other / "wordout");
        run_result in = run_tool("PFPTEXT", dir.path(), {"import", "wrapped.po"});
        EXPECT_EQ(in.status, 0) << in.out;
        EXPECT_EQ(loose_files(dir.path()), expected);
    }
}

// msgmerge on the same old translation and the game's new template keeps
// as they are exactly the translations that PFPTEXT update keeps unchanged.
TEST(Translation, UpdateKeepsWhatMsgmergeKeeps)
{
    updated_game folder;
    write_file(folder.work / "fr.po", folder.old_po);
    ASSERT_EQ(run_tool("PFPTEXT", folder.work, {"update", "fr.po", "-o", "ours.po"}).status, 0);
    ASSERT_EQ(run_tool("PFPTEXT", folder.work, {"export"}).status, 0);
    run_result merge = run_native({"msgmerge", "--quiet", "--no-wrap", "-o", "theirs.po", "fr.po", "txt.pot"},
                                  folder.work);
    ASSERT_EQ(merge.status, 0) << merge.err;
    auto kept = [&](const std::string &file) {
        run_result only = run_native({"msgattrib", "--translated", "--no-fuzzy", "--no-obsolete", "--no-wrap",
                                      "--clear-previous", file},
                                     folder.work);
        EXPECT_EQ(only.status, 0) << only.err;
        std::size_t first = only.out.find("\n\n"); // past the header
        return first == std::string::npos ? std::string() : only.out.substr(first);
    };
    std::string ours = kept("ours.po");
    EXPECT_NE(ours.find("msgstr \"Sept\\r\\n\""), std::string::npos) << ours;
    EXPECT_EQ(ours, kept("theirs.po"));
    run_result check = run_native({"msgfmt", "--check", "-o", "/dev/null", "ours.po"}, folder.work);
    EXPECT_EQ(check.status, 0) << check.err;
}

// Python's csv module reads the CSV file back unchanged, and the code
// pages agree with Python's codecs for every byte.
TEST(Translation, PythonReadsTheCsvFileAndAgreesOnEveryByte)
{
    for (const char *page : {"CP437", "CP850", "CP1252"}) {
        scratch_dir dir;
        every_byte_set().write_to(dir.path());
        ASSERT_EQ(run_tool("PFPTEXT", dir.path(), {"export", "--format", "csv", "--codepage", page}).status, 0);
        run_result check = run_native({PYTHON, CSV_CHECK, "txt.csv", page}, dir.path());
        EXPECT_EQ(check.status, 0) << page << ": " << check.out << check.err;
        // Saved again with fewer quotes and LF row ends, it imports the same.
        scratch_dir other;
        std::map<std::string, std::string> expected = wordout_files(dir.path(), other / "wordout");
        run_result in = run_tool("PFPTEXT", dir.path(), {"import", "minimal.csv"});
        EXPECT_EQ(in.status, 0) << in.out;
        EXPECT_EQ(loose_files(dir.path()), expected) << page;
    }
}

// --- the walk-through -------------------------------------------------------------

// As the README has it: export, translate one text, import, repack with
// WORDSIN; the new archive holds the translation and the game's other texts.
TEST(Translation, TheWalkThrough)
{
    scratch_dir dir;
    sample_set(dir.path(), 7);
    ASSERT_EQ(run_tool("PFPTEXT", dir.path(), {"export", "-o", "fr.po"}).status, 0);
    std::string po = read_file(dir / "fr.po");
    // The first entry's msgstr, translated as an editor would.
    std::size_t at = po.find("\nmsgstr \"\"\n", po.find("msgctxt \"0 "));
    ASSERT_NE(at, std::string::npos);
    po.replace(at, 11, "\nmsgstr \"Bonjour, monde ! Ça va ? {{0x41}\\r\\n\"\n");
    write_file(dir / "fr.po", po);
    run_result run = run_tool("PFPTEXT", dir.path(), {"import", "fr.po"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, console("1 of 906 texts translated from fr.po (CP437); the others keep the game's text.\n"));
    run = run_tool("WORDSIN", dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<entry_spec> entries = entries_of(read_file(dir / "newpfp.idx"), 4, 906);
    std::string archive = read_file(dir / "newtxt.pfp");
    EXPECT_EQ(body_of(archive, entries[0]), "Bonjour, monde ! \x80" "a va ? {0x41}\r\n");
    std::vector<entry_spec> old_entries = entries_of(read_file(dir / "pfpdata.idx"), 4, 906);
    std::string old_archive = read_file(dir / "txt.pfp");
    for (std::size_t i = 1; i < entries.size(); i++)
        ASSERT_EQ(body_of(archive, entries[i]), body_of(old_archive, old_entries[i])) << i;
}

// --- the command line and its failures --------------------------------------------

TEST(Translation, UsageAndFailures)
{
    work_folder folder;
    run_result run = run_tool("PFPTEXT", folder.work, {"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console("PFPTEXT (Tidewar data tools) " TOOLS_RELEASE "\n"));
    for (const char *help : {"--help", "-h", "/?"}) {
        run = run_tool("PFPTEXT", folder.work, {help});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.compare(0, 10, "PFPTEXT   "), 0);
    }
    struct usage_case {
        std::vector<std::string> args;
        std::string error;
    };
    for (const usage_case &bad : std::vector<usage_case>{
             {{}, "A command is needed: export, import or update"},
             {{"import"}, "import needs the FILE to import"},
             {{"export", "x"}, "Too many arguments: x"},
             {{"export", "--format", "xls"}, "--format takes po or csv, not xls"},
             {{"export", "-o"}, "A value is needed after -o"},
             {{"translate"}, "Unknown command translate"},
             {{"export", "--frob"}, "Unknown option --frob"}}) {
        run = run_tool("PFPTEXT", folder.work, bad.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.out.find(console("\nError. " + bad.error + "\n")), std::string::npos) << run.out;
    }
    std::map<std::string, std::string> before = snapshot(folder.work);
    run = run_tool("PFPTEXT", folder.work, {"import", "missing.po"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, console("\nError. Could not open missing.po: No such file or directory\n"));
    fs::create_directory(folder.work / "folder.po");
    run = run_tool("PFPTEXT", folder.work, {"import", "folder.po"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, console("\nError. Could not open folder.po: Is a directory\n"));
    fs::remove(folder.work / "folder.po");
    run = run_tool("PFPTEXT", folder.work, {"export", "--codepage", "CP999"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, console("\nError. Could not open CP999: No such file or directory\n"));
    write_file(folder.work / "short.txt", "U+0041\n-\n");
    run = run_tool("PFPTEXT", folder.work, {"export", "--codepage", "short.txt"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, console("\nError. short.txt is no code page table: the table has 2 lines, not 256\n"));
    // An output over an input is refused, the input kept.
    run = run_tool("PFPTEXT", folder.work, {"export", "-o", "txt.pfp"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, console("\nError. txt.pfp is the file txt.pfp: writing it would destroy an input\n"));
    fs::create_directory(folder.work / "txt.pot");
    run = run_tool("PFPTEXT", folder.work, {"export"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out.find(console("\nError. Could not create txt.pot: ")), 0u) << run.out;
    fs::remove(folder.work / "txt.pot");
    fs::remove(folder.work / "short.txt");
    before.erase("short.txt");
    EXPECT_EQ(snapshot(folder.work), before);
}

} // namespace

namespace {

// A damaged set is told as WORDOUT tells it: an entry past the end of the
// archive gets the bytes there and the warning, status 5, and the import
// of that export gives WORDOUT's loose files; a text longer than PFPTEXT
// takes is refused before anything is written.
TEST(Translation, DamagedSetsAreToldAsWordoutTellsThem)
{
    scratch_dir dir;
    data_set set = every_byte_set();
    set.text[905].length += 10; // past the end of txt.pfp
    fs::path game = dir / "game";
    fs::create_directories(game);
    set.write_to(game);
    std::map<std::string, std::string> expected = wordout_files(game, dir / "wordout", 5);
    fs::path work = dir / "work";
    copy_game(game, work);
    run_result run = run_tool("PFPTEXT", work, {"export"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, console("\nWarning. Entry t905 runs past the end of txt.pfp\n"
                               "txt.pot: 906 texts in CP437, for translation\n"));
    run = run_tool("PFPTEXT", work, {"import", "txt.pot"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(loose_files(work), expected);

    data_set long_text = every_byte_set();
    long_text.text[12].length = 131073;
    long_text.txt_pfp += std::string(131073, 'x');
    fs::path other = dir / "other";
    fs::create_directories(other);
    long_text.write_to(other);
    std::map<std::string, std::string> before = snapshot(other);
    run = run_tool("PFPTEXT", other, {"export"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, console("\nError. Entry t12 holds 131073 bytes; PFPTEXT takes texts of up to 131072 bytes\n"));
    EXPECT_EQ(snapshot(other), before);
}

} // namespace
