// PFPINST's whole run, in-process, on the in-memory file system: a game
// folder and a work folder where FORMSIN repacked one edited loose file,
// changed byte by byte as the fuzz input says, and the run cut off after
// the call the input names, with or without a power cut. Its promises: a
// status it documents; nothing left open; a refusal changes nothing; and
// once the next run has settled what a cut-off run left, the game holds
// its whole old set or the whole new one.
//
// The input and the folders are install_input.h's. An input costs only
// the runs its promises need. Each run the target makes (the install, or
// the restore after a whole install, cut off or whole) is recorded
// (recorded_run.h), the furthest kept for the folders of those patches;
// a later run on them that a recorded one went as far as is not made: a
// copy of the folders is brought to where the recorded run's first N
// calls left them, which is all that a run cut off after call N changes
// (every call after the Nth fails and changes nothing, as when the process
// is killed there), and the next run settles that. What a replayed cut
// does not run is the cut run's own code after the cut, where in-process
// every call fails; in a real kill nothing runs there. The promises of a
// run (its status, nothing left open, a refusal changing nothing) are
// checked on every run that is made, the first cut of those folders that
// far among them, and every check after the settling run is made as
// before; PFPINST's code after a failed call is what the tests' runs with
// each call failing in turn and cut at each call cover.
//
// With FUZZ_CHECK_REPLAY=1 in the environment every run made again from
// a recorded one (whole, or cut off as far or further) is made as well, on
// a copy of the folders, with those promises checked: what it leaves must
// be what was made again, to the next run too, with a power cut or
// without (ctest replays every committed input so).
//
// Nor is an input run again that asks for runs this process made already,
// nor a restore whose install with those patches was refused, nor the
// runs after one that left its folders as an earlier input's run left
// them: as they were, or as the same changes of the same whole run did.
#include "install_input.h"

#include "recorded_run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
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
// cut and the folders its patches make, which its patches name
// (patched_bytes::key). The same input makes the same runs with the same
// calls, so their promises were checked when it was first run; it is not
// run again.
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

// Whether the next runs on the folders a run left have been made: they
// depend on those folders, the kind of run, whether it was cut, and what
// comes next. `left` tells the folders: "" for as they were before the
// run, else by what the whole run changed before the cut and what
// happened after.
bool next_runs_before(const std::string &patches, unsigned flags, bool was_cut, const std::string &left)
{
    return !first_time(&known_runs::next_runs, patches + "|" +
                                                  std::to_string(flags & (restore_cut | next_lists | restore_after)) +
                                                  (was_cut ? " cut" : "") + left);
}

// A run recorded: its calls that changed the folders, as far as they are
// the whole run's: through the call it was cut off after, or all (a whole
// run, whose status is known, and for an install that went in the game's
// set it left).
struct recorded {
    recorded_run calls;
    long through = 0;
    bool whole = false;
    int status = 0;
    std::string new_set;
    std::size_t bytes() const { return calls.bytes() + new_set.size(); }
};

// The runs recorded last, by the kind of run and the patches, each the
// furthest made, the oldest forgotten first once they hold more than
// KEPT_BYTES: a run's are the bytes it wrote (its temporary files, the
// journal, the backup's copies) and the names of its calls, 26 KiB for a
// whole install of these folders, less for a run cut off. They are
// allocated as they come: an input that adds one and finds something new
// is run again by libFuzzer before it looks for a leak, and then it was
// run before and allocates nothing.
constexpr std::size_t KEPT_BYTES = std::size_t{32} << 20;
std::unordered_map<std::string, std::shared_ptr<const recorded>> kept_runs;
std::deque<std::string> kept_order;
std::size_t kept_bytes = 0;

std::string kept_key(bool restoring, const std::string &patches)
{
    return (restoring ? "restore " : "install ") + patches;
}

std::shared_ptr<const recorded> kept_run(bool restoring, const std::string &patches)
{
    auto found = kept_runs.find(kept_key(restoring, patches));
    return found != kept_runs.end() ? found->second : nullptr;
}

// Keeps `made` unless what is kept goes as far.
void keep_run(bool restoring, const std::string &patches, std::shared_ptr<const recorded> made)
{
    const std::string key = kept_key(restoring, patches);
    auto found = kept_runs.find(key);
    if (found != kept_runs.end()) {
        if (found->second->whole || (!made->whole && found->second->through >= made->through))
            return;
        kept_bytes -= found->second->bytes();
        kept_bytes += made->bytes();
        found->second = std::move(made);
    } else {
        kept_bytes += made->bytes() + key.size();
        kept_runs.emplace(key, std::move(made));
        kept_order.push_back(key);
    }
    while (kept_bytes > KEPT_BYTES && kept_order.size() > 1) {
        auto oldest = kept_runs.find(kept_order.front());
        kept_bytes -= oldest->second->bytes() + oldest->first.size();
        kept_runs.erase(oldest);
        kept_order.pop_front();
    }
}

// The check mode's (FUZZ_CHECK_REPLAY=1).
bool checking_replay = false;

// A file system kept from input to input for one use (the folders of
// the input's run, those of a whole install, what an install left for its
// restore), holding the folders as built while it is not in use. Assigned
// the folders, it reuses the memory their names took the input before,
// where a copy made anew allocates every name twice; and it is given them
// back once the input is done with it, so that an input ends holding the
// memory it began with, as libFuzzer's look for leaks expects.
enum folders_use { RUN_FOLDERS, WHOLE_INSTALL_FOLDERS, INSTALLED_FOLDERS, FOLDERS_USES };

class reused_folders {
public:
    explicit reused_folders(folders_use use) : fs(stores()[use]), as_built_(built()[use])
    {
        if (!as_built_)
            fs = start().folders;
        as_built_ = false;
    }
    ~reused_folders()
    {
        fs = start().folders;
        as_built_ = true;
    }
    reused_folders(const reused_folders &) = delete;
    reused_folders &operator=(const reused_folders &) = delete;

    memory_fs &fs;

private:
    static memory_fs *stores()
    {
        static memory_fs kept[FOLDERS_USES];
        return kept;
    }
    static bool *built()
    {
        static bool as_built[FOLDERS_USES] = {};
        return as_built;
    }
    bool &as_built_;
};

// The folders a run starts from, in `fs` as built: the folders with the
// patched files (those in `patched_files`).
void folders_of(memory_fs &fs, const patched_bytes &patched, file_listing &patched_files)
{
    patched_files = patch(fs, patched);
}

// Whether `fs` holds what its run started from: the folders as built with
// the patched files, or for a restore what the install left.
bool holds_start(const memory_fs &fs, const file_listing &patched_files, const memory_fs *installed)
{
    if (installed)
        return fs.holds(*installed);
    return fs.holds(start().folders, patched_files);
}

std::vector<std::string> arguments(bool restoring)
{
    if (restoring)
        return {"--restore", "game"};
    return {"game"};
}

// The promises of a run, once it ended: a status it documents where it
// was not cut off, nothing left open, and a refusal changed nothing.
void check_run(const memory_fs &fs, int status, bool was_cut, bool unchanged)
{
    if (!was_cut && status != 0 && status != 1 && status != 5)
        broken_promise("PFPINST ended with status " + std::to_string(status) + " on a run not cut off");
    if (!fs.open_files().empty())
        broken_promise("PFPINST left a file open");
    if (status == 5 && !unchanged)
        broken_promise("a refusal changed a file");
}

// A run made on `fs`, the folders it starts from, cut off after `stop`
// calls (none where negative), its promises checked, and recorded.
struct made_run {
    std::shared_ptr<const recorded> recording;
    bool was_cut = false;
    int status = 0;
};

made_run run_recorded(memory_fs &fs, bool restoring, const std::string &patches, long stop,
                      const file_listing &patched_files, const memory_fs *installed)
{
    auto made = std::make_shared<recorded>();
    made_run ran;
    const long calls_before = fs.calls(memory_fs::call::any);
    if (stop >= 0)
        fs.stop_after(stop);
    {
        recording_fs recording(fs, made->calls);
        ran.status = run(recording, arguments(restoring));
    }
    ran.was_cut = stop >= 0 && fs.calls(memory_fs::call::any) > calls_before + stop;
    const bool unchanged = holds_start(fs, patched_files, installed);
    check_run(fs, ran.status, ran.was_cut, unchanged);
    if (ran.was_cut) {
        made->calls.keep_only(stop);
        made->through = stop;
    } else {
        made->whole = true;
        made->through = made->calls.calls();
        made->status = ran.status;
        note_whole_run(restoring, patches, made->calls.calls(), ran.status, ran.status != 0 && unchanged);
        if (!restoring && ran.status == 0)
            made->new_set = game_set(fs);
    }
    keep_run(restoring, patches, made);
    ran.recording = made;
    return ran;
}

// The whole install on the folders of `patched`: recorded, made where it
// is not.
std::shared_ptr<const recorded> whole_install(const std::string &patches, const patched_bytes &patched)
{
    auto kept = kept_run(false, patches);
    if (kept && kept->whole)
        return kept;
    file_listing patched_files;
    reused_folders folders(WHOLE_INSTALL_FOLDERS);
    folders_of(folders.fs, patched, patched_files);
    return run_recorded(folders.fs, false, patches, -1, patched_files, nullptr).recording;
}

// The first line where two states differ, for the report.
std::string first_difference(const std::string &a, const std::string &b)
{
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        at++;
    const std::size_t line = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
    return "\"" + a.substr(line, std::min<std::size_t>(a.find('\n', at) - line, 200)) + "\" made again, \"" +
           b.substr(line, std::min<std::size_t>(b.find('\n', at) - line, 200)) + "\" by the run";
}

// The check mode's: the run the input asks for made as well, cut where it
// cuts, on a copy of the folders it starts from, its promises checked;
// what it leaves must be `replayed`, as the next run finds it too.
void check_replayed(memory_fs fs, const memory_fs &replayed, bool restoring, bool was_cut, long stop,
                    const recorded &whole, const file_listing &patched_files, const memory_fs *installed)
{
    const long calls_before = fs.calls(memory_fs::call::any);
    if (was_cut)
        fs.stop_after(stop);
    const int status = run(fs, arguments(restoring));
    if (was_cut && fs.calls(memory_fs::call::any) <= calls_before + stop)
        broken_promise("the run was not cut where its whole run said");
    if (!was_cut && whole.whole && status != whole.status)
        broken_promise("the run ended with status " + std::to_string(status) + ", its recorded one with " +
                       std::to_string(whole.status));
    check_run(fs, status, was_cut, holds_start(fs, patched_files, installed));
    for (int ended = 0; ended < 3; ended++) {
        memory_fs run_left = fs, replay_left = replayed;
        if (ended > 0) {
            run_left.end_process(ended == 2);
            replay_left.end_process(ended == 2);
        }
        const std::string made_again = replay_left.lasting_state(), made = run_left.lasting_state();
        if (made_again != made)
            broken_promise(std::string("the replayed run left other folders than the run, ") +
                           (ended == 0 ? "as it ended" : ended == 1 ? "after the process ended" : "after a power cut") +
                           ": " + first_difference(made_again, made));
    }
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
    const char *check = std::getenv("FUZZ_CHECK_REPLAY");
    checking_replay = check && std::string(check) == "1";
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

    const patched_bytes patched = patches_of(data, size);
    const std::string patches = patched.key();
    const whole_run *install = whole_run_of(false, patches);
    if (restoring && install && install->calls >= 0 && install->status != 0)
        return 0; // the restore's install does not go in
    const whole_run *known_whole = whole_run_of(restoring, patches);
    const bool whole_known = known_whole && known_whole->calls >= 0;
    if (run_before(patches, flags, stop))
        return 0;

    // The whole install, for a restore, which starts where it ended.
    std::shared_ptr<const recorded> install_done;
    if (restoring) {
        install_done = whole_install(patches, patched);
        if (install_done->status != 0)
            return 0;
    }
    // The folders before the run, and the game's set in them; for a
    // restore what the install left, the set before the install the new
    // one.
    file_listing patched_files;
    reused_folders folders(RUN_FOLDERS);
    memory_fs &fs = folders.fs;
    folders_of(fs, patched, patched_files);
    bool game_patched = false;
    for (const auto &item : patched_files)
        game_patched = game_patched || item.first.compare(0, 5, "game/") == 0;
    std::string old_set = game_patched ? game_set(fs) : start().old_set, new_set;
    std::optional<reused_folders> installed;
    if (restoring) {
        if (!replay(fs, install_done->calls))
            broken_promise("the install's recorded calls did not do again what they did");
        installed.emplace(INSTALLED_FOLDERS);
        installed->fs = fs;
        new_set = std::move(old_set);
        old_set = install_done->new_set;
    }
    const memory_fs *installed_start = installed ? &installed->fs : nullptr;

    // The run: what a recorded run's calls did up to the cut, made again,
    // where one went as far; else made, and recorded. The check mode makes
    // the run too.
    const bool cut_asked = (flags & cut) != 0;
    std::shared_ptr<const recorded> recording = kept_run(restoring, patches);
    bool was_cut = false;
    int status = -1;
    if (recording && (recording->whole || (cut_asked && stop <= recording->through))) {
        was_cut = cut_asked && (!recording->whole || stop < recording->calls.calls());
        status = was_cut ? -1 : recording->status;
        std::optional<memory_fs> run_start;
        if (checking_replay)
            run_start = fs;
        if (!replay(fs, recording->calls, was_cut ? stop : -1))
            broken_promise("the run's recorded calls did not do again what they did");
        if (run_start)
            check_replayed(*run_start, fs, restoring, was_cut, stop, *recording, patched_files, installed_start);
    } else {
        made_run ran = run_recorded(fs, restoring, patches, cut_asked ? stop : -1, patched_files, installed_start);
        recording = ran.recording;
        was_cut = ran.was_cut;
        status = ran.status;
    }
    if (!restoring && recording->whole)
        new_set = recording->new_set;
    if (!whole_known && whole_run_of(restoring, patches))
        run_before(patches, flags, stop); // known as the whole run it may be from now on
    // A whole run that failed may have changed nothing.
    const bool unchanged = !was_cut && status != 0 && holds_start(fs, patched_files, installed_start);
    fs.end_process((flags & power_cut) != 0);
    // Someone tidies up the run's temporary files.
    std::string removed;
    for (auto [flag, temp] : {std::pair<unsigned, const char *>{remove_01, "game/PFPINST.$01"},
                              {remove_03, "game/PFPINST.$03"}, {remove_11, "game/PFPINST.$11"}})
        if ((flags & flag) && fs.exists(temp)) {
            fs.remove(temp);
            removed += std::string(" removed ") + temp;
        }

    // Folders that hold what they held before the run make the same next
    // runs as any other input's on them, and so do those that the same
    // changes of the same whole run left: made once.
    const long changes = recording->calls.changes_within(was_cut ? stop : recording->through);
    const std::string left = holds_start(fs, patched_files, installed_start)
                                 ? std::string()
                                 : " after " + std::to_string(changes) + " changes" +
                                       ((flags & power_cut) ? " and a power cut" : "") + removed;
    if (next_runs_before(patches, flags, was_cut, left))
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
    // The new set, where the game holds other than the old: for an install
    // cut off, as its whole run makes it.
    const bool holds_old_set = holds_set(fs, old_set);
    if (!holds_old_set && !restoring && !recording->whole)
        new_set = whole_install(patches, patched)->new_set;
    if (!holds_old_set && (new_set.empty() || !holds_set(fs, new_set)))
        broken_promise("the game holds neither its old set nor the new one");
    if ((flags & restore_after) && !restoring) {
        run(fs, {"--restore", "game"});
        if (!holds_set(fs, old_set))
            broken_promise("--restore did not bring back the old set");
    }
    return 0;
}
