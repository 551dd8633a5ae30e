// PFPTEXT's readers on any bytes, built twice: the PO reader (fuzz_po) and
// the CSV reader (fuzz_csv, FUZZ_CSV). Each entry read is bounded, reads
// again the same from where the reader says it starts, and written out
// again reads back the same; and PFPTEXT import of the bytes as a file on
// the small set either writes every loose file (status 0) or refuses with
// status 5 and writes none, its inputs unchanged and no file left open.
#include "csv.h"
#include "fuzz_support.h"
#include "harness.h"
#include "in_process.h"
#include "memory_fs.h"
#include "po.h"
#include "run.h"

#include <cstdint>

namespace {

#ifdef FUZZ_CSV
const char *const FILE_NAME = "fr.csv";

bool same(const csv_row &a, const csv_row &b)
{
    return a.fields == b.fields;
}

void check_reader(memory_fs &fs)
{
    tool_run run(fs);
    stream in(run, FILE_NAME), again(run, FILE_NAME);
    if (!in.open_input() || !again.open_input())
        broken_promise("the file cannot be opened");
    csv_reader reader(in, [](long, const std::string &) {});
    csv_reader rereader(again, [](long, const std::string &) {});
    csv_row row, reread;
    long last_line = 0;
    while (reader.next(row)) {
        if (row.line < last_line)
            broken_promise("the lines go back");
        last_line = row.line;
        for (const std::string &field : row.fields)
            if (field.size() > TEXT_MAX)
                broken_promise("a field past the bound");
        rereader.seek(row);
        if (!rereader.next(reread) || !same(row, reread) || reread.line != row.line)
            broken_promise("a row reads otherwise from where it starts");
        // Written out and read back, the same fields.
        text_sink written;
        csv_write_row(written, row.fields);
        memory_fs other;
        other.put_file("row.csv", written.text());
        tool_run other_run(other);
        stream out(other_run, "row.csv");
        if (!out.open_input())
            broken_promise("the row cannot be opened");
        csv_reader back(out, [](long, const std::string &) { broken_promise("a written row has a problem"); });
        csv_row read_back;
        if (!back.next(read_back) || read_back.fields != row.fields)
            broken_promise("a written row reads back otherwise");
    }
}
#else
const char *const FILE_NAME = "fr.po";

bool same(const po_entry &a, const po_entry &b)
{
    return a.obsolete == b.obsolete && a.fuzzy == b.fuzzy && a.has_context == b.has_context &&
           a.context == b.context && a.source == b.source && a.translation == b.translation &&
           a.has_previous == b.has_previous && a.previous_source == b.previous_source &&
           a.has_previous_context == b.has_previous_context && a.previous_context == b.previous_context &&
           a.comments == b.comments && a.flags == b.flags;
}

void check_reader(memory_fs &fs)
{
    tool_run run(fs);
    stream in(run, FILE_NAME), again(run, FILE_NAME);
    if (!in.open_input() || !again.open_input())
        broken_promise("the file cannot be opened");
    po_reader reader(in, [](long, const std::string &) {});
    po_reader rereader(again, [](long, const std::string &) {});
    po_entry entry, reread;
    long last_line = 0;
    while (reader.next(entry)) {
        if (entry.line < last_line)
            broken_promise("the lines go back");
        last_line = entry.line;
        for (const std::string *text : {&entry.context, &entry.source, &entry.translation})
            if (text->size() > TEXT_MAX)
                broken_promise("a text past the bound");
        rereader.seek(entry);
        if (!rereader.next(reread) || !same(entry, reread))
            broken_promise("an entry reads otherwise from where it starts");
        // Written out and read back, the same entry, but for comments that
        // PFPTEXT does not keep in the form it read them.
        text_sink written;
        po_write_entry(written, entry, "");
        memory_fs other;
        other.put_file("entry.po", written.text());
        tool_run other_run(other);
        stream out(other_run, "entry.po");
        if (!out.open_input())
            broken_promise("the entry cannot be opened");
        bool told = false;
        po_reader back(out, [&](long, const std::string &) { told = true; });
        po_entry read_back;
        bool flags_kept = true;
        for (const std::string &flag : entry.flags)
            flags_kept = flags_kept && flag.find_first_of(",\r") == std::string::npos;
        if (!flags_kept)
            continue;
        if (!back.next(read_back) || told || read_back.context != entry.context ||
            read_back.source != entry.source || read_back.translation != entry.translation ||
            read_back.fuzzy != entry.fuzzy || read_back.obsolete != entry.obsolete ||
            read_back.previous_source != entry.previous_source)
            broken_promise("a written entry reads back otherwise");
    }
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string bytes(reinterpret_cast<const char *>(data), size);
    memory_fs fs;
    fs.put_file(FILE_NAME, bytes);
    check_reader(fs);

    // The whole import, on the small set.
    static const data_set set = small_data_set();
    fs.put_file("pfpdata.idx", set.index());
    fs.put_file("txt.pfp", set.txt_pfp);
    int status = run_in_process_captured(fs, "PFPTEXT", {"import", FILE_NAME}).status;
    if (!fs.open_files().empty())
        broken_promise("import left a file open");
    if (fs.bytes(FILE_NAME) != bytes || fs.bytes("pfpdata.idx") != set.index() || fs.bytes("txt.pfp") != set.txt_pfp)
        broken_promise("import changed an input");
    std::size_t loose = 0;
    for (const auto &[name, content] : fs.listing())
        loose += name.size() > 4 && name.compare(name.size() - 4, 4, ".tx_") == 0;
    if (status == 0 && loose != set.text.size())
        broken_promise("import succeeded without every loose file");
    if (status == 5 && loose != 0)
        broken_promise("a refused import wrote a loose file");
    if (status != 0 && status != 5 && status != 1)
        broken_promise("import ended with status " + std::to_string(status));
    return 0;
}
