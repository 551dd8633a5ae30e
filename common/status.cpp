#include "status.h"

#include "names.h"
#include "stream.h"

#include <cstdio>

int read_failed(const stream &file)
{
    std::printf(MSG_READ_FAILED, file.name());
    return STATUS_IO;
}

int write_failed(const stream &file)
{
    std::printf(MSG_WRITE_FAILED, file.name());
    return STATUS_IO;
}

int refuse_name(const char *file, const std::string &name)
{
    std::printf(MSG_UNSAFE_NAME, file, printable_name(name).c_str());
    return STATUS_DAMAGED;
}

int close_all_checked()
{
    if (const stream *bad = close_all_streams())
        return write_failed(*bad);
    return 0;
}

int abandon(int status)
{
    close_all_streams();
    return status;
}
