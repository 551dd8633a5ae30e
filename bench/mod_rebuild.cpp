// The rebuild of a set from its base and a list of mods, as PFPINST --mod
// will run it, on the host's file system, for the benchmark:
//   bench_mod_rebuild [--later-wins] BASEDIR OUTDIR MOD...
// BASEDIR holds pfpdata.idx, txt.pfp and shp.pfp. Writes the new index and
// each archive a mod changes into OUTDIR, each synced, as an install puts
// its new files on the disk before it renames them.
#include "mod_rebuild.h"
#include "run.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static int rebuild_main(file_system &fs, int argc, char **argv)
{
    int first = 1;
    bool later_wins = argc > 1 && std::strcmp(argv[1], "--later-wins") == 0;
    first += later_wins ? 1 : 0;
    if (argc - first < 3) {
        std::printf("usage: bench_mod_rebuild [--later-wins] BASEDIR OUTDIR MOD...\n");
        return 2;
    }
    const std::string base = argv[first], out = argv[first + 1];
    tool_run run(fs);
    stream idx(run, base + "/pfpdata.idx"), txt(run, base + "/txt.pfp"), shp(run, base + "/shp.pfp");
    if (!idx.open_input() || !txt.open_input() || !shp.open_input()) {
        std::printf("cannot open the base set in %s\n", base.c_str());
        return run.fail(1);
    }
    mod_rebuild rebuilding(run, idx, txt, shp, later_wins, [](const std::string &line) { std::printf("%s\n", line.c_str()); });
    if (int status = rebuilding.read_base())
        return run.fail(status);
    for (int i = first + 2; i < argc; i++)
        if (int status = rebuilding.add_mod(argv[i], argv[i]))
            return run.fail(status);
    rebuilding.plan();
    if (rebuilding.problems())
        return run.fail(5);
    stream new_idx(run, out + "/pfpdata.idx"), new_txt(run, out + "/txt.pfp"), new_shp(run, out + "/shp.pfp");
    stream *archives[2] = {&new_txt, &new_shp};
    for (int s = 0; s < 2; s++)
        if (!rebuilding.section_changed(s))
            archives[s] = nullptr;
    for (stream *file : {&new_idx, archives[0], archives[1]})
        if (file && !file->create())
            return run.fail(6);
    if (int status = rebuilding.write(new_idx, archives[0], archives[1]))
        return run.fail(status);
    for (stream *file : {&new_idx, archives[0], archives[1]})
        if (file && !file->sync())
            return run.fail(6);
    return run.finish(0);
}

int main(int argc, char **argv)
{
    return run_program(rebuild_main, argc, argv);
}
