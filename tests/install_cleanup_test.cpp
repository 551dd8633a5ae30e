// PFPINST's cleanup after a failure, each of its calls failing in turn.
// A run of an install, a restore or a mod install first fails where its
// temporary files and its backup folder are there (a staged file's write,
// the journal's, the first game file moved into the backup, the first new
// file renamed), and then, in another run each, every later call fails as
// well, among them each removal and sync of the cleanup. Whatever fails
// second, the first failure's status and message stand, each file left is
// told after it in a line of its own before the verdict, every such line
// names a file that is there, nothing else of the run is left (or the
// verdict leaves the install to the next run), and the next run settles
// the folder. Then the last line of a run that settled a cut-off run.
#include "failed_call.h"
#include "forwarding_fs.h"
#include "harness.h"
#include "in_process.h"
#include "install_folders.h"
#include "memory_fs.h"
#include "mod_sets.h"
#include "names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <map>
#include <random>
#include <ostream>

namespace {

const std::string GAME = "game";

bool starts_with(const std::string &text, const std::string &start)
{
    return text.compare(0, start.size(), start) == 0;
}

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void load(memory_fs &fs, const file_listing &files)
{
    fs.put_listing(files);
}

// A call of a run: what it does ("write", "rename", ...), the name it is
// made on (for a write or a sync of a file, the file's; for a rename, the
// name it renames), and which of the run's calls so named it is.
struct named_call {
    std::string what, name;
    int nth = 1;
};

// Hands each call on to a memory_fs; the call that is `first` fails with
// EIO instead, and is not handed on.
class failing_fs : public forwarding_fs {
public:
    failing_fs(memory_fs &inner, named_call first) : forwarding_fs(inner), inner_(inner), first_(std::move(first)) {}

    // The inner system's count of calls when the chosen one failed, or -1.
    long failed_at() const { return failed_at_; }

    int open_read(const std::string &name) override
    {
        return call("open", name) ? forwarding_fs::open_read(name) : -1;
    }
    int create_new(const std::string &name) override
    {
        return call("create", name) ? forwarding_fs::create_new(name) : -1;
    }
    int open_update(const std::string &name) override
    {
        return call("open", name) ? forwarding_fs::open_update(name) : -1;
    }
    int open_in_place(const std::string &name) override
    {
        return call("open", name) ? forwarding_fs::open_in_place(name) : -1;
    }
    std::int64_t pwrite(int fd, const void *buf, std::size_t count, std::int64_t pos) override
    {
        return call("write", name_of(fd)) ? forwarding_fs::pwrite(fd, buf, count, pos) : -1;
    }
    bool sync(int fd) override { return call("sync", name_of(fd)) && forwarding_fs::sync(fd); }
    bool remove(const std::string &name) override { return call("remove", name) && forwarding_fs::remove(name); }
    bool rename(const std::string &from, const std::string &to) override
    {
        return call("rename", from) && forwarding_fs::rename(from, to);
    }
    bool sync_directory(const std::string &dir) override
    {
        return call("sync", dir) && forwarding_fs::sync_directory(dir);
    }
    bool link(const std::string &existing, const std::string &name) override
    {
        return call("link", name) && forwarding_fs::link(existing, name);
    }
    bool make_directory(const std::string &name) override
    {
        return call("mkdir", name) && forwarding_fs::make_directory(name);
    }
    bool remove_directory(const std::string &name) override
    {
        return call("rmdir", name) && forwarding_fs::remove_directory(name);
    }

private:
    std::string name_of(int fd) const
    {
        auto open = inner_.open_files();
        return open.count(fd) ? open.at(fd) : "";
    }
    // False where this call is to fail.
    bool call(const char *what, const std::string &name)
    {
        if (failed_at_ >= 0 || what != first_.what || name != first_.name || ++seen_ < first_.nth)
            return true;
        failed_at_ = inner_.calls(memory_fs::call::any);
        errno = EIO;
        return false;
    }

    memory_fs &inner_;
    named_call first_;
    long failed_at_ = -1;
    int seen_ = 0;
};

// The folder a run starts from, by its mode: "install", a work folder where
// FORMOUT ran on copies of the game's files, one .shp was edited and
// FORMSIN ran, beside the game; "restore", the same once installed; "mod",
// a game and a mod file beside it.
file_listing start_of(const std::string &mode)
{
    memory_fs memory;
    memory.put_directory(GAME);
    if (mode == "mod") {
        std::mt19937 random(7);
        data_set base = random_base(random);
        memory.put_file(GAME + "/pfpdata.idx", base.index());
        memory.put_file(GAME + "/txt.pfp", base.txt_pfp);
        memory.put_file(GAME + "/shp.pfp", base.shp_pfp);
        entry_change change;
        change.section = 1;
        change.position = 3;
        change.new_name = "n3";
        change.body = "a new body";
        memory.put_file("M0.PFM", mod_file_bytes(base, "mod 0", {change}));
        return memory.listing();
    }
    put_game_and_work_folder(memory);
    if (mode == "restore") {
        EXPECT_EQ(run_in_process_captured(memory, "PFPINST", {GAME}).status, 0);
    }
    return memory.listing();
}

std::vector<std::string> args_of(const std::string &mode)
{
    if (mode == "restore")
        return {"--restore", GAME};
    if (mode == "mod")
        return {"--mod", "M0.PFM", GAME};
    return {GAME};
}

// The game's own files: those right in the game folder but PFPINST's
// temporary files.
std::map<std::string, std::string> game_files(const file_listing &files)
{
    std::map<std::string, std::string> game;
    for (const auto &[name, content] : files)
        if (starts_with(name, GAME + "/") && name.find('/', GAME.size() + 1) == std::string::npos &&
            !starts_with(name, GAME + "/PFPINST.$") && content[0] == 'f')
            game[name] = content;
    return game;
}

// A name of the transaction's own: its temporary files and backups.
bool of_transaction(const std::string &name)
{
    return starts_with(name, GAME + "/PFPINST.$") || starts_with(name, GAME + "/PFPBAK");
}

std::string last_line(const std::string &console)
{
    std::size_t at = console.rfind('\n', console.size() < 2 ? 0 : console.size() - 2);
    return at == std::string::npos ? console : console.substr(at + 1);
}

// The next run, which settles what a failed run left and changes nothing
// else: a dry run, or for a mod game the list of its mods.
in_process_run settle_next(const std::string &mode, memory_fs &memory)
{
    return run_in_process_captured(memory, "PFPINST",
                                   mode == "mod" ? std::vector<std::string>{"--mods", GAME}
                                                 : std::vector<std::string>{"--dry-run", GAME});
}

struct outcome {
    in_process_run run;
    file_listing after;
    std::size_t open = 0;
    long failed_at = -1; // calls made before the first failure
    long calls = 0;      // calls made in all
    // The next run on the same folder (settle_next), the folder after it,
    // and then the run asked for once more.
    in_process_run next, again;
    file_listing settled;
};

// Runs PFPINST in `mode` on `start`, the first call that `first` picks
// failing, and with `second`, the run's call of that number failing too;
// then, once that process has ended, the next runs on the same folder.
outcome run_failing(const std::string &mode, const file_listing &start, const named_call &first, long second)
{
    memory_fs memory;
    load(memory, start);
    const long begin = memory.calls(memory_fs::call::any);
    failing_fs fs(memory, first);
    if (second > 0)
        memory.fail(memory_fs::call::any, second, EIO);
    outcome result;
    result.run = run_in_process_captured(fs, "PFPINST", args_of(mode));
    result.open = memory.open_files().size();
    result.after = memory.listing();
    result.failed_at = fs.failed_at() < 0 ? -1 : fs.failed_at() - begin;
    result.calls = memory.calls(memory_fs::call::any) - begin;
    memory.end_process(false);
    result.next = settle_next(mode, memory);
    result.settled = memory.listing();
    result.again = run_in_process_captured(memory, "PFPINST", args_of(mode));
    return result;
}

// The names that `after` holds and `before` does not.
std::vector<std::string> added(const file_listing &before, const file_listing &after)
{
    std::vector<std::string> names;
    for (const auto &item : after)
        if (!before.count(item.first))
            names.push_back(item.first);
    std::sort(names.begin(), names.end());
    return names;
}

// Whether `name` is told among the files `left`: named, or a folder that
// holds one named. A backup folder whose journal is left stays whole
// beside it for the next run to settle, which the verdict says.
bool told(const std::vector<std::string> &left, const std::string &name)
{
    const std::string shown = printable_name(name);
    for (const std::string &each : left) {
        const std::string folder = each.substr(0, each.rfind('/') + 1);
        if (each == shown || starts_with(each, shown + "/") ||
            (ends_with(each, "/JOURNAL") && starts_with(shown, folder)))
            return true;
    }
    return false;
}

const std::string MSG_INSTALL_LEFT = "Failed: the next PFPINST on this game folder finishes or undoes the install.\n";

// What is wrong with `failed`, a run whose first failure was followed by
// a second, held to the rule against `alone`, the run with the first
// failure only, and `installed`, the game's files after the run with none
// failing: "" for nothing.
std::string against_rule(const file_listing &start, const std::map<std::string, std::string> &installed,
                         const outcome &alone, const outcome &failed)
{
    if (failed.open != 0)
        return "a file is left open";
    if (failed.run.status != alone.run.status)
        return "status " + std::to_string(failed.run.status) + ", not " + std::to_string(alone.run.status);
    // The verdict ends the console; before it, after the first failure's
    // message, a line for each file left.
    const std::string verdict = last_line(failed.run.console);
    const std::string body = failed.run.console.substr(0, failed.run.console.size() - verdict.size());
    const std::string alone_body = alone.run.console.substr(0, alone.run.console.size() - last_line(alone.run.console).size());
    // Or it says that the install is the next run's to settle, the
    // journal left with what it names: where the journal could not go, or
    // the undo of the renames failed too, which is told after the first
    // failure.
    const bool to_settle = verdict == MSG_INSTALL_LEFT;
    if (verdict != last_line(alone.run.console) && !to_settle)
        return "the verdict is " + verdict;
    std::vector<std::string> left;
    std::string rest = without_cleanup_lines(body, left, true);
    if (to_settle && starts_with(rest, alone_body)) {
        for (std::size_t at = alone_body.size(); at < rest.size(); at = rest.find('\n', at + 1) + 1)
            if (rest.compare(at, 8, "\nError. ") != 0)
                return "the first failure's message is followed by more than failures";
        rest = alone_body;
    }
    if (rest != alone_body)
        return "the first failure's message is not followed by the files left alone";
    if (!to_settle && game_files(failed.after) != game_files(start))
        return "the game's files changed";
    for (const std::string &name : left) {
        bool there = false;
        for (const auto &item : failed.after)
            there = there || printable_name(item.first) == name;
        if (!there)
            return "it tells " + name + ", which is not there";
    }
    // An empty PFPBAK, where the removal of the last backup failed, is no
    // backup: the other tests of the install allow it as well.
    auto empty_backups = [](const file_listing &files) {
        for (const auto &item : files)
            if (starts_with(item.first, GAME + "/PFPBAK/"))
                return false;
        return true;
    };
    for (const std::string &name : added(start, failed.after))
        if (!alone.after.count(name) && !told(left, name) && !(to_settle && of_transaction(name)) &&
            !(name == GAME + "/PFPBAK" && empty_backups(failed.after)))
            return "it leaves " + name + " untold";

    // The next run settles the folder: the game holds the whole old set
    // (or, where the install was left to it, may hold the whole new one),
    // and nothing of the failed run is left but what it told and what the
    // run with the first failure alone leaves as well, outside the
    // transaction's own names.
    const bool finished = starts_with(failed.next.console, "Finished the install");
    if (game_files(failed.settled) != (finished && to_settle ? installed : game_files(start)))
        return "the next run leaves the game a set it does not say: " + failed.next.console;
    for (const std::string &name : added(start, failed.settled))
        if (!told(left, name) && (of_transaction(name) || !alone.settled.count(name)) &&
            !(finished && to_settle && of_transaction(name)) &&
            !(name == GAME + "/PFPBAK" && empty_backups(failed.settled)))
            return "after the next run " + name + " is left untold: " + failed.next.console;
    // And the run asked for goes in, where it is not in already.
    if (failed.again.status != 0 && !(finished && to_settle))
        return "the same run again ends with status " + std::to_string(failed.again.status) + ": " +
               failed.again.console;
    return "";
}

// Our own programs' lines of a failed cleanup end with the system's
// reason: the name is what comes before it.
TEST(CleanupLines, WithReasonsNameTheFileBeforeTheReason)
{
    const std::string failure = "\nError. Could not write game/PFPINST.$03: Input/output error\n";
    std::vector<std::string> left;
    EXPECT_EQ(without_cleanup_lines(failure + "\nError. Could not remove game/a: b: Input/output error\n"
                                              "\nError. Could not remove game/PFPBAK: Permission denied\n",
                                    left, true),
              failure);
    EXPECT_EQ(left, (std::vector<std::string>{"game/a: b", "game/PFPBAK"}));
    left.clear();
    const std::string no_reason = failure + "\nError. Could not remove game/PFPINST.$01\n";
    EXPECT_EQ(without_cleanup_lines(no_reason, left, true), no_reason);
    EXPECT_TRUE(left.empty());
}

// A mode and the first call to fail in it.
struct cleanup_case {
    const char *mode;
    named_call first;
};

void PrintTo(const cleanup_case &each, std::ostream *out)
{
    *out << each.mode << ", " << each.first.what << " " << each.first.name << " (" << each.first.nth
         << ") failing first";
}

class EveryCallAfterAFailure : public ::testing::TestWithParam<cleanup_case> {};

TEST_P(EveryCallAfterAFailure, KeepsTheFirstFailureAndTellsWhatIsLeft)
{
    const cleanup_case &each = GetParam();
    const file_listing start = start_of(each.mode);
    const auto installed = game_files(run_failing(each.mode, start, {}, 0).after);
    const outcome alone = run_failing(each.mode, start, each.first, 0);
    ASSERT_GE(alone.failed_at, 0) << "no such call";
    ASSERT_EQ(alone.run.status, 6) << alone.run.console;
    ASSERT_EQ(alone.open, 0u);
    // Alone, the failure leaves nothing of the transaction's.
    for (const std::string &name : added(start, alone.after))
        EXPECT_FALSE(of_transaction(name)) << name << " left:\n" << alone.run.console;
    ASSERT_GT(alone.calls, alone.failed_at);
    long told_left = 0;
    for (long nth = alone.failed_at + 1; nth <= alone.calls; nth++) {
        const outcome failed = run_failing(each.mode, start, each.first, nth);
        const std::string wrong = against_rule(start, installed, alone, failed);
        ASSERT_EQ(wrong, "") << "call " << nth << " of " << alone.calls << " failing too:\n" << failed.run.console;
        told_left += failed.run.console.find("\nError. Could not remove ") != std::string::npos;
    }
    // The removals of the cleanup were among the calls that failed.
    EXPECT_GT(told_left, 0);
    RecordProperty("second_failures", static_cast<int>(alone.calls - alone.failed_at));
    RecordProperty("runs_telling_a_file_left", static_cast<int>(told_left));
}

INSTANTIATE_TEST_SUITE_P(
    PFPINST, EveryCallAfterAFailure,
    ::testing::Values(cleanup_case{"install", {"write", "game/PFPINST.$03"}},
                      cleanup_case{"install", {"write", "game/PFPBAK/001/JOURNAL.NEW"}},
                      cleanup_case{"install", {"rename", "game/PFPBAK/001/JOURNAL.NEW"}},
                      // the journal in place, the backup folder's sync after it failing
                      cleanup_case{"install", {"sync", "game/PFPBAK/001", 3}},
                      // the first game file moved into the backup, and the first new file renamed
                      cleanup_case{"install", {"rename", "game/PFPDATA.IDX"}},
                      cleanup_case{"install", {"rename", "game/PFPINST.$01"}},
                      cleanup_case{"restore", {"write", "game/PFPBAK/001/JOURNAL.NEW"}},
                      cleanup_case{"restore", {"sync", "game"}},
                      cleanup_case{"mod", {"write", "game/PFPINST.$03"}},
                      cleanup_case{"mod", {"write", "game/PFPBAK/001/JOURNAL.NEW"}},
                      cleanup_case{"mod", {"rename", "game/pfpdata.idx"}},
                      cleanup_case{"mod", {"rename", "game/PFPINST.$01"}}),
    [](const auto &test) {
        std::string name = std::string(test.param.mode) + "_" + test.param.first.what + "_";
        for (char c : test.param.first.name)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name + (test.param.first.nth > 1 ? "_" + std::to_string(test.param.first.nth) : "");
    });

} // namespace

namespace {

// The last of the calls of a run of PFPINST with `args` on `start` where,
// cut off there (a kill), `cut_here` holds of the folder; -1 for none.
long last_cut(const file_listing &start, const std::vector<std::string> &args,
              const std::function<bool(const memory_fs &)> &cut_here)
{
    memory_fs clean;
    load(clean, start);
    run_in_process_captured(clean, "PFPINST", args);
    for (long nth = clean.calls(memory_fs::call::any); nth >= 0; nth--) {
        memory_fs memory;
        load(memory, start);
        memory.stop_after(nth);
        run_in_process_captured(memory, "PFPINST", args);
        memory.end_process(false);
        if (cut_here(memory))
            return nth;
    }
    return -1;
}

// That run in `memory`, cut off after its call `nth`.
void cut_off(memory_fs &memory, const file_listing &start, const std::vector<std::string> &args, long nth)
{
    load(memory, start);
    memory.stop_after(nth);
    run_in_process_captured(memory, "PFPINST", args);
    memory.end_process(false);
}

// A backup being made (state 2) or an install's renames begun (state 4).
bool backup_begun(const memory_fs &fs)
{
    return fs.exists(GAME + "/PFPBAK/001/PFPINST.MRK") && fs.bytes(GAME + "/PFPBAK/001/PFPINST.MRK").size() > 20 &&
           !fs.exists(GAME + "/PFPBAK/001/JOURNAL") && !fs.exists(GAME + "/PFPBAK/001/DONE");
}
bool renames_begun(const memory_fs &fs)
{
    return fs.exists(GAME + "/PFPBAK/001/JOURNAL") && !fs.exists(GAME + "/PFPINST.$01");
}

// A run that first settles what a cut-off run left and then is refused,
// fails or only looks: settling changed the game folder, and its last
// line says so rather than "the game was not changed".
TEST(AfterASettle, TheVerdictSaysTheGameWasChangedToSettle)
{
    const file_listing install = start_of("install"), installed = start_of("restore"), mod = start_of("mod");
    const std::vector<std::string> install_args = args_of("install"), mod_args = args_of("mod");
    const long install_renamed = last_cut(install, install_args, renames_begun),
               install_begun = last_cut(install, install_args, backup_begun),
               mod_renamed = last_cut(mod, mod_args, renames_begun), mod_begun = last_cut(mod, mod_args, backup_begun);
    ASSERT_TRUE(install_renamed >= 0 && install_begun >= 0 && mod_renamed >= 0 && mod_begun >= 0);
    const std::string SETTLED = "the game was changed only to settle the run that was cut off.\n";
    const struct {
        const char *what;
        std::function<void(memory_fs &)> prepare;
        std::vector<std::string> args;
        int status;
        std::string first, last;
    } cases[] = {
        {"an install refused for an edit not repacked",
         [&](memory_fs &fs) {
             cut_off(fs, install, install_args, install_renamed);
             fs.put_file("s3.shp", "edited again");
         },
         {GAME}, 5, "Finished the install into PFPBAK/001 that was cut off: the game holds the new files.\n",
         "Refused: 1 problem; " + SETTLED},
        {"a dry run", [&](memory_fs &fs) { cut_off(fs, install, install_args, install_begun); }, {"--dry-run", GAME},
         0, "Removed PFPBAK/001, a backup left incomplete by a run that was cut off; the game was not changed.\n",
         "Dry run: the plan could go in; " + SETTLED},
        {"an install that fails",
         [&](memory_fs &fs) {
             cut_off(fs, install, install_args, install_begun);
             fs.fail(memory_fs::call::write, 2, EIO);
         },
         {GAME}, 6, "Removed PFPBAK/001, a backup left incomplete by a run that was cut off; the game was not changed.\n",
         "Failed: " + SETTLED},
        {"a restore refused over a changed game file",
         [&](memory_fs &fs) {
             // and a second install cut off once its backup folder had its mark
             load(fs, installed);
             fs.put_directory(GAME + "/PFPBAK/002");
             fs.put_file(GAME + "/PFPBAK/002/PFPINST.MRK", "PFPINST backup folder: PFPINST made it, and uses and "
                                                           "removes it.\nPFPDATA.IDX\nTXT.PFP\nSHP.PFP\n");
             fs.put_file(GAME + "/SHP.PFP", fs.bytes(GAME + "/SHP.PFP") + "patched");
         },
         {"--restore", GAME}, 5, "Removed PFPBAK/002, an empty backup folder left by a run that was cut off.\n",
         "Refused: 1 problem; " + SETTLED},
        {"a repack install refused onto the mods", [&](memory_fs &fs) { cut_off(fs, mod, mod_args, mod_renamed); },
         {GAME}, 5,
         "Finished the install into PFPBAK/001 that was cut off: the game holds the new files.\n",
         "Refused: 1 problem; " + SETTLED},
        {"a mod's dry run", [&](memory_fs &fs) { cut_off(fs, mod, mod_args, mod_begun); },
         {"--mod", "--dry-run", "M0.PFM", GAME}, 0,
         "Removed PFPBAK/001, a backup left incomplete by a run that was cut off; the game was not changed.\n",
         "Dry run: the plan could go in; " + SETTLED},
    };
    for (const auto &each : cases) {
        memory_fs memory;
        each.prepare(memory);
        in_process_run run = run_in_process_captured(memory, "PFPINST", each.args);
        const std::string told = std::string(each.what) + "\n" + run.console;
        EXPECT_EQ(run.status, each.status) << told;
        EXPECT_EQ(run.console.substr(0, run.console.find('\n') + 1), each.first) << told;
        EXPECT_EQ(last_line(run.console), each.last) << told;
    }
}

// A game folder copied after a cut in the renames (a backup of the whole
// folder put back, a move to another disk) gives every file another
// identity: the next run makes the game whole all the same, says which
// set it holds, and the old set can be brought back.
TEST(AfterACopy, ACutOffInstallIsSettledWhole)
{
    const file_listing install = start_of("install"), installed = start_of("restore");
    const long renamed = last_cut(install, args_of("install"), [](const memory_fs &fs) {
        return renames_begun(fs) && !fs.exists(GAME + "/PFPINST.$03");
    });
    ASSERT_GE(renamed, 0);
    memory_fs cut;
    cut_off(cut, install, args_of("install"), renamed);
    memory_fs copied;
    load(copied, cut.listing());
    in_process_run next = run_in_process_captured(copied, "PFPINST", {"--dry-run", GAME});
    const std::string first = next.console.substr(0, next.console.find('\n') + 1);
    if (first == "Finished the install into PFPBAK/001 that was cut off: the game holds the new files.\n") {
        EXPECT_TRUE(game_files(copied.listing()) == game_files(installed)) << "not the new set:\n" << next.console;
        in_process_run back = run_in_process_captured(copied, "PFPINST", {"--restore", GAME});
        EXPECT_EQ(back.status, 0) << back.console;
    } else {
        EXPECT_EQ(first, "Undid the install that was cut off (PFPBAK/001): the game holds its old files.\n")
            << next.console;
    }
    EXPECT_TRUE(game_files(copied.listing()) == game_files(install)) << "not the old set:\n" << next.console;
}

} // namespace
