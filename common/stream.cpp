#include "stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

run_files::~run_files()
{
    close_all();
}

void run_files::add_input(std::uint64_t device, std::uint64_t inode, const std::string &name)
{
    // A file opened again keeps the name it was first opened by, as the
    // first of the list is the one found.
    bool again = !inputs_.empty() && inputs_.back().device == device && inputs_.back().inode == inode;
    if ((device != 0 || inode != 0) && !again)
        inputs_.push_back({device, inode, name});
}

const std::string *run_files::input_named(std::uint64_t device, std::uint64_t inode) const
{
    for (const input &each : inputs_)
        if (each.device == device && each.inode == inode)
            return &each.name;
    return nullptr;
}

const stream *run_files::close_all()
{
    const stream *first_failed = nullptr;
    while (stream *s = open_streams_)
        if (!s->close() && !first_failed)
            first_failed = s;
    return first_failed;
}

std::unique_ptr<unsigned char[]> run_files::take_buffer()
{
    if (spare_buffer_)
        return std::move(spare_buffer_);
    return std::unique_ptr<unsigned char[]>(new unsigned char[copy_policy::BUFFER_SIZE]);
}

void run_files::give_back(std::unique_ptr<unsigned char[]> buffer)
{
    if (!spare_buffer_)
        spare_buffer_ = std::move(buffer);
}

unsigned char *run_files::copy_buffer()
{
    if (!copy_buffer_)
        copy_buffer_.reset(new unsigned char[copy_policy::BUFFER_SIZE]);
    return copy_buffer_.get();
}

bool run_files::may_write_in_place(const file_info &file)
{
    if (!work_device_known_) {
        name_info work;
        if (fs_.look(".", work) && work.kind == name_info::directory)
            work_device_ = work.device;
        work_device_known_ = true;
    }
    bool known = file.device != 0 || file.inode != 0;
    return file.regular && file.links == 1 && !file.read_only && !file.mount_root && known && work_device_ != 0 &&
           file.device == work_device_ && !input_named(file.device, file.inode);
}

stream::stream(run_files &run, std::string name, std::string path)
    : run_(run), name_(std::move(name)), path_(path.empty() ? name_ : std::move(path))
{
}

stream::~stream()
{
    close();
}

bool stream::open_regular(const std::string &path)
{
    writable_ = false;
    // A directory, FIFO or device may open on some hosts and fail only on
    // reading; it is no input of ours.
    if (!attach(run_.files().open_read(path))) {
        error_ = errno;
        return false;
    }
    if (regular_) {
        run_.add_input(device_, inode_, name_);
        return true;
    }
    close();
    name_info there;
    error_ = run_.files().look(path, there) && there.kind == name_info::directory ? EISDIR : ERROR_NOT_REGULAR;
    return false;
}

bool stream::open_input()
{
    close();
    // The exact name is tried first: the other cases cost a look at the
    // directory.
    if (open_regular(path_))
        return true;
    std::string found = run_.names().find(path_);
    return found != path_ && open_regular(found);
}

bool stream::create()
{
    close();
    writable_ = true;
    // Whatever holds the name is removed and the file made anew, so that a
    // hard link's other names keep the old bytes and a link's target is
    // never touched. A first run finds nothing there and pays for no
    // removal. A directory stays, and fails.
    file_system &fs = run_.files();
    int fd = fs.create_new(path_);
    if (fd < 0 && errno == EEXIST && (fs.remove(path_) || errno == ENOENT))
        fd = fs.create_new(path_);
    if (fd < 0)
        error_ = errno;
    return attach(fd);
}

bool stream::create_new()
{
    close();
    writable_ = true;
    file_info fresh;
    fresh.regular = true;
    return attach(run_.files().create_new(path_), &fresh);
}

bool stream::rewrite()
{
    // A first run finds no name taken and pays for nothing more.
    if (create_new() || errno != EEXIST)
        return is_open();
    name_info there;
    if (!run_.files().look(path_, there))
        return create();
    return rewrite(there);
}

bool stream::rewrite(const name_info &there)
{
    close();
    // Nothing but a regular file is opened for writing; the open makes
    // nothing and follows no link, and what it gave is checked on the
    // descriptor before anything else. Whatever fails or does not fit goes
    // the way of create(), which is right for any file.
    file_system &fs = run_.files();
    if (there.kind == name_info::regular && !there.read_only) {
        int fd = fs.open_in_place(path_);
        file_info info;
        bool fits = false;
        try {
            fits = fd >= 0 && fs.info(fd, info) && info.device == there.device && info.inode == there.inode &&
                   run_.may_write_in_place(info);
        } catch (...) { // memory ran out: the descriptor is no stream's yet
            fs.close(fd);
            throw;
        }
        if (fits) {
            writable_ = true;
            attach(fd, &info);
            old_end_ = info.size;
            file_end_ = 0;
            return true;
        }
        if (fd >= 0)
            fs.close(fd); // nothing was written to it
    }
    return create();
}

bool stream::open_update()
{
    close();
    std::uint64_t device = device_, inode = inode_;
    writable_ = true;
    if (!attach(run_.files().open_update(path_))) {
        error_ = errno;
        return false;
    }
    if (!regular_ || device_ != device || inode_ != inode) {
        close();
        return false;
    }
    return true;
}

bool stream::attach(int fd, const file_info *known)
{
    fd_ = fd;
    old_end_ = written_end_ = 0;
    if (fd_ < 0)
        return false;
    // One status call tells the kind of file, its length and its block.
    // Without it the file cannot be told from another: the open fails.
    file_info info;
    if (known) {
        info = *known;
    } else if (!run_.files().info(fd_, info)) {
        int error = errno;
        run_.files().close(fd_);
        fd_ = -1;
        errno = error;
        return false;
    }
    regular_ = info.regular;
    device_ = info.device;
    inode_ = info.inode;
    changed_ = info.changed;
    block_ = regular_ ? BUFFER_SIZE : std::clamp<std::size_t>(info.block, 1, BUFFER_SIZE);
    file_end_ = info.size;
    failed_ = false;
    error_ = 0;
    pos_ = 0;
    buf_start_ = 0;
    buf_len_ = dirty_from_ = dirty_to_ = 0;
    next_ = run_.open_streams_;
    if (next_)
        next_->prev_ = this;
    run_.open_streams_ = this;
    return true;
}

bool stream::close()
{
    if (fd_ < 0)
        return true;
    bool ok = flush() && !failed_;
    // A file written over in place loses its old tail.
    std::int64_t end = ok ? file_end_ : written_end_;
    if (old_end_ > end && !run_.files().truncate(fd_, end)) {
        if (ok)
            error_ = errno;
        ok = false;
    }
    // A file that was only read loses nothing when its close fails.
    if (!run_.files().close(fd_) && writable_) {
        if (ok)
            error_ = errno;
        ok = false;
    }
    fd_ = -1;
    if (buf_)
        run_.give_back(std::move(buf_));
    buf_.reset();
    if (prev_)
        prev_->next_ = next_;
    else
        run_.open_streams_ = next_;
    if (next_)
        next_->prev_ = prev_;
    next_ = prev_ = nullptr;
    failed_ = !ok;
    return ok;
}

bool stream::sync()
{
    if (fd_ < 0 || failed_ || !flush()) {
        failed_ = true;
        return false;
    }
    if (!run_.files().sync(fd_)) {
        failed_call(-1);
        return false;
    }
    return true;
}

void stream::start_write_back()
{
    if (fd_ >= 0)
        run_.files().start_write_back(fd_);
}

void stream::failed_call(std::int64_t result)
{
    // A write that takes nothing and tells no reason meets no room.
    error_ = result < 0 ? errno : ENOSPC;
    failed_ = true;
}

bool stream::flush()
{
    while (dirty_from_ < dirty_to_) {
        std::int64_t done = run_.files().pwrite(fd_, buf_.get() + dirty_from_, dirty_to_ - dirty_from_,
                                           buf_start_ + static_cast<std::int64_t>(dirty_from_));
        if (done <= 0) {
            failed_call(done);
            dirty_from_ = dirty_to_ = 0;
            return false;
        }
        dirty_from_ += static_cast<std::size_t>(done);
        written_end_ = std::max(written_end_, buf_start_ + static_cast<std::int64_t>(dirty_from_));
    }
    dirty_from_ = dirty_to_ = 0;
    return true;
}

std::size_t stream::buffered() const
{
    std::int64_t buf_end = buf_start_ + static_cast<std::int64_t>(buf_len_);
    return pos_ >= buf_start_ && pos_ < buf_end ? static_cast<std::size_t>(buf_end - pos_) : 0;
}

void stream::restart_buffer()
{
    buf_start_ = pos_;
    buf_len_ = 0;
}

unsigned char *stream::room(std::size_t &count)
{
    std::int64_t at = pos_ - buf_start_;
    if (at < 0 || at > static_cast<std::int64_t>(buf_len_) || at >= static_cast<std::int64_t>(block_))
        return nullptr;
    if (!buf_)
        buf_ = run_.take_buffer();
    count = block_ - static_cast<std::size_t>(at);
    return buf_.get() + at;
}

unsigned char *stream::write_room(std::size_t &count)
{
    if (unsigned char *to = room(count))
        return to;
    if (!flush())
        return nullptr;
    restart_buffer();
    return room(count);
}

void stream::took(std::size_t count)
{
    auto from = static_cast<std::size_t>(pos_ - buf_start_);
    dirty_from_ = dirty_from_ == dirty_to_ ? from : std::min(dirty_from_, from);
    dirty_to_ = std::max(dirty_to_, from + count);
    buf_len_ = std::max(buf_len_, from + count);
    pos_ += static_cast<std::int64_t>(count);
    file_end_ = std::max(file_end_, pos_);
}

bool stream::seek(std::int64_t pos)
{
    if (pos < 0)
        return false;
    pos_ = pos;
    return true;
}

std::size_t stream::read(void *buf, std::size_t count)
{
    auto *dst = static_cast<unsigned char *>(buf);
    std::size_t done = 0;
    while (done < count) {
        if (std::size_t ready = std::min(buffered(), count - done)) {
            std::memcpy(dst + done, buf_.get() + (pos_ - buf_start_), ready);
            done += ready;
            pos_ += static_cast<std::int64_t>(ready);
            continue;
        }
        if (!flush())
            break;
        restart_buffer();
        // A large read goes straight to the caller, a small one fills the buffer.
        bool direct = count - done >= block_;
        if (!direct && !buf_)
            buf_ = run_.take_buffer();
        std::int64_t got = direct ? run_.files().pread(fd_, dst + done, count - done, pos_)
                                  : run_.files().pread(fd_, buf_.get(), block_, pos_);
        if (got < 0)
            failed_call(got);
        if (got <= 0)
            break;
        if (direct) {
            done += static_cast<std::size_t>(got);
            pos_ += got;
            restart_buffer();
        } else {
            buf_len_ = static_cast<std::size_t>(got);
        }
    }
    return done;
}

std::size_t stream::read_at(std::int64_t pos, void *buf, std::size_t count)
{
    auto *dst = static_cast<unsigned char *>(buf);
    std::size_t done = 0;
    if (pos < 0 || !flush())
        return 0;
    pos_ = pos;
    restart_buffer();
    while (done < count) {
        std::int64_t got = run_.files().pread(fd_, dst + done, count - done, pos_);
        if (got < 0)
            failed_call(got);
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
        pos_ += got;
    }
    restart_buffer();
    return done;
}

bool stream::write(const void *buf, std::size_t count)
{
    auto *src = static_cast<const unsigned char *>(buf);
    // The room left in the buffer takes bytes that overwrite or continue
    // what it holds; a buffer not yet used has none, as in stdio.
    std::size_t done = 0;
    if (buf_) {
        std::size_t space = 0;
        if (unsigned char *to = room(space)) {
            done = std::min(count, space);
            std::memcpy(to, src, done);
            took(done);
        }
    }
    if (done == count)
        return true;

    // The rest: the buffer goes out, whole blocks go straight to the file,
    // and what is left starts the buffer again.
    if (!flush())
        return false;
    restart_buffer();
    std::size_t direct = (count - done) - (count - done) % block_;
    while (direct > 0) {
        std::int64_t put = run_.files().pwrite(fd_, src + done, direct, pos_);
        if (put <= 0) {
            failed_call(put);
            return false;
        }
        done += static_cast<std::size_t>(put);
        direct -= static_cast<std::size_t>(put);
        pos_ += put;
        file_end_ = std::max(file_end_, pos_);
        written_end_ = std::max(written_end_, pos_);
    }
    restart_buffer();
    if (done == count)
        return true;
    std::size_t space = 0;
    std::memcpy(room(space), src + done, count - done);
    took(count - done);
    return true;
}

system_copy stream::copy_from(stream &in, std::int64_t count)
{
    if (!regular_ || !in.regular_ || in.buffered() > 0)
        return {system_copy::plain_way, 0};
    if (!flush())
        return {system_copy::plain_way, 0};
    system_copy done = run_.files().copy(in.fd_, in.pos_, fd_, pos_, count, run_.copying().chunk);
    if (done.outcome == system_copy::copied && done.count > 0) {
        in.pos_ += done.count;
        pos_ += done.count;
        file_end_ = std::max(file_end_, pos_);
        written_end_ = std::max(written_end_, pos_);
        in.restart_buffer();
        restart_buffer();
    }
    return done;
}

std::unique_ptr<pending_read> stream::read_beside(const stream *other)
{
    return run_.files().read_beside(fd_, other ? other->fd_ : -1);
}

std::unique_ptr<pending_compare> stream::compare_beside(const stream &other, std::vector<range_pair> pairs)
{
    return run_.files().compare_beside(fd_, other.fd_, std::move(pairs));
}

bool stream::changed_since_opened() const
{
    file_info now;
    if (fd_ < 0 || !run_.files().info(fd_, now))
        return true;
    return changed_ == 0 || now.changed != changed_ || now.size != file_end_;
}
