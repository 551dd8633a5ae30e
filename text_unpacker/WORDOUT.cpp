// WORDOUT: takes the 906 text entries of "pfpdata.idx" out of "txt.pfp"
// into loose ".tx_" files.
#include "copy.h"
#include "fs.h"
#include "index_format.h"
#include "names.h"

#include <cstdio>
#include <string>

static const char idx_name[] = "pfpdata.idx";
static const char txt_name[] = "txt.pfp";
static const char ext[] = ".tx_";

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

int main(int argc, char **)
{
    prepare_process();
    std::int32_t idx_addr = TEXT_SECTION_START;
    print_usage();
    // The tool takes no arguments: one given is a mistake, not a run.
    if (argc > 1)
        return STATUS_ARGUMENTS;

    stream idx(idx_name), txtpfp(txt_name);
    if (!idx.open_input()) {
        std::printf("\nError. Could not open %s\n", idx_name);
        return 1;
    }
    if (!txtpfp.open_input()) {
        idx.close();
        std::printf("\nError. Could not open %s\n", txt_name);
        return 2;
    }
    if (int status = check_index(idx, TEXT_SECTION_START, SHP_SECTION_START))
        return abandon(status);

    if (!idx.seek(idx_addr))
        return abandon(read_failed(idx));
    int status = 0;
    loose_files written;
    while (idx_addr < SHP_SECTION_START) {
        index_entry entry;
        if (!read_entry(idx, entry))
            return abandon(read_failed(idx));
        std::printf(".");

        std::string fname = loose_name(entry_name(entry), ext);
        stream outf(fname);
        if (!outf.create()) {
            std::printf("\nError. Could not create %s\n", fname.c_str());
            return abandon(3);
        }
        if (int failed = copy_body(txtpfp, outf, entry, status))
            return abandon(failed);
        if (written.overwrites_other_body(fname, entry.length, entry.addr)) {
            std::printf(MSG_SHARED_LOOSE, entry_name(entry).c_str());
            status = STATUS_DAMAGED;
        }
        if (!outf.close())
            return abandon(write_failed(outf));
        idx_addr += INDEX_ENTRY_SIZE;
    }

    if (int close_status = close_all_checked())
        return close_status;
    return status;
}
