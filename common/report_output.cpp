#include "report_output.h"

#include "status.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

report_output::report_output()
{
    std::clearerr(stdout);
}

void report_output::print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int written = std::vprintf(format, args);
    va_end(args);
    if (written < 0 && error_ == 0)
        error_ = errno;
}

void report_output::put(const std::string &text)
{
    if (std::fputs(text.c_str(), stdout) < 0 && error_ == 0)
        error_ = errno;
}

int report_output::finish(int status)
{
    int flushed = std::fflush(stdout) == 0 ? 0 : errno;
    if (!std::ferror(stdout) && flushed == 0)
        return status;
    // The first failure's reason; one of a write made outside this object
    // is lost to stdio, and the flush's stands for it.
    print_message(stderr, MSG_STDOUT_FAILED, system_reason(error_ != 0 ? error_ : flushed));
    std::clearerr(stdout);
    return STATUS_IO;
}
