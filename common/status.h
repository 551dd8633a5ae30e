// The exit statuses and the messages that all tools share, and how a
// failed read, write or name is told.
#pragma once

#include <string>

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
