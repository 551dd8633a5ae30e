// PFPINST's whole run, in-process, on the in-memory file system: a game
// folder and a work folder where FORMSIN repacked one edited loose file,
// changed byte by byte as the fuzz input says, and the run cut off after
// the call the input names, with or without a power cut. Its promises: a
// status it documents; nothing left open; a refusal changes nothing; and
// once the next run has settled what a cut-off run left, the game holds
// its whole old set or the whole new one.
//
// The input and the folders are install_input.h's. An input costs only
// the runs its promises need: the folders are built once and copied (a
// restore's from the installed folder), the whole run's set is made by a
// run of its own only for a patched input whose run was cut, and an input
// without patches that asks for a run this process made already (its
// flags and cut are all it is) is not run again, nor are the runs after
// one that left such folders as they were. The folders before the run
// are a listing built once, with the patched files beside it.
#include "install_input.h"

#include <cstdint>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

using namespace install_input;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    int null_out = open("/dev/null", O_WRONLY);
    dup2(null_out, 1);
    close(null_out);
    start();
    return 0;
}

// Whether this process has made the run an input without patches asks
// for: its flags and its cut are the whole of it (a cut past the whole
// run's last call is none), and the same run makes the same calls, so
// its promises were checked then.
static bool made_before(const start_state &first, unsigned flags, long stop)
{
    static std::vector<bool> made(std::size_t{1} << 24);
    const long whole = flags & restore_cut ? first.restore_calls : first.install_calls;
    if (!(flags & cut) || stop >= whole) {
        flags &= ~unsigned(cut);
        stop = 0;
    }
    auto key = static_cast<std::size_t>(flags) << 16 | static_cast<std::size_t>(stop);
    if (made[key])
        return true;
    made[key] = true;
    return false;
}

// Whether this process has made the runs that follow a run which left
// the folders without patches as they were: they depend on no more than
// the kind of run, whether it was cut, and what comes next.
static bool settled_before(unsigned flags, bool was_cut)
{
    static bool made[2][2][2][2];
    bool &seen = made[(flags & restore_cut) != 0][was_cut][(flags & next_lists) != 0][(flags & restore_after) != 0];
    if (seen)
        return true;
    seen = true;
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const unsigned flags = data[0];
    const long stop = data[1] << 8 | data[2];
    const bool restoring = (flags & restore_cut) != 0;

    const start_state &first = start();
    // A restore without patches starts from the installed folder itself.
    const bool patches = size >= 7;
    if (!patches && made_before(first, flags, stop))
        return 0;
    memory_fs fs = restoring && !patches && first.install_status == 0 ? first.installed : first.folders;
    // The folders before the run: a listing, with the patched files as
    // patched.
    const file_listing changed = patches ? patch(fs, data, size) : file_listing();
    const bool patched = !changed.empty();
    if (patches && !patched && made_before(first, flags, stop))
        return 0;
    bool game_patched = false;
    for (const auto &item : changed)
        game_patched = game_patched || item.first.compare(0, 5, "game/") == 0;
    std::string old_set = game_patched ? game_set(fs) : first.old_set;
    // The new set, as a whole run that is not cut off makes it: known for
    // the folders as built, and from a run the cut never reached; made by
    // a run of its own only where the game holds other than its old set
    // at the end. For a restore it is the old set before the install.
    std::string new_set;
    bool new_set_known = false;
    file_listing installed_listing;
    const file_listing no_changes;
    const file_listing *before = &first.folders_listing;
    const file_listing *patched_files = &changed;
    if (restoring) {
        // The install goes in whole; the restore is the run cut off.
        if (patched ? run(fs, {"game"}) != 0 : first.install_status != 0)
            return 0;
        if (patched) {
            installed_listing = fs.listing();
            before = &installed_listing;
            patched_files = &no_changes;
        } else {
            if (patches)
                fs = first.installed;
            before = &first.installed_listing;
        }
        new_set = std::move(old_set);
        old_set = patched ? game_set(fs) : first.new_set;
        new_set_known = true;
    } else if (!patched) {
        new_set = first.new_set;
        new_set_known = true;
    }

    const long calls_before = fs.calls(memory_fs::call::any);
    if (flags & cut)
        fs.stop_after(stop);
    int status = restoring ? run(fs, {"--restore", "game"}) : run(fs, {"game"});
    const bool was_cut = (flags & cut) && fs.calls(memory_fs::call::any) > calls_before + stop;
    if (!(flags & cut) && status != 0 && status != 1 && status != 5)
        broken_promise("PFPINST ended with status " + std::to_string(status) + " on a run not cut off");
    if (!fs.open_files().empty())
        broken_promise("PFPINST left a file open");
    // A refusal changes nothing; a whole run that fails otherwise may not
    // have either.
    const bool unchanged = (status == 5 || (!was_cut && status != 0)) && fs.holds(*before, *patched_files);
    if (status == 5 && !unchanged)
        broken_promise("a refusal changed a file");
    if (!was_cut && !new_set_known) {
        // The run was whole: what it left is the new set.
        if (status == 0)
            new_set = game_set(fs);
        new_set_known = true;
    }
    fs.end_process((flags & power_cut) != 0);
    // Someone tidies up the run's temporary files.
    for (auto [flag, temp] : {std::pair<unsigned, const char *>{remove_01, "game/PFPINST.$01"},
                              {remove_03, "game/PFPINST.$03"}, {remove_11, "game/PFPINST.$11"}})
        if ((flags & flag) && fs.exists(temp))
            fs.remove(temp);

    // Folders without patches that hold what they held before the run
    // make the same next runs as any other such input's: made once.
    if (!patched && fs.holds(*before) && settled_before(flags, was_cut))
        return 0;

    // The next run settles what the first left, whatever it is asked to
    // do: a dry run, which changes nothing else, or a listing of the mods.
    // After a whole run that changed nothing it would only make the same
    // checks on the same files again.
    if (was_cut || !unchanged) {
        if (flags & next_lists)
            run(fs, {"--mods", "game"});
        else
            run(fs, {"--dry-run", "game"});
    }
    std::string now = game_set(fs);
    if (now != old_set && !new_set_known) {
        file_listing start_files = *before;
        for (const auto &[name, content] : *patched_files)
            start_files[name] = content;
        memory_fs whole;
        load(whole, start_files);
        if (run(whole, {"game"}) == 0)
            new_set = game_set(whole);
    }
    if (now != old_set && (new_set.empty() || now != new_set))
        broken_promise("the game holds neither its old set nor the new one");
    if ((flags & restore_after) && !restoring) {
        run(fs, {"--restore", "game"});
        if (game_set(fs) != old_set)
            broken_promise("--restore did not bring back the old set");
    }
    return 0;
}
