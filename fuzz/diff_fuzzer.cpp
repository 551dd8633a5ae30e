// PFPDIFF's whole run, in-process, on the in-memory file system: two sets,
// or a set and its loose files and list, and a call of the run that fails,
// all taken from the fuzz input; the promises checked are those of
// diff_input.h, which the normal suite replays on the seeds.
#include "diff_input.h"
#include "fuzz_support.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string broken = check_diff_run(std::string(reinterpret_cast<const char *>(data), size));
    if (!broken.empty())
        broken_promise(broken);
    return 0;
}
