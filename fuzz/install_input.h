// What PFPINST's fuzz target and make_seeds share: the folders a run
// starts from, built once, the input's flags and patches, and the state
// of the transaction a cut-off run left (installer/transaction.cpp
// numbers them 1 to 7, each by the files present).
//
// Input: byte 0 the flags below, bytes 1 and 2 the call to cut off after
// (big-endian), then patches of 4 bytes each: the file (its number modulo
// PATCHED), a position in it (2 bytes, modulo its length) and the byte put
// there.
#pragma once

#include "fuzz_support.h"
#include "in_process.h"
#include "memory_fs.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

int pfpinst_main(file_system &fs, int argc, char **argv);

namespace install_input {

enum flag : unsigned {
    cut = 1,            // the run is cut off after the call the input names
    power_cut = 2,      // with a power cut there
    restore_after = 4,  // a restore after the settling run
    remove_01 = 8,      // PFPINST.$01 removed after the cut
    remove_03 = 16,     // PFPINST.$03 removed after the cut
    remove_11 = 32,     // PFPINST.$11 removed after the cut
    next_lists = 64,    // the settling run is --mods, not --dry-run
    restore_cut = 128,  // the run cut off is a restore of a whole install
};

const char *const PATCHED[] = {"_pfpdata.idx", "_shp.pfp", "shplst.txt", "s1.shp", "game/PFPDATA.IDX",
                               "game/SHP.PFP", "game/TXT.PFP"};
constexpr std::size_t PATCHED_COUNT = sizeof PATCHED / sizeof *PATCHED;
const char *const GAME_FILES[] = {"game/PFPDATA.IDX", "game/TXT.PFP", "game/SHP.PFP"};

inline std::string encode(unsigned flags, long stop)
{
    return {static_cast<char>(flags), static_cast<char>(stop >> 8 & 0xFF), static_cast<char>(stop & 0xFF)};
}

// A made-up game: short bodies, so that a run is quick.
inline std::string made_up_index(std::string &txt, std::string &shp)
{
    std::string index = "IDX\x01";
    auto entry = [&](char letter, int number, std::string &archive) {
        std::string name = letter + std::to_string(number);
        name.resize(8, '\0');
        std::int32_t length = number % 5, addr = static_cast<std::int32_t>(archive.size());
        archive += std::string(static_cast<std::size_t>(length), static_cast<char>('a' + number % 26));
        for (std::int32_t value : {length, addr})
            for (int i = 0; i < 4; i++)
                name += static_cast<char>((value >> (8 * i)) & 0xFF);
        index += name;
    };
    for (int i = 0; i < 906; i++)
        entry('t', i, txt);
    for (int i = 0; i < 267; i++)
        entry('s', i, shp);
    return index + "TAIL";
}

inline void load(memory_fs &fs, const file_listing &files)
{
    fs.put_directory("game");
    for (const auto &[name, content] : files)
        if (content[0] == 'f')
            fs.put_file(name, content.substr(1));
}

inline std::string game_set(const memory_fs &fs)
{
    std::string set;
    for (const char *name : GAME_FILES)
        set += std::to_string(fs.bytes(name).size()) + ":" + fs.bytes(name);
    return set;
}

// Whether the game holds `set` (as game_set() gives it), told without
// making the game's: the files are compared where they lie.
inline bool holds_set(const memory_fs &fs, const std::string &set)
{
    std::size_t at = 0;
    for (const char *name : GAME_FILES) {
        const std::string *bytes = fs.bytes_of(name);
        const std::size_t size = bytes ? bytes->size() : 0;
        const std::string length = std::to_string(size) + ":";
        if (set.compare(at, length.size(), length) != 0 || (bytes && set.compare(at + length.size(), size, *bytes) != 0))
            return false;
        at += length.size() + size;
    }
    return at == set.size();
}

// PFPINST's runs made by this process, skipped inputs making none.
inline long runs_made = 0;

inline int run(file_system &fs, std::vector<std::string> args)
{
    runs_made++;
    args.insert(args.begin(), "PFPINST");
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return pfpinst_main(fs, static_cast<int>(args.size()), argv.data());
}

// The folders before the run, built once: the game's, and the work folder
// after FORMOUT, an edit of s1.shp and FORMSIN, each file put in as of its
// last sync (the modder's files were there long before the run); and what
// a whole install from them leaves, for the inputs that patch no byte.
struct start_state {
    memory_fs folders;
    memory_fs installed;
    int install_status = 0;
    std::string old_set; // the game's set before it
    std::string new_set; // the game's set after the whole install
    // The calls of a whole install from the folders, and of a whole
    // restore after it: a cut after as many or more is no cut.
    long install_calls = 0, restore_calls = 0;
    std::size_t patched_lengths[PATCHED_COUNT] = {}; // of the files a patch changes
};

inline const start_state &start()
{
    static const start_state state = [] {
        start_state made;
        std::string txt, shp;
        std::string index = made_up_index(txt, shp);
        memory_fs fs;
        fs.put_directory("game");
        fs.put_file("game/PFPDATA.IDX", index);
        fs.put_file("game/TXT.PFP", txt);
        fs.put_file("game/SHP.PFP", shp);
        fs.put_file("pfpdata.idx", index);
        fs.put_file("shp.pfp", shp);
        if (run_in_process(fs, "FORMOUT") != 0)
            broken_promise("FORMOUT failed on the made-up game");
        fs.put_file("s1.shp", fs.bytes("s1.shp") + "edited");
        if (run_in_process(fs, "FORMSIN") != 0)
            broken_promise("FORMSIN failed on the made-up game");
        load(made.folders, fs.listing());
        made.old_set = game_set(made.folders);
        for (std::size_t file = 0; file < PATCHED_COUNT; file++)
            made.patched_lengths[file] = made.folders.bytes(PATCHED[file]).size();
        made.installed = made.folders;
        made.install_status = run(made.installed, {"game"});
        made.install_calls = made.installed.calls(memory_fs::call::any) - made.folders.calls(memory_fs::call::any);
        if (made.install_status == 0)
            made.new_set = game_set(made.installed);
        memory_fs restored = made.installed;
        run(restored, {"--restore", "game"});
        made.restore_calls = restored.calls(memory_fs::call::any) - made.installed.calls(memory_fs::call::any);
        return made;
    }();
    return state;
}

// The input's patches as the folders they make: the byte put at each
// place of a patched file, the last patch of a place winning, and none
// where the byte is the one there already. Two inputs with the same make
// the same folders.
struct patched_bytes {
    std::map<std::pair<std::size_t, std::size_t>, char> bytes; // by the file's number and the place
    // Names them: each one's file, place and byte.
    std::string key() const
    {
        std::string key;
        for (const auto &[at, byte] : bytes)
            key += std::to_string(at.first) + ":" + std::to_string(at.second) + ":" +
                   std::to_string(static_cast<unsigned char>(byte)) + " ";
        return key;
    }
};

inline patched_bytes patches_of(const std::uint8_t *data, std::size_t size)
{
    const start_state &first = start();
    patched_bytes found;
    for (std::size_t at = 3; at + 4 <= size; at += 4) {
        const std::size_t file = data[at] % PATCHED_COUNT, length = first.patched_lengths[file];
        if (length > 0)
            found.bytes[{file, (static_cast<std::size_t>(data[at + 1]) << 8 | data[at + 2]) % length}] =
                static_cast<char>(data[at + 3]);
    }
    for (auto place = found.bytes.begin(); place != found.bytes.end();)
        if (first.folders.bytes_of(PATCHED[place->first.first])->at(place->first.second) == place->second)
            place = found.bytes.erase(place);
        else
            ++place;
    return found;
}

// Puts in the patches, each file patched once: the files changed, each
// with its content as memory_fs::listing() gives it.
inline file_listing patch(memory_fs &fs, const patched_bytes &patched)
{
    file_listing changed;
    for (auto place = patched.bytes.begin(); place != patched.bytes.end();) {
        const std::size_t file = place->first.first;
        std::string bytes = fs.bytes(PATCHED[file]);
        for (; place != patched.bytes.end() && place->first.first == file; ++place)
            bytes[place->first.second] = place->second;
        fs.put_file(PATCHED[file], bytes);
        changed[PATCHED[file]] = "f" + bytes;
    }
    return changed;
}

// The state of the transaction's table that the game folder is in, told
// by its files as the next run finds them: the highest backup folder's
// journal, DONE and temporary files. A folder with neither journal nor
// DONE is a backup being made (2) after an install's cut, one being
// removed (7) after a restore's.
inline int table_state(const memory_fs &fs, bool restore_run)
{
    const std::string backups = "game/PFPBAK/";
    std::string highest;
    for (const auto &[name, content] : fs.listing())
        if (name.compare(0, backups.size(), backups) == 0 && name.find('/', backups.size()) == std::string::npos &&
            content == "d" && name > highest)
            highest = name;
    if (highest.empty())
        return 1;
    const std::string journal = fs.bytes(highest + "/JOURNAL");
    if (fs.exists(highest + "/JOURNAL")) {
        if (journal.compare(0, 15, "PFPINST restore") == 0)
            return 6;
        // Each line past the first two names a temporary file and the game
        // file it replaces: the renames have begun once a temp is gone or
        // a game file has moved into the backup.
        std::size_t line = journal.find('\n', journal.find('\n') + 1);
        while (line != std::string::npos && line + 1 < journal.size()) {
            std::size_t space = journal.find(' ', line + 1);
            std::string temp = journal.substr(line + 1, space - line - 1);
            std::string target = journal.substr(space + 1, journal.find(' ', space + 1) - space - 1);
            if (!fs.exists("game/" + temp) || !fs.exists("game/" + target) || fs.exists(highest + "/" + target))
                return 4;
            line = journal.find('\n', line + 1);
        }
        return 3;
    }
    if (fs.exists(highest + "/DONE"))
        return 5;
    return restore_run ? 7 : 2;
}

} // namespace install_input
