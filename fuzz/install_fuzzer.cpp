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
// run of its own only for a patched input whose run was cut, an input
// that asks for runs this process made already is not run again (nor a
// restore whose install with those patches was refused, nor the runs
// after one that left its folders as they were), and the folders before
// the run are a listing built once, with the patched files beside it.
#include "install_input.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

using namespace install_input;

namespace {

// What this process knows of the runs it made. An input is its flags, its
// cut and the folders its patches make, which its patches name (each
// one's file, place and byte: patches_key). The same input makes the same
// runs with the same calls, so their promises were checked when it was
// first run; it is not run again.
struct whole_run {
    long calls = -1; // not known yet
    int status = 0;
    bool changed_nothing = false; // a failure that left every file as it was
};

// What it knows lies in one block, made once: an input that adds to it
// allocates nothing, which libFuzzer would take for a leak and look for
// through the whole heap. When the block is half full, all is forgotten.
constexpr std::size_t KNOWN_BYTES = std::size_t{64} << 20;

struct known_runs {
    explicit known_runs(char *block) : arena(block, KNOWN_BYTES, std::pmr::null_memory_resource()) {}
    std::pmr::monotonic_buffer_resource arena;
    std::size_t used = 0; // about the bytes of the keys and their entries
    // By the patches: the whole install on the folders they make, and the
    // whole restore after it.
    std::pmr::unordered_map<std::pmr::string, whole_run> installs{&arena}, restores{&arena};
    // The inputs run, and the runs after a run that left its folders as
    // they were, by the patches and by what came next.
    std::pmr::unordered_set<std::pmr::string> inputs{&arena}, next_runs{&arena};
};

std::unique_ptr<char[]> known_block; // goes after `known`
std::optional<known_runs> known;

void start_knowing(const start_state &first)
{
    if (!known_block)
        known_block.reset(new char[KNOWN_BYTES]);
    known.reset();
    known.emplace(known_block.get());
    known->installs.emplace(std::pmr::string(), whole_run{first.install_calls, first.install_status});
    known->restores.emplace(std::pmr::string(), whole_run{first.restore_calls, 0});
}

// Room for one more entry of `key`, all forgotten where there is none.
void make_room(const std::string &key)
{
    known->used += key.size() + 256;
    if (known->used > KNOWN_BYTES / 2)
        start_knowing(start());
}

bool first_time(std::pmr::unordered_set<std::pmr::string> known_runs::*made, const std::string &key)
{
    if (((*known).*made).count(std::pmr::string(key)) != 0)
        return false;
    make_room(key);
    ((*known).*made).emplace(key.data(), key.size());
    return true;
}

const whole_run *whole_run_of(bool restoring, const std::string &patches)
{
    auto &wholes = restoring ? known->restores : known->installs;
    auto found = wholes.find(std::pmr::string(patches));
    return found != wholes.end() ? &found->second : nullptr;
}

void note_whole_run(bool restoring, const std::string &patches, long calls, int status, bool changed_nothing)
{
    auto &wholes = restoring ? known->restores : known->installs;
    auto found = wholes.find(std::pmr::string(patches));
    if (found == wholes.end()) {
        make_room(patches);
        auto &again = restoring ? known->restores : known->installs; // the tables may be new
        again.emplace(std::pmr::string(patches), whole_run{calls, status, changed_nothing});
    } else {
        found->second = {calls, status, changed_nothing};
    }
}

std::string patches_key(const start_state &first, const std::uint8_t *data, std::size_t size)
{
    std::string key;
    for (std::size_t at = 3; at + 4 <= size; at += 4) {
        const std::size_t file = data[at] % PATCHED_COUNT, length = first.patched_lengths[file];
        if (length > 0)
            key += std::to_string(file) + ":" +
                   std::to_string((static_cast<std::size_t>(data[at + 1]) << 8 | data[at + 2]) % length) + ":" +
                   std::to_string(data[at + 3]) + " ";
    }
    return key;
}

// Whether the input was run before: without a cut the call it names is
// none, and every cut past the whole run's last call, where that is
// known, is one and the same. After a whole install that failed and
// changed nothing no run settles it: which run would is no matter.
bool run_before(const std::string &patches, unsigned flags, long stop)
{
    const whole_run *whole = whole_run_of((flags & restore_cut) != 0, patches);
    const bool whole_run = !(flags & cut) || (whole && whole->calls >= 0 && stop >= whole->calls);
    if (whole_run && whole && !(flags & restore_cut) && whole->status != 0 && whole->changed_nothing)
        return !first_time(&known_runs::inputs,
                           patches + "|changed nothing " + std::to_string(flags & ~unsigned(next_lists)));
    if (!(flags & cut))
        stop = 0;
    else if (whole_run)
        stop = -1;
    return !first_time(&known_runs::inputs, patches + "|" + std::to_string(flags) + ":" + std::to_string(stop));
}

// Whether the runs after one that left the folders as they were have
// been made: they depend on those folders, the kind of run, whether it
// was cut, and what comes next.
bool next_runs_before(const std::string &patches, unsigned flags, bool was_cut)
{
    return !first_time(&known_runs::next_runs, patches + "|" + std::to_string(flags & (restore_cut | next_lists | restore_after)) +
                                            (was_cut ? " cut" : ""));
}

// Beside libFuzzer's executions, the runs they made: an input whose runs
// were made already makes none.
void print_runs_made()
{
    std::fprintf(stderr, "stat::pfpinst_runs_made:      %ld\n", runs_made);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    int null_out = open("/dev/null", O_WRONLY);
    dup2(null_out, 1);
    close(null_out);
    start_knowing(start());
    runs_made = 0; // those of the folders built once are none of an input's
    std::atexit(print_runs_made);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const unsigned flags = data[0];
    const long stop = data[1] << 8 | data[2];
    const bool restoring = (flags & restore_cut) != 0;

    const start_state &first = start();
    const std::string patches = patches_key(first, data, size);
    if (run_before(patches, flags, stop))
        return 0;
    const whole_run *install = whole_run_of(false, patches);
    if (restoring && install && install->calls >= 0 && install->status != 0)
        return 0; // the restore's install does not go in
    // A restore without patches starts from the installed folder itself.
    memory_fs fs = restoring && patches.empty() && first.install_status == 0 ? first.installed : first.folders;
    // The folders before the run: a listing, with the patched files as
    // patched.
    const file_listing changed = patch(fs, data, size);
    const bool patched = !changed.empty();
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
        if (patched) {
            const long calls_before = fs.calls(memory_fs::call::any);
            const int status = run(fs, {"game"});
            note_whole_run(false, patches, fs.calls(memory_fs::call::any) - calls_before, status, false);
            if (status != 0)
                return 0;
        } else if (first.install_status != 0) {
            return 0;
        }
        if (patched) {
            installed_listing = fs.listing();
            before = &installed_listing;
            patched_files = &no_changes;
        } else {
            if (!patches.empty())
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
    if (!was_cut)
        note_whole_run(restoring, patches, fs.calls(memory_fs::call::any) - calls_before, status, unchanged);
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

    // Folders that hold what they held before the run make the same next
    // runs as any other input's on them: made once.
    if (fs.holds(*before, *patched_files) && next_runs_before(patches, flags, was_cut))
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
    const bool holds_old_set = holds_set(fs, old_set);
    if (!holds_old_set && !new_set_known) {
        file_listing start_files = *before;
        for (const auto &[name, content] : *patched_files)
            start_files[name] = content;
        memory_fs whole;
        load(whole, start_files);
        if (run(whole, {"game"}) == 0)
            new_set = game_set(whole);
    }
    if (!holds_old_set && (new_set.empty() || !holds_set(fs, new_set)))
        broken_promise("the game holds neither its old set nor the new one");
    if ((flags & restore_after) && !restoring) {
        run(fs, {"--restore", "game"});
        if (!holds_set(fs, old_set))
            broken_promise("--restore did not bring back the old set");
    }
    return 0;
}
