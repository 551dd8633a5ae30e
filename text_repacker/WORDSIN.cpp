// WORDSIN: builds "newtxt.pfp" from the loose ".tx_" files in index order,
// and "newpfp.idx", a copy of "pfpdata.idx" with the length and addr of
// every text entry patched in place.
#include "copy.h"
#include "index_format.h"
#include "names.h"
#include "outputs.h"
#include "run.h"

#include <cstdio>
#include <string>
#include <vector>

// The exit statuses, kept as the old tool returned them; 5 to 7 are
// every tool's (status.h).
enum wordsin_status { DONE = STATUS_DONE, NO_INDEX = 1, CANNOT_CREATE = 3, LOOSE_MISSING = 4 };

static const char *const new_txt_name = TEXT_SECTION.new_archive;
static const char *const new_idx_name = TEXT_SECTION.new_index;
static const char *const old_idx_name = INDEX_NAME;
static const char *const ext = TEXT_SECTION.ext;

static const char MSG_NO_INDEX[] = "\nCould not open index file %s\n";
static const char MSG_CANNOT_CREATE[] = "Failed to open %s. Aborting.\n";
static const char MSG_LOOSE_MISSING[] = "Error. Operation aborted. Could not open %s";

static void print_usage()
{
    std::printf("\nWORDSIN %s 2/98\n", TOOLS_CREDIT);
    std::printf("\nRepacks the files for Tidewar unpacked by WORDOUT\n");
    std::printf("All 906 *.tx_ files and pfpdata.idx must be in the directory\n");
    std::printf("with WORDSIN. New pfpdata.idx and txt.pfp files\n");
    std::printf("called %s and %s will be written.\n", new_idx_name, new_txt_name);
}

int wordsin_main(file_system &fs, int argc, char **)
{
    tool_run run(fs);
    std::int32_t txt_addr = 0;
    std::int32_t idx_addr = TEXT_SECTION_START;
    print_usage();
    // The tool takes no arguments: one given is a mistake, not a run.
    if (argc > 1)
        return STATUS_ARGUMENTS;

    output_pair outputs(run, "WORDSIN", new_txt_name, new_idx_name);
    stream &newidx = outputs.index, &newtxt = outputs.archive;
    {
        stream inf(run, old_idx_name);
        if (!inf.open_input()) {
            std::printf(MSG_NO_INDEX, old_idx_name);
            return NO_INDEX;
        }
        std::vector<index_entry> entries;
        if (int status = read_section(inf, TEXT_SECTION, entries))
            return run.fail(status);
        for (const index_entry &entry : entries)
            run.names().expect(loose_name(entry_name(entry), ext));
        auto cannot_create = [&](const std::string &name) {
            return run.fail(CANNOT_CREATE, [&] { std::printf(MSG_CANNOT_CREATE, name.c_str()); });
        };
        if (int status = refuse_outputs_over_inputs(run, {new_idx_name, new_txt_name}, cannot_create))
            return status;

        // The new index starts as a whole copy of the old one.
        if (!outputs.create_index())
            return run.fail(CANNOT_CREATE, [] { std::printf(MSG_CANNOT_CREATE, new_idx_name); });
        std::int64_t copied = 0;
        if (!inf.seek(0))
            return run.fail(read_failed(inf));
        if (int status = copy_bytes(inf, newidx, TO_END, copied))
            return run.fail(status);
        inf.close();
        if (!newidx.close())
            return run.fail(write_failed(newidx));
    }
    if (!newidx.open_update())
        return run.fail(CANNOT_CREATE, [] { std::printf(MSG_CANNOT_CREATE, new_idx_name); });
    if (!outputs.create_archive())
        return run.fail(CANNOT_CREATE, [] { std::printf(MSG_CANNOT_CREATE, new_txt_name); });

    // A stream open for update needs a seek between reading and writing.
    while (idx_addr < SHP_SECTION_START) {
        index_entry entry;
        if (!newidx.seek(idx_addr) || newidx.read(entry.name, ENTRY_NAME_SIZE) != ENTRY_NAME_SIZE)
            return run.fail(read_failed(newidx));
        // The names were checked in the old index; the copy is read again
        // in case another file was put in its place.
        std::string fname = entry_name(entry);
        if (!is_plain_name(fname))
            return run.fail(refuse_name(new_idx_name, fname));
        // The progress line, as printf("%s ") gave it, with less work a file.
        std::fputs(progress_name(fname, run.console_takes_c1()).c_str(), stdout);
        std::putchar(' ');
        fname = loose_name(fname, ext);

        stream inf(run, fname);
        if (!inf.open_input())
            return run.fail(LOOSE_MISSING, [&] { std::printf(MSG_LOOSE_MISSING, printable_name(fname).c_str()); });
        if (int status = refuse_earlier_output(run, inf))
            return status;
        std::int32_t text_len = 0;
        if (int status = loose_file_length(inf, newtxt, txt_addr, text_len))
            return run.fail(status);

        if (!newidx.seek(idx_addr + 8) || !write_length_addr(newidx, text_len, txt_addr))
            return run.fail(write_failed(newidx));
        if (int status = copy_exactly(inf, newtxt, text_len))
            return run.fail(status);
        inf.close();
        txt_addr += text_len;
        idx_addr += INDEX_ENTRY_SIZE;
    }
    // Only a whole new pair, every byte written, replaces the earlier one.
    if (int status = run.finish())
        return status;
    return outputs.put_in_place([](const char *name) {
        std::printf(MSG_CANNOT_CREATE, name);
        return CANNOT_CREATE;
    });
}
