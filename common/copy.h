// The copy of bytes from stream to stream, and the checks of the lengths
// that the index can hold.
#pragma once

#include "index_format.h"
#include "stream.h"

#include <cstdint>

// Copies up to `count` bytes, stopping early at the end of the input; no
// byte is made up. The copy goes as the run's policy says. `copied` tells how many were copied. On a failed read
// or write prints the message and returns STATUS_IO, otherwise 0.
int copy_bytes(stream &in, stream &out, std::int64_t count, std::int64_t &copied);
constexpr std::int64_t TO_END = INT64_MAX;

// Copies an entry's body from its archive. A body with a length above 0
// that starts before the archive or runs past its end gets the bytes that
// exist, a warning, and `status` set to STATUS_DAMAGED; the run goes on.
// Gives STATUS_IO for a failed read or write, otherwise 0.
int copy_body(stream &archive, stream &out, const index_entry &entry, int &status);
// Copies exactly `count` bytes; an input that ends early (a file that
// shrank while it was read) is a failed read.
int copy_exactly(stream &in, stream &out, std::int64_t count);
// The length of a loose file that goes to `archive` at `archive_pos`, once
// both fit in the index's 32 bits; prints and gives STATUS_DAMAGED when
// they do not.
int loose_file_length(const stream &loose, const stream &archive, std::int32_t archive_pos, std::int32_t &length);
