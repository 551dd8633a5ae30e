// How a tool makes its outputs: never over one of its run's inputs, and
// with an eye on the loose files it has written itself.
#pragma once

#include "index_format.h"
#include "run.h"
#include "stream.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Refuses the run when the name of an output holds one of its inputs (the
// file itself, not a link to it: the target of an input's link, another
// name of an input, an input under another case): prints which, and gives
// STATUS_DAMAGED; 0 when every output may be made. Where a name cannot be
// looked at, nothing can be told of it, and the run stops as the output's
// own create would: `cannot_create(name)` stops it with the tool's message.
// Called before the first output, so that nothing is removed.
int refuse_outputs_over_inputs(tool_run &run, const std::vector<std::string> &outputs,
                               const std::function<int(const std::string &)> &cannot_create);

// The loose files an unpacker has written in its run, by the identity the
// host gives them, each with the body it holds: two entries whose names
// the host takes for one file (one name, another case on a file system
// that folds case, a Windows short name) are told by the file itself.
class written_files {
public:
    // Before the entry's loose file `name` is made: `other` tells whether
    // the name holds a file this run wrote, with a different body. False
    // when the name could not be looked at.
    bool look(tool_run &run, const std::string &name, const index_entry &entry, bool &other);
    // After it was made: `file` holds the entry's body.
    void wrote(const stream &file, const index_entry &entry);

private:
    using body = std::pair<std::int32_t, std::int32_t>; // length and addr; every empty body is one
    static body body_of(const index_entry &entry);
    std::map<std::pair<std::uint64_t, std::uint64_t>, body> bodies_;
};
