#include "copy.h"

#include "names.h"
#include "status.h"

#include <algorithm>
#include <cstdio>

int copy_bytes(stream &in, stream &out, std::int64_t count, std::int64_t &copied)
{
    copy_policy &policy = out.run().copying();
    unsigned char *buf = out.run().copy_buffer();
    bool in_system = policy.in_system;
    copied = 0;
    while (copied < count) {
        std::int64_t left = count - copied;
        // A long run goes from file to file inside the system once the
        // input's buffer has given up the bytes of the run it holds. A copy
        // to the end of a short file (an index) is no long run: the pipe's
        // setup would cost more than the copy.
        std::int64_t in_left = in.size() - in.position();
        if (in_system && policy.in_system && std::min(left, in_left) >= policy.in_system_from &&
            in.buffered() == 0) {
            system_copy done = out.copy_from(in, left);
            if (done.outcome == system_copy::copied) {
                if (done.count == 0)
                    break;
                copied += done.count;
                continue;
            }
            if (out.failed())
                return write_failed(out);
            if (done.outcome == system_copy::unsupported)
                policy.in_system = false;
            in_system = false; // the plain way tells a read from a write failure
        }
        // Otherwise each byte is copied once in this process: out of the
        // input's buffer, or read straight into the output's. The input's
        // buffer is filled first only for a short run with more of the file
        // after it (the next bodies of an archive); a loose file read to its
        // end, or a long run, gains nothing from the look ahead.
        std::size_t want = 0, got = 0;
        if (std::size_t ready = in.buffered()) {
            want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(ready)));
            if (!out.write(in.buffered_bytes(), want))
                return write_failed(out);
            in.skip(want);
            got = want;
        } else if (left >= static_cast<std::int64_t>(copy_policy::BUFFER_SIZE) || left >= in_left) {
            unsigned char *room = out.write_room(want);
            if (!room)
                return write_failed(out);
            want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(want)));
            got = in.read_at(in.position(), room, want);
            out.wrote(got);
        } else {
            want = static_cast<std::size_t>(left);
            got = in.read(buf, want);
            if (got > 0 && !out.write(buf, got))
                return write_failed(out);
        }
        copied += static_cast<std::int64_t>(got);
        if (got < want)
            break;
    }
    if (in.failed())
        return read_failed(in);
    return 0;
}

int copy_body(stream &archive, stream &out, const index_entry &entry, int &status)
{
    if (entry.length <= 0)
        return 0;
    std::int64_t copied = 0;
    if (entry.addr >= 0) {
        if (!archive.seek(entry.addr))
            return read_failed(archive);
        if (int failed = copy_bytes(archive, out, entry.length, copied))
            return failed;
    }
    if (copied < entry.length) {
        std::printf(MSG_PAST_END, printable_name(entry_name(entry)).c_str(), printable_name(archive.name()).c_str());
        status = STATUS_DAMAGED;
    }
    return 0;
}

int copy_exactly(stream &in, stream &out, std::int64_t count)
{
    std::int64_t copied = 0;
    if (int failed = copy_bytes(in, out, count, copied))
        return failed;
    return copied == count ? 0 : read_failed(in);
}

int loose_file_length(const stream &loose, const stream &archive, std::int32_t archive_pos, std::int32_t &length)
{
    std::int64_t size = loose.size();
    if (size > INDEX_VALUE_MAX || archive_pos + size > INDEX_VALUE_MAX) {
        std::printf(MSG_TOO_LARGE, printable_name(size > INDEX_VALUE_MAX ? loose.name() : archive.name()).c_str());
        return STATUS_DAMAGED;
    }
    length = static_cast<std::int32_t>(size);
    return 0;
}
