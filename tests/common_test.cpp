// Unit tests of the shared index module: entries, names, the copy, the
// list reader and the stream layer.
#include "harness.h"
#include "host_run.h"
#include "run.h"
#include "copy.h"
#include "memory_fs.h"
#include "index_format.h"
#include "names.h"
#include "shp_list.h"
#include "status.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace std::string_literals;

// Tests the shared module from the bottom up: values and entries as bytes, a whole section, entry
// names and messages, then streams, the copy and the list reader built on them. Most tests walk a
// table of cases and name the case with SCOPED_TRACE. Streams belong to a tool_run, which works
// either on real files in a scratch_dir through host_run or on a memory_fs, where fail makes a
// chosen call go wrong. Printed messages are captured and compared in full. Output streams hold
// bytes back in a buffer, so a test closes them before it looks at what was written.
static std::string bytes_of(const unsigned char *data, std::size_t size)
{
    // The size is given because the bytes may hold NUL, at which a string made from the pointer
    // alone would end.
    return std::string(reinterpret_cast<const char *>(data), size);
}

// Copies a fixed ENTRY_NAME_SIZE bytes, so field must hold at least that many. A field with a NUL
// in it needs the s suffix, or the string ends there and the copy reads past it.
static index_entry entry_with_name(const std::string &field)
{
    index_entry entry;
    std::memcpy(entry.name, field.data(), ENTRY_NAME_SIZE);
    return entry;
}

// --- 32-bit values and entries ---------------------------------------------

struct i32_case {
    std::int32_t value;
    std::string bytes; // little-endian, as the index stores it
};

// Checks both directions against fixed bytes, so an encoder and a decoder that share a mistake do
// not agree their way through. For example -256 is 0xFFFFFF00 and is stored as 00 FF FF FF.
TEST(Int32, EncodesAndDecodesLittleEndian)
{
    const i32_case cases[] = {
        {0, "\x00\x00\x00\x00"s},
        {1, "\x01\x00\x00\x00"s},
        {0x12345678, "\x78\x56\x34\x12"s},
        {0x000000FF, "\xFF\x00\x00\x00"s},
        {0x00008000, "\x00\x80\x00\x00"s},
        {INT32_MAX, "\xFF\xFF\xFF\x7F"s},
        {-1, "\xFF\xFF\xFF\xFF"s},
        {-2, "\xFE\xFF\xFF\xFF"s},
        {-256, "\x00\xFF\xFF\xFF"s},
        {INT32_MIN, "\x00\x00\x00\x80"s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        unsigned char bytes[4] = {};
        encode_i32(c.value, bytes);
        EXPECT_EQ(bytes_of(bytes, 4), c.bytes);
        EXPECT_EQ(decode_i32(reinterpret_cast<const unsigned char *>(c.bytes.data())), c.value);
    }
}

TEST(Entry, DecodesAndEncodesTheSixteenBytes)
{
    // Eight bytes of name, four of length, four of addr. The length bytes 10 00 00 80 make
    // 0x80000010, which as a signed value is INT32_MIN + 16.
    const std::string record = "ab\0xyz\x01\x02"s + "\x10\x00\x00\x80"s + "\xFE\xFF\xFF\xFF"s;
    index_entry entry;
    decode_entry(reinterpret_cast<const unsigned char *>(record.data()), entry);
    // The bytes behind the NUL must survive as well, or encoding the entry again would not give
    // the same record.
    EXPECT_EQ(bytes_of(entry.name, 8), record.substr(0, 8));
    EXPECT_EQ(entry.length, INT32_MIN + 16);
    EXPECT_EQ(entry.addr, -2);

    unsigned char back[INDEX_ENTRY_SIZE] = {};
    encode_entry(entry, back);
    EXPECT_EQ(bytes_of(back, sizeof back), record);
}

// Records one after another decode as each would alone: the name's every
// byte, and lengths and places of every sign and size.
TEST(Entry, RecordsOfASectionDecodeAsEachAlone)
{
    // Three records of 16 bytes. The second has the largest length and addr 0, the third an empty
    // name and the addr bytes 00 01 00 00, which is 256.
    const std::string records = "ab\0xyz\x01\x02"s + "\x10\x00\x00\x80"s + "\xFE\xFF\xFF\xFF"s +
                                "abcdefgh"s + "\xFF\xFF\xFF\x7F"s + "\x00\x00\x00\x00"s + "\0\0\0\0\0\0\0\0"s +
                                "\x78\x56\x34\x12"s + "\x00\x01\x00\x00"s;
    const std::size_t count = records.size() / INDEX_ENTRY_SIZE;
    std::vector<index_entry> entries(count);
    decode_entries(reinterpret_cast<const unsigned char *>(records.data()), count, entries.data());
    for (std::size_t i = 0; i < count; i++) {
        SCOPED_TRACE("record " + std::to_string(i));
        index_entry alone;
        decode_entry(reinterpret_cast<const unsigned char *>(records.data()) + i * INDEX_ENTRY_SIZE, alone);
        EXPECT_EQ(bytes_of(entries[i].name, 8), bytes_of(alone.name, 8));
        EXPECT_EQ(entries[i].length, alone.length);
        EXPECT_EQ(entries[i].addr, alone.addr);
    }
    // Fixed values, since the loop above only shows that the two decoders agree with each other.
    EXPECT_EQ(entries[1].length, INT32_MAX);
    EXPECT_EQ(entries[2].addr, 256);
}

TEST(Entry, ReadsAndWritesThroughStreams)
{
    host_run host;
    tool_run &run = host.run;
    scratch_dir dir;
    stream out(run, (dir / "idx").string());
    ASSERT_TRUE(out.create());
    index_entry entry = entry_with_name("abcdefgh");
    // Four different bytes, so a wrong byte order would show in the file.
    entry.length = 0x0A0B0C0D;
    entry.addr = -3;
    unsigned char record[INDEX_ENTRY_SIZE];
    encode_entry(entry, record);
    EXPECT_TRUE(out.write(record, sizeof record));
    // Writes only the last eight bytes of a record, length before addr and no name. The file now
    // holds 24 bytes, one record and a half.
    EXPECT_TRUE(write_length_addr(out, -5, 0x01020304));
    // Pushes out what the buffer still holds; the file is read by its name right after.
    ASSERT_TRUE(out.close());
    const std::string written = "abcdefgh\x0D\x0C\x0B\x0A\xFD\xFF\xFF\xFF"s + "\xFB\xFF\xFF\xFF\x04\x03\x02\x01"s;
    EXPECT_EQ(read_file(dir / "idx"), written);

    // A second, incomplete entry is no entry.
    stream in(run, (dir / "idx").string());
    ASSERT_TRUE(in.open_input());
    index_entry again;
    ASSERT_TRUE(read_entry(in, again));
    EXPECT_EQ(bytes_of(again.name, 8), "abcdefgh");
    EXPECT_EQ(again.length, 0x0A0B0C0D);
    EXPECT_EQ(again.addr, -3);
    // Eight bytes are left where sixteen are needed, so the read must fail rather than fill half
    // an entry.
    EXPECT_FALSE(read_entry(in, again));
}

// The one reader of a section: the tools' way refuses and tells, PFPCHECK's
// way keeps every name as it stands and tells nothing.
TEST(ReadSection, RefusesOrKeepsAsItIsAsked)
{
    // All NUL up to the end of the section, which makes every entry an empty name of length 0 at
    // addr 0, until one name is put in below.
    std::string index(SHP_SECTION_END, '\0');
    const std::string odd = "a/b";
    // Records are 16 bytes, so this is the name of entry 5, counted from 0. The entries[5] check
    // below relies on it.
    std::memcpy(&index[SHP_SECTION_START + 16 * 5], odd.data(), odd.size());
    // Each input comes twice, once for each way of asking. Only the odd name changes its status,
    // from damaged to 0; a short file or a failed read gives the same status both ways and differs
    // in the message alone.
    const struct {
        const char *what;
        std::string bytes;
        section_check check;
        bool fail_read;
        int status;
        std::string told;
    } cases[] = {
        {"refused name", index, section_check::refuse, false, STATUS_DAMAGED,
         "\nError. idx holds an entry name that is not a plain file name: a/b\n"},
        {"kept name", index, section_check::none, false, 0, ""},
        {"short, refused", index.substr(0, 100), section_check::refuse, false, STATUS_DAMAGED,
         "\nError. idx is too short: 100 bytes, 18772 needed\n"},
        {"short, kept", index.substr(0, 100), section_check::none, false, STATUS_DAMAGED, ""},
        {"failed read, refused", index, section_check::refuse, true, STATUS_IO, "\nError. Could not read idx\n"},
        {"failed read, kept", index, section_check::none, true, STATUS_IO, ""},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.what);
        memory_fs fs;
        tool_run run(fs);
        fs.put_file("idx", each.bytes);
        stream idx(run, "idx");
        ASSERT_TRUE(idx.open_input());
        // Armed after the open, so that the failing read is one made by read_section.
        if (each.fail_read)
            fs.fail(memory_fs::call::read, 1, EIO);
        std::vector<index_entry> entries;
        testing::internal::CaptureStdout();
        int status = read_section(idx, SHP_SECTION, entries, each.check);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), each.told);
        EXPECT_EQ(status, each.status);
        // The entries are looked at only after a success; a failed call promises nothing about
        // them here.
        if (status == 0) {
            ASSERT_EQ(entries.size(), static_cast<std::size_t>(SHP_ENTRY_COUNT));
            EXPECT_EQ(entry_name(entries[5]), odd);
        }
        // A short file is damage and no system error, so the stream's error stays 0 there. Only
        // the failed read leaves its EIO.
        EXPECT_EQ(idx.error(), each.fail_read ? EIO : 0);
    }
}

// --- names -----------------------------------------------------------------

TEST(EntryName, EndsAtFirstNulAndNeverPassesEightBytes)
{
    EXPECT_EQ(entry_name(entry_with_name("ab\0cdefg"s)), "ab");
    // A name of full length has no NUL behind it, so the reader must stop by count; going on would
    // take in bytes of the length field.
    EXPECT_EQ(entry_name(entry_with_name("abcdefgh")), "abcdefgh");
    EXPECT_EQ(entry_name(entry_with_name("\0bcdefgh"s)), "");
    EXPECT_EQ(entry_name(entry_with_name("abcdefg\0"s)), "abcdefg");
    EXPECT_EQ(entry_name(entry_with_name("\xE9t\xE9\0\0\0\0\0"s)), "\xE9t\xE9");
}

TEST(SetEntryName, CutsToEightAndFillsWithNul)
{
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "abc\0\0\0\0\0"s},
        {"", std::string(8, '\0')},
        {"abcdefgh", "abcdefgh"},
        {"abcdefghijk", "abcdefgh"},
    };
    // A name of eight characters or more leaves no room for a NUL: "abcdefghijk" is stored as
    // "abcdefgh" with no mark that it was cut.
    for (const auto &[name, field] : cases) {
        SCOPED_TRACE(name);
        index_entry entry = entry_with_name("XXXXXXXX"); // no byte of it may stay
        set_entry_name(entry, name);
        EXPECT_EQ(bytes_of(entry.name, 8), field);
    }
}

// Joins the two parts as they are. An empty entry name gives just the extension, which is still a
// usable file name.
TEST(LooseName, AppendsTheExtension)
{
    EXPECT_EQ(loose_name("s12", ".shp"), "s12.shp");
    EXPECT_EQ(loose_name("abcdefgh", ".tx_"), "abcdefgh.tx_");
    EXPECT_EQ(loose_name("", ".shp"), ".shp");
}

// A table that starts with no room and grows as names come: each name
// still tells its own body, an empty body is one whatever its addr, and a
// name that is a prefix of another is a name of its own.
TEST(LooseFiles, TellsAnotherBodyOfOneNameWhateverTheTableHolds)
{
    // The arguments are a name, a length and an addr. The answer is true when the name was given
    // before with another body, and the call records what it is told, so the order of the calls
    // below matters.
    loose_files written;
    for (int i = 0; i < 1000; i++)
        EXPECT_FALSE(written.overwrites_other_body("s" + std::to_string(i) + ".shp", i % 7, i * 16));
    EXPECT_FALSE(written.overwrites_other_body("s1", 1, 16));
    for (int i = 0; i < 1000; i++) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const std::string name = "s" + std::to_string(i) + ".shp";
        const bool empty = i % 7 == 0;
        // For i = 7 the table holds length 0 at addr 112. Asking with length 0 at addr 5 must
        // still be the same body, as no byte is taken from either place.
        EXPECT_FALSE(written.overwrites_other_body(name, i % 7, empty ? 5 : i * 16));
        // The same addr but one byte longer is another body. For s1.shp this gives length 2 at
        // addr 16, which the last check builds on.
        EXPECT_TRUE(written.overwrites_other_body(name, i % 7 + 1, i * 16));
    }
    // Where the host folds case this is s1.shp again, last told with length 2, so length 1 is
    // another body. Elsewhere it is a new name and overwrites nothing.
    EXPECT_EQ(written.overwrites_other_body("S1.shp", 1, 16), HOST_FOLDS_CASE);
}

// DOS matches names without regard to ASCII case only: a byte from 0x80
// on is itself, whatever a code page makes of it.
TEST(AsciiCase, FoldsOnlyAsciiLetters)
{
    EXPECT_EQ(ascii_lower("PFPDATA.IDX"), "pfpdata.idx");
    EXPECT_EQ(ascii_lower("Abc\xC9[Z]@_.Tx_"), "abc\xC9[z]@_.tx_");
    EXPECT_TRUE(same_but_ascii_case("Txt.PFP", "txt.pfp"));
    // These two bytes differ by 0x20, just as an ASCII letter and its capital do. A fold that only
    // sets that bit would take them for equal; the same holds for the brackets below.
    EXPECT_FALSE(same_but_ascii_case("\xC9", "\xE9"));
    EXPECT_FALSE(same_but_ascii_case("txt.pfp", "txt.pf"));
    EXPECT_FALSE(same_but_ascii_case("[", "{"));
}

// Our own programs' messages: every name escaped, numbers as they are,
// the system's words after a failure.
TEST(Message, ShowsEveryNameEscapedAndTheReason)
{
    EXPECT_EQ(message_text("Could not open %s: %s", "set\033[7m.idx", system_reason(ENOENT)),
              "Could not open set\\033[7m.idx: No such file or directory");
    // 0x9B is 155, in octal 233. The literal is split because the b would otherwise be read as one
    // more hex digit. Numbers pass through with their own types, here long and int.
    EXPECT_EQ(message_text("%s is %ld bytes, %d needed", std::string("a\x9b" "b"), 5L, 18772),
              "a\\233b is 5 bytes, 18772 needed");
    EXPECT_EQ(message_text("no name"), "no name");
    EXPECT_EQ(with_reason("Could not read x", EIO), "Could not read x: Input/output error");
    // Zero means that no error was recorded, so there are no system words to show.
    EXPECT_EQ(system_reason(0), "Unknown error");
    testing::internal::CaptureStdout();
    // Only the argument is escaped. The line feeds of the format itself must reach the output as
    // they are.
    print_message(stdout, "\nError. %s\n", "\x1b]0;title\x07");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nError. \\033]0;title\\007\n");
}

// An entry name becomes a file name in the current folder, so it must not lead out of it or reach
// a device. An empty name passes, since the extension added later makes it a name; bytes from 0x80
// on pass too.
TEST(PlainName, RefusesPathsControlBytesAndDevices)
{
    // A device is recognised by the part before the first dot, without regard to case and with
    // trailing spaces dropped: "nul .tx_" is refused, while " NUL" and "x.con" pass. COM and LPT
    // need exactly one digit behind them, 0 included, so COM10 passes. The bytes B9, B2 and B3
    // count as digits here, B4 does not.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"s1", true},
        {"abcdefgh", true},
        {"a.b.c", true},
        {".hidden", true},
        {"a b", true},
        {"~!@#$%^&", true},
        {"\x80\xE9\xFF", true},
        {"a/b", false},
        {"/", false},
        {"..", true}, // with ".shp" it is a plain file name
        {"../x", false},
        {"a\\b", false},
        {"c:", false},
        {"c:x", false},
        {"\x01", false},
        {"a\tb", false},
        {"a\nb", false},
        {"a\rb", false},
        {"\x1F", false},
        {"\x1A", false},
        {"x\x7F", false},
        {" ", true},
        {"CON", false},
        {"con", false},
        {"CoN", false},
        {"PRN", false},
        {"aux", false},
        {"NUL", false},
        {"nul.shp", false},
        {"con.x", false},
        {"CON.", false},
        {"con.a.b", false},
        {"COM1", false},
        {"com5", false},
        {"COM9.txt", false},
        {"LPT1", false},
        {"lpt9", false},
        {"Lpt3.x", false},
        {"COM0", false},
        {"LPT0", false},
        {"COM", true},
        {"LPT", true},
        {"COM10", true},
        {"LPT10", true},
        {"CONIN$", false},
        {"conout$.txt", false},
        {"nul .tx_", false},
        {"Com\xB9", false},
        {"lpt\xB2.shp", false},
        {"LPT\xB3", false},
        {"COM\xB4", true},
        {"CLOCK$", true},
        {" NUL", true},
        {"CONX", true},
        {"xcon", true},
        {"CO", true},
        {"NULL", true},
        {"AUX1", true},
        {"x.con", true},
        {"COMA", true},
    };
    for (const auto &[name, plain] : cases) {
        SCOPED_TRACE("name \"" + name + "\"");
        EXPECT_EQ(is_plain_name(name), plain);
    }
}

// Every byte, in the middle of a name and at its start: only the path
// separators, ':', the control bytes and DEL are refused.
TEST(PlainName, RefusesExactlyTheBytesThatLeaveTheFolder)
{
    for (int c = 0; c < 256; c++) {
        SCOPED_TRACE("byte " + std::to_string(c));
        // The rule written out a second time, apart from the code under test, so that a byte added
        // to or lost from the refused set shows at once.
        const bool refused = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':';
        const char byte = static_cast<char>(c);
        EXPECT_EQ(is_plain_name(std::string("a") + byte + "b"), !refused);
        // The rest is "onx" and not "on", because 'c' in front of "on" would make a device name
        // and be refused for another reason.
        EXPECT_EQ(is_plain_name(std::string(1, byte) + "onx.shp"), !refused);
    }
}

// Each device name in lower, upper and mixed case.
TEST(PlainName, RefusesDevicesInEveryCase)
{
    for (std::string device : {"con", "prn", "aux", "nul", "com1", "lpt9", "conin$", "conout$"}) {
        std::string upper = device, mixed = device;
        for (std::size_t i = 0; i < device.size(); i++) {
            // The cast keeps the argument in the range toupper accepts, as char may be signed.
            // Digits and '$' come back unchanged.
            upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(device[i])));
            // Capitals at the even places only: "con" becomes "CoN" and "lpt9" becomes "LpT9".
            if (i % 2 == 0)
                mixed[i] = upper[i];
        }
        for (const std::string &name : {device, upper, mixed, upper + ".tx_"}) {
            SCOPED_TRACE("name \"" + name + "\"");
            EXPECT_FALSE(is_plain_name(name));
        }
    }
}

// --- the stream layer ------------------------------------------------------

TEST(Stream, InputMustBeAnExistingRegularFile)
{
    host_run host;
    tool_run &run = host.run;
    scratch_dir dir;
    write_file(dir / "file", "x");
    fs::create_directory(dir / "folder");

    stream file(run, (dir / "file").string());
    EXPECT_TRUE(file.open_input());
    EXPECT_TRUE(file.is_open());
    EXPECT_TRUE(file.close());

    // A folder, a missing name and a device. The system itself would open /dev/null, so that case
    // needs a check of the file's kind and not only of the open. Reading and updating must refuse
    // alike.
    for (const std::string &name : {(dir / "folder").string(), (dir / "missing").string(), "/dev/null"s}) {
        SCOPED_TRACE(name);
        stream input(run, name);
        EXPECT_FALSE(input.open_input());
        EXPECT_FALSE(input.is_open());
        stream update(run, name);
        EXPECT_FALSE(update.open_update());
        EXPECT_FALSE(update.is_open());
    }
    // Creating must not succeed on a name that a folder already has.
    stream folder(run, (dir / "folder").string());
    EXPECT_FALSE(folder.create());
}

TEST(Stream, WriteFailureIsToldByClose)
{
    memory_fs fs;
    tool_run run(fs);
    // Armed before the stream exists, so the first write that reaches the file system fails,
    // whenever the buffer is emptied.
    fs.fail(memory_fs::call::write, 1, ENOSPC);
    stream full(run, "full");
    ASSERT_TRUE(full.create());
    EXPECT_TRUE(full.write("abc", 3)); // still in the buffer
    // Close empties the buffer and is the first to meet the error. A caller that ignores its
    // result would take a lost file for a good one.
    EXPECT_FALSE(full.close());
    // The failure stays on record after the close, and the descriptor is given up in spite of it.
    EXPECT_TRUE(full.failed());
    EXPECT_FALSE(full.is_open());
}

TEST(Stream, CloseAllReportsTheFailingStreamAndLeavesStdoutOpen)
{
    memory_fs fs;
    tool_run run(fs);
    stream first(run, "first"), full(run, "full"), last(run, "last");
    ASSERT_TRUE(first.create());
    ASSERT_TRUE(full.create());
    ASSERT_TRUE(last.create());
    EXPECT_TRUE(first.write("one", 3));
    EXPECT_TRUE(full.write("two", 3));
    EXPECT_TRUE(last.write("six", 3));

    // The streams close newest first: "last", then "full".
    fs.fail(memory_fs::call::write, 2, ENOSPC);
    // Write 1 is "last", write 2 is "full" and fails, write 3 is "first". The failing stream is
    // returned, yet the closing goes on, so the bytes of "first" still arrive.
    EXPECT_EQ(run.close_all(), &full);
    EXPECT_FALSE(first.is_open());
    EXPECT_FALSE(full.is_open());
    EXPECT_FALSE(last.is_open());
    EXPECT_EQ(fs.bytes("first"), "one");
    EXPECT_EQ(fs.bytes("last"), "six");
    EXPECT_TRUE(fs.open_files().empty());
    EXPECT_EQ(run.close_all(), nullptr); // none left

    // The checked variant prints its message afterwards, to a stdout that
    // is still open.
    stream again(run, "again");
    ASSERT_TRUE(again.create());
    EXPECT_TRUE(again.write("x", 1));
    // This time the write succeeds and only the close fails, which must be told as a write error
    // too. The count starts at the arming; the closes made earlier do not matter.
    fs.fail(memory_fs::call::close, 1, EIO);
    testing::internal::CaptureStdout();
    int status = run.finish();
    std::printf("after\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nError. Could not write again\nafter\n");
    EXPECT_EQ(status, STATUS_IO);
    // fcntl gives -1 for a closed descriptor, so this looks at the descriptor itself and not at
    // the buffered stdout above it.
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
    // The stream is gone from the run after the first finish, so its failure is not reported a
    // second time.
    EXPECT_EQ(run.finish(), 0);
}

// --- the copy --------------------------------------------------------------

// Input bytes that never hold 0xFF, so that a made-up byte would show.
static std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i++)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// start may lie past the end of the input, and count may be more than is left or TO_END for all of
// it.
struct copy_case {
    std::size_t input_size;
    std::int64_t start;
    std::int64_t count;
    std::int64_t copied; // what exists from `start` on, at most `count`
};

TEST(CopyBytes, StopsAtTheEndOfItsInputWithoutMakingUpBytes)
{
    host_run host;
    tool_run &run = host.run;
    // With 10 bytes, 20 asked from 4 on give 10 - 4 = 6; from 10 or 15 on they give none. The
    // large sizes lie on and around multiples of 65536, where a loop over blocks could copy one
    // too many or stop one early.
    const copy_case cases[] = {
        {10, 0, 3, 3},
        {10, 3, 3, 3},
        {10, 0, 10, 10},
        {10, 0, 20, 10},
        {10, 4, 20, 6},
        {10, 10, 5, 0},
        {10, 15, 5, 0},
        {10, 0, 0, 0},
        {0, 0, 7, 0},
        {10, 2, TO_END, 8},
        {200000, 0, TO_END, 200000},
        {200000, 1000, 150000, 150000},
        {200000, 1000, 250000, 199000},
        {131072, 0, 131073, 131072}, // the end falls on a buffer boundary
        {131072, 0, 65536, 65536},
        {65537, 0, 65537, 65537},
    };
    scratch_dir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.input_size << " bytes from " << c.start << ", count " << c.count);
        const std::string input = pattern(c.input_size);
        write_file(dir / "in", input);
        stream in(run, (dir / "in").string()), out(run, (dir / "out").string());
        ASSERT_TRUE(in.open_input());
        ASSERT_TRUE(out.create());
        ASSERT_TRUE(in.seek(c.start));
        // Starts at a value no case expects, so that a copy of nothing must still set it to 0.
        std::int64_t copied = -1;
        // Running out of input is no error for copy_bytes. The caller has to compare copied with
        // what it asked for.
        EXPECT_EQ(copy_bytes(in, out, c.count, copied), 0);
        EXPECT_EQ(copied, c.copied);
        EXPECT_TRUE(out.close());
        EXPECT_TRUE(in.close());
        const std::string output = read_file(dir / "out");
        // substr throws when the start lies past the end, so the start is held to the size: start
        // 15 in 10 bytes becomes 10 and gives an empty string.
        EXPECT_EQ(output, input.substr(std::min<std::size_t>(static_cast<std::size_t>(c.start), input.size()),
                                       static_cast<std::size_t>(c.copied)));
        EXPECT_EQ(output.find('\xFF'), std::string::npos);
    }
}

TEST(CopyBytes, FailedWriteGivesStatusSixAndItsMessage)
{
    memory_fs fs;
    tool_run run(fs);
    // Large enough that the copy needs more than one write; otherwise the second one, which is to
    // fail, would not happen.
    fs.put_file("in", pattern(200000));
    fs.fail(memory_fs::call::write, 2, ENOSPC);
    fs.fail(memory_fs::call::copy, 1, ENOSPC); // the plain way takes over
    stream in(run, "in"), out(run, "out");
    ASSERT_TRUE(in.open_input());
    ASSERT_TRUE(out.create());
    std::int64_t copied = 0;
    testing::internal::CaptureStdout();
    int status = copy_bytes(in, out, TO_END, copied);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nError. Could not write out\n");
    EXPECT_EQ(status, STATUS_IO);
    // Part of the output was written before the failure, so copied must not claim the whole input.
    EXPECT_LT(copied, 200000);
    run.close_all();
}

// body is what must be written even when the entry is damaged: the part that lies inside the
// archive.
struct body_case {
    std::int32_t length;
    std::int32_t addr;
    std::string body;
    bool outside; // the warning and status 5
};

TEST(CopyBody, CopiesWhatExistsAndWarnsForABodyOutsideTheArchive)
{
    host_run host;
    tool_run &run = host.run;
    // The archive has 10 bytes. Length 5 at 8 copies "89" and warns, and a negative addr with a
    // positive length copies nothing and warns. A length of 0 or less is no body, so its addr does
    // not matter and nothing is told. Length INT32_MAX at 9 would overflow a 32-bit sum of the
    // two, so the end must be worked out in a wider type.
    const body_case cases[] = {
        {3, 2, "234", false},  {10, 0, "0123456789", false}, {1, 9, "9", false},
        {0, 4, "", false},     {0, -5, "", false},            {0, 50, "", false},
        {-4, 3, "", false},    {-1, -1, "", false},           {5, 8, "89", true},
        {11, 0, "0123456789", true}, {5, 10, "", true},       {5, 100, "", true},
        {5, -1, "", true},     {1, INT32_MIN, "", true},      {INT32_MAX, 9, "9", true},
    };
    scratch_dir dir;
    // The digit at each place equals its offset, so an expected body shows where it was taken
    // from.
    write_file(dir / "arc", "0123456789");
    const std::string archive_name = (dir / "arc").string();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << ", addr " << c.addr);
        stream archive(run, archive_name), out(run, (dir / "out").string());
        ASSERT_TRUE(archive.open_input());
        ASSERT_TRUE(out.create());
        // The bytes after the NUL must not turn up in the warning, which names the entry as "nm".
        index_entry entry = entry_with_name("nm\0junk\0"s);
        entry.length = c.length;
        entry.addr = c.addr;
        testing::internal::CaptureStdout();
        // Damage comes back through status while the return value stays 0, so a caller can go on
        // with the next entry and still end with the right status.
        int status = 0;
        EXPECT_EQ(copy_body(archive, out, entry, status), 0);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(out.close());
        EXPECT_EQ(read_file(dir / "out"), c.body);
        EXPECT_EQ(status, c.outside ? STATUS_DAMAGED : 0);
        EXPECT_EQ(printed, c.outside ? "\nWarning. Entry nm runs past the end of " + archive_name + "\n" : "");
    }
}

// --- the list reader -------------------------------------------------------

struct list_line {
    // Holds at most keep characters, while length counts the whole line. A length greater than the
    // text's size tells that the line was cut.
    std::string text;
    long length;
};

struct list_case {
    const char *what;
    std::string bytes;
    std::vector<list_line> lines;
};

TEST(ListReader, ReadsDosText)
{
    host_run host;
    tool_run &run = host.run;
    const std::size_t keep = 12;
    // A CR is dropped wherever it stands and does not count: "\ra\rb\r\r\nc\r" gives "ab" and "c".
    // 0x1A ends the file at any place, and a NUL ends the list only at the start of a line. With
    // keep 12 a line of 16 characters gives the first 12 and length 16.
    const list_case cases[] = {
        {"empty file", "", {}},
        {"CR LF", "s0\r\ns1\r\n", {{"s0", 2}, {"s1", 2}}},
        {"LF only", "s0\ns1\n", {{"s0", 2}, {"s1", 2}}},
        {"last line without LF keeps its last char", "s0\ns1", {{"s0", 2}, {"s1", 2}}},
        {"single char last line", "a\nb", {{"a", 1}, {"b", 1}}},
        {"trailing LF adds no line", "ab\n", {{"ab", 2}}},
        {"blank line is a line", "a\n\nb\n", {{"a", 1}, {"", 0}, {"b", 1}}},
        {"only a line feed", "\n", {{"", 0}}},
        {"blank CR LF line", "\r\n\r\n", {{"", 0}, {"", 0}}},
        {"CR dropped anywhere", "\ra\rb\r\r\nc\r", {{"ab", 2}, {"c", 1}}},
        {"CR alone is nothing", "\r", {}},
        {"0x1A ends the file", "a\nb\x1A"s + "c\nd\n", {{"a", 1}, {"b", 1}}},
        {"0x1A at a line start", "a\n\x1A"s + "b\n", {{"a", 1}}},
        {"0x1A first", "\x1A"s + "a\n", {}},
        {"NUL line start ends the list", "a\n\0b\nc\n"s, {{"a", 1}}},
        {"NUL first", "\0a\n"s, {}},
        {"NUL inside a line is kept", "a\0b\nc\n"s, {{"a\0b"s, 3}, {"c", 1}}},
        {"high bytes kept", "\xE9\xFF\n", {{"\xE9\xFF", 2}}},
        {"length counts beyond keep", "abcdefghijklmnop\r\nq\n", {{"abcdefghijkl", 16}, {"q", 1}}},
        {"exactly keep", "abcdefghijkl\n", {{"abcdefghijkl", 12}}},
        {"long last line", std::string(5000, 'x'), {{std::string(12, 'x'), 5000}}},
    };
    scratch_dir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "list", c.bytes);
        stream in(run, (dir / "list").string());
        ASSERT_TRUE(in.open_input());
        list_reader reader(in);
        std::vector<list_line> got;
        std::string line;
        long length = -1;
        // The limit of 100 lines makes a reader that does not reach its end fail the test instead
        // of filling memory.
        while (got.size() < 100 && reader.next(line, length, keep))
            got.push_back({line, length});
        EXPECT_FALSE(reader.next(line, length, keep)); // the end stays the end
        // Must stop the test here, since the loop below uses the same index in both lists.
        ASSERT_EQ(got.size(), c.lines.size());
        for (std::size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].text, c.lines[i].text) << "line " << i + 1;
            EXPECT_EQ(got[i].length, c.lines[i].length) << "line " << i + 1;
        }
    }
}

TEST(ListReader, ReadsListsLongerThanItsBuffer)
{
    host_run host;
    tool_run &run = host.run;
    std::string bytes;
    // Odd lines end in CR LF and even ones in LF, so line ends of both kinds fall at shifting
    // places, among them where one buffer gives way to the next.
    for (int i = 0; i < 3000; i++)
        bytes += "n" + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    scratch_dir dir;
    write_file(dir / "list", bytes);
    stream in(run, (dir / "list").string());
    ASSERT_TRUE(in.open_input());
    list_reader reader(in);
    std::string line;
    long length = 0;
    int count = 0;
    while (reader.next(line, length, 12)) {
        // Stops at the first wrong line; after one lost or doubled line the rest would all differ
        // too.
        ASSERT_EQ(line, "n" + std::to_string(count));
        ASSERT_EQ(length, static_cast<long>(line.size()));
        count++;
    }
    // The loop alone would also pass on a list that ended too early, or at once.
    EXPECT_EQ(count, 3000);
}
