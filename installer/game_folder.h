// The game folder, and every change PFPINST makes in it: each call of the
// file system that changes something goes through here and prints what
// failed, so that no change is made behind the transaction's back.
#pragma once

#include "run.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sha256.h"

// The length and digest (file_hash's, of the kind asked for) of the file
// `path`, read through a fixed buffer; false on a failure, printed with
// the file named `shown`.
bool file_digest(tool_run &run, const std::string &path, const std::string &shown, std::int64_t &length,
                 std::string &digest, file_hash::kind kind = file_hash::in_pieces);

class game_folder {
public:
    game_folder(tool_run &run, std::string dir) : run_(run), fs_(run.files()), dir_(std::move(dir)) {}
    ~game_folder();
    game_folder(const game_folder &) = delete;
    game_folder &operator=(const game_folder &) = delete;

    // Holds the folder and takes its lock for the rest of the run, so that
    // no call goes through a link swapped in below it and no other PFPINST
    // works on it at once: 0, or the status to stop with (printed).
    int lock();

    const std::string &folder() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::string backups() const;
    std::string backup(const std::string &number) const { return backups() + "/" + number; }
    tool_run &run() { return run_; }
    file_system &fs() { return fs_; }
    // Told once settling what a cut-off run left changed the folder: from
    // then on no verdict says that the game was not changed.
    void note_settled() { settled_ = true; }
    bool settled() const { return settled_; }
    // True the first time only: the signal that stops the run is told once.
    bool first_stop_told()
    {
        bool first = !stop_told_;
        stop_told_ = true;
        return first;
    }

    // The names in `dir`: a backup folder's, which PFPINST made.
    bool list(const std::string &dir, std::vector<std::string> &names);
    bool look(const std::string &name, name_info &info);
    bool look(const std::string &name, name_info::kind_type &kind);
    // What stands under `name`, quietly `none` where that cannot be told.
    name_info::kind_type kind_of(const std::string &name);
    bool rename(const std::string &from, const std::string &to);
    bool sync_directory(const std::string &dir);
    bool make_directory(const std::string &dir);
    bool remove(const std::string &name);
    bool remove_directory(const std::string &dir);
    // A second name for `existing`, quietly false where there can be none.
    bool try_link(const std::string &existing, const std::string &name) { return fs_.link(existing, name); }

    // Writes `from` (all of it, or the bytes from `from_pos` after `head`)
    // into the new file `to`, synced and closed; each byte written given
    // to `hash` where there is one, so that the file is not read again.
    // `alongside`, where given, is read whole from its start as the copy
    // goes, each piece given to `alongside_hash`: the game file that the
    // new one replaces, whose digest then costs no pass of its own.
    bool write_synced(stream &to, const std::string &head, stream *from, std::int64_t from_pos,
                      file_hash *hash = nullptr, stream *alongside = nullptr, file_hash *alongside_hash = nullptr);
    // A second name `name` for the file `existing`: a hard link where the
    // file system has them, else a copy, synced. Only where nothing writes
    // into `existing` through another name until `name` is renamed over a
    // game file: a backup's file staged for a restore. A hard link of a
    // game file would be one file with the game's until the rename, and
    // whatever wrote the game's file in place (a patch, a game folder
    // copied over after a cut) would change the only copy of the original.
    bool keep_as(const std::string &existing, const std::string &name);
    // A copy of `existing` as the new file `name`, synced: never a link.
    bool copy_as(const std::string &existing, const std::string &name);
    // The progress line: on a terminal only, once the run has taken
    // longer than PFPINST_PROGRESS_DELAY milliseconds (1000 unless set),
    // "Copied N of M bytes (P%)" on one line, rewritten as the copies
    // go and cleared by end_progress() or when the run stops.
    void start_progress(std::int64_t total);
    void end_progress();

    // The length of a file, or -1 where there is none.
    std::int64_t length_of(const std::string &name);
    // The length and digest (hex) of the file `name`, file_hash's of the
    // kind asked for; false on a failed open or read (printed).
    bool digest_of(const std::string &name, std::int64_t &length, std::string &digest,
                   file_hash::kind kind = file_hash::in_pieces);
    // Whether two files hold the same bytes: 1 yes, 0 no, -1 a failed
    // open or read (printed).
    int same_bytes(const std::string &a, const std::string &b);

private:
    tool_run &run_;
    file_system &fs_;
    std::string dir_;
    // Counts `bytes` copied, and shows the line where it is due.
    void advance(std::int64_t bytes);

    int lock_ = -1;
    std::int64_t progress_total_ = 0, progress_done_ = 0;
    // The run's start: the line shows once the run has taken the delay.
    std::chrono::steady_clock::time_point progress_start_ = std::chrono::steady_clock::now();
    std::chrono::milliseconds progress_delay_{1000};
    bool progress_terminal_ = false;
    int progress_percent_ = -1; // the one shown
    int progress_width_ = 0;    // of the line shown, 0 for none
    bool held_ = false; // the folder held (file_system::hold_directory)
    bool settled_ = false;
    bool stop_told_ = false;
};

// Ends a run before the game changed, or with what it says of the game
// when `verdict` is given; a failed read or write says it is unchanged.
// A verdict that ends "the game was not changed." says instead that it was
// changed only to settle the run that was cut off, where that was so.
int stop_unchanged(game_folder &game, int status, const char *verdict = nullptr);
// Ends a run refused for `problems` problems (told above), so.
int stop_refused(game_folder &game, std::size_t problems);
// Ends a run that a signal stopped where it could (signals.h): which one,
// then `verdict`; gives 128 + the signal.
int stop_for_signal(game_folder &game, const char *verdict);
// Tells, once, the signal that stops the run: before what its cleanup
// tells, as a failure's message comes before the files a cleanup leaves.
void tell_stopped(game_folder &game);
