#include "run.h"

#include "host_fs.h"
#include "names.h"
#include "status.h"
#include "stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

tool_run::~tool_run()
{
    close_all();
}

void tool_run::add_input(std::uint64_t device, std::uint64_t inode, const std::string &name)
{
    if (device != 0 || inode != 0)
        inputs_.emplace(std::pair{device, inode}, name);
}

const std::string *tool_run::input_named(std::uint64_t device, std::uint64_t inode) const
{
    auto found = inputs_.find({device, inode});
    return found != inputs_.end() ? &found->second : nullptr;
}

bool tool_run::may_write_in_place(const file_info &file)
{
    if (!work_device_known_) {
        name_info work;
        if (fs_.look(".", work) && work.kind == name_info::directory)
            work_device_ = work.device;
        work_device_known_ = true;
    }
    bool known = file.device != 0 || file.inode != 0;
    return file.regular && file.links == 1 && !file.read_only && !file.mount_root && known && work_device_ != 0 &&
           file.device == work_device_ && !input_named(file.device, file.inode);
}

const stream *tool_run::close_all()
{
    const stream *first_failed = nullptr;
    while (stream *s = open_streams_)
        if (!s->close() && !first_failed)
            first_failed = s;
    return first_failed;
}

void tool_run::add_temporary(const std::string &name)
{
    temporaries_.push_back(name);
}

void tool_run::forget_temporary(const std::string &name)
{
    temporaries_.erase(std::remove(temporaries_.begin(), temporaries_.end(), name), temporaries_.end());
}

std::vector<std::string> tool_run::remove_temporaries()
{
    std::vector<std::string> left;
    for (const std::string &name : temporaries_)
        if (!fs_.remove(name) && errno != ENOENT)
            left.push_back(name);
    temporaries_.clear();
    return left;
}

int tool_run::fail(int status, const std::function<void()> &then)
{
    close_all();
    std::vector<std::string> left = remove_temporaries();
    if (then)
        then();
    // A file left behind is told after the failure itself.
    for (const std::string &name : left)
        std::printf(MSG_REMOVE_FAILED, printable_name(name).c_str());
    return status;
}

int tool_run::finish(int status)
{
    if (const stream *bad = close_all())
        return fail(STATUS_IO, [bad] { write_failed(*bad); });
    return status;
}

std::unique_ptr<unsigned char[]> tool_run::take_buffer()
{
    if (spare_buffer_)
        return std::move(spare_buffer_);
    return std::unique_ptr<unsigned char[]>(new unsigned char[copy_policy::BUFFER_SIZE]);
}

void tool_run::give_back(std::unique_ptr<unsigned char[]> buffer)
{
    if (!spare_buffer_)
        spare_buffer_ = std::move(buffer);
}

unsigned char *tool_run::copy_buffer()
{
    if (!copy_buffer_)
        copy_buffer_.reset(new unsigned char[copy_policy::BUFFER_SIZE]);
    return copy_buffer_.get();
}

int run_entry(tool_entry entry, file_system &fs, int argc, char **argv)
{
    try {
        return entry(fs, argc, argv);
    } catch (const std::bad_alloc &) {
        std::printf("%s", MSG_OUT_OF_MEMORY);
        return STATUS_IO;
    }
}

int run_program(tool_entry entry, int argc, char **argv)
{
    prepare_process();
    host_file_system host;
    return run_entry(entry, host, argc, argv);
}
