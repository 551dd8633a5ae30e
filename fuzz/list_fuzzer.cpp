// The list reader on any bytes, against the DOS reading written apart in
// dos_lines: the same lines, each cut to the length asked for, with the
// full length told. The first byte of the input picks that length.
#include "fuzz_support.h"
#include "memory_fs.h"
#include "run.h"
#include "shp_list.h"
#include "tool_check.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::size_t keep = size ? data[0] % 16 : 12;
    std::string text(reinterpret_cast<const char *>(data), size);
    memory_fs fs;
    fs.put_file("shplst.txt", text);

    tool_run run(fs);
    stream in(run, "shplst.txt");
    if (!in.open_input())
        broken_promise("the list cannot be opened");
    list_reader reader(in);
    std::vector<std::string> expected = dos_lines(text);
    std::string line;
    long length = 0;
    std::size_t count = 0;
    while (reader.next(line, length, keep)) {
        if (count == expected.size())
            broken_promise("the reader finds more lines than the list holds");
        const std::string &full = expected[count++];
        if (line != full.substr(0, keep) || length != static_cast<long>(full.size()))
            broken_promise("line " + std::to_string(count) + " is read wrong");
    }
    if (count != expected.size())
        broken_promise("the reader finds fewer lines than the list holds");
    if (reader.next(line, length, keep))
        broken_promise("the reader goes on after the end");
    if (!in.close())
        broken_promise("reading the list failed");
    return 0;
}
