// The index "pfpdata.idx", the archives and the loose entry files, as all
// four tools read and write them, and the file layer the tools share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// Byte positions in the index.
constexpr std::int32_t TEXT_SECTION_START = 4;
constexpr std::int32_t SHP_SECTION_START = 14500;
constexpr std::int32_t SHP_SECTION_END = 18772;
constexpr std::int32_t INDEX_ENTRY_SIZE = 16;
constexpr std::int32_t ENTRY_NAME_SIZE = 8;

constexpr int TEXT_ENTRY_COUNT = (SHP_SECTION_START - TEXT_SECTION_START) / INDEX_ENTRY_SIZE; // 906
constexpr int SHP_ENTRY_COUNT = (SHP_SECTION_END - SHP_SECTION_START) / INDEX_ENTRY_SIZE;     // 267

// Exit statuses shared by all tools; each tool keeps its own 1 to 4.
constexpr int STATUS_DAMAGED = 5; // an input the format cannot describe
constexpr int STATUS_IO = 6;      // a read or write failed on an open file

// Messages shared by all tools.
constexpr const char *MSG_TOO_SHORT = "\nError. %s is too short: %ld bytes, %ld needed\n";
constexpr const char *MSG_UNSAFE_NAME = "\nError. %s holds an entry name that is not a plain file name: %s\n";
constexpr const char *MSG_PAST_END = "\nWarning. Entry %s runs past the end of %s\n";
constexpr const char *MSG_TOO_LARGE = "\nError. %s is too large for the index\n";
constexpr const char *MSG_WRITE_FAILED = "\nError. Could not write %s\n";
constexpr const char *MSG_READ_FAILED = "\nError. Could not read %s\n";

// The credit line of every usage screen.
constexpr const char *TOOLS_CREDIT = "Tidewar data tools";

// Largest position or length an index can hold.
constexpr std::int64_t INDEX_VALUE_MAX = INT32_MAX;

// One 16-byte record of the index.
struct index_entry {
    unsigned char name[ENTRY_NAME_SIZE] = {};
    std::int32_t length = 0;
    std::int32_t addr = 0;
};

void decode_entry(const unsigned char *record, index_entry &entry);
void encode_entry(const index_entry &entry, unsigned char *record);
void encode_i32(std::int32_t value, unsigned char *bytes);
std::int32_t decode_i32(const unsigned char *bytes);

// The name field up to its first NUL, at most 8 characters.
std::string entry_name(const index_entry &entry);
// A name field holding `name`, NUL-filled, cut to 8 characters.
void set_entry_name(index_entry &entry, const std::string &name);
// The loose file of an entry: its name and ".tx_" or ".shp".
std::string loose_name(const std::string &name, const char *ext);
// False for a name that would leave the working directory or reach a
// device: '/', '\\', ':', control bytes, or a DOS device before the first '.'.
bool is_plain_name(const std::string &name);
// The name under which an input file is found in the working directory:
// `name` itself when it exists; otherwise the one name there that equals it
// without regard to ASCII case, as DOS and Windows match names; otherwise
// (none, or several and none exact) `name`, which then counts as missing.
std::string find_input_name(const std::string &name);
// What a run knows of its inputs (the listing, which files they are)
// belongs to that run: a program that runs a tool more than once in one
// process forgets it between runs.
void forget_input_names();

// A file the tool opened itself, read and written through one fixed buffer
// with positioned calls, so that a seek costs no call and small reads and
// writes are gathered. Every stream is known to close_all_streams(); a
// failed read or write is remembered by the stream.
class stream {
public:
    explicit stream(std::string name);
    ~stream();
    stream(const stream &) = delete;
    stream &operator=(const stream &) = delete;

    // An existing regular file, for reading; found as find_input_name() finds it.
    bool open_input();
    // A file created or emptied, for writing; never one that another open
    // stream reads or writes, such as an input behind a link.
    bool create();
    // An existing regular file, for reading and writing in place.
    bool open_update();
    // False when the stream failed at any time, or the close itself did.
    bool close();

    bool is_open() const { return fd_ >= 0; }
    const char *name() const { return name_.c_str(); }
    bool failed() const { return failed_; }

    bool seek(std::int64_t pos);
    // Length of the open file in bytes: as it was opened, with this
    // stream's own writes; -1 if it cannot be told.
    std::int64_t size();
    // Reads up to `count` bytes; fewer only at the end of the file or on
    // an error, which failed() then tells.
    std::size_t read(void *buf, std::size_t count);
    bool write(const void *buf, std::size_t count);

    static constexpr std::size_t BUFFER_SIZE = 64 * 1024;

private:
    bool open_existing(const std::string &path, const char *mode);
    bool attach(int fd);
    // Writes the changed bytes of the buffer to the file.
    bool flush();
    // Bytes of the buffer readable at the stream's position.
    std::size_t buffered() const;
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
    bool regular_ = false;      // a regular file, not a device
    std::uint64_t device_ = 0, inode_ = 0; // which file, where the system tells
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
    friend int copy_bytes(stream &in, stream &out, std::int64_t count, std::int64_t &copied);
};

// Closes every stream the tool opened; the standard streams stay open.
// Returns the first stream whose writes or close failed, or nullptr.
const stream *close_all_streams();

// Reads one entry at the stream's position.
bool read_entry(stream &in, index_entry &entry);
// Writes a whole entry, or only its length and addr fields.
bool write_entry(stream &out, const index_entry &entry);
bool write_length_addr(stream &out, std::int32_t length, std::int32_t addr);

// Copies up to `count` bytes through the streams' fixed buffers, or from
// file to file inside the kernel for long runs, stopping early at the end
// of the input; no byte is made up. `copied` tells how many were
// copied. On a failed read or write prints the message and returns
// STATUS_IO, otherwise 0.
int copy_bytes(stream &in, stream &out, std::int64_t count, std::int64_t &copied);
constexpr std::int64_t TO_END = INT64_MAX;

// Reads the shp list as DOS text: CR dropped, LF ends a line, 0x1A ends the
// file, and a line that begins with NUL ends the list.
class list_reader {
public:
    explicit list_reader(stream &in) : in_(in) {}
    // The next line without its line feed; `length` is its full length,
    // `line` keeps at most `keep` characters of it. False at the end.
    bool next(std::string &line, long &length, std::size_t keep);

private:
    int get();
    stream &in_;
    unsigned char buf_[4096];
    std::size_t pos_ = 0, end_ = 0;
    bool done_ = false;
};

// Copies an entry's body from its archive. A body with a length above 0
// that starts before the archive or runs past its end gets the bytes that
// exist, a warning, and `status` set to STATUS_DAMAGED; the run goes on.
// Gives STATUS_IO for a failed read or write, otherwise 0.
int copy_body(stream &archive, stream &out, const index_entry &entry, int &status);
// Copies exactly `count` bytes; an input that ends early (a file that
// shrank while it was read) is a failed read.
int copy_exactly(stream &in, stream &out, std::int64_t count);
// The length of a loose file that goes to `archive` at `archive_pos`, once
// both fit in the index's 32 bits; prints and gives STATUS_DAMAGED when
// they do not.
int loose_file_length(stream &loose, const stream &archive, std::int32_t archive_pos, std::int32_t &length);

// Checks that the index holds at least `needed` bytes; prints and gives
// STATUS_DAMAGED when it does not.
int check_index_length(stream &idx, std::int64_t needed);
// Checks the length, then that every entry name from `start` to `end` is
// a plain file name. Leaves the stream's position anywhere.
int check_index(stream &idx, std::int32_t start, std::int32_t end);

// Prints a message for a failed read or write of `file` and gives STATUS_IO.
int read_failed(const stream &file);
int write_failed(const stream &file);
// Closes every stream; a failed close gives STATUS_IO and its message.
int close_all_checked();
// Closes every stream after a failure and gives back its status.
int abandon(int status);
