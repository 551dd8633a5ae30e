// Standard output of a program whose report is its result (PFPCHECK, and
// the report programs to come): every write to it is checked, and so is
// the last flush, so that a full disk, /dev/full or a pipe whose reader went
// away never leaves a report cut off, or none, behind a status of success.
#pragma once

#include <string>

class report_output {
public:
    // Starts a report: an error that an earlier run in this process left on
    // standard output is not this one's.
    report_output();

    // Writes as std::printf does, or `text` as it is.
    void print(const char *format, ...)
#ifdef __GNUC__
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void put(const std::string &text);

    // Ends the report: gives `status` when every write to standard output,
    // this object's and any other, and the last flush went out; otherwise
    // tells on standard error that standard output could not be written,
    // with the system's reason, and gives STATUS_IO.
    int finish(int status);

private:
    int error_ = 0; // errno of the first write that failed
};
