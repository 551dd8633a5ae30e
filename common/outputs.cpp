#include "outputs.h"

#include "names.h"

#include <cerrno>
#include <cstdio>

static int refuse_over_input(tool_run &run, const std::string &output, const std::string &input)
{
    return run.fail(STATUS_DAMAGED, [&] {
        std::printf(MSG_OUTPUT_IS_INPUT, printable_name(output).c_str(), printable_name(input).c_str());
    });
}

int refuse_outputs_over_inputs(tool_run &run, const std::vector<std::string> &outputs,
                               const std::function<int(const std::string &)> &cannot_create)
{
    for (const std::string &output : outputs) {
        name_info there;
        if (!run.files().look(output, there))
            return cannot_create(output);
        run.add_earlier_output(output, there);
        if (there.kind != name_info::regular)
            continue; // nothing there, a link to be replaced, or what the output's own open will tell
        if (const std::string *input = run.input_named(there.device, there.inode))
            return refuse_over_input(run, output, *input);
    }
    return 0;
}

int refuse_earlier_output(tool_run &run, const stream &loose)
{
    auto [device, inode] = loose.identity();
    if (const std::string *output = run.earlier_output(device, inode))
        return refuse_over_input(run, *output, loose.name());
    return 0;
}

written_files::body written_files::body_of(const index_entry &entry)
{
    return entry.length > 0 ? body{entry.length, entry.addr} : body{0, 0};
}

bool written_files::look(tool_run &run, const std::string &name, body held, bool &other, bool &again,
                         name_info &there)
{
    other = again = false;
    // The name may be taken by a file this run made under another name.
    for (const auto &[made, made_body] : unidentified_) {
        name_info file;
        if (!run.files().look(made, file))
            return false;
        if (file.kind == name_info::regular)
            bodies_[{file.device, file.inode}] = made_body;
    }
    unidentified_.clear();
    if (!run.files().look(name, there))
        return false;
    if (there.kind != name_info::regular)
        return true;
    auto earlier = bodies_.find({there.device, there.inode});
    if (earlier == bodies_.end())
        return true;
    again = true;
    other = earlier->second != held;
    bodies_.erase(earlier); // the file is made anew
    return true;
}

void written_files::wrote(const stream &file, body held)
{
    auto [device, inode] = file.identity();
    if (device != 0 || inode != 0)
        bodies_[{device, inode}] = held;
}

// A directory takes no file, nor on some hosts a read-only one.
static bool takes_file(const name_info &there)
{
    return there.kind != name_info::directory && !there.fixed;
}

output_pair::output_pair(tool_run &run, const std::string &tool, const std::string &archive_name,
                         const std::string &index_name)
    : archive(run, archive_name, archive_name + "." + tool + "-new"),
      index(run, index_name, index_name + "." + tool + "-new"), run_(run), archive_name_(archive_name),
      index_name_(index_name), archive_temp_(archive.path()), index_temp_(index.path()),
      archive_old_(archive_name + "." + tool + "-old")
{
}

bool output_pair::create(stream &file, const std::string &temp)
{
    // An output that cannot take a file is told before any work is done.
    name_info there;
    if (!run_.files().look(file.name(), there) || !takes_file(there))
        return false;
    // Known before it is made: a create that fails after making the file
    // (its status call) leaves none.
    run_.add_temporary(temp);
    return file.create();
}

int output_pair::put_in_place(const std::function<int(const char *output)> &cannot_make)
{
    file_system &fs = run_.files();
    bool moved = false; // the earlier archive, under archive_old_
    auto refuse = [&](const std::string &output) {
        bool put_back = !moved || fs.rename(archive_old_, archive_name_);
        if (!put_back)
            run_.add_temporary(archive_name_); // no new archive beside the earlier index
        int status = 0;
        run_.fail(0, [&] { status = cannot_make(output.c_str()); });
        if (!put_back)
            std::printf(MSG_EARLIER_LEFT, printable_name(archive_name_).c_str(), printable_name(archive_old_).c_str());
        return status;
    };
    // Looked at again, before anything moves.
    name_info archive_there, index_there;
    if (!fs.look(archive_name_, archive_there) || !takes_file(archive_there))
        return refuse(archive_name_);
    if (!fs.look(index_name_, index_there) || !takes_file(index_there))
        return refuse(index_name_);

    if (archive_there.kind != name_info::none) {
        if (!fs.rename(archive_name_, archive_old_))
            return refuse(archive_name_);
        moved = true;
    }
    if (!fs.rename(archive_temp_, archive_name_))
        return refuse(archive_name_);
    // From here a failure takes the new archive away again: the earlier
    // one is renamed over it, or where there was none it is removed.
    run_.forget_temporary(archive_temp_);
    if (!moved)
        run_.add_temporary(archive_name_);
    if (!fs.rename(index_temp_, index_name_))
        return refuse(index_name_);
    run_.forget_temporary(index_temp_);
    run_.forget_temporary(archive_name_);
    // The earlier archive goes; where there was none, an earlier one that a
    // run killed as it put its pair in place left aside goes too.
    name_info left;
    bool old_there = moved || (fs.look(archive_old_, left) && left.kind != name_info::none);
    if (old_there && !fs.remove(archive_old_)) {
        std::printf(MSG_REMOVE_FAILED, printable_name(archive_old_).c_str());
        return STATUS_IO;
    }
    return 0;
}

int written_files::write(tool_run &run, stream &archive, const index_entry &entry, const std::string &name,
                         int &status, const std::function<int(const std::string &)> &cannot_create)
{
    return write_body(run, body_of(entry), entry, name, status, cannot_create,
                      [&](stream &out) { return copy_body(archive, out, entry, status); });
}

int written_files::write(tool_run &run, const std::string &bytes, int number, const index_entry &entry,
                         const std::string &name, int &status,
                         const std::function<int(const std::string &)> &cannot_create)
{
    // No archive body has a negative length.
    return write_body(run, body{-1 - number, 0}, entry, name, status, cannot_create,
                      [&](stream &out) { return out.write(bytes.data(), bytes.size()) ? 0 : write_failed(out); });
}

int written_files::write_body(tool_run &run, body held, const index_entry &entry, const std::string &name,
                              int &status, const std::function<int(const std::string &)> &cannot_create,
                              const std::function<int(stream &out)> &fill)
{
    // A name that was free as the run began takes a new file, by one
    // exclusive create. A taken one is looked at again: a loose file this
    // run wrote already (under another case of the name) is made anew, an
    // earlier run's is written over in place.
    bool overwrites = false, again = false;
    bool taken = run.was_taken(name);
    stream out(run, name);
    if (!taken && out.create_new()) {
        unidentified_.emplace_back(name, held);
    } else {
        name_info there;
        if ((!taken && errno != EEXIST) || !look(run, name, held, overwrites, again, there) ||
            !(again ? out.create() : out.rewrite(there)))
            return cannot_create(name);
    }
    if (int failed = fill(out))
        return run.fail(failed);
    wrote(out, held);
    if (overwrites) {
        std::printf(MSG_SHARED_LOOSE, printable_name(entry_name(entry)).c_str());
        status = STATUS_DAMAGED;
    }
    if (!out.close())
        return run.fail(write_failed(out));
    return 0;
}
