// PFPCHECK's whole run, in-process, on the in-memory file system, with the
// index, the archives' lengths, the command line and a failing read taken
// from the fuzz input (check_input.h). Its promises: a status it documents
// (6 only where a read failed), and a last line that says the same; no
// file made, changed or removed, and none left open; a console of plain
// ASCII lines within 80 columns.
#include "check_input.h"
#include "fuzz_support.h"
#include "memory_fs.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <vector>

// Drives pfpcheck_main once per fuzz input and stops at the first promise it breaks.
// LLVMFuzzerInitialize runs first and points descriptor 1 at a temporary file, the one state that
// runs share. Each input is then decoded into files, a planned failure and arguments; the console
// is emptied, the tool run, and its output read back and judged together with the status and the
// file system's records.
int pfpcheck_main(file_system &fs, int argc, char **argv);

// The console of a run: standard output goes to a file of this process.
static std::string console_of_run()
{
    std::fflush(stdout);
    std::string text;
    char buf[65536];
    for (off_t pos = 0;;) {
        ssize_t got = pread(1, buf, sizeof buf, pos);
        if (got <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(got));
        pos += got;
    }
    return text;
}

static void empty_console()
{
    // Flushing comes first, or output still buffered would land in the next run's console. Without
    // the seek, the next write would start at the old offset and leave a gap of zero bytes, which
    // the plain text check rejects.
    std::fflush(stdout);
    if (ftruncate(1, 0) != 0 || lseek(1, 0, SEEK_SET) != 0)
        broken_promise("the console file cannot be emptied");
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::FILE *console = std::tmpfile();
    if (!console || dup2(fileno(console), 1) < 0)
        broken_promise("no file for the console");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    check_input in = decode_check_input(std::string(reinterpret_cast<const char *>(data), size));
    bool upper = in.flags & check_input::upper_case;
    const std::string names[] = {upper ? "PFPDATA.IDX" : "pfpdata.idx", upper ? "TXT.PFP" : "txt.pfp",
                                 upper ? "SHP.PFP" : "shp.pfp"};

    memory_fs files;
    const std::string bytes[] = {in.index, std::string(in.txt_size, 'T'), std::string(in.shp_size, 'S')};
    for (unsigned i = 0; i < 3; i++) {
        // A value of 3 also picks the index, since 3 % 3 is 0, and then a directory takes its name
        // below.
        bool missing = (in.flags & check_input::one_missing) && in.missing % 3 == i;
        if (!missing)
            files.put_file(names[i], bytes[i]);
        else if (in.missing == 3)
            files.put_directory(names[i]);
    }
    if (in.flags & check_input::fail_read)
        files.fail(memory_fs::call::read, in.fail_at, EIO);
    const auto before = files.listing();

    std::vector<std::string> args = {"PFPCHECK"};
    if (in.flags & check_input::list)
        args.push_back("--list");
    if (in.bad_option)
        args.push_back("--bogus");
    // The arguments go by position, so one unchecked archive needs all three: text_unchecked alone
    // gives "pfpdata.idx - shp.pfp". The names stay lower case even where the files are upper
    // case.
    if (in.flags & (check_input::text_unchecked | check_input::shp_unchecked)) {
        args.push_back("pfpdata.idx");
        args.push_back(in.flags & check_input::text_unchecked ? "-" : "txt.pfp");
        args.push_back(in.flags & check_input::shp_unchecked ? "-" : "shp.pfp");
    }
    // These pointers reach into the strings of args, which must not grow or change before the run
    // ends.
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    empty_console();
    int status = pfpcheck_main(files, static_cast<int>(args.size()), argv.data());
    std::string text = console_of_run();

    // The run may end before the chosen read, so status 6 is allowed here, not required.
    bool read_may_fail = (in.flags & check_input::fail_read) != 0;
    if (status != 0 && status != 1 && status != 2 && status != 5 && !(status == 6 && read_may_fail))
        broken_promise("PFPCHECK ended with status " + std::to_string(status));
    if (files.listing() != before)
        broken_promise("PFPCHECK changed the directory");
    if (!files.open_files().empty())
        broken_promise("PFPCHECK left a file open");
    // Counting calls also catches an attempt that failed or was undone, which the listing would
    // not show.
    if (files.calls(memory_fs::call::create) != 0 || files.calls(memory_fs::call::write) != 0 ||
        files.calls(memory_fs::call::remove) != 0)
        broken_promise("PFPCHECK tried to write");

    std::size_t line_start = 0;
    for (std::size_t i = 0; i < text.size(); i++) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            // The newline is not counted: 80 characters pass, 81 do not.
            if (i - line_start > 80)
                broken_promise("a line of more than 80 columns");
            line_start = i + 1;
        } else if (c < 0x20 || c > 0x7E) {
            broken_promise("a byte on the console that is not plain text");
        }
    }
    if (text.empty() || text.back() != '\n')
        broken_promise("the console does not end with a line");
    // Starting at size - 2 skips the final newline: in "ab\nc\n" the search finds index 2 and
    // gives "c\n". With a single line it finds nothing, and npos + 1 wraps to 0, the whole text.
    std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    bool agrees = last.find(" agree.\n") != std::string::npos || last.find("no archive was checked.\n") != std::string::npos;
    bool found = last.find(" found.\n") != std::string::npos;
    // Both directions are checked, so statuses 1, 2 and 6 must end with neither wording.
    if ((status == 0) != agrees || (status == 5) != found)
        broken_promise("the last line says otherwise than status " + std::to_string(status));
    return 0;
}
