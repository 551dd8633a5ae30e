// The whole run of one tool (FUZZ_TOOL), in this process, on the in-memory
// file system holding files cut from the fuzz input, checked by the same
// promises as the randomized suite. Built with FUZZ_FAULTS, the last three
// bytes of the input also choose one call of the run to fail (its kind,
// its number, and how), and the run must stop as that failure asks.
#include "failed_call.h"
#include "fuzz_support.h"
#include "tool_check.h"

#include <cerrno>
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

#ifdef FUZZ_FAULTS
static std::string check_one_failure(std::string input)
{
    using call = memory_fs::call;
    static const call kinds[] = {call::open,   call::create, call::read, call::write,    call::copy,
                                 call::info,   call::close,  call::remove, call::look, call::list,
                                 call::truncate, call::rename, call::any};
    if (input.size() < 3)
        return "";
    auto choice = static_cast<unsigned char>(input[input.size() - 3]);
    long number = static_cast<unsigned char>(input[input.size() - 2]) << 8 | static_cast<unsigned char>(input.back());
    input.resize(input.size() - 3);

    call kind = kinds[choice % (sizeof kinds / sizeof kinds[0])];
    failed_call_check check(FUZZ_TOOL, split_files(FUZZ_TOOL, input));
    long calls = check.calls(kind);
    if (calls == 0)
        return "";
    // A write may also come out short, which is no failure at all.
    int error = choice & 0x80 ? (kind == call::write ? 0 : ENOSPC) : EIO;
    return check.check(kind, 1 + number % calls, error);
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
#ifdef FUZZ_FAULTS
    std::string failure = check_one_failure(input);
#else
    std::string failure = check_tool_run_in_memory(FUZZ_TOOL, split_files(FUZZ_TOOL, input));
#endif
    if (!failure.empty())
        broken_promise(failure);
    return 0;
}
