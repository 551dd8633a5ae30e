// How a tool makes its outputs: never over one of its run's inputs, and
// with an eye on the loose files it has written itself.
#pragma once

#include "copy.h"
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
// Called before the first output, so that nothing is removed. The files
// found under the outputs' names are kept in the run, for
// refuse_earlier_output().
int refuse_outputs_over_inputs(tool_run &run, const std::vector<std::string> &outputs,
                               const std::function<int(const std::string &)> &cannot_create);
// Refuses a repacker's loose file, just opened, that is one of the files
// refuse_outputs_over_inputs() found under the outputs' names (an earlier
// output, through a link or as another name of it): the repack would read
// it as a body and then put its new pair over it. Prints which, as for an
// input under an output's name, and gives STATUS_DAMAGED; 0 otherwise.
// The open file itself is compared, so nothing swapped in between counts.
int refuse_earlier_output(tool_run &run, const stream &loose);

// The loose files an unpacker has written in its run, by the identity the
// host gives them, each with the body it holds: two entries whose names
// the host takes for one file (one name, another case on a file system
// that folds case, a Windows short name) are told by the file itself.
class written_files {
public:
    // Writes `entry`'s body from `archive` into its loose file `name`, in
    // place over an earlier run's plain file, anew over one this run wrote
    // (with the warning and STATUS_DAMAGED in `status` where the bodies
    // differ), and closes it. Gives 0, or the status the run stopped with:
    // `cannot_create(name)`'s where the file cannot be made, that of a
    // failed copy or close otherwise.
    int write(tool_run &run, stream &archive, const index_entry &entry, const std::string &name, int &status,
              const std::function<int(const std::string &)> &cannot_create);
    // The same for a body of the run's own, `bytes` in place of the
    // entry's (PFPTEXT's translation of entry `number`), which counts as
    // another body than any archive's or any other entry's.
    int write(tool_run &run, const std::string &bytes, int number, const index_entry &entry, const std::string &name,
              int &status, const std::function<int(const std::string &)> &cannot_create);

private:
    using body = std::pair<std::int32_t, std::int32_t>; // length and addr; every empty body is one
    int write_body(tool_run &run, body held, const index_entry &entry, const std::string &name, int &status,
                   const std::function<int(const std::string &)> &cannot_create,
                   const std::function<int(stream &out)> &fill);
    // Where the entry's loose file `name` is taken: `other` tells whether
    // the name holds a file this run wrote, with a different body, and
    // `again` whether it holds one this run wrote at all: that file is made
    // anew (stream::create), so that it takes the name as this entry gives
    // it where the host takes two cases of a name for one; `there` is what
    // the name holds. False when a name could not be looked at.
    bool look(tool_run &run, const std::string &name, body held, bool &other, bool &again, name_info &there);
    // After it was made: `file` holds the body.
    void wrote(const stream &file, body held);

    static body body_of(const index_entry &entry);
    std::map<std::pair<std::uint64_t, std::uint64_t>, body> bodies_;
    // Files made new under names that were free, whose identity no call
    // asked for: looked at only once another name turns out taken.
    std::vector<std::pair<std::string, body>> unidentified_;
};

// A repacker's two outputs, an archive and its index, that appear whole or
// not at all. Each is written under a temporary name of the tool's own in
// the working directory, "<output>.<TOOL>-new", which no tool reads; when
// the whole run has succeeded put_in_place() gives the files the outputs'
// names, the index last. A run that fails removes them (tool_run::fail)
// and leaves what stood under the outputs' names as it was.
class output_pair {
public:
    output_pair(tool_run &run, const std::string &tool, const std::string &archive, const std::string &index);

    // The outputs, shown by their own names in every message.
    stream archive, index;

    // Make each afresh under its temporary name, replacing a file left
    // there by a run that was stopped.
    bool create_archive() { return create(archive, archive_temp_); }
    bool create_index() { return create(index, index_temp_); }

    // Once every stream is closed and checked: renames both over the
    // outputs' names. The earlier archive is moved aside first (to
    // "<archive>.<TOOL>-old"), so that a failure at the index can put it
    // back. Gives 0; or, after putting back everything as it was,
    // `cannot_make`'s status for the output that could not take its file;
    // or STATUS_IO, with its message, when the new pair is in place but the
    // earlier archive could not be removed. A "<archive>.<TOOL>-old" that a
    // killed run left is removed with it; the "-new" names were taken by
    // this run's own files.
    int put_in_place(const std::function<int(const char *output)> &cannot_make);

private:
    bool create(stream &file, const std::string &temp);

    tool_run &run_;
    std::string archive_name_, index_name_;
    std::string archive_temp_, index_temp_, archive_old_;
};
