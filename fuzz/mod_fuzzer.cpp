// The mod file reader and the rebuild on any bytes taken for a mod file,
// over the small set as the base. Its promises: a mod is read or refused
// with a reason, never anything else; a mod read whole that fits the base
// makes a set whose changed sections pass PFPCHECK's checks and whose
// unchanged sections are the base's, byte for byte; every file is closed.
#include "fuzz_support.h"
#include "harness.h"
#include "memory_fs.h"
#include "mod_rebuild.h"
#include "run.h"
#include "set_check.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const data_set base = small_data_set();
    static const std::string base_index = base.index();
    memory_fs fs;
    fs.put_file("pfpdata.idx", base_index);
    fs.put_file("txt.pfp", base.txt_pfp);
    fs.put_file("shp.pfp", base.shp_pfp);
    fs.put_file("fuzz.pfm", std::string(reinterpret_cast<const char *>(data), size));
    {
        tool_run run(fs);
        stream mod(run, "fuzz.pfm");
        if (!mod.open_input())
            broken_promise("the mod cannot be opened");
        mod_directory directory;
        std::string reason;
        int read = read_mod(mod, directory, reason);
        if (read != 0 && (read != STATUS_DAMAGED || reason.empty()))
            broken_promise("the reader ended with status " + std::to_string(read) + " and no reason");
        mod.close();

        stream idx(run, "pfpdata.idx"), txt(run, "txt.pfp"), shp(run, "shp.pfp");
        stream new_idx(run, "new.idx"), new_txt(run, "new.txt"), new_shp(run, "new.shp");
        if (!idx.open_input() || !txt.open_input() || !shp.open_input())
            broken_promise("the base cannot be opened");
        long told = 0;
        mod_rebuild rebuilding(run, idx, txt, shp, false, [&](const std::string &) { told++; });
        if (rebuilding.read_base() != 0)
            broken_promise("the base is refused");
        int added = rebuilding.add_mod("fuzz.pfm", "fuzz.pfm");
        if (added != read)
            broken_promise("the rebuild and the reader disagree on the mod");
        if (added == 0) {
            rebuilding.plan();
            if (rebuilding.problems() == 0) {
                if (!new_idx.create() || !new_txt.create() || !new_shp.create())
                    broken_promise("the outputs cannot be made");
                if (rebuilding.write(new_idx, &new_txt, &new_shp) != 0)
                    broken_promise("the planned set cannot be written");
                std::int64_t sizes[2] = {new_txt.size(), new_shp.size()};
                for (int s = 0; s < 2; s++)
                    if (!check_section(SECTIONS[s], rebuilding.new_entries(s), sizes[s]).problems.empty())
                        broken_promise("the new set fails the checks");
            } else if (told == 0) {
                broken_promise("a problem was counted but not told");
            }
        } else if (told == 0) {
            broken_promise("a refused mod was not told");
        }
        if (run.finish(0) != 0)
            broken_promise("a stream failed");
    }
    if (!fs.open_files().empty())
        broken_promise("a file was left open");
    if (fs.exists("new.txt") && fs.bytes("new.idx").size() == base_index.size()) {
        // What no mod changes is the base's.
        if (fs.bytes("new.idx").compare(0, 4, base_index, 0, 4) != 0 ||
            fs.bytes("new.idx").compare(SHP_SECTION_END, std::string::npos, base_index, SHP_SECTION_END,
                                        std::string::npos) != 0)
            broken_promise("the header or tail is not the base's");
    } else if (fs.exists("new.txt")) {
        broken_promise("the new index is not the base's length");
    }
    return 0;
}
