// The exit statuses and the messages that all tools share, how a failed
// read, write or name is told, and how our own programs word a message:
// every name in it escaped, and the system's reason after a failure.
#pragma once

#include "names.h"

#include <cstdio>
#include <string>
#include <tuple>
#include <type_traits>

class stream;

// Each tool keeps its own statuses 1 to 4, as the old tools had them, and
// names them at the top of its source; these mean the same in all.
constexpr int STATUS_DONE = 0;
constexpr int STATUS_DAMAGED = 5;   // an input the format cannot describe
constexpr int STATUS_IO = 6;        // a read or write failed on an open file, or memory ran out
constexpr int STATUS_ARGUMENTS = 7; // the text tools were given arguments

constexpr const char *MSG_TOO_SHORT = "\nError. %s is too short: %ld bytes, %ld needed\n";
constexpr const char *MSG_UNSAFE_NAME = "\nError. %s holds an entry name that is not a plain file name: %s\n";
constexpr const char *MSG_OUTPUT_IS_INPUT = "\nError. %s is the file %s: writing it would destroy an input\n";
constexpr const char *MSG_PAST_END = "\nWarning. Entry %s runs past the end of %s\n";
constexpr const char *MSG_SHARED_LOOSE = "\nWarning. Entry %s overwrites the loose file of an earlier entry\n";
constexpr const char *MSG_TOO_LARGE = "\nError. %s is too large for the index\n";
constexpr const char *MSG_WRITE_FAILED = "\nError. Could not write %s\n";
constexpr const char *MSG_READ_FAILED = "\nError. Could not read %s\n";
constexpr const char *MSG_REMOVE_FAILED = "\nError. Could not remove %s\n";
constexpr const char *MSG_EARLIER_LEFT = "\nError. The earlier %s is left as %s\n";
constexpr const char *MSG_OUT_OF_MEMORY = "\nError. Out of memory\n";
// A report program's, on standard error, with the system's reason.
constexpr const char *MSG_STDOUT_FAILED = "\nError. Could not write standard output: %s\n";

// The credit line of every usage screen.
constexpr const char *TOOLS_CREDIT = "Tidewar data tools";

// Prints the message for a failed read or write of `file`; gives STATUS_IO.
int read_failed(const stream &file);
int write_failed(const stream &file);
// Prints that `file` holds `name`, which is no plain file name, shown with
// its control bytes escaped; gives STATUS_DAMAGED.
int refuse_name(const char *file, const std::string &name);

// --- our own programs' messages (PFPCHECK, PFPSAMPL, PFPINST, ...) ---------
// The four old tools keep their texts above; these are for the programs
// whose every failure gives the system's reason.

// The system's words for `error`, an errno value, as strerror gives them:
// "No such file or directory", "Permission denied", "Is a directory";
// ERROR_NOT_REGULAR (stream.h) as "Not a regular file", 0 (no reason
// told) as "Unknown error".
std::string system_reason(int error);
// "<text>: <the system's reason>": how a failure's line ends.
std::string with_reason(const std::string &text, int error);

namespace message_detail {
// A name or a text as printable_name() shows it; a number as it is.
inline std::string shown(const std::string &text) { return printable_name(text); }
inline std::string shown(const char *text) { return printable_name(text); }
template <typename Number, typename = std::enable_if_t<std::is_arithmetic_v<Number>>>
Number shown(Number value)
{
    return value;
}
inline const char *passed(const std::string &text) { return text.c_str(); }
template <typename Number>
Number passed(Number value)
{
    return value;
}
std::string format(const char *format, ...);
} // namespace message_detail

// A message made from a printf format whose every %s takes a file name, a
// word of the command line or a reason, each shown as printable_name()
// shows it, so that no byte of a name reaches the console as a control
// (ESC, a C1 byte); numbers go as they are.
template <typename... Args>
std::string message_text(const char *format, const Args &...args)
{
    auto kept = std::make_tuple(message_detail::shown(args)...);
    return std::apply([format](const auto &...each) { return message_detail::format(format, message_detail::passed(each)...); },
                      kept);
}
// Prints that message on `to`.
template <typename... Args>
void print_message(std::FILE *to, const char *format, const Args &...args)
{
    std::fputs(message_text(format, args...).c_str(), to);
}
