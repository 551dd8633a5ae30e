#include "status.h"

#include "names.h"
#include "stream.h"

#include <cstdio>

int read_failed(const stream &file)
{
    std::printf(MSG_READ_FAILED, printable_name(file.name()).c_str());
    return STATUS_IO;
}

int write_failed(const stream &file)
{
    std::printf(MSG_WRITE_FAILED, printable_name(file.name()).c_str());
    return STATUS_IO;
}

int refuse_name(const char *file, const std::string &name)
{
    std::printf(MSG_UNSAFE_NAME, printable_name(file).c_str(), printable_name(name).c_str());
    return STATUS_DAMAGED;
}
