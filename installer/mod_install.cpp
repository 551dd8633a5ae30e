#include "mod_install.h"

#include "index_format.h"
#include "install_checks.h"
#include "installer.h"
#include "journal.h"
#include "json.h"
#include "mod_file.h"
#include "mod_rebuild.h"
#include "names.h"
#include "sha256.h"
#include "signals.h"
#include "transaction.h"
#include "version.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const char MSG_NOT_RECORD[] = "%s in the game folder: is not PFPINST's record of mods; move it out of the game folder";
const char MSG_STALE[] =
    "The game's files are none that its mods made: they changed since (a patch, an edit, a repack install); "
    "PFPINST --restore puts back what the last install replaced";
const char MSG_NOT_PLAIN[] = "\nError. The mod name %s is not a plain file name\n";
const char MSG_TWICE[] = "\nError. The mod %s is given twice\n";
const char MSG_IN_ALREADY[] = "\nError. A mod named %s is in the game already; take it out first with PFPINST --remove-mod %s\n";
const char MSG_NO_SUCH_MOD[] = "\nError. No mod named %s is in the game; PFPINST --mods lists them\n";
const char MSG_COPY_CHANGED[] = "%s: is not the file that was kept: its length or SHA-256 changed since it was recorded";
const char MSG_SOURCE_CHANGED[] = "\nError. The mod %s changed while it was copied into %s\n";
const char MSG_GAME_CHANGED[] = "\nError. %s changed while it was copied into %s\n";
const char MSG_ONTO_MODS[] =
    "The game holds %zu mod%s (%s): a repack install would put them out without a record; take them out with "
    "PFPINST --remove-mod NAME, or make the repack a mod with PFPMOD and put it in with PFPINST --mod";
const char MSG_PLAN_MODS[] = "The mods, in the order they go in:\n";
const char MSG_PLAN_NONE[] = "No mods go in: the game gets its base set back.\n";
const char MSG_PLAN_REMOVES[] = "Takes out %s; the other mods go in again on the base set.\n";
const char MSG_PLAN_REPLACES[] = "Replaces %s with the base set and %zu mod%s (%ld entr%s changed).\n";
const char MSG_DRY_RUN[] = "Dry run: the plan could go in; the game was not changed.\n";
const char MSG_NOT_TIDIED[] = "The mods are in; %s keeps lists and copies that no state of the game needs until the next run.\n";

const char LIST_LINE[] = "PFPINST mods";
constexpr std::int64_t LIST_MAX = 256 * 1024;

// A file's length and digest (hex): a game file's in pieces (file_hash),
// a mod file's its SHA-256.
struct file_sum {
    std::int64_t length = -1;
    std::string digest;
    bool operator==(const file_sum &other) const { return length == other.length && digest == other.digest; }
};

struct recorded_mod {
    std::string name; // the mod file's name, as --mods shows it
    file_sum sum;
};

// A file's identity, as the transaction's witnesses have it: 0 0 where the
// system tells none.
struct identity {
    std::uint64_t device = 0, inode = 0;
};

struct mod_list {
    int number = -1;
    file_sum base[GAME_FILES], game[GAME_FILES];
    identity seen[GAME_FILES]; // of the game's files it makes, once made
    std::vector<recorded_mod> mods;
};

// What the game folder holds of mods.
struct game_mods {
    std::string found[GAME_FILES]; // the game's names for its files
    file_sum now[GAME_FILES];      // and what they hold (digests once known)
    identity seen[GAME_FILES];
    bool folder = false;           // PFPMODS is there, PFPINST's
    bool begun = false;            // PFPMODS is one cut off before its mark was whole
    bool recorded = false;         // with a list the game has: `current`
    int highest = -1;              // the highest list number in use
    mod_list current;
    // The record holds a whole copy of the base's file, checked: the
    // rebuild reads that; otherwise the game has the base's file itself.
    bool kept[GAME_FILES] = {false, false, false};
    // A run that may write reads the game's files for their digests beside
    // its checks, where no record tells them yet (now_read).
    bool digests_beside = false;
    std::unique_ptr<pending_read> now_read[GAME_FILES];
    // The list of a record just made, `current`, is not on the disk yet.
    bool list_unwritten = false;
};

// A mod as it goes in: where it is read from, its name, its directory.
struct mod_source {
    std::string name, path;
    file_sum sum;
    mod_directory directory;
};

std::string record_path(game_folder &game, const std::string &name = "")
{
    return game.path(MODS_DIR) + (name.empty() ? "" : "/" + name);
}

std::string copy_name(const file_sum &sum)
{
    return sum.digest + ".PFM";
}

std::string list_name(int number)
{
    char name[16];
    std::snprintf(name, sizeof name, "LIST.%03d", number);
    return name;
}

bool is_hex_digest(const std::string &word)
{
    return word.size() == 64 && word.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool number_of(const std::string &word, std::uint64_t &value)
{
    if (word.empty() || word.size() > 20 || word.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = 0;
    for (char c : word) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

bool number_of(const std::string &word, std::int64_t &value)
{
    std::uint64_t wide = 0;
    if (!number_of(word, wide) || wide > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    value = static_cast<std::int64_t>(wide);
    return true;
}

std::string sums_text(const file_sum (&sums)[GAME_FILES])
{
    std::string text;
    for (const file_sum &sum : sums)
        text += " " + std::to_string(sum.length) + " " + sum.digest;
    return text;
}

std::string list_text(const mod_list &list)
{
    std::string text = std::string(LIST_LINE) + "\nbase" + sums_text(list.base) + "\ngame" + sums_text(list.game) +
                       "\nseen";
    for (const identity &file : list.seen)
        text += " " + std::to_string(file.device) + " " + std::to_string(file.inode);
    text += "\n";
    for (const recorded_mod &mod : list.mods)
        text += "mod " + std::to_string(mod.sum.length) + " " + mod.sum.digest + " " + mod.name + "\n";
    sha256 hash;
    hash.update(text.data(), text.size());
    return text + "sum " + to_hex(hash.finish()) + "\n";
}

// The words of a line, split at single spaces, at most `most`: the last
// takes the rest of the line (a mod's name may hold spaces).
std::vector<std::string> words_of(const std::string &line, std::size_t most)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (words.size() + 1 < most) {
        std::size_t space = line.find(' ', at);
        if (space == std::string::npos)
            break;
        words.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    words.push_back(line.substr(at));
    return words;
}

bool parse_sums(const std::string &line, const char *word, file_sum (&sums)[GAME_FILES])
{
    std::vector<std::string> words = words_of(line, 1 + 2 * GAME_FILES);
    if (words.size() != 1 + 2 * GAME_FILES || words[0] != word)
        return false;
    for (std::size_t i = 0; i < GAME_FILES; i++) {
        if (!number_of(words[1 + 2 * i], sums[i].length) || !is_hex_digest(words[2 + 2 * i]))
            return false;
        sums[i].digest = words[2 + 2 * i];
    }
    return true;
}

// A list's text as PFPINST wrote it, whole: its sum holds.
bool parse_list(const std::string &text, mod_list &list)
{
    std::size_t sum_at = text.rfind("sum ");
    if (sum_at == std::string::npos || (sum_at > 0 && text[sum_at - 1] != '\n'))
        return false;
    sha256 hash;
    hash.update(text.data(), sum_at);
    if (text.compare(sum_at, std::string::npos, "sum " + to_hex(hash.finish()) + "\n") != 0)
        return false;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < sum_at;) {
        std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (lines.size() < 4 || lines[0] != LIST_LINE || !parse_sums(lines[1], "base", list.base) ||
        !parse_sums(lines[2], "game", list.game))
        return false;
    std::vector<std::string> seen = words_of(lines[3], 1 + 2 * GAME_FILES);
    if (seen.size() != 1 + 2 * GAME_FILES || seen[0] != "seen")
        return false;
    for (std::size_t i = 0; i < GAME_FILES; i++) {
        if (!number_of(seen[1 + 2 * i], list.seen[i].device) || !number_of(seen[2 + 2 * i], list.seen[i].inode))
            return false;
    }
    for (std::size_t i = 4; i < lines.size(); i++) {
        std::vector<std::string> words = words_of(lines[i], 4);
        recorded_mod mod;
        if (words.size() != 4 || words[0] != "mod" || !number_of(words[1], mod.sum.length) ||
            !is_hex_digest(words[2]) || !is_plain_name(words[3]))
            return false;
        mod.sum.digest = words[2];
        mod.name = words[3];
        list.mods.push_back(mod);
    }
    return true;
}

// Reads the list `name` of the record: 1 whole (in `list`), 0 not one
// PFPINST wrote whole, -1 a failure (printed).
int read_list(game_folder &game, const std::string &name, mod_list &list)
{
    stream in(game.run(), record_path(game, name));
    if (!in.open_input()) {
        std::printf(MSG_CANNOT_OPEN, shown_path(in.name()).c_str(), system_reason(in.error()).c_str());
        return -1;
    }
    if (in.size() > LIST_MAX) {
        in.close();
        return 0;
    }
    std::string text;
    char buf[4096];
    while (std::size_t got = in.read(buf, sizeof buf))
        text.append(buf, got);
    bool failed = in.failed();
    in.close();
    if (failed)
        return read_failed_why(in), -1;
    return parse_list(text, list) ? 1 : 0;
}

// The length and SHA-256 of a mod file, named `shown` in a failure
// (printed); false then.
bool sum_of(tool_run &run, const std::string &path, const std::string &shown, file_sum &sum)
{
    return file_digest(run, path, shown, sum.length, sum.digest, file_hash::whole);
}

// A file of the record is used only while it is what the record says: a
// mod's copy by its SHA-256, a base file's copy by its digest in pieces.
// 1 it is, 0 not (told where `tell`), -1 a failure (printed).
int still_recorded(game_folder &game, const std::string &name, const file_sum &want, file_hash::kind digest_kind,
                   bool tell = true)
{
    file_sum sum;
    name_info::kind_type kind = name_info::none;
    if (!game.look(record_path(game, name), kind))
        return -1;
    if (kind == name_info::regular) {
        if (!game.digest_of(record_path(game, name), sum.length, sum.digest, digest_kind))
            return -1;
        if (sum == want)
            return 1;
    }
    if (tell)
        std::printf("%s\n", line_of(MSG_COPY_CHANGED, shown_path(record_path(game, name)).c_str()).c_str());
    return 0;
}

// Whether PFPMODS, without a whole mark, is a record whose making was cut
// off before its mark was whole: empty, or holding only the start of the
// mark it would have. 1 yes, 0 no, -1 a failure (printed).
int record_begun(game_folder &game, const game_mods &mods)
{
    std::vector<std::string> names;
    if (!game.fs().list(record_path(game), [&](const std::string &name) { names.push_back(name); })) {
        std::printf(MSG_CANNOT_READ, shown_path(record_path(game)).c_str(), why().c_str());
        return -1;
    }
    if (names.empty())
        return 1;
    if (names.size() > 1 || names[0] != MARK_NAME || game.kind_of(record_path(game, MARK_NAME)) != name_info::regular)
        return 0;
    backup_mark mark;
    for (int i = 0; i < GAME_FILES; i++)
        mark.names[i] = mods.found[i];
    const std::string whole = mark_text(mark);
    stream in(game.run(), record_path(game, MARK_NAME));
    if (!in.open_input()) {
        std::printf(MSG_CANNOT_OPEN, shown_path(in.name()).c_str(), system_reason(in.error()).c_str());
        return -1;
    }
    std::string text(whole.size() + 1, '\0');
    bool short_enough = in.size() <= static_cast<std::int64_t>(whole.size());
    std::size_t got = short_enough ? in.read(&text[0], text.size()) : 0;
    bool failed = in.failed();
    in.close();
    if (failed)
        return read_failed_why(in), -1;
    return short_enough && whole.compare(0, got, text, 0, got) == 0 ? 1 : 0;
}

// Whether the game's files are those `list` makes: each on its witness
// (the identity and length the list saw it with, as the transaction tells
// its files), else on its length and digest. 1 yes (the digests then
// known), 0 no, -1 a failure (printed).
int game_holds(game_folder &game, game_mods &mods, const mod_list &list)
{
    for (int i = 0; i < GAME_FILES; i++) {
        const identity &seen = list.seen[i];
        if (mods.now[i].length != list.game[i].length)
            return 0;
        bool known = seen.device != 0 || seen.inode != 0;
        if (known && seen.device == mods.seen[i].device && seen.inode == mods.seen[i].inode)
            continue;
        if (mods.now[i].digest.empty() &&
            !game.digest_of(game.path(mods.found[i]), mods.now[i].length, mods.now[i].digest))
            return -1;
        if (!(mods.now[i] == list.game[i]))
            return 0;
    }
    for (int i = 0; i < GAME_FILES; i++)
        mods.now[i] = list.game[i];
    return 1;
}

// Finds the game's files and what the record says of them. Gives 0, or the
// status the run ends with (printed, the run ended).
int read_game_mods(game_folder &game, game_mods &mods, bool stale_refused = true)
{
    install_plan found(game.run());
    if (int status = find_game_files(game, mods.found, found))
        return stop_unchanged(game, status);
    if (!found.problems.empty()) {
        for (const std::string &line : found.problems)
            std::printf("%s\n", line.c_str());
        return stop_refused(game, found.problems.size());
    }
    for (int i = 0; i < GAME_FILES; i++) {
        name_info file;
        if (!game.look(game.path(mods.found[i]), file))
            return stop_unchanged(game, STATUS_IO);
        mods.seen[i] = {file.device, file.inode};
        stream in(game.run(), game.path(mods.found[i]));
        if (!in.open_input()) {
            std::printf(MSG_CANNOT_OPEN, shown_path(in.name()).c_str(), system_reason(in.error()).c_str());
            return stop_unchanged(game, STATUS_IO);
        }
        mods.now[i].length = in.size();
        if (!in.close())
            return read_failed_why(in), stop_unchanged(game, STATUS_IO);
    }
    name_info info;
    if (!game.look(record_path(game), info))
        return stop_unchanged(game, STATUS_IO);
    // Where no list tells the game's files, their digests are taken as a
    // record is made of them (record_base), each file read once: beside
    // the checks where the run may write and the host can.
    if (info.kind == name_info::none) {
        for (int i = 0; i < GAME_FILES && mods.digests_beside; i++) {
            stream in(game.run(), game.path(mods.found[i]));
            if (in.open_input())
                mods.now_read[i] = in.read_beside();
            in.close(); // a failure is told where the digest is taken
        }
        return 0;
    }
    backup_mark mark;
    int marked = info.kind == name_info::directory ? read_mark(game, record_path(game), mark) : 0;
    if (marked < 0)
        return stop_unchanged(game, STATUS_IO);
    if (marked == 0 && info.kind == name_info::directory) {
        int begun = record_begun(game, mods);
        if (begun < 0)
            return stop_unchanged(game, STATUS_IO);
        if (begun == 1) {
            mods.begun = true;
            return 0;
        }
    }
    if (marked == 0) {
        std::printf("%s\n", line_of(MSG_NOT_RECORD, MODS_DIR).c_str());
        return stop_unchanged(game, REFUSED, MSG_REFUSED_ONE);
    }
    mods.folder = true;
    std::vector<int> numbers;
    bool listed = game.fs().list(record_path(game), [&](const std::string &name) {
        if (name.size() == 8 && name.compare(0, 5, "LIST.") == 0 &&
            name.find_first_not_of("0123456789", 5) == std::string::npos)
            numbers.push_back(std::stoi(name.substr(5)));
    });
    if (!listed) {
        std::printf(MSG_CANNOT_READ, shown_path(record_path(game)).c_str(), why().c_str());
        return stop_unchanged(game, STATUS_IO);
    }
    std::sort(numbers.rbegin(), numbers.rend());
    // A record without a whole list is one whose making was cut off: it
    // is made again.
    bool any_whole = false;
    // Whether the newest whole list holds mods.
    int newest_mods = -1;
    for (int number : numbers) {
        mods.highest = std::max(mods.highest, number);
        name_info::kind_type kind = name_info::none;
        if (!game.look(record_path(game, list_name(number)), kind))
            return stop_unchanged(game, STATUS_IO);
        if (kind != name_info::regular)
            continue;
        mod_list list;
        int whole = read_list(game, list_name(number), list);
        if (whole < 0)
            return stop_unchanged(game, STATUS_IO);
        any_whole = any_whole || whole == 1;
        if (whole == 0)
            continue;
        if (newest_mods < 0)
            newest_mods = list.mods.empty() ? 0 : 1;
        int holds = game_holds(game, mods, list);
        if (holds < 0)
            return stop_unchanged(game, STATUS_IO);
        if (holds == 0)
            continue;
        list.number = number;
        mods.current = list;
        mods.recorded = true;
        break;
    }
    // The last mod taken out, the game changed since (a repack install):
    // no mod is lost, and the record is made again on the game as it is.
    if (!mods.recorded && newest_mods == 0)
        any_whole = false;
    if (!mods.recorded && any_whole && stale_refused) {
        std::printf("%s\n", MSG_STALE);
        return stop_unchanged(game, REFUSED, MSG_REFUSED_ONE);
    }
    return 0;
}

// A mod named by the user: its name a plain file name.
bool plain_mod_name(const std::string &name)
{
    if (is_plain_name(name))
        return true;
    std::printf(MSG_NOT_PLAIN, printable_name(name).c_str());
    return false;
}

std::string base_name_of(const std::string &path)
{
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads a mod's directory for the plan; 0 or the status (printed).
int read_source(tool_run &run, mod_source &mod)
{
    stream file(run, mod.name, mod.path);
    if (!file.open_input()) {
        std::printf(MSG_CANNOT_OPEN, printable_name(mod.name).c_str(), system_reason(file.error()).c_str());
        return CANNOT_OPEN;
    }
    std::string reason;
    int status = read_mod(file, mod.directory, reason);
    file.close();
    if (status == STATUS_DAMAGED)
        std::printf("\nError. The mod %s is refused: %s\n", printable_name(mod.name).c_str(), reason.c_str());
    else if (status)
        std::printf(MSG_CANNOT_READ, printable_name(mod.name).c_str(), system_reason(file.error()).c_str());
    return status;
}

std::string change_line(const mod_change &change)
{
    std::string line = std::string(SECTIONS[change.section].label) + " " + std::to_string(change.position) + " " +
                       report_name(change.base_name);
    if (change.new_name != change.base_name)
        line += " renamed " + report_name(change.new_name);
    return line + ": " + std::to_string(change.base_length) + " -> " + std::to_string(change.new_length) + " bytes";
}

// The set a list of mods makes: the base streams and the rebuild on them.
struct mod_build {
    std::unique_ptr<stream> base[GAME_FILES];
    std::unique_ptr<mod_rebuild> rebuild;
    std::vector<std::string> told;
};

// Opens the base set (the record's copies, or the game's own files where
// they are the base's and the record holds no copy), and adds every mod of `list` to the rebuild: 0, or the
// status (printed) the run stops with.
int build(game_folder &game, const game_mods &mods, const std::vector<mod_source> &list, bool later_wins,
          mod_build &out)
{
    for (int i = 0; i < GAME_FILES; i++) {
        std::string path = mods.kept[i] ? record_path(game, mods.found[i]) : game.path(mods.found[i]);
        out.base[i] = std::make_unique<stream>(game.run(), path);
        if (!out.base[i]->open_input()) {
            std::printf(MSG_CANNOT_OPEN, shown_path(path).c_str(), system_reason(out.base[i]->error()).c_str());
            return STATUS_IO;
        }
    }
    out.rebuild = std::make_unique<mod_rebuild>(game.run(), *out.base[IDX], *out.base[TXT], *out.base[SHP], later_wins,
                                                [&out](const std::string &line) { out.told.push_back(line); });
    auto tell_errors = [&out] {
        for (const std::string &line : out.told)
            std::printf("%s%s\n", line.rfind("Error. ", 0) == 0 ? "\n" : "", line.c_str());
    };
    if (int status = out.rebuild->read_base()) {
        tell_errors();
        return status == MOD_NOT_OPENED ? CANNOT_OPEN : status;
    }
    for (const mod_source &mod : list)
        if (int status = out.rebuild->add_mod(mod.path, mod.name)) {
            tell_errors();
            return status == MOD_NOT_OPENED ? CANNOT_OPEN : status;
        }
    out.rebuild->plan();
    return 0;
}

// Copies the mod `mod` into the record, unless a whole copy is there, and
// reads it from there from now on. 0 or the status (printed).
int record_mod(game_folder &game, mod_source &mod)
{
    const std::string name = copy_name(mod.sum);
    const std::string path = record_path(game, name);
    name_info::kind_type kind = name_info::none;
    if (!game.look(path, kind))
        return STATUS_IO;
    if (kind != name_info::none) {
        if (int whole = still_recorded(game, name, mod.sum, file_hash::whole); whole != 1)
            return whole < 0 ? STATUS_IO : REFUSED;
        mod.path = path;
        return 0;
    }
    stream in(game.run(), mod.name, mod.path), out(game.run(), path);
    if (!in.open_input()) {
        std::printf(MSG_CANNOT_OPEN, printable_name(mod.name).c_str(), system_reason(in.error()).c_str());
        return CANNOT_OPEN;
    }
    file_hash hash(sha256::in_line, file_hash::whole);
    bool copied = game.write_synced(out, "", &in, 0, &hash);
    const file_sum sum = {in.size(), to_hex(hash.finish())};
    in.close();
    if (!copied) {
        game.remove(path);
        return STATUS_IO;
    }
    if (!(sum == mod.sum)) {
        game.remove(path);
        std::printf(MSG_SOURCE_CHANGED, printable_name(mod.name).c_str(), MODS_DIR);
        return REFUSED;
    }
    mod.path = path;
    return 0;
}

// The length and digest of the game's file `i` into mods.now[i]: from
// its read beside the run where one was started and the file kept its
// length, else read now. False on a failure (printed).
bool game_digest(game_folder &game, game_mods &mods, int i)
{
    if (mods.now_read[i]) {
        const whole_read read = mods.now_read[i]->wait();
        mods.now_read[i].reset();
        if (!read.ok) {
            std::printf(MSG_CANNOT_READ, shown_path(game.path(mods.found[i])).c_str(),
                        system_reason(read.error).c_str());
            return false;
        }
        if (read.length == mods.now[i].length) {
            mods.now[i].digest = to_hex(read.digest);
            return true;
        }
    }
    return game.digest_of(game.path(mods.found[i]), mods.now[i].length, mods.now[i].digest);
}

// Copies the game's file `i` into the record as the base's, its length
// and digest taken as the bytes pass; where they were known (the game's
// file checked as the base's), they must be those. 0 or the status
// (printed).
int copy_base(game_folder &game, game_mods &mods, int i)
{
    const std::string copy = record_path(game, mods.found[i]);
    stream in(game.run(), game.path(mods.found[i])), out(game.run(), copy);
    if (!in.open_input()) {
        std::printf(MSG_CANNOT_OPEN, shown_path(in.name()).c_str(), system_reason(in.error()).c_str());
        return STATUS_IO;
    }
    file_hash hash(sha256::beside);
    bool copied = game.write_synced(out, "", &in, 0, &hash);
    const file_sum sum = {in.size(), to_hex(hash.finish())};
    in.close();
    if (!copied) {
        game.fs().remove(copy); // a copy not whole is never used
        return STATUS_IO;
    }
    if (!mods.now[i].digest.empty() && !(sum == mods.now[i])) {
        game.fs().remove(copy);
        std::printf(MSG_GAME_CHANGED, shown_path(game.path(mods.found[i])).c_str(), MODS_DIR);
        return REFUSED;
    }
    mods.now[i] = sum;
    mods.kept[i] = true;
    return 0;
}

bool write_base_list(game_folder &game, game_mods &mods);

// Records the base set before the set made of it goes in: a copy of each
// base file the run replaces that the record does not hold (the game's own
// file, the base's), so that the record has the base of every file the
// game no longer has as the base has it. A game file that stays is not
// copied: while the game has it, the base is there. Where there is no
// record, it is made first: PFPMODS and its mark, and after the copies
// (the digests of the other files taken) the list of no mods, the game as
// it is for its base. 0 or the status (printed).
int record_base(game_folder &game, game_mods &mods, const std::vector<int> &replaced)
{
    const std::string dir = record_path(game);
    if (!mods.recorded && !mods.folder) {
        if (mods.begun) {
            if (game.kind_of(record_path(game, MARK_NAME)) != name_info::none && !game.remove(record_path(game, MARK_NAME)))
                return STATUS_IO;
        } else if (!game.make_directory(dir)) {
            return STATUS_IO;
        }
        // The game folder is synced once the mark is, before anything
        // else goes in: a cut before that loses at most the new folder and
        // its mark, and one whose mark is not whole is one begun, made
        // again. Most file systems put the folder on the disk with the
        // mark's sync, so the folder's own sync then costs little.
        backup_mark mark;
        for (int i = 0; i < GAME_FILES; i++)
            mark.names[i] = mods.found[i];
        if (!write_mark(game, dir, mark) || !game.sync_directory(dir) || !game.sync_directory(game.folder())) {
            // Not PFPINST's yet: it goes, where it can.
            game.fs().remove(record_path(game, MARK_NAME));
            if (game.fs().remove_directory(dir))
                game.sync_directory(game.folder());
            return STATUS_IO;
        }
        mods.folder = true;
    }
    for (int i = 0; i < GAME_FILES; i++) {
        bool copied = std::find(replaced.begin(), replaced.end(), i) != replaced.end();
        if (copied && !mods.kept[i]) {
            if (int status = copy_base(game, mods, i))
                return status;
        } else if (!mods.recorded) {
            // A copy of another base (a record cut off while it was
            // made, or made on the game before it changed) goes.
            const std::string copy = record_path(game, mods.found[i]);
            if (game.kind_of(copy) != name_info::none && !game.remove(copy))
                return STATUS_IO;
            // One being read beside the run is waited for only as the
            // list is written (write_base_list).
            if (mods.now[i].digest.empty() && !mods.now_read[i] && !game_digest(game, mods, i))
                return STATUS_IO;
        }
    }
    if (mods.recorded)
        return 0;
    mod_list list;
    list.number = mods.highest + 1;
    for (int i = 0; i < GAME_FILES; i++)
        list.base[i] = list.game[i] = mods.now[i];
    std::copy(std::begin(mods.seen), std::end(mods.seen), std::begin(list.seen));
    mods.recorded = true;
    mods.list_unwritten = true;
    mods.highest = list.number;
    mods.current = list;
    // A base file's digest still being read is waited for as late as can
    // be: the list goes on the disk with the new set's, before the journal.
    bool reading = false;
    for (int i = 0; i < GAME_FILES; i++) {
        if (!mods.now[i].digest.empty())
            mods.now_read[i].reset(); // taken as the file was copied
        reading = reading || mods.now_read[i];
    }
    return reading || write_base_list(game, mods) ? 0 : STATUS_IO;
}

// The base's list of a record just made (record_base), once the digests
// of its files are known: the list of no mods, the game as it is. Its name
// goes on the disk with the new set's list, before the journal: a record
// cut off before that, without a whole list, is made again. False on a
// failure (printed).
bool write_base_list(game_folder &game, game_mods &mods)
{
    if (!mods.list_unwritten)
        return true;
    mod_list &list = mods.current;
    for (int i = 0; i < GAME_FILES; i++)
        if (mods.now_read[i]) {
            if (!game_digest(game, mods, i))
                return false;
            list.base[i] = list.game[i] = mods.now[i];
        }
    stream out(game.run(), record_path(game, list_name(list.number)));
    if (!game.write_synced(out, list_text(list), nullptr, 0))
        return false;
    mods.list_unwritten = false;
    return true;
}

// The game files a rebuild of `list` replaces, or may: the index; an
// archive a mod of the list changes, or one the game does not have as the
// base has it.
void touched_files(const game_mods &mods, const std::vector<mod_source> &list, bool (&touched)[GAME_FILES])
{
    touched[IDX] = true;
    touched[TXT] = !(mods.now[TXT] == mods.current.base[TXT]);
    touched[SHP] = !(mods.now[SHP] == mods.current.base[SHP]);
    for (const mod_source &mod : list)
        for (const mod_change &change : mod.directory.changes)
            touched[change.section == 0 ? TXT : SHP] = true;
}

// The record's copies that the rebuild of `list` reads are what the record
// says: of the base set, the index and each archive a mod changes or the
// game does not have as the base has it (which is copied back); and each
// mod's. Where the game has a base file itself (checked by its digest
// with the files the run replaces), a copy that is not there or not whole
// is no refusal: the game's file is read, and copied before the set goes
// in. 0, or the status (printed).
int check_record(game_folder &game, game_mods &mods, const std::vector<mod_source> &list, bool base = true)
{
    if (!mods.recorded)
        return 0;
    bool used[GAME_FILES];
    touched_files(mods, list, used);
    for (int i = 0; i < GAME_FILES && base; i++) {
        if (!used[i])
            continue;
        bool game_has_it = mods.now[i] == mods.current.base[i];
        name_info::kind_type kind = name_info::none;
        if (!game.look(record_path(game, mods.found[i]), kind))
            return STATUS_IO;
        if (kind == name_info::none && game_has_it)
            continue;
        int whole = still_recorded(game, mods.found[i], mods.current.base[i], file_hash::in_pieces, !game_has_it);
        if (whole < 0)
            return STATUS_IO;
        if (whole == 0 && !game_has_it)
            return REFUSED;
        mods.kept[i] = whole == 1;
    }
    for (const mod_source &mod : list)
        if (mod.path == record_path(game, copy_name(mod.sum)))
            if (int whole = still_recorded(game, copy_name(mod.sum), mod.sum, file_hash::whole); whole != 1)
                return whole < 0 ? STATUS_IO : REFUSED;
    return 0;
}

// The game's files the new set replaces: the index, and each archive that
// the new set or the game's present set does not have as the base has it.
std::vector<int> replaced_files(const game_mods &mods, const mod_rebuild &rebuild)
{
    std::vector<int> replaced = {IDX};
    for (int s = 0; s < 2; s++) {
        int which = s == 0 ? TXT : SHP;
        bool base_now = !mods.recorded || mods.now[which] == mods.current.base[which];
        if (rebuild.section_changed(s) || !base_now)
            replaced.push_back(which);
    }
    return replaced;
}

void print_plan(const std::vector<mod_source> &list, const mod_build &built, const std::vector<int> &replaced,
                const game_mods &mods)
{
    if (list.empty())
        std::printf(MSG_PLAN_NONE);
    else
        std::printf(MSG_PLAN_MODS);
    for (const mod_source &mod : list) {
        std::size_t count = mod.directory.changes.size();
        std::printf("  %s%s%s: %zu entr%s\n", printable_name(mod.name).c_str(),
                    mod.directory.title.empty() ? "" : ", ", printable_name(mod.directory.title).c_str(), count,
                    count == 1 ? "y" : "ies");
        for (const mod_change &change : mod.directory.changes)
            std::printf("    %s\n", change_line(change).c_str());
    }
    for (const std::string &line : built.told)
        std::printf("%s\n", line.c_str());
    std::string names;
    for (int which : replaced)
        names += (names.empty() ? "" : ", ") + mods.found[which];
    long entries = built.rebuild->changed_entries();
    std::printf(MSG_PLAN_REPLACES, names.c_str(), list.size(), list.size() == 1 ? "" : "s", entries,
                entries == 1 ? "y" : "ies");
}

// The states of the game that the record must serve once an install is
// whole: the game as it is (`now`, the list just written), and each one
// --restore can bring back, one a backup, newest first, each the state
// after it with the files its journal replaced as they were kept. 1 told,
// 0 where that cannot be told (a backup without the digests of its kept
// files, one of the earlier release, or one whose install is not
// settled), -1 a failure (printed).
int restorable_states(game_folder &game, const game_mods &mods, const mod_list &now,
                      std::vector<std::array<file_sum, GAME_FILES>> &states)
{
    std::array<file_sum, GAME_FILES> state;
    std::copy(std::begin(now.game), std::end(now.game), state.begin());
    states.assign(1, state);
    std::vector<std::string> numbers;
    if (!game.fs().list(game.backups(), [&](const std::string &name) {
            if (name.size() == 3 && name.find_first_not_of("0123456789") == std::string::npos)
                numbers.push_back(name);
        })) {
        std::printf(MSG_CANNOT_READ, shown_path(game.backups()).c_str(), why().c_str());
        return -1;
    }
    std::sort(numbers.rbegin(), numbers.rend());
    for (const std::string &number : numbers) {
        const std::string dir = game.backup(number);
        name_info::kind_type kind = name_info::none;
        backup_mark mark;
        if (!game.look(dir, kind))
            return -1;
        if (kind != name_info::directory)
            continue;
        int marked = read_mark(game, dir, mark);
        if (marked < 0)
            return -1;
        if (marked == 0)
            continue; // not PFPINST's: no state of its
        name_info::kind_type done = name_info::none, open = name_info::none;
        if (!game.look(dir + "/" + DONE_NAME, done) || !game.look(dir + "/" + JOURNAL, open))
            return -1;
        if (open != name_info::none)
            return 0;
        if (done != name_info::regular)
            continue; // a backup begun or being removed holds no state
        journal record;
        if (read_journal(game, dir + "/" + DONE_NAME, record) != 0)
            return -1;
        for (const replacement &file : record.files) {
            int which = -1;
            for (int i = 0; i < GAME_FILES; i++)
                if (ascii_lower(file.target) == ascii_lower(mods.found[i]))
                    which = i;
            if (which < 0 || file.kept_digest.empty())
                return 0;
            state[static_cast<std::size_t>(which)] = {file.kept_length, file.kept_digest};
        }
        states.push_back(state);
    }
    return 1;
}

// Once the install is whole and synced, the record keeps only what a state
// of the game needs (restorable_states): a list whose game files are none
// of those states' is never taken again, nor is one cut off before it was
// whole, and they go, with the copies of mods that no list kept names:
// the copies first, synced, so that no list a cut leaves names a copy
// that is gone for a state it serves. Only PFPINST's own names go: lists
// LIST.NNN, and the copies the lists it removes name. A failure is told
// and the install stands: the next run tidies what is left.
void prune_record(game_folder &game, const game_mods &mods, const mod_list &now)
{
    auto not_tidied = [] { std::printf(MSG_NOT_TIDIED, MODS_DIR); };
    std::vector<std::array<file_sum, GAME_FILES>> states;
    if (int told = restorable_states(game, mods, now, states); told != 1)
        return told < 0 ? not_tidied() : void();
    std::vector<std::string> lists;
    if (!game.fs().list(record_path(game), [&](const std::string &name) {
            if (name.size() == 8 && name.compare(0, 5, "LIST.") == 0 &&
                name.find_first_not_of("0123456789", 5) == std::string::npos)
                lists.push_back(name);
        })) {
        std::printf(MSG_CANNOT_READ, shown_path(record_path(game)).c_str(), why().c_str());
        return not_tidied();
    }
    std::vector<std::string> gone_lists, kept_copies, gone_copies;
    for (const std::string &name : lists) {
        name_info::kind_type kind = name_info::none;
        if (!game.look(record_path(game, name), kind))
            return not_tidied();
        if (kind != name_info::regular)
            continue;
        mod_list list;
        int whole = read_list(game, name, list);
        if (whole < 0)
            return not_tidied();
        bool served = whole == 1 && std::any_of(states.begin(), states.end(), [&](const auto &state) {
                          return std::equal(state.begin(), state.end(), std::begin(list.game));
                      });
        if (!served)
            gone_lists.push_back(name);
        for (const recorded_mod &mod : list.mods)
            (served ? kept_copies : gone_copies).push_back(copy_name(mod.sum));
    }
    for (const std::string &name : kept_copies)
        gone_copies.erase(std::remove(gone_copies.begin(), gone_copies.end(), name), gone_copies.end());
    std::sort(gone_copies.begin(), gone_copies.end());
    gone_copies.erase(std::unique(gone_copies.begin(), gone_copies.end()), gone_copies.end());
    for (const std::vector<std::string> *names : {&gone_copies, &gone_lists}) {
        if (names->empty())
            continue;
        for (const std::string &name : *names) {
            name_info::kind_type kind = name_info::none;
            if (!game.look(record_path(game, name), kind))
                return not_tidied();
            if (kind == name_info::regular && !game.remove(record_path(game, name)))
                return not_tidied();
        }
        if (!game.sync_directory(record_path(game)))
            return not_tidied();
    }
}

// The run of the transaction that puts `list` in on the base set.
// The game's files that the run may replace are, by their digest too,
// those the list in force made: a file edited in place keeps the witness
// it had. Gives 0, or the status the run ends with (printed, ended). Where
// they are not and no mod is in the game, the record is made again on the
// game as it is.
int check_game(game_folder &game, game_mods &mods, const std::vector<mod_source> &list)
{
    if (!mods.recorded)
        return 0;
    bool touched[GAME_FILES];
    touched_files(mods, list, touched);
    bool same = true;
    for (int i = 0; i < GAME_FILES && same; i++) {
        if (!touched[i])
            continue;
        file_sum sum;
        if (!game.digest_of(game.path(mods.found[i]), sum.length, sum.digest))
            return stop_unchanged(game, STATUS_IO);
        same = sum == mods.current.game[i];
    }
    if (same)
        return 0;
    if (!mods.current.mods.empty()) {
        std::printf("%s\n", MSG_STALE);
        return stop_unchanged(game, REFUSED, MSG_REFUSED_ONE);
    }
    // The game as it is becomes the base: its digests are taken as the
    // record is made again.
    mods.recorded = false;
    for (file_sum &sum : mods.now)
        sum.digest.clear();
    return 0;
}

int put_in(game_folder &game, game_mods &mods, std::vector<mod_source> &list, bool later_wins, bool dry_run)
{
    if (int status = check_game(game, mods, list))
        return status;
    auto built = std::make_shared<mod_build>();
    if (int status = check_record(game, mods, list))
        return stop_unchanged(game, status, status == REFUSED ? MSG_REFUSED_ONE : nullptr);
    if (int status = build(game, mods, list, later_wins, *built))
        return stop_unchanged(game, status);
    if (long problems = built->rebuild->problems()) {
        for (const std::string &line : built->told)
            std::printf("%s\n", line.c_str());
        return stop_refused(game, static_cast<std::size_t>(problems));
    }
    std::vector<int> replaced = replaced_files(mods, *built->rebuild);
    print_plan(list, *built, replaced, mods);
    if (caught_signal())
        return stop_for_signal(game, MSG_UNCHANGED);
    if (dry_run)
        return stop_unchanged(game, DONE, MSG_DRY_RUN);
    game.run().close_all();

    // The record first: the base set, then each mod's copy, which the
    // set is made from. Where that moved none of the files the checked set
    // is read from (the base copies and the mods are the record's already),
    // that set is written; otherwise it is made again from the record.
    bool kept_before[GAME_FILES];
    std::copy(std::begin(mods.kept), std::end(mods.kept), std::begin(kept_before));
    bool moved = false;
    if (int status = record_base(game, mods, replaced))
        return stop_unchanged(game, status, status == REFUSED ? MSG_REFUSED_ONE : nullptr);
    for (int i = 0; i < GAME_FILES; i++)
        moved = moved || mods.kept[i] != kept_before[i];
    for (mod_source &mod : list) {
        const std::string was = mod.path;
        if (int status = record_mod(game, mod))
            return stop_unchanged(game, status, status == REFUSED ? MSG_REFUSED_ONE : nullptr);
        moved = moved || mod.path != was;
    }
    if (moved) {
        built.reset(); // its memory goes before the next one's is taken
        built = std::make_shared<mod_build>();
        if (int status = build(game, mods, list, later_wins, *built))
            return stop_unchanged(game, status);
        if (built->rebuild->problems()) {
            std::printf("\nError. A mod changed since it was checked\n");
            return stop_unchanged(game, REFUSED, MSG_REFUSED_ONE);
        }
    } else {
        for (std::unique_ptr<stream> &base : built->base)
            if (!base->open_input()) {
                std::printf(MSG_CANNOT_OPEN, shown_path(base->path()).c_str(), system_reason(base->error()).c_str());
                return stop_unchanged(game, STATUS_IO);
            }
    }

    // The new set's files, then the list of what it holds, before the
    // transaction's journal.
    mod_list next;
    next.number = mods.highest + 1;
    for (int i = 0; i < GAME_FILES; i++) {
        next.base[i] = mods.current.base[i];
        next.game[i] = mods.now[i];
        next.seen[i] = mods.seen[i];
    }
    for (const mod_source &mod : list)
        next.mods.push_back({mod.name, mod.sum});
    install_plan plan(game.run());
    for (int i = 0; i < GAME_FILES; i++)
        plan.found[i] = mods.found[i];
    plan.replaced = replaced;
    // The game's files it replaces were read whole as they were checked
    // or recorded: their digests are known.
    for (int which : replaced) {
        plan.game_digest[which] = mods.now[which].digest;
        plan.game_length[which] = mods.now[which].length;
    }
    for (int i = 0; i < GAME_FILES; i++)
        plan.write_new_bytes += mods.now[i].length;
    for (int which : replaced)
        plan.write_new_bytes += mods.now[which].length;
    plan.write_new = [built](stream *const (&temps)[GAME_FILES]) {
        for (stream *temp : temps)
            if (temp && !temp->create()) {
                std::printf(MSG_CANNOT_CREATE, shown_path(temp->name()).c_str(), system_reason(temp->error()).c_str());
                return false;
            }
        if (built->rebuild->write(*temps[IDX], temps[TXT], temps[SHP]) != 0) {
            for (const std::string &line : built->told)
                std::printf("%s%s\n", line.rfind("Error. ", 0) == 0 ? "\n" : "", line.c_str());
            return false;
        }
        for (stream *temp : temps)
            if (temp && (!temp->sync() || !temp->close()))
                return write_failed_why(*temp), false;
        return true;
    };
    // The list of the new set, with the witness and digest of each new
    // file as the journal records them.
    plan.before_journal = [&game, &mods, &next](const journal &files) {
        // The base's digests where they were read beside the run.
        if (mods.list_unwritten) {
            if (!write_base_list(game, mods))
                return false;
            for (int i = 0; i < GAME_FILES; i++) {
                next.base[i] = mods.current.base[i];
                next.game[i] = mods.now[i];
            }
        }
        for (const replacement &file : files.files)
            for (int i = 0; i < GAME_FILES; i++)
                if (file.target == mods.found[i]) {
                    next.game[i] = {file.length, file.digest};
                    next.seen[i] = {file.device, file.inode};
                }
        stream out(game.run(), record_path(game, list_name(next.number)));
        return game.write_synced(out, list_text(next), nullptr, 0) && game.sync_directory(record_path(game));
    };
    int status = commit(game, plan);
    if (status == DONE)
        prune_record(game, mods, next);
    return status;
}

// The mods of the list in the game, read from the record's copies.
int recorded_sources(game_folder &game, const game_mods &mods, std::vector<mod_source> &list)
{
    for (const recorded_mod &mod : mods.current.mods) {
        mod_source source;
        source.name = mod.name;
        source.path = record_path(game, copy_name(mod.sum));
        source.sum = mod.sum;
        if (int status = read_source(game.run(), source))
            return status;
        list.push_back(source);
    }
    return 0;
}

bool same_name(const std::string &a, const std::string &b)
{
    return ascii_lower(a) == ascii_lower(b);
}

// A JSON string of any bytes, as printable_name() shows them.
std::string shown_json(const std::string &bytes)
{
    return json_string(printable_name(bytes));
}

} // namespace

int install_mods(game_folder &game, const std::vector<std::string> &paths, bool later_wins, bool dry_run)
{
    game_mods mods;
    mods.digests_beside = !dry_run;
    if (int status = read_game_mods(game, mods))
        return status;
    std::vector<mod_source> list;
    if (int status = recorded_sources(game, mods, list))
        return stop_unchanged(game, status);
    const std::size_t in_game = list.size();
    for (const std::string &path : paths) {
        mod_source mod;
        mod.name = base_name_of(path);
        mod.path = path;
        if (!plain_mod_name(mod.name))
            return stop_unchanged(game, USAGE);
        for (std::size_t i = 0; i < list.size(); i++)
            if (same_name(list[i].name, mod.name)) {
                if (i < in_game)
                    std::printf(MSG_IN_ALREADY, printable_name(mod.name).c_str(), printable_name(list[i].name).c_str());
                else
                    std::printf(MSG_TWICE, printable_name(mod.name).c_str());
                return stop_unchanged(game, USAGE);
            }
        if (!sum_of(game.run(), path, mod.name, mod.sum))
            return stop_unchanged(game, CANNOT_OPEN);
        if (int status = read_source(game.run(), mod))
            return stop_unchanged(game, status);
        list.push_back(mod);
    }
    return put_in(game, mods, list, later_wins, dry_run);
}

int remove_mod(game_folder &game, const std::string &name, bool later_wins, bool dry_run)
{
    if (!plain_mod_name(name))
        return stop_unchanged(game, USAGE);
    game_mods mods;
    if (int status = read_game_mods(game, mods))
        return status;
    std::vector<mod_source> list;
    if (int status = recorded_sources(game, mods, list))
        return stop_unchanged(game, status);
    auto gone = std::find_if(list.begin(), list.end(), [&](const mod_source &mod) { return same_name(mod.name, name); });
    if (gone == list.end()) {
        std::printf(MSG_NO_SUCH_MOD, printable_name(name).c_str());
        return stop_unchanged(game, CANNOT_OPEN);
    }
    std::printf(MSG_PLAN_REMOVES, printable_name(gone->name).c_str());
    list.erase(gone);
    return put_in(game, mods, list, later_wins, dry_run);
}

int list_mods(game_folder &game, bool json)
{
    game_mods mods;
    if (int status = read_game_mods(game, mods))
        return status;
    std::vector<mod_source> list;
    if (int status = recorded_sources(game, mods, list))
        return stop_unchanged(game, status);
    // The listing uses the mods' copies only.
    if (int status = check_record(game, mods, list, false))
        return stop_unchanged(game, status, status == REFUSED ? MSG_REFUSED_ONE : nullptr);
    if (json) {
        std::string out = "{\n  \"program\": \"PFPINST\",\n  \"version\": " + json_string(tools_version()) +
                          ",\n  \"game\": " + shown_json(game.folder()) + ",\n  \"mods\": [";
        for (std::size_t i = 0; i < list.size(); i++) {
            const mod_source &mod = list[i];
            out += std::string(i ? "," : "") + "\n    {\"name\": " + shown_json(mod.name) +
                   ", \"title\": " + shown_json(mod.directory.title) + ", \"length\": " +
                   std::to_string(mod.sum.length) + ", \"sha256\": \"" + mod.sum.digest + "\", \"entries\": [";
            for (std::size_t j = 0; j < mod.directory.changes.size(); j++) {
                const mod_change &change = mod.directory.changes[j];
                out += std::string(j ? ", " : "") + "{\"section\": \"" + SECTIONS[change.section].label +
                       "\", \"position\": " + std::to_string(change.position) +
                       ", \"base_name\": " + shown_json(change.base_name) +
                       ", \"new_name\": " + shown_json(change.new_name) +
                       ", \"base_length\": " + std::to_string(change.base_length) +
                       ", \"new_length\": " + std::to_string(change.new_length) + "}";
            }
            out += "]}";
        }
        out += list.empty() ? "],\n" : "\n  ],\n";
        out += "  \"status\": 0\n}\n";
        std::fputs(out.c_str(), stdout);
        return game.run().finish(DONE);
    }
    if (list.empty()) {
        std::printf("No mods in the game.\n");
        return game.run().finish(DONE);
    }
    std::printf("Mods in the game, in the order they went in:\n");
    for (std::size_t i = 0; i < list.size(); i++) {
        const mod_source &mod = list[i];
        std::printf("%zu. %s%s%s\n", i + 1, printable_name(mod.name).c_str(), mod.directory.title.empty() ? "" : ": ",
                    printable_name(mod.directory.title).c_str());
        for (const mod_change &change : mod.directory.changes)
            std::printf("   %s\n", change_line(change).c_str());
    }
    std::printf("%zu mod%s.\n", list.size(), list.size() == 1 ? "" : "s");
    return game.run().finish(DONE);
}

int refuse_onto_mods(game_folder &game)
{
    name_info info;
    if (!game.look(record_path(game), info))
        return stop_unchanged(game, STATUS_IO);
    if (info.kind == name_info::none)
        return 0;
    // A record that no longer tells the game (a repack went in after the
    // last mod came out) holds no mods of this game.
    game_mods mods;
    if (int status = read_game_mods(game, mods, false))
        return status;
    if (!mods.recorded || mods.current.mods.empty())
        return 0;
    std::string names;
    for (const recorded_mod &mod : mods.current.mods)
        names += (names.empty() ? "" : ", ") + printable_name(mod.name);
    std::size_t count = mods.current.mods.size();
    std::printf("%s\n", line_of(MSG_ONTO_MODS, count, count == 1 ? "" : "s", names.c_str()).c_str());
    return stop_unchanged(game, REFUSED, MSG_REFUSED_ONE);
}
