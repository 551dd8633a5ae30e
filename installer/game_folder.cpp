/*
 * Does the reading, writing, renaming, locking and hashing on the game folder for the installer,
 * and ends runs that stop early. Most helpers print the reason for a failure themselves and hand
 * back false, -1 or a status, so a caller only has to pass the failure on. File contents go
 * through write_synced, which can hash what it writes and a second file in the same pass, and
 * which feeds the progress line. The lock is taken before the other work and kept until the
 * game_folder is destroyed. The stop functions clear the progress line, then word the verdict to
 * match what settling an earlier run did.
 */
#include "game_folder.h"

#include "copy.h"
#include "installer.h"
#include "names.h"
#include "sha256.h"
#include "signals.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *const game_names[GAME_FILES] = {"pfpdata.idx", "txt.pfp", "shp.pfp"};

std::string line_of(const char *format, ...)
{
    // vsnprintf cuts a longer result to 511 characters and the closing zero, so a long name can
    // shorten a line but not overrun the buffer.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string shown_path(const std::string &path)
{
    return printable_name(path);
}

// The path is told relative to the game folder, for messages; backups() gives the one to open.
std::string shown_backup(const std::string &number)
{
    return std::string(BACKUP_DIR) + "/" + number;
}

static const char MSG_LOCKED[] =
    "\nError. Another PFPINST is working on this game folder (%s); let it end, then run PFPINST again.\n";
static const char MSG_CANNOT_LOCK[] = "\nError. Could not lock the game folder %s: %s\n";

// Undoes lock() in reverse: the lock is closed while the folder is still held. Each half is tested
// by itself, since lock() may have failed after the hold was taken.
game_folder::~game_folder()
{
    if (lock_ >= 0)
        fs_.close(lock_);
    if (held_)
        fs_.let_go_directory(dir_);
}

// Gives 0 when the folder is locked, REFUSED when another run has it, or STATUS_IO for another
// failure, with the reason printed. A hold taken before a failed lock is left for the destructor
// to let go.
int game_folder::lock()
{
    // Held first, so that every call from here on, the lock's too, is made
    // in this folder and follows no link swapped in below it.
    held_ = fs_.hold_directory(dir_);
    if (!held_) {
        std::printf(MSG_CANNOT_LOCK, shown_path(dir_).c_str(), std::strerror(errno));
        return STATUS_IO;
    }
    lock_ = fs_.lock_directory(dir_);
    if (lock_ >= 0)
        return 0;
    if (errno == EWOULDBLOCK || errno == EAGAIN) {
        std::printf(MSG_LOCKED, shown_path(dir_).c_str());
        return REFUSED;
    }
    std::printf(MSG_CANNOT_LOCK, shown_path(dir_).c_str(), std::strerror(errno));
    return STATUS_IO;
}

// Reads errno as it stands, so it belongs right after the call that failed, before another call
// can overwrite it.
std::string why()
{
    return system_reason(errno);
}

// The reason comes from the stream, which keeps its own error, not from errno. The status returned
// lets a caller print and return in one statement; callers that give a bool or -1 drop it with a
// comma.
int read_failed_why(const stream &file)
{
    std::printf(MSG_CANNOT_READ, shown_path(file.name()).c_str(), system_reason(file.error()).c_str());
    return STATUS_IO;
}

int write_failed_why(const stream &file)
{
    std::printf(MSG_CANNOT_WRITE, shown_path(file.name()).c_str(), system_reason(file.error()).c_str());
    return STATUS_IO;
}

std::string game_folder::backups() const
{
    return path(BACKUP_DIR);
}

bool game_folder::list(const std::string &dir, std::vector<std::string> &names)
{
    names.clear();
    if (fs_.list(dir, [&](const std::string &name) { names.push_back(name); }))
        return true;
    std::printf(MSG_CANNOT_READ, shown_path(dir).c_str(), why().c_str());
    return false;
}

// False means that the look itself failed. A name that does not exist is a successful look whose
// kind is name_info::none.
bool game_folder::look(const std::string &name, name_info &info)
{
    if (fs_.look(name, info))
        return true;
    std::printf(MSG_CANNOT_READ, shown_path(name).c_str(), why().c_str());
    return false;
}

bool game_folder::look(const std::string &name, name_info::kind_type &kind)
{
    name_info info;
    if (!look(name, info))
        return false;
    kind = info.kind;
    return true;
}

// Prints nothing, and a failed look reads as none too, so use look() where a missing file and an
// unreadable one must be told apart.
name_info::kind_type game_folder::kind_of(const std::string &name)
{
    name_info info;
    return fs_.look(name, info) ? info.kind : name_info::none;
}

bool game_folder::rename(const std::string &from, const std::string &to)
{
    if (fs_.rename(from, to))
        return true;
    std::printf(MSG_CANNOT_RENAME, shown_path(from).c_str(), shown_path(to).c_str(), why().c_str());
    return false;
}

bool game_folder::sync_directory(const std::string &dir)
{
    if (fs_.sync_directory(dir))
        return true;
    std::printf(MSG_CANNOT_WRITE, shown_path(dir).c_str(), why().c_str());
    return false;
}

bool game_folder::make_directory(const std::string &dir)
{
    if (fs_.make_directory(dir))
        return true;
    std::printf(MSG_CANNOT_CREATE, shown_path(dir).c_str(), why().c_str());
    return false;
}

bool game_folder::remove(const std::string &name)
{
    if (fs_.remove(name))
        return true;
    std::printf(MSG_CANNOT_REMOVE, shown_path(name).c_str(), why().c_str());
    return false;
}

bool game_folder::remove_directory(const std::string &dir)
{
    if (fs_.remove_directory(dir))
        return true;
    std::printf(MSG_CANNOT_REMOVE, shown_path(dir).c_str(), why().c_str());
    return false;
}

// Gives `hash` up to `count` more bytes of `in`, from where it stands,
// through the run's buffer: 0, or the status of a failure (printed).
static int hash_on(stream &in, std::int64_t count, file_hash &hash)
{
    unsigned char *buf = in.run().copy_buffer();
    // Capped at what is left of the file, so asking for more than it holds stops at its end and is
    // no read failure.
    for (std::int64_t left = std::min(count, in.size() - in.position()); left > 0;) {
        auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(copy_policy::BUFFER_SIZE)));
        if (in.read(buf, want) != want)
            return read_failed_why(in);
        hash.update(buf, want);
        left -= static_cast<std::int64_t>(want);
    }
    return 0;
}

// Copies `count` bytes as copy_exactly does, through the run's buffer,
// each given to `hash` on its way, and as many of `alongside` to its
// hash: 0, or the status of a failure (printed).
static int copy_hashed(stream &in, stream &out, std::int64_t count, file_hash &hash, stream *alongside,
                       file_hash *alongside_hash)
{
    unsigned char *buf = out.run().copy_buffer();
    for (std::int64_t left = count; left > 0;) {
        auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(copy_policy::BUFFER_SIZE)));
        // While the stream holds bytes it has read ahead, a round takes no more than those; once
        // they are used up, the next round can ask for a full buffer.
        if (std::size_t ready = in.buffered())
            want = std::min(want, ready);
        if (in.read(buf, want) != want)
            return read_failed_why(in);
        hash.update(buf, want);
        if (!out.write(buf, want))
            return write_failed_why(out);
        left -= static_cast<std::int64_t>(want);
        // This must come after the write: hash_on reads into the run's same buffer and overwrites
        // the bytes just copied. It takes as many bytes as this round copied, so both files
        // advance together.
        if (alongside)
            if (int status = hash_on(*alongside, static_cast<std::int64_t>(want), *alongside_hash))
                return status;
    }
    return 0;
}

void game_folder::start_progress(std::int64_t total)
{
    progress_total_ = total;
    progress_done_ = 0;
    // No real percentage equals -1, so the first line is printed even at 0%.
    progress_percent_ = -1;
    progress_terminal_ = console_is_terminal();
    const char *delay = std::getenv("PFPINST_PROGRESS_DELAY");
    // Only a value of one to eight digits is taken, at most 99999999 ms, which fits a long;
    // otherwise the delay stays as it was.
    if (delay && *delay && std::strspn(delay, "0123456789") == std::strlen(delay) && std::strlen(delay) < 9)
        progress_delay_ = std::chrono::milliseconds(std::atol(delay));
}

void game_folder::advance(std::int64_t bytes)
{
    // Bytes are counted even while nothing is shown, so a line that first appears after the delay
    // has the right figure. The test of the total also keeps the division below from dividing by
    // zero.
    progress_done_ += bytes;
    if (!progress_terminal_ || progress_total_ <= 0 ||
        std::chrono::steady_clock::now() - progress_start_ < progress_delay_)
        return;
    // Rounded down and capped at 100: 1500 of 4000 bytes gives 37. The line is printed again only
    // when this number changes.
    auto percent = static_cast<int>(std::min<std::int64_t>(100, progress_done_ * 100 / progress_total_));
    if (percent == progress_percent_)
        return;
    progress_percent_ = percent;
    // printf also counts the leading \r, which takes no column: "Copied 5 of 10 bytes (50%)"
    // returns 27 for a width of 26.
    progress_width_ = std::printf("\rCopied %lld of %lld bytes (%d%%)", static_cast<long long>(progress_done_),
                                  static_cast<long long>(progress_total_), percent) -
                      1;
    std::fflush(stdout);
}

void game_folder::end_progress()
{
    // Spaces over the old line clear it, and the last \r lets the next message start at the left
    // edge. With no line shown the width is 0 and nothing is printed, so a second call does no
    // harm.
    if (progress_width_ > 0) {
        std::printf("\r%*s\r", progress_width_, "");
        std::fflush(stdout);
    }
    progress_width_ = 0;
    progress_total_ = 0;
}

// Writes `head`, then `from` from `from_pos` to its end, and gives true only once the data is
// synced and the file closed. `hash` covers both parts, so it is the hash of the new file;
// `alongside` is hashed whole, whatever its length. A failure may leave a partial file under the
// new name. The directory is not synced here; that is sync_directory's work.
bool game_folder::write_synced(stream &to, const std::string &head, stream *from, std::int64_t from_pos,
                               file_hash *hash, stream *alongside, file_hash *alongside_hash)
{
    // Rewound before the new file is created, so a failure here leaves nothing behind.
    if (alongside && !alongside->seek(0))
        return read_failed_why(*alongside), false;
    if (!to.create()) {
        std::printf(MSG_CANNOT_CREATE, shown_path(to.name()).c_str(), system_reason(to.error()).c_str());
        return false;
    }
    if (!head.empty() && !to.write(head.data(), head.size()))
        return write_failed_why(to), false;
    if (hash)
        hash->update(head.data(), head.size());
    if (from) {
        advance(static_cast<std::int64_t>(head.size())); // a mark or a journal is not counted
        if (!from->seek(from_pos))
            return read_failed_why(*from), false;
        // In pieces, so that the progress line moves on a large file.
        const std::int64_t piece = 4 << 20;
        // Pieces are 4 MiB; 10 MiB goes as 4, 4 and 2, and `left` ends at -2 MiB, which stops the
        // loop.
        for (std::int64_t left = from->size() - from_pos; left > 0; left -= piece) {
            std::int64_t count = std::min(left, piece);
            if ((hash ? copy_hashed(*from, to, count, *hash, alongside, alongside_hash)
                      : copy_exactly(*from, to, count)) != 0)
                return false;
            // The disk writes while the next piece is copied.
            to.start_write_back();
            advance(count);
        }
    }
    // Hashes what the copy did not reach: the tail of a longer file, or all of it when nothing was
    // copied with a hash. The full size is only an upper bound, which hash_on cuts to what
    // remains.
    if (alongside && hash_on(*alongside, alongside->size(), *alongside_hash) != 0)
        return false;
    if (!to.sync() || !to.close())
        return write_failed_why(to), false;
    return true;
}

// Tries a link first, which copies no bytes, and falls back on a full synced copy.
bool game_folder::keep_as(const std::string &existing, const std::string &name)
{
    return try_link(existing, name) || copy_as(existing, name);
}

bool game_folder::copy_as(const std::string &existing, const std::string &name)
{
    stream in(run_, existing), out(run_, name);
    if (!in.open_input()) {
        std::printf(MSG_CANNOT_OPEN, shown_path(existing).c_str(), system_reason(in.error()).c_str());
        return false;
    }
    bool ok = write_synced(out, "", &in, 0);
    in.close();
    return ok;
}

// Gives -1, with nothing printed, for a name that is missing, not a regular file or not to be
// opened; 0 is the length of an empty file.
std::int64_t game_folder::length_of(const std::string &name)
{
    if (kind_of(name) != name_info::regular)
        return -1;
    stream in(run_, name);
    if (!in.open_input())
        return -1;
    std::int64_t size = in.size();
    in.close();
    return size;
}

// Gives 1 for equal, 0 for different and -1 for a failure already printed. As -1 counts as true,
// compare the result with a number. Different lengths settle it without a read.
int game_folder::same_bytes(const std::string &a, const std::string &b)
{
    stream first(run_, a), second(run_, b);
    if (!first.open_input()) {
        std::printf(MSG_CANNOT_OPEN, shown_path(a).c_str(), system_reason(first.error()).c_str());
        return -1;
    }
    if (!second.open_input()) {
        std::printf(MSG_CANNOT_OPEN, shown_path(b).c_str(), system_reason(second.error()).c_str());
        return -1;
    }
    if (first.size() != second.size())
        return 0;
    // The streams read ahead in their own buffers, so these can be small.
    char buf_a[4096], buf_b[4096];
    for (std::int64_t left = first.size(); left > 0;) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof buf_a));
        if (first.read(buf_a, want) != want)
            return read_failed_why(first), -1;
        if (second.read(buf_b, want) != want)
            return read_failed_why(second), -1;
        if (std::memcmp(buf_a, buf_b, want) != 0)
            return 0;
        left -= static_cast<std::int64_t>(want);
    }
    return 1;
}

// `verdict` as it is true of this run: where settling what a cut-off run
// left changed the game, it was not left unchanged.
static std::string true_verdict(const game_folder &game, const std::string &verdict)
{
    // Only this exact ending is replaced, and only after settling changed the game. "Dry run: the
    // plan could go in; the game was not changed." then ends "the game was changed only to settle
    // the run that was cut off."
    static const std::string unchanged = "the game was not changed.\n";
    if (!game.settled() || verdict.size() < unchanged.size() ||
        verdict.compare(verdict.size() - unchanged.size(), unchanged.size(), unchanged) != 0)
        return verdict;
    return verdict.substr(0, verdict.size() - unchanged.size()) +
           "the game was changed only to settle the run that was cut off.\n";
}

int stop_unchanged(game_folder &game, int status, const char *verdict)
{
    game.end_progress();
    // Without a verdict, a failed read or write still says that the game is unchanged; other
    // statuses add no text.
    if (!verdict && status == STATUS_IO)
        verdict = MSG_UNCHANGED;
    const std::string told = verdict ? true_verdict(game, verdict) : "";
    return game.run().fail(status, [&told] { std::printf("%s", told.c_str()); });
}

int stop_refused(game_folder &game, std::size_t problems)
{
    return stop_unchanged(game, REFUSED, line_of(MSG_REFUSED, problems, problems == 1 ? "" : "s").c_str());
}

// Opens `path` but names the file as `shown` in messages. `length` and `digest` are set only after
// the whole file was read; on false, do not use them, since a failed close comes after they are
// set.
bool file_digest(tool_run &run, const std::string &path, const std::string &shown, std::int64_t &length,
                 std::string &digest, file_hash::kind kind)
{
    stream in(run, shown, path);
    if (!in.open_input()) {
        std::printf(MSG_CANNOT_OPEN, shown_path(shown).c_str(), system_reason(in.error()).c_str());
        return false;
    }
    // A second thread pays only on a large file.
    file_hash hash(in.size() > (1 << 20) ? sha256::beside : sha256::in_line, kind);
    char buf[16 * 1024];
    for (std::int64_t left = in.size(); left > 0;) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof buf));
        if (in.read(buf, want) != want)
            return read_failed_why(in), false;
        hash.update(buf, want);
        left -= static_cast<std::int64_t>(want);
    }
    length = in.size();
    digest = to_hex(hash.finish());
    return in.close() || (read_failed_why(in), false);
}

bool game_folder::digest_of(const std::string &name, std::int64_t &length, std::string &digest,
                            file_hash::kind kind)
{
    return file_digest(run_, name, name, length, digest, kind);
}

void tell_stopped(game_folder &game)
{
    game.end_progress();
    if (game.first_stop_told())
        std::printf(MSG_STOPPED, signal_name(caught_signal()));
}

// Unlike stop_unchanged, this needs a verdict: a null pointer cannot become the string that
// true_verdict takes. The exit status is derived from the signal caught.
int stop_for_signal(game_folder &game, const char *verdict)
{
    int signal = caught_signal();
    tell_stopped(game);
    const std::string told = true_verdict(game, verdict);
    return game.run().fail(signal_status(signal), [&told] { std::printf("%s", told.c_str()); });
}
