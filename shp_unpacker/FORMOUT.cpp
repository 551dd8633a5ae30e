// FORMOUT: takes the 267 shp entries of "pfpdata.idx" out of "shp.pfp"
// into loose ".shp" files, and writes their order to "shplst.txt".
#include "copy.h"
#include "fs.h"
#include "index_format.h"
#include "names.h"

#include <cstdio>
#include <string>

static const char version[] = "Vesion 0.21 2/2/98";
static const char pfpname[] = "shp.pfp";
static const char idxname[] = "pfpdata.idx";
static const char filelist[] = "shplst.txt";

static void print_usage()
{
    std::printf("\nTidewar Unpack Utility\n");
    std::printf("    %s\n   %s\n", version, TOOLS_CREDIT);
    std::printf("\nCopy %s & %s to a separate directory containing this program.\n", pfpname, idxname);
    std::printf("Run it again to unpack the shp files in %s\n", pfpname);
    std::printf("into that directory.\n");
}

int main(int argc, char **)
{
    prepare_process();
    if (argc > 1) {
        print_usage();
        return 2;
    }

    stream idx(idxname), pfp(pfpname), flist(filelist);
    if (!idx.open_input() || !pfp.open_input()) {
        close_all_streams();
        print_usage();
        return 1;
    }

    // Everything is checked before the list is emptied, so a failed run
    // leaves an earlier list as it was.
    if (int status = check_index(idx, SHP_SECTION_START, SHP_SECTION_END))
        return abandon(status);
    if (!flist.create()) {
        close_all_streams();
        print_usage();
        return 1;
    }

    std::int32_t idx_addr = SHP_SECTION_START;
    if (!idx.seek(idx_addr))
        return abandon(read_failed(idx));
    std::printf("\nShp Files in %s\n", pfpname);

    int status = 0;
    loose_files written;
    while (idx_addr < SHP_SECTION_END) {
        index_entry entry;
        if (!read_entry(idx, entry))
            return abandon(read_failed(idx));
        std::string name = entry_name(entry);

        // The list is DOS text on every host.
        std::string line = name + "\r\n";
        if (!flist.write(line.data(), line.size()))
            return abandon(write_failed(flist));
        std::printf("%-10s", name.c_str());

        std::string shpname = loose_name(name, ".shp");
        stream outf(shpname);
        if (!outf.create()) {
            std::printf("\nCould not create %s\n", shpname.c_str());
            return abandon(1);
        }
        if (int failed = copy_body(pfp, outf, entry, status))
            return abandon(failed);
        if (written.overwrites_other_body(shpname, entry.length, entry.addr)) {
            std::printf(MSG_SHARED_LOOSE, name.c_str());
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
