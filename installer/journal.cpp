/*
 * Turns the plan of an install or restore, and the mark of a backup folder, into short text files
 * and reads them back strictly. A journal passes through journal_text and write_journal on its way
 * out and through parse on its way in, so the word order of a line must agree in both.
 * read_journal prints why a journal is refused, while earlier_journal quietly answers whether one
 * has the older, shorter form. Readers take a file into a buffer of JOURNAL_MAX bytes and refuse a
 * longer one unread.
 */
#include "journal.h"

#include "installer.h"
#include "names.h"

#include <cerrno>
#include <cstdio>

// The second %s takes one of the reasons parse returns, so each is worded to follow the colon.
static const char MSG_NOT_A_JOURNAL[] =
    "\nError. %s is not a journal of PFPINST: %s\n"
    "Move the folder PFPBAK out of the game folder, check that the game's files are whole, and run PFPINST again.\n";

// `which` counts from 0 and the name from 1: 0 gives PFPINST.$01 here and PFPINST.$11 from
// restore_temp, so the two kinds of run cannot claim each other's files.
std::string install_temp(std::size_t which)
{
    return "PFPINST.$0" + std::to_string(which + 1);
}

std::string restore_temp(std::size_t which)
{
    return "PFPINST.$1" + std::to_string(which + 1);
}

// Spaces part the words and a newline ends each line, so a name holding either would not read
// back; parse also wants both digests to be 64 digits.
static std::string journal_text(const journal &plan)
{
    std::string text = plan.kind + "\n";
    if (plan.kind == INSTALL_KIND)
        text += "from " + std::to_string(plan.work_device) + " " + std::to_string(plan.work_inode) + "\n";
    for (const replacement &file : plan.files)
        text += file.temp + " " + file.target + " " + std::to_string(file.length) + " " +
                std::to_string(file.device) + " " + std::to_string(file.inode) + " " + file.digest + " " +
                std::to_string(file.kept_length) + " " + file.kept_digest + "\n";
    return text;
}

// A decimal number of at most 20 digits that fits `value`.
static bool number_of(const std::string &word, std::uint64_t &value)
{
    if (word.empty() || word.size() > 20)
        return false;
    value = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return false;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so `value` cannot wrap: after 1844674407370955161 a digit 5
        // still fits and gives UINT64_MAX, but a 6 lowers the limit to 1844674407370955160 and is
        // refused.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// 64 lower-case hexadecimal digits.
static bool is_digest(const std::string &word)
{
    return word.size() == 64 &&
           word.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The reason a journal's text is none PFPINST wrote, or nullptr when it is one.
static const char *parse(const std::string &text, journal &plan)
{
    // Cleared first and then filled line by line, so after a refusal `plan` holds whatever was
    // read up to the bad line and must not be used.
    plan = journal{};
    std::size_t at = 0;
    bool first = true, from_line = false;
    bool temp_used[GAME_FILES] = {}, target_used[GAME_FILES] = {};
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return "its last line is cut off";
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            plan.kind = line;
            first = false;
            if (plan.kind != INSTALL_KIND && plan.kind != RESTORE_KIND)
                return "it names no install or restore";
            if (plan.kind == RESTORE_KIND)
                continue;
            // An install's second line: where it came from; the earlier
            // release wrote none.
            end = text.find('\n', at);
            // `at` stays put here, so the same line is read next as a file's line, where an
            // install without this line passes in the three-word form alone.
            if (text.compare(at, 5, "from ") != 0)
                continue;
            std::string from = end == std::string::npos ? "" : text.substr(at, end - at);
            std::size_t space = from.find(' ', 5);
            if (from.compare(0, 5, "from ") != 0 || space == std::string::npos ||
                !number_of(from.substr(5, space - 5), plan.work_device) ||
                !number_of(from.substr(space + 1), plan.work_inode))
                return "it does not say which folder the install came from";
            at = end + 1;
            from_line = true;
            continue;
        }
        std::string words[8];
        std::size_t count = 0, from = 0;
        // `from` ends one past the line's length once the last word is taken: "a b 12" has 6
        // characters and leaves it at 7. A ninth word or a trailing space after the eighth leaves
        // it within the line, which is refused below.
        while (from <= line.size() && count < 8) {
            std::size_t space = line.find(' ', from);
            if (space == std::string::npos)
                space = line.size();
            words[count++] = line.substr(from, space - from);
            from = space + 1;
        }
        std::uint64_t length = 0, kept_length = 0;
        replacement file;
        // The earlier release's line: TEMP TARGET LENGTH, nothing more.
        bool earlier = count == 3 && from > line.size() && !from_line;
        if (plan.kind == INSTALL_KIND && !from_line && !earlier)
            return "it does not say which folder the install came from";
        // The missing words are filled with values that pass the checks below; the digests are
        // then stored as "", so that zeros are not taken for a real digest.
        if (earlier) {
            words[3] = words[4] = words[6] = "0";
            words[5] = words[7] = std::string(64, '0');
        }
        // Both lengths are held to INT64_MAX because they are stored signed, and a larger one
        // would turn negative in the casts.
        if ((count != 8 && !earlier) || from <= line.size() || !number_of(words[2], length) || !number_of(words[3], file.device) ||
            !number_of(words[4], file.inode) || !is_digest(words[5]) || !number_of(words[6], kept_length) ||
            !is_digest(words[7]) || length > static_cast<std::uint64_t>(INT64_MAX) ||
            kept_length > static_cast<std::uint64_t>(INT64_MAX))
            return "a line is not a temporary name, a game file, a length, an identity and digests";
        plan.earlier = plan.earlier || earlier;
        file.digest = earlier ? "" : words[5];
        file.kept_length = static_cast<std::int64_t>(kept_length);
        file.kept_digest = earlier ? "" : words[7];
        file.temp = words[0];
        file.target = words[1];
        file.length = static_cast<std::int64_t>(length);
        // Only the names PFPINST itself uses for this kind of run.
        int temp = -1, target = -1;
        for (int i = 0; i < GAME_FILES; i++) {
            auto which = static_cast<std::size_t>(i);
            if (file.temp == (plan.kind == INSTALL_KIND ? install_temp(which) : restore_temp(which)))
                temp = i;
            // Case is ignored in the match, but `target` keeps the spelling found in the journal.
            if (ascii_lower(file.target) == game_names[i] && is_plain_name(file.target))
                target = i;
        }
        if (temp < 0 || target < 0)
            return "it names a file that is none of PFPINST's";
        // Temporary names and targets are tracked apart, so neither can come up in two lines; this
        // also limits a journal to GAME_FILES files.
        if (temp_used[temp] || target_used[target])
            return "it names a file twice";
        temp_used[temp] = target_used[target] = true;
        plan.files.push_back(file);
    }
    if (plan.files.empty())
        return "it names no file";
    return nullptr;
}

// Gives 0 with `plan` filled, STATUS_IO when the file cannot be opened or read, or STATUS_DAMAGED
// when its text is refused; the last two are printed.
int read_journal(game_folder &game, const std::string &name, journal &plan)
{
    stream in(game.run(), name);
    if (!in.open_input()) {
        std::printf(MSG_CANNOT_OPEN, shown_path(name).c_str(), system_reason(in.error()).c_str());
        return STATUS_IO;
    }
    // Never more than a journal's size is read.
    char buf[JOURNAL_MAX];
    bool too_long = in.size() > static_cast<std::int64_t>(sizeof buf);
    std::size_t got = too_long ? 0 : in.read(buf, sizeof buf);
    bool failed = in.failed();
    in.close();
    if (failed)
        return read_failed_why(in);
    const char *reason = too_long ? "it is longer than any journal" : parse(std::string(buf, got), plan);
    if (!reason)
        return 0;
    std::printf(MSG_NOT_A_JOURNAL, shown_path(name).c_str(), reason);
    return STATUS_DAMAGED;
}

// read_mark compares this whole line, so a change of wording would make folders marked before it
// unrecognised.
static const char MARK_LINE[] = "PFPINST backup folder: PFPINST made it, and uses and removes it.";

// Writes the names in the order of mark.names, which read_mark checks against game_names one by
// one.
bool write_mark(game_folder &game, const std::string &dir, const backup_mark &mark)
{
    std::string text = std::string(MARK_LINE) + "\n";
    for (const std::string &name : mark.names)
        text += name + "\n";
    stream out(game.run(), dir + "/" + MARK_NAME);
    return game.write_synced(out, text, nullptr, 0);
}

// Gives 1 for a whole mark, 0 for anything that is not one, and -1 when looking, opening or
// reading fails. `mark` may be partly filled on 0.
int read_mark(game_folder &game, const std::string &dir, backup_mark &mark)
{
    const std::string name = dir + "/" + MARK_NAME;
    name_info info;
    if (!game.look(name, info))
        return -1;
    if (info.kind != name_info::regular)
        return 0;
    stream in(game.run(), name);
    if (!in.open_input()) {
        std::printf(MSG_CANNOT_OPEN, shown_path(name).c_str(), system_reason(in.error()).c_str());
        return -1;
    }
    char buf[JOURNAL_MAX];
    bool too_long = in.size() > static_cast<std::int64_t>(sizeof buf);
    std::size_t got = too_long ? 0 : in.read(buf, sizeof buf);
    bool failed = in.failed();
    in.close();
    // Called for the message it prints; its status is dropped in favour of -1.
    if (failed)
        return read_failed_why(in), -1;
    std::string text(buf, got);
    std::size_t at = text.find('\n');
    if (too_long || at == std::string::npos || text.compare(0, at, MARK_LINE) != 0)
        return 0;
    // `at` stands on the newline before each name, so the name starts one further on.
    for (int i = 0; i < GAME_FILES; i++) {
        std::size_t end = text.find('\n', at + 1);
        if (end == std::string::npos)
            return 0; // cut off while it was written
        mark.names[i] = text.substr(at + 1, end - at - 1);
        if (ascii_lower(mark.names[i]) != game_names[i] || !is_plain_name(mark.names[i]))
            return 0;
        at = end;
    }
    // Nothing may follow the last name's newline.
    return at + 1 == text.size() ? 1 : 0;
}

// Gives 1 for a valid journal with at least one three-word line, -1 when the look fails, and 0
// otherwise, even when the file cannot be opened or read.
int earlier_journal(game_folder &game, const std::string &name, journal &plan)
{
    name_info info;
    if (!game.fs().look(name, info))
        return -1;
    if (info.kind != name_info::regular)
        return 0;
    stream in(game.run(), name);
    if (!in.open_input())
        return 0;
    char buf[JOURNAL_MAX];
    std::size_t got = in.size() > static_cast<std::int64_t>(sizeof buf) ? 0 : in.read(buf, sizeof buf);
    bool failed = in.failed();
    in.close();
    // parse gives nullptr on success, hence the `!`; it must run before plan.earlier is tested,
    // since it sets it.
    return !failed && got > 0 && !parse(std::string(buf, got), plan) && plan.earlier ? 1 : 0;
}

// The text is written in full under JOURNAL_NEW before the rename, so a run cut short while
// writing leaves no partial file named JOURNAL. Each step waits for the one before to succeed; if
// the last one fails, the result is false although the journal already has its final name.
bool write_journal(game_folder &game, const std::string &dir, const journal &plan)
{
    std::string text = journal_text(plan);
    stream out(game.run(), dir + "/" + JOURNAL_NEW);
    return game.write_synced(out, text, nullptr, 0) && game.rename(dir + "/" + JOURNAL_NEW, dir + "/" + JOURNAL) &&
           game.sync_directory(dir);
}
