// FORMSIN: builds "_shp.pfp" from the loose ".shp" files named in
// "shplst.txt", and "_pfpdata.idx" from "pfpdata.idx" with its shp
// entries rewritten.
#include "copy.h"
#include "fs.h"
#include "index_format.h"
#include "names.h"
#include "shp_list.h"

#include <cstdio>
#include <string>
#include <vector>

static const char version[] = "Vesion 0.1 2/2/98";
static const char pfpname[] = "_shp.pfp";
static const char idxname[] = "pfpdata.idx";
static const char newidx[] = "_pfpdata.idx";
static const char filelist[] = "shplst.txt";

// The name, ".shp" and a NUL once had to fit in 16 bytes.
constexpr std::size_t MAX_LIST_NAME = 11;

static void print_usage()
{
    std::printf("\nTidewar Repack Utility\n");
    std::printf("    %s\n   %s\n", version, TOOLS_CREDIT);
    std::printf("Files made by the FORMOUT are repacked to\n %s & %s\n", pfpname, idxname);
    std::printf("Run this program along with all of the shp files and %s\n", filelist);
    std::printf("in the same directory.\n");
}

int main(int argc, char **)
{
    prepare_process();
    std::int32_t addr = 0;
    if (argc > 1) {
        print_usage();
        return 2;
    }

    stream flist(filelist), idx(idxname), nidx(newidx), pfp(pfpname);
    if (!flist.open_input()) {
        print_usage();
        return 1;
    }
    if (!idx.open_input()) {
        print_usage();
        close_all_streams();
        std::printf("Open of %s failed\n", idxname);
        return 3;
    }
    if (int status = check_index_length(idx, SHP_SECTION_END))
        return abandon(status);

    // The whole list is read and checked before any output is made: a list
    // that does not name every shp entry once would leave a broken index.
    std::vector<std::string> names;
    list_reader lines(flist);
    std::string line;
    long len = 0, count = 0;
    while (lines.next(line, len, MAX_LIST_NAME + 1)) {
        count++;
        if (len > static_cast<long>(MAX_LIST_NAME)) {
            std::printf("\nError. Line %ld of %s is longer than 11 characters\n", count, filelist);
            return abandon(STATUS_DAMAGED);
        }
        // A NUL inside a line is a control byte like any other.
        if (!is_plain_name(line))
            return abandon(refuse_name(filelist, line));
        if (names.size() < static_cast<std::size_t>(SHP_ENTRY_COUNT))
            names.push_back(line);
    }
    if (flist.failed())
        return abandon(read_failed(flist));
    if (count != SHP_ENTRY_COUNT) {
        std::printf("\nError. %s names %ld entries, the index has 267\n", filelist, count);
        return abandon(STATUS_DAMAGED);
    }

    if (!nidx.create()) {
        print_usage();
        close_all_streams();
        std::printf("Open of %s failed\n", newidx);
        return 4;
    }
    // The header and the text section stay as they are.
    if (!idx.seek(0))
        return abandon(read_failed(idx));
    if (int status = copy_exactly(idx, nidx, SHP_SECTION_START))
        return abandon(status);

    if (!pfp.create()) {
        print_usage();
        close_all_streams();
        std::printf("Open of %s failed\n", pfpname);
        return 4;
    }

    for (const std::string &name : names) {
        index_entry entry;
        set_entry_name(entry, name);
        if (!nidx.write(entry.name, ENTRY_NAME_SIZE))
            return abandon(write_failed(nidx));
        std::printf("%10s", name.c_str());

        std::string shpname = loose_name(name, ".shp");
        stream shp(shpname);
        if (!shp.open_input()) {
            std::printf("Could not open %s\n ", shpname.c_str());
            std::printf("Operation Aborted!!!\n");
            return abandon(4);
        }
        std::int32_t flen = 0;
        if (int status = loose_file_length(shp, pfp, addr, flen))
            return abandon(status);

        if (int status = copy_exactly(shp, pfp, flen))
            return abandon(status);
        if (!write_length_addr(nidx, flen, addr))
            return abandon(write_failed(nidx));
        addr += flen;
        shp.close();

        // Skip the old entry that the new one replaces.
        unsigned char dummy[32];
        if (idx.read(dummy, INDEX_ENTRY_SIZE) != static_cast<std::size_t>(INDEX_ENTRY_SIZE))
            return abandon(read_failed(idx));
    }
    // The archive is whole: a failure to write it is told instead of "Done".
    if (!pfp.close())
        return abandon(write_failed(pfp));
    std::printf("\n Done\nNew %s and %s written\n", newidx, pfpname);

    // The index tail stays as it is.
    std::int64_t copied = 0;
    if (int status = copy_bytes(idx, nidx, TO_END, copied))
        return abandon(status);
    return close_all_checked();
}
