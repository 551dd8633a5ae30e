// FORMOUT: takes the 267 shp entries of "pfpdata.idx" out of "shp.pfp"
// into loose ".shp" files, and writes their order to "shplst.txt".
#include "index_format.h"
#include "names.h"
#include "outputs.h"
#include "run.h"

#include <cstdio>
#include <string>
#include <vector>

// The exit statuses, kept as the old tool returned them; 5 and 6 are
// every tool's (status.h).
enum formout_status { DONE = STATUS_DONE, CANNOT_OPEN = 1, ARGUMENTS = 2 };

static const char version[] = "Vesion 0.21 2/2/98";
static const char *const pfpname = SHP_SECTION.archive;
static const char *const idxname = INDEX_NAME;
static const char *const filelist = SHP_LIST_NAME;

static const char MSG_CANNOT_CREATE[] = "\nCould not create %s\n";

static void print_usage()
{
    std::printf("\nTidewar Unpack Utility\n");
    std::printf("    %s\n   %s\n", version, TOOLS_CREDIT);
    std::printf("\nCopy %s & %s to a separate directory containing this program.\n", pfpname, idxname);
    std::printf("Run it again to unpack the shp files in %s\n", pfpname);
    std::printf("into that directory.\n");
}

int formout_main(file_system &fs, int argc, char **)
{
    tool_run run(fs);
    if (argc > 1) {
        print_usage();
        return ARGUMENTS;
    }

    stream idx(run, idxname), pfp(run, pfpname), flist(run, filelist);
    if (!idx.open_input() || !pfp.open_input())
        return run.fail(CANNOT_OPEN, print_usage);

    // The section is read and checked once, and its entries are the ones
    // used; everything is checked before the list is written, so a failed
    // run leaves an earlier list as it was.
    std::vector<index_entry> entries;
    if (int status = read_section(idx, SHP_SECTION, entries))
        return run.fail(status);
    std::vector<std::string> outputs = {filelist};
    for (const index_entry &entry : entries)
        outputs.push_back(loose_name(entry_name(entry), SHP_SECTION.ext));
    auto cannot_create = [&](const std::string &name) {
        if (name == filelist)
            return run.fail(CANNOT_OPEN, print_usage);
        return run.fail(CANNOT_OPEN, [&] { std::printf(MSG_CANNOT_CREATE, printable_name(name).c_str()); });
    };
    if (int status = refuse_outputs_over_inputs(run, outputs, cannot_create))
        return status;
    if (!flist.rewrite())
        return cannot_create(filelist);

    std::printf("\nShp Files in %s\n", pfpname);
    int status = DONE;
    written_files written;
    for (const index_entry &entry : entries) {
        std::string name = entry_name(entry);

        // The list is DOS text on every host.
        std::string line = name + "\r\n";
        if (!flist.write(line.data(), line.size()))
            return run.fail(write_failed(flist));
        std::printf("%-10s", progress_name(name, run.console_takes_c1()).c_str());

        if (int failed = written.write(run, pfp, entry, loose_name(name, SHP_SECTION.ext), status, cannot_create))
            return failed;
    }
    return run.finish(status);
}
