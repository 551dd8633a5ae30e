// How bytes are copied from file to file: every figure of the copy's
// policy, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

struct copy_policy {
    // The copy inside the system, where the system has one for the files;
    // a run switches it off once the system says it has none.
    bool in_system = true;
    // Shorter runs go through the buffers. Alone, the copy inside the
    // system beats the plain one from 1 MiB on; inside a whole repack,
    // bodies of 1 to 8 MiB measured 10 to 20% slower that way (the pipe's
    // setup and the output buffer's flush weigh), a 256 MiB body 10% faster.
    std::int64_t in_system_from = std::int64_t{16} << 20;
    // What the copy inside the system moves at a time: the pipe it goes
    // through. 1 MiB is the largest pipe a user may have by default.
    std::size_t chunk = std::size_t{1} << 20;
    // The streams' buffer, and the plain copy's.
    static constexpr std::size_t BUFFER_SIZE = 64 * 1024;
};
