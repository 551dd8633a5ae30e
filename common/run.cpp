#include "run.h"

#include "host_fs.h"
#include "status.h"
#include "stream.h"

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

const stream *tool_run::close_all()
{
    const stream *first_failed = nullptr;
    while (stream *s = open_streams_)
        if (!s->close() && !first_failed)
            first_failed = s;
    return first_failed;
}

int tool_run::fail(int status, const std::function<void()> &then)
{
    close_all();
    if (then)
        then();
    return status;
}

int tool_run::finish(int status)
{
    if (const stream *bad = close_all())
        return write_failed(*bad);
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
