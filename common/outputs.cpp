#include "outputs.h"

#include "names.h"

#include <cstdio>

int refuse_outputs_over_inputs(tool_run &run, const std::vector<std::string> &outputs,
                               const std::function<int(const std::string &)> &cannot_create)
{
    for (const std::string &output : outputs) {
        name_info there;
        if (!run.files().look(output, there))
            return cannot_create(output);
        if (there.kind != name_info::regular)
            continue; // nothing there, a link to be replaced, or what the output's own open will tell
        if (const std::string *input = run.input_named(there.device, there.inode))
            return run.fail(STATUS_DAMAGED, [&] {
                std::printf(MSG_OUTPUT_IS_INPUT, printable_name(output).c_str(), printable_name(*input).c_str());
            });
    }
    return 0;
}

written_files::body written_files::body_of(const index_entry &entry)
{
    return entry.length > 0 ? body{entry.length, entry.addr} : body{0, 0};
}

bool written_files::look(tool_run &run, const std::string &name, const index_entry &entry, bool &other)
{
    other = false;
    name_info there;
    if (!run.files().look(name, there))
        return false;
    if (there.kind != name_info::regular)
        return true;
    auto earlier = bodies_.find({there.device, there.inode});
    if (earlier == bodies_.end())
        return true;
    other = earlier->second != body_of(entry);
    bodies_.erase(earlier); // the file is made anew
    return true;
}

void written_files::wrote(const stream &file, const index_entry &entry)
{
    auto [device, inode] = file.identity();
    if (device != 0 || inode != 0)
        bodies_[{device, inode}] = body_of(entry);
}
