// The whole run of one tool (FUZZ_TOOL), in this process, on the in-memory
// file system holding files cut from the fuzz input, checked by the same
// promises as the randomized suite. Built with FUZZ_FAULTS, the last three
// bytes of the input also choose one call of the run to fail (its kind,
// its number, and how), and the run must stop as that failure asks.
#include "failed_call.h"
#include "fuzz_support.h"
#include "tool_check.h"

#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The tools' console text is not looked at, but for a failed call.
    int null_out = open("/dev/null", O_WRONLY);
    dup2(null_out, 1);
    close(null_out);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
#ifdef FUZZ_FAULTS
    std::string failure = check_fault_input(FUZZ_TOOL, input);
#else
    std::string failure = check_tool_run_in_memory(FUZZ_TOOL, split_files(FUZZ_TOOL, input));
#endif
    if (!failure.empty())
        broken_promise(failure);
    return 0;
}
