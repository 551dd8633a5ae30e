// PFPINST's whole run, in-process, on the in-memory file system: a game
// folder and a work folder where FORMSIN repacked one edited loose file,
// changed byte by byte as the fuzz input says, and the run cut off after
// the call the input names, with or without a power cut. Its promises: a
// status it documents; nothing left open; a refusal changes nothing; and
// once the next run has settled what a cut-off run left, the game holds
// its whole old set or the whole new one.
//
// Input: byte 0 the flags (1: cut off, 2: a power cut at the cut, 4: a
// restore afterwards, 8 and 16: PFPINST.$01 and $03 removed after the cut,
// 32: PFPINST.$11 removed after the cut, 128: the run cut off is a restore
// of a whole install), bytes 1 and 2 the call to cut off after, then
// patches of 4 bytes each: the file (its number modulo the files below),
// a position in it (2 bytes, modulo its length) and the byte put there.
#include "fuzz_support.h"
#include "in_process.h"
#include "memory_fs.h"

#include <cstdint>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

int pfpinst_main(file_system &fs, int argc, char **argv);

namespace {

const char *const PATCHED[] = {"_pfpdata.idx", "_shp.pfp", "shplst.txt", "s1.shp", "game/PFPDATA.IDX",
                               "game/SHP.PFP", "game/TXT.PFP"};
const char *const GAME_FILES[] = {"game/PFPDATA.IDX", "game/TXT.PFP", "game/SHP.PFP"};

// A made-up game: short bodies, so that a run is quick.
std::string made_up_index(std::string &txt, std::string &shp)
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

// The folders before the run: the game's, and the work folder after
// FORMOUT, an edit of s1.shp and FORMSIN.
const file_listing &start()
{
    static const file_listing files = [] {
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
        return fs.listing();
    }();
    return files;
}

void load(memory_fs &fs, const file_listing &files)
{
    fs.put_directory("game");
    for (const auto &[name, content] : files)
        if (content[0] == 'f')
            fs.put_file(name, content.substr(1));
}

std::string game_set(const memory_fs &fs)
{
    std::string set;
    for (const char *name : GAME_FILES)
        set += std::to_string(fs.bytes(name).size()) + ":" + fs.bytes(name);
    return set;
}

int run(memory_fs &fs, std::vector<std::string> args)
{
    args.insert(args.begin(), "PFPINST");
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return pfpinst_main(fs, static_cast<int>(args.size()), argv.data());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    int null_out = open("/dev/null", O_WRONLY);
    dup2(null_out, 1);
    close(null_out);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const unsigned flags = data[0];
    const long stop = data[1] << 8 | data[2];

    memory_fs fs;
    load(fs, start());
    for (std::size_t at = 3; at + 4 <= size; at += 4) {
        const char *name = PATCHED[data[at] % (sizeof PATCHED / sizeof *PATCHED)];
        std::string bytes = fs.bytes(name);
        if (bytes.empty())
            continue;
        bytes[(static_cast<std::size_t>(data[at + 1]) << 8 | data[at + 2]) % bytes.size()] =
            static_cast<char>(data[at + 3]);
        fs.put_file(name, bytes);
    }
    std::string old_set = game_set(fs);
    // The new set, as a whole run that is not cut off makes it: made only
    // where the game holds other than its old set at the end, a run fewer
    // for most inputs. For a restore it is the old set before the install.
    std::string new_set;
    bool new_set_known = false;
    const bool restoring = (flags & 128) != 0;
    if (restoring) {
        // The install goes in whole; the restore is the run cut off.
        if (run(fs, {"game"}) != 0)
            return 0;
        new_set = std::move(old_set);
        old_set = game_set(fs);
        new_set_known = true;
    }
    const file_listing before = fs.listing();

    if (flags & 1)
        fs.stop_after(stop);
    int status = restoring ? run(fs, {"--restore", "game"}) : run(fs, {"game"});
    if (!(flags & 1) && status != 0 && status != 1 && status != 5)
        broken_promise("PFPINST ended with status " + std::to_string(status) + " on a run not cut off");
    if (!fs.open_files().empty())
        broken_promise("PFPINST left a file open");
    if (status == 5 && fs.listing() != before)
        broken_promise("a refusal changed a file");
    fs.end_process((flags & 2) != 0);
    // Someone tidies up the run's temporary files.
    for (auto [flag, temp] : {std::pair<unsigned, const char *>{8, "game/PFPINST.$01"}, {16, "game/PFPINST.$03"},
                              {32, "game/PFPINST.$11"}})
        if ((flags & flag) && fs.exists(temp))
            fs.remove(temp);

    // The next run settles what the first left; a dry run changes nothing else.
    run(fs, {"--dry-run", "game"});
    std::string now = game_set(fs);
    if (now != old_set && !new_set_known) {
        memory_fs whole;
        load(whole, before);
        if (run(whole, {"game"}) == 0)
            new_set = game_set(whole);
    }
    if (now != old_set && (new_set.empty() || now != new_set))
        broken_promise("the game holds neither its old set nor the new one");
    if ((flags & 4) && !restoring) {
        run(fs, {"--restore", "game"});
        if (game_set(fs) != old_set)
            broken_promise("--restore did not bring back the old set");
    }
    return 0;
}
