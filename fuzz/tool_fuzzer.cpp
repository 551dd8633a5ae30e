// The whole run of one tool (FUZZ_TOOL) on files cut from the fuzz input,
// in-process, checked by the same promises as the randomized suite; after
// each run no file of the tool may still be open.
#include "fuzz_support.h"
#include "harness.h"
#include "copy.h"
#include "index_format.h"
#include "names.h"
#include "shp_list.h"
#include "tool_check.h"

#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

int formout_main(int argc, char **argv);
int formsin_main(int argc, char **argv);
int wordout_main();
int wordsin_main();

static int open_file_count()
{
    int count = 0;
    for ([[maybe_unused]] const auto &fd : fs::directory_iterator("/proc/self/fd"))
        count++;
    return count;
}

static int run_in_process(const std::string &tool, const fs::path &dir)
{
    static const fs::path home = fs::current_path();
    char name[] = "tool";
    char *argv[] = {name, nullptr};
    fs::current_path(dir);
    int before = open_file_count();
    int status = tool == "FORMOUT"   ? formout_main(1, argv)
                 : tool == "FORMSIN" ? formsin_main(1, argv)
                 : tool == "WORDOUT" ? wordout_main()
                                     : wordsin_main();
    std::fflush(stdout);
    if (open_file_count() != before)
        broken_promise(tool + " left a file open");
    fs::current_path(home);
    forget_input_names();
    return status;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The tools' console text is not looked at here.
    int null_out = open("/dev/null", O_WRONLY);
    dup2(null_out, 1);
    close(null_out);
    fuzz_root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fs::path work = fresh_work_dir();
    std::string input(reinterpret_cast<const char *>(data), size);
    for (const auto &[name, bytes] : split_files(FUZZ_TOOL, input))
        write_file(work / name, bytes);
    std::string failure = check_tool_run(FUZZ_TOOL, work, run_in_process);
    if (!failure.empty())
        broken_promise(failure);
    return 0;
}
