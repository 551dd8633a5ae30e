// WORDSIN: builds "newtxt.pfp" from the loose ".tx_" files in index order,
// and "newpfp.idx", a copy of "pfpdata.idx" with the length and addr of
// every text entry patched in place.
#include "copy.h"
#include "fs.h"
#include "index_format.h"
#include "names.h"

#include <cstdio>
#include <string>

static const char new_txt_name[] = "newtxt.pfp";
static const char new_idx_name[] = "newpfp.idx";
static const char old_idx_name[] = "pfpdata.idx";
static const char ext[] = ".tx_";

static void print_usage()
{
    std::printf("\nWORDSIN %s 2/98\n", TOOLS_CREDIT);
    std::printf("\nRepacks the files for Tidewar unpacked by WORDOUT\n");
    std::printf("All 906 *.tx_ files and pfpdata.idx must be in the directory\n");
    std::printf("with WORDSIN. New pfpdata.idx and txt.pfp files\n");
    std::printf("called %s and %s will be written.\n", new_idx_name, new_txt_name);
}

int main(int argc, char **)
{
    prepare_process();
    std::int32_t txt_addr = 0;
    std::int32_t idx_addr = TEXT_SECTION_START;
    print_usage();
    // The tool takes no arguments: one given is a mistake, not a run.
    if (argc > 1)
        return STATUS_ARGUMENTS;

    stream newidx(new_idx_name), newtxt(new_txt_name);
    {
        stream inf(old_idx_name);
        if (!inf.open_input()) {
            std::printf("\nCould not open index file %s\n", old_idx_name);
            return 1;
        }
        if (int status = check_index(inf, TEXT_SECTION_START, SHP_SECTION_START))
            return abandon(status);

        // The new index starts as a whole copy of the old one.
        if (!newidx.create()) {
            std::printf("Failed to open %s. Aborting.\n", new_idx_name);
            return abandon(3);
        }
        std::int64_t copied = 0;
        if (!inf.seek(0))
            return abandon(read_failed(inf));
        if (int status = copy_bytes(inf, newidx, TO_END, copied))
            return abandon(status);
        inf.close();
        if (!newidx.close())
            return abandon(write_failed(newidx));
    }
    if (!newidx.open_update()) {
        std::printf("Failed to open %s. Aborting.\n", new_idx_name);
        return abandon(3);
    }
    if (!newtxt.create()) {
        std::printf("Failed to open %s. Aborting.\n", new_txt_name);
        return abandon(3);
    }

    // A stream open for update needs a seek between reading and writing.
    while (idx_addr < SHP_SECTION_START) {
        index_entry entry;
        if (!newidx.seek(idx_addr) || newidx.read(entry.name, ENTRY_NAME_SIZE) != ENTRY_NAME_SIZE)
            return abandon(read_failed(newidx));
        // The names were checked in the old index; the copy is read again
        // in case another file was put in its place.
        std::string fname = entry_name(entry);
        if (!is_plain_name(fname))
            return abandon(refuse_name(new_idx_name, fname));
        std::printf("%s ", fname.c_str());
        fname = loose_name(fname, ext);

        stream inf(fname);
        if (!inf.open_input()) {
            close_all_streams();
            std::printf("Error. Operation aborted. Could not open %s", fname.c_str());
            return 4;
        }
        std::int32_t text_len = 0;
        if (int status = loose_file_length(inf, newtxt, txt_addr, text_len))
            return abandon(status);

        if (!newidx.seek(idx_addr + 8) || !write_length_addr(newidx, text_len, txt_addr))
            return abandon(write_failed(newidx));
        if (int status = copy_exactly(inf, newtxt, text_len))
            return abandon(status);
        inf.close();
        txt_addr += text_len;
        idx_addr += INDEX_ENTRY_SIZE;
    }

    return close_all_checked();
}
