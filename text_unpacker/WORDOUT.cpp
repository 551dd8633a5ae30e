// WORDOUT: takes the 906 text entries of "pfpdata.idx" out of "txt.pfp"
// into loose ".tx_" files.
#include "index_format.h"
#include "names.h"
#include "outputs.h"
#include "run.h"

#include <cstdio>
#include <string>
#include <vector>

// The exit statuses, kept as the old tool returned them; 5 to 7 are
// every tool's (status.h).
enum wordout_status { DONE = STATUS_DONE, NO_INDEX = 1, NO_ARCHIVE = 2, CANNOT_CREATE = 3 };

static const char *const idx_name = INDEX_NAME;
static const char *const txt_name = TEXT_SECTION.archive;
static const char *const ext = TEXT_SECTION.ext;

static const char MSG_CANNOT_OPEN[] = "\nError. Could not open %s\n";
static const char MSG_CANNOT_CREATE[] = "\nError. Could not create %s\n";

static void print_usage()
{
    std::printf("WORDOUT %s 2/98\n", TOOLS_CREDIT);
    std::printf("This program will dump all of the text in Tidewar txt.pfp\n");
    std::printf("into separate files. Because there are many files, they will\n");
    std::printf("consume a lot of drive space even though they are small.\n\n");
    std::printf("To use the program, copy PFPDATA.IDX and TXT.PFP to the directory\n");
    std::printf("where WORDOUT is located and execute the program. All of the\n");
    std::printf("extracted files will have the extension TX_\n");
    std::printf("\nFiles can be edited and repacked with WORDSIN then deleted\n\n");
}

int wordout_main(file_system &fs, int argc, char **)
{
    tool_run run(fs);
    print_usage();
    // The tool takes no arguments: one given is a mistake, not a run.
    if (argc > 1)
        return STATUS_ARGUMENTS;

    stream idx(run, idx_name), txtpfp(run, txt_name);
    if (!idx.open_input())
        return run.fail(NO_INDEX, [] { std::printf(MSG_CANNOT_OPEN, idx_name); });
    if (!txtpfp.open_input())
        return run.fail(NO_ARCHIVE, [] { std::printf(MSG_CANNOT_OPEN, txt_name); });

    // The section is read and checked once, and its entries are the ones used.
    std::vector<index_entry> entries;
    if (int status = read_section(idx, TEXT_SECTION, entries))
        return run.fail(status);
    std::vector<std::string> outputs;
    for (const index_entry &entry : entries)
        outputs.push_back(loose_name(entry_name(entry), ext));
    auto cannot_create = [&](const std::string &name) {
        return run.fail(CANNOT_CREATE, [&] { std::printf(MSG_CANNOT_CREATE, printable_name(name).c_str()); });
    };
    if (int status = refuse_outputs_over_inputs(run, outputs, cannot_create))
        return status;

    int status = DONE;
    written_files written;
    for (const index_entry &entry : entries) {
        std::printf(".");

        if (int failed = written.write(run, txtpfp, entry, loose_name(entry_name(entry), ext), status, cannot_create))
            return failed;
    }
    return run.finish(status);
}
