#include "index_format.h"

#include "file_io.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

void encode_i32(std::int32_t value, unsigned char *bytes)
{
    auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; i++)
        bytes[i] = static_cast<unsigned char>(u >> (8 * i));
}

std::int32_t decode_i32(const unsigned char *bytes)
{
    std::uint32_t u = 0;
    for (int i = 0; i < 4; i++)
        u |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return static_cast<std::int32_t>(u);
}

void decode_entry(const unsigned char *record, index_entry &entry)
{
    std::memcpy(entry.name, record, ENTRY_NAME_SIZE);
    entry.length = decode_i32(record + 8);
    entry.addr = decode_i32(record + 12);
}

void encode_entry(const index_entry &entry, unsigned char *record)
{
    std::memcpy(record, entry.name, ENTRY_NAME_SIZE);
    encode_i32(entry.length, record + 8);
    encode_i32(entry.addr, record + 12);
}

std::string entry_name(const index_entry &entry)
{
    const void *nul = std::memchr(entry.name, '\0', ENTRY_NAME_SIZE);
    std::size_t len = nul ? static_cast<const unsigned char *>(nul) - entry.name : ENTRY_NAME_SIZE;
    return std::string(reinterpret_cast<const char *>(entry.name), len);
}

void set_entry_name(index_entry &entry, const std::string &name)
{
    std::memset(entry.name, 0, ENTRY_NAME_SIZE);
    std::memcpy(entry.name, name.data(), std::min<std::size_t>(name.size(), ENTRY_NAME_SIZE));
}

std::string loose_name(const std::string &name, const char *ext)
{
    return name + ext;
}

bool is_plain_name(const std::string &name)
{
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F)
            return false;

    std::string base = name.substr(0, name.find('.'));
    for (char &c : base)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
        return false;
    if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
        base[3] >= '1' && base[3] <= '9')
        return false;
    return true;
}

#ifdef _WIN32
std::string find_input_name(const std::string &name)
{
    // The host itself matches names without regard to case.
    return name;
}


#else
static std::string ascii_lower(std::string name)
{
    for (char &c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// Lower-cased name -> the name found, or "" where several were.
static std::map<std::string, std::string> names_by_case;
static bool names_listed = false;


std::string find_input_name(const std::string &name)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(name, ec)))
        return name;

    // The working directory is listed once per run, on the first name that
    // is not found as it is: the repackers look up hundreds of loose files.
    if (!names_listed) {
        names_listed = true;
        for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
            std::string found = it->path().filename().string();
            auto [place, added] = names_by_case.emplace(ascii_lower(found), found);
            if (!added)
                place->second.clear();
        }
    }
    auto match = names_by_case.find(ascii_lower(name));
    if (match == names_by_case.end() || match->second.empty())
        return name;
    return match->second;
}
#endif

// The chain of open streams, so that all can be closed at once.
static stream *open_streams = nullptr;
// Every file this run has opened to read or to update, by device and inode.
static std::set<std::pair<std::uint64_t, std::uint64_t>> inputs_read;

void forget_input_names()
{
#ifndef _WIN32
    names_by_case.clear();
    names_listed = false;
#endif
    inputs_read.clear();
}

stream::stream(std::string name) : name_(std::move(name)) {}

stream::~stream()
{
    close();
}

bool stream::open_existing(const std::string &path, const char *mode)
{
    // A directory or device may open on some hosts and fail only on
    // reading; it is no input of ours.
    if (!attach(file_open(path.c_str(), mode)))
        return false;
    if (!regular_) {
        close();
        return false;
    }
    if (inode_ != 0)
        inputs_read.insert({device_, inode_});
    return true;
}

bool stream::open_input()
{
    close();
    // The exact name is tried first: the other cases cost a look at the
    // directory.
    if (open_existing(name_, "rb"))
        return true;
    std::string found = find_input_name(name_);
    return found != name_ && open_existing(found, "rb");
}

bool stream::open_update()
{
    // Only the tool's own output is opened for update: its exact name.
    close();
    return open_existing(name_, "r+b");
}

bool stream::create()
{
    close();
    if (!attach(file_open(name_.c_str(), "wb")))
        return false;
    if (!regular_ || file_end_ == 0)
        return true;
    // An old file of this name is emptied, unless the name links to a file
    // that this run reads: an input must stay as it is.
    if (inode_ != 0 && inputs_read.count({device_, inode_})) {
        close();
        return false;
    }
    if (!file_empty(fd_)) {
        close();
        return false;
    }
    file_end_ = 0;
    return true;
}

bool stream::attach(int fd)
{
    fd_ = fd;
    if (fd_ < 0)
        return false;
    // One status call tells the kind of file, its length and its block.
    file_info info;
    if (!file_info_of(fd_, info))
        info.block = BUFFER_SIZE;
    regular_ = info.regular;
    device_ = info.device;
    inode_ = info.inode;
    block_ = regular_ ? BUFFER_SIZE : std::min(info.block, BUFFER_SIZE);
    file_end_ = info.size;
    failed_ = false;
    pos_ = 0;
    buf_start_ = 0;
    buf_len_ = dirty_from_ = dirty_to_ = 0;
    next_ = open_streams;
    if (next_)
        next_->prev_ = this;
    open_streams = this;
    return true;
}

bool stream::close()
{
    if (fd_ < 0)
        return true;
    bool ok = flush() && !failed_;
    if (!file_close(fd_))
        ok = false;
    fd_ = -1;
    buf_.reset();
    if (prev_)
        prev_->next_ = next_;
    else
        open_streams = next_;
    if (next_)
        next_->prev_ = prev_;
    next_ = prev_ = nullptr;
    failed_ = !ok;
    return ok;
}

bool stream::flush()
{
    while (dirty_from_ < dirty_to_) {
        std::int64_t done = file_pwrite(fd_, buf_.get() + dirty_from_, dirty_to_ - dirty_from_,
                                        buf_start_ + static_cast<std::int64_t>(dirty_from_));
        if (done <= 0) {
            failed_ = true;
            dirty_from_ = dirty_to_ = 0;
            return false;
        }
        dirty_from_ += static_cast<std::size_t>(done);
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
        buf_.reset(new unsigned char[BUFFER_SIZE]);
    count = block_ - static_cast<std::size_t>(at);
    return buf_.get() + at;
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

std::int64_t stream::size()
{
    return file_end_;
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
            buf_.reset(new unsigned char[BUFFER_SIZE]);
        std::int64_t got = direct ? file_pread(fd_, dst + done, count - done, pos_)
                                  : file_pread(fd_, buf_.get(), block_, pos_);
        if (got < 0)
            failed_ = true;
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
        std::int64_t put = file_pwrite(fd_, src + done, direct, pos_);
        if (put <= 0) {
            failed_ = true;
            return false;
        }
        done += static_cast<std::size_t>(put);
        direct -= static_cast<std::size_t>(put);
        pos_ += put;
        file_end_ = std::max(file_end_, pos_);
    }
    restart_buffer();
    if (done == count)
        return true;
    std::size_t space = 0;
    std::memcpy(room(space), src + done, count - done);
    took(count - done);
    return true;
}

const stream *close_all_streams()
{
    const stream *first_failed = nullptr;
    while (stream *s = open_streams)
        if (!s->close() && !first_failed)
            first_failed = s;
    return first_failed;
}

int read_failed(const stream &file)
{
    std::printf(MSG_READ_FAILED, file.name());
    return STATUS_IO;
}

int write_failed(const stream &file)
{
    std::printf(MSG_WRITE_FAILED, file.name());
    return STATUS_IO;
}

int close_all_checked()
{
    if (const stream *bad = close_all_streams())
        return write_failed(*bad);
    return 0;
}

int abandon(int status)
{
    close_all_streams();
    return status;
}

bool read_entry(stream &in, index_entry &entry)
{
    unsigned char record[INDEX_ENTRY_SIZE];
    if (in.read(record, sizeof record) != sizeof record)
        return false;
    decode_entry(record, entry);
    return true;
}

bool write_entry(stream &out, const index_entry &entry)
{
    unsigned char record[INDEX_ENTRY_SIZE];
    encode_entry(entry, record);
    return out.write(record, sizeof record);
}

bool write_length_addr(stream &out, std::int32_t length, std::int32_t addr)
{
    unsigned char fields[8];
    encode_i32(length, fields);
    encode_i32(addr, fields + 4);
    return out.write(fields, sizeof fields);
}

// Shorter runs go through the buffers. From 512 KiB on the copy through a
// pipe measured faster here than the plain one (0.8 x on ext4, 0.9 x on
// tmpfs); below, the pipe's own calls weigh.
constexpr std::int64_t KERNEL_COPY_MIN = 1 << 20;

int copy_bytes(stream &in, stream &out, std::int64_t count, std::int64_t &copied)
{
    static unsigned char buf[stream::BUFFER_SIZE];
    bool in_kernel = true;
    copied = 0;
    while (copied < count) {
        std::int64_t left = count - copied;
        std::size_t ready = in.buffered();
        // A long run goes from file to file inside the kernel, after the
        // buffers' unwritten bytes. It starts at the input file even where
        // the input's buffer holds its first bytes: taken through the
        // buffer, they would refill it, and every later step would find it
        // holding some again and never reach the kernel.
        if (in_kernel && left >= KERNEL_COPY_MIN && in.regular_ && out.regular_ && in.flush()) {
            if (!out.flush())
                return write_failed(out);
            out.restart_buffer();
            std::int64_t done = kernel_copy(in.fd_, in.pos_, out.fd_, out.pos_, left);
            if (done == 0)
                break;
            if (done > 0) {
                in.pos_ += done;
                out.pos_ += done;
                out.file_end_ = std::max(out.file_end_, out.pos_);
                out.restart_buffer();
                copied += done;
                continue;
            }
            in_kernel = false; // the plain way tells a read from a write failure
        }
        if (in.regular_ && out.regular_) {
            // Between regular files each byte moves once: from the input's
            // buffer, or from the input file, into the output's buffer.
            std::size_t space = 0;
            unsigned char *to = out.room(space);
            if (!to) {
                if (!out.flush())
                    return write_failed(out);
                out.restart_buffer();
                continue;
            }
            auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(space)));
            if (ready == 0 && left >= in.file_end_ - in.pos_ && in.flush()) {
                // A run to the end of the input goes straight in; a run
                // from the middle fills the input's buffer for the next.
                std::int64_t got = file_pread(in.fd_, to, want, in.pos_);
                if (got < 0)
                    in.failed_ = true;
                if (got <= 0)
                    break;
                in.pos_ += got;
                in.restart_buffer();
                out.took(static_cast<std::size_t>(got));
                copied += got;
                continue;
            }
            std::size_t got = in.read(to, want);
            out.took(got);
            copied += static_cast<std::int64_t>(got);
            if (got < want)
                break;
            continue;
        }
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof buf));
        if (ready > 0)
            want = std::min(want, ready);
        std::size_t got = in.read(buf, want);
        if (got > 0 && !out.write(buf, got))
            return write_failed(out);
        copied += static_cast<std::int64_t>(got);
        if (got < want)
            break;
    }
    if (in.failed())
        return read_failed(in);
    return 0;
}

int list_reader::get()
{
    if (pos_ == end_) {
        end_ = in_.read(buf_, sizeof buf_);
        pos_ = 0;
        if (end_ == 0)
            return EOF;
    }
    return buf_[pos_++];
}

bool list_reader::next(std::string &line, long &length, std::size_t keep)
{
    line.clear();
    length = 0;
    if (done_)
        return false;
    for (;;) {
        int c = get();
        if (c == EOF || c == 0x1A) {
            done_ = true;
            break;
        }
        if (c == '\r')
            continue;
        if (c == '\n')
            break;
        if (c == '\0' && length == 0) {
            done_ = true; // a line that begins with NUL ends the list
            return false;
        }
        if (line.size() < keep)
            line.push_back(static_cast<char>(c));
        length++;
    }
    // A last line needs no line feed; the end of the file after one is no
    // blank line.
    return !(done_ && length == 0);
}

int copy_body(stream &archive, stream &out, const index_entry &entry, int &status)
{
    if (entry.length <= 0)
        return 0;
    std::int64_t copied = 0;
    if (entry.addr >= 0) {
        if (!archive.seek(entry.addr))
            return read_failed(archive);
        if (int failed = copy_bytes(archive, out, entry.length, copied))
            return failed;
    }
    if (copied < entry.length) {
        std::printf(MSG_PAST_END, entry_name(entry).c_str(), archive.name());
        status = STATUS_DAMAGED;
    }
    return 0;
}

int copy_exactly(stream &in, stream &out, std::int64_t count)
{
    std::int64_t copied = 0;
    if (int failed = copy_bytes(in, out, count, copied))
        return failed;
    return copied == count ? 0 : read_failed(in);
}

int loose_file_length(stream &loose, const stream &archive, std::int32_t archive_pos, std::int32_t &length)
{
    std::int64_t size = loose.size();
    if (size < 0)
        return read_failed(loose);
    if (size > INDEX_VALUE_MAX || archive_pos + size > INDEX_VALUE_MAX) {
        std::printf(MSG_TOO_LARGE, size > INDEX_VALUE_MAX ? loose.name() : archive.name());
        return STATUS_DAMAGED;
    }
    length = static_cast<std::int32_t>(size);
    return 0;
}

int check_index_length(stream &idx, std::int64_t needed)
{
    std::int64_t size = idx.size();
    if (size < 0)
        return read_failed(idx);
    if (size >= needed)
        return 0;
    std::printf(MSG_TOO_SHORT, idx.name(), static_cast<long>(size), static_cast<long>(needed));
    return STATUS_DAMAGED;
}

int check_index(stream &idx, std::int32_t start, std::int32_t end)
{
    if (int status = check_index_length(idx, end))
        return status;
    if (!idx.seek(start))
        return read_failed(idx);
    for (std::int32_t pos = start; pos < end; pos += INDEX_ENTRY_SIZE) {
        index_entry entry;
        if (!read_entry(idx, entry))
            return read_failed(idx);
        std::string name = entry_name(entry);
        if (!is_plain_name(name)) {
            std::printf(MSG_UNSAFE_NAME, idx.name(), name.c_str());
            return STATUS_DAMAGED;
        }
    }
    return 0;
}
