#include "run.h"

#include "host_fs.h"
#include "status.h"

#include <cstdio>
#include <new>

int tool_run::fail(int status, const std::function<void()> &then)
{
    close_all();
    if (then)
        then();
    return status;
}

int tool_run::finish(int status)
{
    if (const stream *bad = close_all())
        return write_failed(*bad);
    return status;
}

int run_entry(tool_entry entry, file_system &fs, int argc, char **argv)
{
    try {
        return entry(fs, argc, argv);
    } catch (const std::bad_alloc &) {
        std::printf("%s", MSG_OUT_OF_MEMORY);
        return STATUS_IO;
    }
}

int run_program(tool_entry entry, int argc, char **argv)
{
    prepare_process();
    host_file_system host;
    return run_entry(entry, host, argc, argv);
}
