/*
 * Prints the messages for failed streams and refused names, giving back the status that the caller
 * can return at once, and turns error numbers into text.
 */
#include "status.h"

#include "names.h"
#include "stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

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

std::string system_reason(int error)
{
    if (error == ERROR_NOT_REGULAR)
        return "Not a regular file";
    if (error == 0)
        return "Unknown error"; // no call told a reason: never "Success"
    return std::strerror(error);
}

std::string with_reason(const std::string &text, int error)
{
    return text + ": " + system_reason(error);
}

std::string message_detail::format(const char *format, ...)
{
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    // This pass only measures and uses up args, hence the copy for the second. For "%d" with 123,
    // size is 3 and the second pass writes 4 bytes, its NUL landing on the string's own
    // terminator. A negative size gives an empty text.
    int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    return text;
}
