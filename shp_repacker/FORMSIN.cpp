// FORMSIN: builds "_shp.pfp" from the loose ".shp" files named in
// "shplst.txt", and "_pfpdata.idx" from "pfpdata.idx" with its shp
// entries rewritten.
#include "copy.h"
#include "index_format.h"
#include "names.h"
#include "outputs.h"
#include "run.h"
#include "shp_list.h"

#include <cstdio>
#include <string>
#include <vector>

// The exit statuses, kept as the old tool returned them; 5 and 6 are
// every tool's (status.h).
enum formsin_status { DONE = STATUS_DONE, NO_LIST = 1, ARGUMENTS = 2, NO_INDEX = 3, CANNOT_OPEN = 4 };

static const char version[] = "Vesion 0.1 2/2/98";
static const char *const pfpname = SHP_SECTION.new_archive;
static const char *const idxname = INDEX_NAME;
static const char *const newidx = SHP_SECTION.new_index;
static const char *const filelist = SHP_LIST_NAME;

static const char MSG_OPEN_FAILED[] = "Open of %s failed\n";
static const char MSG_LINE_TOO_LONG[] = "\nError. Line %ld of %s is longer than %zu characters\n";
static const char MSG_WRONG_COUNT[] = "\nError. %s names %ld entries, the index has %d\n";
static const char MSG_LOOSE_MISSING[] = "Could not open %s\n ";
static const char MSG_ABORTED[] = "Operation Aborted!!!\n";
static const char MSG_DONE[] = "\n Done\nNew %s and %s written\n";

static void print_usage()
{
    std::printf("\nTidewar Repack Utility\n");
    std::printf("    %s\n   %s\n", version, TOOLS_CREDIT);
    std::printf("Files made by the FORMOUT are repacked to\n %s & %s\n", pfpname, idxname);
    std::printf("Run this program along with all of the shp files and %s\n", filelist);
    std::printf("in the same directory.\n");
}

// The usage screen, then that `name` could not be opened or made.
static std::function<void()> open_failed(const char *name)
{
    return [name] {
        print_usage();
        std::printf(MSG_OPEN_FAILED, name);
    };
}

int formsin_main(file_system &fs, int argc, char **)
{
    tool_run run(fs);
    std::int32_t addr = 0;
    if (argc > 1) {
        print_usage();
        return ARGUMENTS;
    }

    stream flist(run, filelist), idx(run, idxname);
    output_pair outputs(run, "FORMSIN", pfpname, newidx);
    stream &nidx = outputs.index, &pfp = outputs.archive;
    if (!flist.open_input()) {
        print_usage();
        return NO_LIST;
    }
    if (!idx.open_input())
        return run.fail(NO_INDEX, open_failed(idxname));
    if (int status = check_index_length(idx, SHP_SECTION_END))
        return run.fail(status);

    // The whole list is read and checked before any output is made: a list
    // that does not name every shp entry once would leave a broken index.
    std::vector<std::string> names;
    list_reader lines(flist);
    std::string line;
    long len = 0, count = 0;
    while (lines.next(line, len, SHP_LIST_LINE_MAX + 1)) {
        count++;
        if (len > static_cast<long>(SHP_LIST_LINE_MAX)) {
            std::printf(MSG_LINE_TOO_LONG, count, filelist, SHP_LIST_LINE_MAX);
            return run.fail(STATUS_DAMAGED);
        }
        // A NUL inside a line is a control byte like any other. The index
        // keeps the first 8 characters: they must make a plain name too.
        if (!is_plain_name(line))
            return run.fail(refuse_name(filelist, line));
        std::string stored = line.substr(0, ENTRY_NAME_SIZE);
        if (!is_plain_name(stored))
            return run.fail(refuse_name(filelist, stored));
        if (names.size() < static_cast<std::size_t>(SHP_ENTRY_COUNT)) {
            names.push_back(line);
            run.names().expect(loose_name(line, SHP_SECTION.ext));
        }
    }
    if (flist.failed())
        return run.fail(read_failed(flist));
    if (count != SHP_ENTRY_COUNT) {
        std::printf(MSG_WRONG_COUNT, filelist, count, SHP_ENTRY_COUNT);
        return run.fail(STATUS_DAMAGED);
    }
    auto cannot_create = [&](const std::string &name) { return run.fail(CANNOT_OPEN, open_failed(name.c_str())); };
    if (int status = refuse_outputs_over_inputs(run, {newidx, pfpname}, cannot_create))
        return status;

    if (!outputs.create_index())
        return run.fail(CANNOT_OPEN, open_failed(newidx));
    // The header and the text section stay as they are.
    if (!idx.seek(0))
        return run.fail(read_failed(idx));
    if (int status = copy_exactly(idx, nidx, SHP_SECTION_START))
        return run.fail(status);

    if (!outputs.create_archive())
        return run.fail(CANNOT_OPEN, open_failed(pfpname));

    for (const std::string &name : names) {
        index_entry entry;
        set_entry_name(entry, name);
        if (!nidx.write(entry.name, ENTRY_NAME_SIZE))
            return run.fail(write_failed(nidx));
        std::printf("%10s", progress_name(name, run.console_takes_c1()).c_str());

        std::string shpname = loose_name(name, SHP_SECTION.ext);
        stream shp(run, shpname);
        if (!shp.open_input()) {
            std::printf(MSG_LOOSE_MISSING, printable_name(shpname).c_str());
            std::printf(MSG_ABORTED);
            return run.fail(CANNOT_OPEN);
        }
        if (int status = refuse_earlier_output(run, shp))
            return status;
        std::int32_t flen = 0;
        if (int status = loose_file_length(shp, pfp, addr, flen))
            return run.fail(status);

        if (int status = copy_exactly(shp, pfp, flen))
            return run.fail(status);
        if (!write_length_addr(nidx, flen, addr))
            return run.fail(write_failed(nidx));
        addr += flen;
        shp.close();

        // Skip the old entry that the new one replaces.
        unsigned char dummy[32];
        if (idx.read(dummy, INDEX_ENTRY_SIZE) != static_cast<std::size_t>(INDEX_ENTRY_SIZE))
            return run.fail(read_failed(idx));
    }
    if (!pfp.close())
        return run.fail(write_failed(pfp));

    // The index tail stays as it is.
    std::int64_t copied = 0;
    if (int status = copy_bytes(idx, nidx, TO_END, copied))
        return run.fail(status);
    // Only a whole new pair, every byte written, replaces the earlier one;
    // a failure is told instead of "Done".
    if (int status = run.finish())
        return status;
    if (int status = outputs.put_in_place([](const char *name) {
            open_failed(name)();
            return CANNOT_OPEN;
        }))
        return status;
    std::printf(MSG_DONE, newidx, pfpname);
    return DONE;
}
