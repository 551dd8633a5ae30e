// PFPDIFF's fuzz input, and the run it stands for with its promises
// checked: shared by the fuzz target (fuzz_PFPDIFF) and the normal suite,
// which replays the seeds (diff_unit_test). make_seeds writes the seeds.
//
// The input: a header of 4 bytes, then files cut apart by FILE_SEPARATOR.
//   byte 0  flags: 1 --json, 2 --all, 4 --loose, 8 OLD's files under
//           upper-case names, 16 one call of the run fails, 32 --text
//           (where --json is not given), 64 --codepage CP850 with --text
//   byte 1  the kind of call that fails (modulo the kinds below)
//   bytes 2 and 3  which call of that kind fails, from 1
// The files: OLD's index, text and shp archive (in folder "old", or for
// --loose in the working folder), NEW's three (folder "new"); for
// --loose, then shplst.txt and the loose files, named after OLD's entries
// in index order, text first. A file left out is missing.
#pragma once

#include "codepage.h"
#include "in_process.h"
#include "index_format.h"
#include "memory_fs.h"
#include "names.h"
#include "tool_check.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

struct diff_input {
    enum flag : unsigned { json = 1, all = 2, loose = 4, upper_case = 8, fail_call = 16, text = 32, codepage = 64 };
    unsigned flags = 0;
    unsigned call_kind = 0;
    unsigned fail_at = 1;
    std::vector<std::string> files;
};

constexpr std::size_t DIFF_HEADER_SIZE = 4;

inline const memory_fs::call DIFF_FAILING_CALLS[] = {memory_fs::call::open, memory_fs::call::info,
                                                     memory_fs::call::read, memory_fs::call::look,
                                                     memory_fs::call::list, memory_fs::call::close};

inline diff_input decode_diff_input(const std::string &input)
{
    std::string header = input.substr(0, DIFF_HEADER_SIZE);
    header.resize(DIFF_HEADER_SIZE, '\0');
    auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(header[i])); };
    diff_input in;
    in.flags = byte(0) & 127;
    in.call_kind = byte(1) % static_cast<unsigned>(sizeof DIFF_FAILING_CALLS / sizeof *DIFF_FAILING_CALLS);
    in.fail_at = (byte(2) << 8 | byte(3)) + 1;
    std::string rest = input.size() > DIFF_HEADER_SIZE ? input.substr(DIFF_HEADER_SIZE) : "";
    for (std::size_t at = 0;;) {
        std::size_t end = rest.find(FILE_SEPARATOR, at);
        in.files.push_back(rest.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + FILE_SEPARATOR.size();
    }
    return in;
}

inline std::string encode_diff_input(const diff_input &in)
{
    std::string out(DIFF_HEADER_SIZE, '\0');
    out[0] = static_cast<char>(in.flags);
    out[1] = static_cast<char>(in.call_kind);
    out[2] = static_cast<char>((in.fail_at - 1) >> 8);
    out[3] = static_cast<char>((in.fail_at - 1) & 0xFF);
    for (std::size_t i = 0; i < in.files.size(); i++)
        out += (i ? FILE_SEPARATOR : "") + in.files[i];
    return out;
}

// Puts the input's files on `fs` and gives PFPDIFF's arguments.
inline std::vector<std::string> put_diff_input(const diff_input &in, memory_fs &fs)
{
    auto part = [&](std::size_t i) -> const std::string * { return i < in.files.size() ? &in.files[i] : nullptr; };
    bool loose = in.flags & diff_input::loose;
    bool upper = in.flags & diff_input::upper_case;
    const char *const names[3] = {upper ? "PFPDATA.IDX" : "pfpdata.idx", upper ? "TXT.PFP" : "txt.pfp",
                                  upper ? "SHP.PFP" : "shp.pfp"};
    if (!loose) {
        fs.put_directory("old");
        fs.put_directory("new");
    }
    for (std::size_t i = 0; i < 3; i++) {
        if (const std::string *bytes = part(i))
            fs.put_file(loose ? names[i] : "old/" + std::string(names[i]), *bytes);
        if (const std::string *bytes = part(3 + i); bytes && !loose)
            fs.put_file("new/" + std::string(i == 0 ? INDEX_NAME : SECTIONS[i - 1].archive), *bytes);
    }
    std::vector<std::string> args;
    if (in.flags & diff_input::json)
        args.push_back("--json");
    if (in.flags & diff_input::all)
        args.push_back("--all");
    if ((in.flags & diff_input::text) && !(in.flags & diff_input::json)) {
        args.push_back("--text");
        if (in.flags & diff_input::codepage)
            args.insert(args.end(), {"--codepage", "CP850"});
    }
    if (!loose) {
        args.push_back("old");
        args.push_back("new");
        return args;
    }
    args.push_back("--loose");
    if (const std::string *list = part(3))
        fs.put_file("shplst.txt", *list);
    // The loose files, after OLD's entry names.
    const std::string *index = part(0);
    std::size_t next = 4;
    for (const section &s : SECTIONS)
        for (int i = 0; index && i < s.entry_count && part(next); i++) {
            std::size_t at = static_cast<std::size_t>(s.start + INDEX_ENTRY_SIZE * i);
            if (at + INDEX_ENTRY_SIZE > index->size())
                break;
            index_entry entry;
            decode_entry(reinterpret_cast<const unsigned char *>(index->data() + at), entry);
            std::string name = loose_name(entry_name(entry), s.ext);
            if (is_plain_name(entry_name(entry)) && !fs.exists(name))
                fs.put_file(name, *part(next++));
        }
    return args;
}

// One run on the input; "" or the promise it broke. The promises: a
// status PFPDIFF documents (6 only where a call failed, 3 only where a
// file is missing or an open failed); nothing made, changed or removed,
// and no file left open; a console of plain ASCII lines (JSON Lines with
// --json, ending with a summary or an error that carries the status), or
// with --text, the texts' lines added, of UTF-8 with no control byte but
// tab and carriage return.
inline bool shown_text(const std::string &text)
{
    char32_t c = 0;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length)
        if (!next_character(text, at, c, length) || (c < 0x20 && c != '\t' && c != '\r' && c != '\n') ||
            (c >= 0x7F && c <= 0x9F))
            return false;
    return true;
}

inline std::string check_diff_run(const std::string &input)
{
    diff_input in = decode_diff_input(input);
    memory_fs fs;
    std::vector<std::string> args = put_diff_input(in, fs);
    const file_listing before = fs.listing();
    bool failing = in.flags & diff_input::fail_call;
    memory_fs::call kind = DIFF_FAILING_CALLS[in.call_kind];
    if (failing)
        fs.fail(kind, in.fail_at, EIO);
    in_process_run run = run_in_process_captured(fs, "PFPDIFF", args);

    const std::vector<int> statuses = {0, 1, 3, 5, 6};
    if (std::find(statuses.begin(), statuses.end(), run.status) == statuses.end())
        return "PFPDIFF ended with status " + std::to_string(run.status);
    if (run.status == 6 && !(failing && kind == memory_fs::call::read))
        return "status 6 without a failed read";
    std::size_t whole = (in.flags & diff_input::loose) ? 3 : 6;
    if (run.status == 3 && !failing && in.files.size() >= whole)
        return "status 3 with every file there and no call failing";
    if (fs.listing() != before)
        return "PFPDIFF changed the files";
    if (!fs.open_files().empty())
        return "PFPDIFF left a file open";
    for (memory_fs::call write : {memory_fs::call::create, memory_fs::call::write, memory_fs::call::remove,
                                  memory_fs::call::rename, memory_fs::call::truncate})
        if (fs.calls(write) != 0)
            return "PFPDIFF tried to write";
    const std::string &text = run.console;
    if (std::find(args.begin(), args.end(), "--text") != args.end()) {
        if (!shown_text(text))
            return "a byte on the console that is not text";
    } else {
        for (char c : text)
            if ((c < 0x20 || c > 0x7E) && c != '\n')
                return "a byte on the console that is not plain text";
    }
    if (text.empty() || text.back() != '\n')
        return "the console does not end with a line";
    if (in.flags & diff_input::json) {
        std::string last;
        for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
            std::string line = text.substr(at, text.find('\n', at) - at);
            if (line.empty() && at == 0)
                continue;
            if (line.size() < 2 || line.front() != '{' || line.back() != '}')
                return "a line that is no JSON object: " + line;
            last = line;
        }
        bool ends = last.rfind("{\"type\": \"summary\"", 0) == 0 || last.rfind("{\"type\": \"error\"", 0) == 0;
        if (!ends || last.find("\"status\": " + std::to_string(run.status) + "}") == std::string::npos)
            return "the last object is no summary or error with the status: " + last;
    }
    return "";
}
