// The stream: a file the tool opened itself, read and written through one
// fixed buffer with positioned calls, so that a seek costs no call and
// small reads and writes are gathered. Every open stream is known to
// close_all_streams(); a failed read or write is remembered by the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class stream {
public:
    explicit stream(std::string name);
    ~stream();
    stream(const stream &) = delete;
    stream &operator=(const stream &) = delete;

    // An existing regular file, for reading; found as find_input_name() finds it.
    bool open_input();
    // A new, empty file under the stream's name, replacing whatever stood
    // there; a link is never followed.
    bool create();
    // The file this stream created, again, for reading and writing in
    // place: only that very file, not a link nor one put in its place.
    bool open_update();
    // False when the stream failed at any time, or the close itself did.
    bool close();
    // Writes out what the buffer holds and puts the file's bytes on the
    // disk; false (and failed() from then on) when either fails.
    bool sync();

    bool is_open() const { return fd_ >= 0; }
    bool regular() const { return regular_; }
    const char *name() const { return name_.c_str(); }
    bool failed() const { return failed_; }

    bool seek(std::int64_t pos);
    std::int64_t tell() const { return pos_; }
    // Length of the open file in bytes: as it was opened, with this
    // stream's own writes.
    std::int64_t size() const { return file_end_; }
    // Reads up to `count` bytes; fewer only at the end of the file or on
    // an error, which failed() then tells.
    std::size_t read(void *buf, std::size_t count);
    bool write(const void *buf, std::size_t count);
    // Bytes of the buffer readable at the stream's position.
    std::size_t buffered() const;
    // Copies up to `count` bytes from `in` at its position to this stream
    // at its position inside the system, both streams moving on: the count
    // copied, 0 at the end of `in`, or -1 when the plain way must serve
    // (failed() then tells a failed write of this stream's buffer).
    std::int64_t copy_from(stream &in, std::int64_t count);

    static constexpr std::size_t BUFFER_SIZE = 64 * 1024;

private:
    bool open_regular(const std::string &path);
    bool attach(int fd);
    // Writes the changed bytes of the buffer to the file.
    bool flush();
    // Empties the buffer and starts it at the stream's position.
    void restart_buffer();
    // Where the buffer takes bytes at the stream's position, and how many:
    // nullptr when it has to be written out first.
    unsigned char *room(std::size_t &count);
    // Counts `count` bytes put at room() as written.
    void took(std::size_t count);

    std::string name_;
    int fd_ = -1;
    bool failed_ = false;
    bool regular_ = false; // a regular file, not a device
    bool writable_ = false; // made or opened to be written: its close can lose bytes
    // Which file the stream had open last, where the system tells.
    std::uint64_t device_ = 0, inode_ = 0;
    std::int64_t pos_ = 0;      // where the next read or write goes
    std::int64_t file_end_ = 0; // length of the file, with the bytes not yet written
    // The buffer holds the file's bytes from buf_start_ on, buf_len_ of
    // them, at most block_; those from dirty_from_ to dirty_to_ are not
    // written yet. A device gets the block of writes it prefers, so that
    // its writes go out, and fail, where a stdio stream's would.
    std::unique_ptr<unsigned char[]> buf_;
    std::size_t block_ = BUFFER_SIZE;
    std::int64_t buf_start_ = 0;
    std::size_t buf_len_ = 0;
    std::size_t dirty_from_ = 0, dirty_to_ = 0;
    stream *next_ = nullptr; // the chain of streams for close_all_streams()
    stream *prev_ = nullptr;
    friend const stream *close_all_streams();
};

// Closes every stream the tool opened; the standard streams stay open.
// Returns the first stream whose writes or close failed, or nullptr.
const stream *close_all_streams();
