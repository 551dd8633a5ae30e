// A recorded run made again: for every N, a copy brought by replay() to
// where the run's first N calls left it is the file system that the run
// cut off after N calls leaves, to the next process as well, with a power
// cut between or not; and so is one brought there by the recorded cut run.
#include "memory_fs.h"
#include "recorded_run.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// A run that makes every kind of call that changes a file system, and some
// that fail or change nothing, on descriptors that are reused.
void make_calls(file_system &fs)
{
    fs.hold_directory("game");
    int lock = fs.lock_directory("game");
    int looked = fs.open_read("game/a"); // read, never written
    char buf[8];
    fs.pread(looked, buf, sizeof buf, 0);
    fs.close(looked);
    int fd = fs.create_new("game/new"); // the descriptor the read had
    fs.pwrite(fd, "fresh", 5, 0);
    fs.pwrite(fd, "!", 1, 9); // past the end: a hole
    fs.sync(fd);
    fs.create_new("game/a"); // fails: it is there
    int a = fs.open_read("game/a");
    fs.copy(a, 1, fd, 2, 10, 2);
    fs.truncate(fd, 7);
    fs.make_directory("game/bak");
    fs.rename("game/a", "game/bak/a");
    fs.sync_directory("game");
    fs.link("game/b", "game/bak/b");
    int place = fs.open_in_place("game/b");
    fs.pwrite(place, "B", 1, 0); // seen through both names
    fs.close(place);
    fs.rename("game/new", "game/a");
    fs.sync_directory("game/bak");
    fs.close(fd);
    fs.close(a);
    int update = fs.open_update("game/bak/a");
    fs.sync(update);
    fs.close(update);
    fs.remove("game/bak/b");
    fs.make_directory("game/gone");
    fs.remove_directory("game/gone");
    fs.close(lock);
    fs.let_go_directory("game");
    fs.sync_directory("game");
}

memory_fs folders()
{
    memory_fs fs;
    fs.put_directory("game");
    fs.put_file("game/a", "original");
    fs.put_file("game/b", "bbb");
    return fs;
}

TEST(MemoryFsRecordedRun, ReplayedCutsAreTheCutRuns)
{
    const memory_fs start = folders();
    memory_fs whole = start;
    recorded_run run;
    {
        recording_fs recording(whole, run);
        make_calls(recording);
    }
    ASSERT_EQ(run.calls(), whole.calls(memory_fs::call::any));
    // Cuts after as many changes leave one file system behind.
    std::map<long, std::string> left_by_changes;
    for (long count = 0; count <= run.calls() + 1; count++) {
        memory_fs cut = start;
        cut.stop_after(count);
        make_calls(cut);
        memory_fs replayed = start;
        ASSERT_TRUE(replay(replayed, run, count)) << "after call " << count;
        EXPECT_EQ(replayed.lasting_state(), cut.lasting_state()) << "after call " << count;
        // The cut run recorded, what it did after the cut forgotten, makes
        // the same again.
        memory_fs recorded_cut = start;
        recorded_run prefix;
        recorded_cut.stop_after(count);
        {
            recording_fs recording(recorded_cut, prefix);
            make_calls(recording);
        }
        prefix.keep_only(count);
        memory_fs from_prefix = start;
        ASSERT_TRUE(replay(from_prefix, prefix, count)) << "after call " << count;
        EXPECT_EQ(from_prefix.lasting_state(), cut.lasting_state()) << "after call " << count;
        for (bool power_lost : {false, true}) {
            memory_fs cut_ended = cut, replayed_ended = replayed;
            cut_ended.end_process(power_lost);
            replayed_ended.end_process(power_lost);
            EXPECT_EQ(replayed_ended.lasting_state(), cut_ended.lasting_state())
                << "after call " << count << (power_lost ? ", a power cut" : "");
        }
        cut.end_process(false);
        auto known = left_by_changes.emplace(run.changes_within(count), cut.lasting_state());
        EXPECT_EQ(known.first->second, cut.lasting_state()) << "after call " << count;
    }
    memory_fs replayed = start;
    ASSERT_TRUE(replay(replayed, run));
    EXPECT_EQ(replayed.lasting_state(), whole.lasting_state());
}

// A copy that is not where the run started cannot be brought where it
// went: replay() says so.
TEST(MemoryFsRecordedRun, ReplayTellsAnotherStart)
{
    memory_fs whole = folders();
    recorded_run run;
    {
        recording_fs recording(whole, run);
        make_calls(recording);
    }
    memory_fs other = folders();
    other.put_file("game/new", "in the way");
    EXPECT_FALSE(replay(other, run));
}

} // namespace
