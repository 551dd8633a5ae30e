/*
 * Judges how a tool behaves when one file system call fails, by comparing two runs on an in-memory
 * file system. Construction makes the clean run and keeps it; each check then replays the same
 * files on a fresh file system with one fault armed. The replay's open files, inputs, leftovers
 * and output pair are tested before its console, and the first broken rule becomes the returned
 * text. Console matching works backwards from the end, because a failure's message comes last
 * except for cleanup lines. The fuzz entry point turns raw bytes into one such check.
 */
#include "failed_call.h"

#include "in_process.h"
#include "names.h"
#include "tool_check.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

bool ends_with(const std::string &text, const std::string &end)
{
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // its ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// True when `console` is a beginning of `clean` followed by `message`.
bool ends_in(const std::string &console, const std::string &clean, const failure_message &message)
{
    if (!ends_with(console, message.after))
        return false;
    std::string rest = console.substr(0, console.size() - message.after.size());
    // The text between `before` and `after`, such as a file name, is not compared, but it must lie
    // within the last line.
    std::size_t line_start = rest.rfind('\n') == std::string::npos ? 0 : rest.rfind('\n') + 1;
    // Searches from the end, and the last match alone decides. With clean "ab\ncd" and console
    // "ab\n\nError. Could not read X\n", `before` matches at 3, so the head "ab\n" is a beginning
    // of the clean console and the result is true.
    for (std::size_t at = rest.size() + 1; at-- > 0;) {
        if (rest.compare(at, message.before.size(), message.before) != 0 || at + message.before.size() < line_start)
            continue;
        std::string head = rest.substr(0, at);
        return clean.compare(0, head.size(), head) == 0;
    }
    return false;
}

// True when `console`, of a run that ended with `status`, is the clean
// run's console up to some point and then the message of a failure that
// gives that status.
bool ends_as_failure(const std::string &tool, int status, const std::string &console, const std::string &clean)
{
    // Reads, writes and removals share status 6, so these messages are built here and the tool's
    // own list is not consulted.
    if (status == 6) {
        for (const char *verb : {"read ", "write ", "remove "})
            if (ends_in(console, clean, {6, std::string("\nError. Could not ") + verb, "\n"}))
                return true;
        return false;
    }
    for (const failure_message &message : facts_of(tool).failures)
        if (message.status == status && ends_in(console, clean, message))
            return true;
    return false;
}

} // namespace

std::string without_cleanup_lines(const std::string &console, std::vector<std::string> &left, bool reasons)
{
    static const std::string removed = "Error. Could not remove ", earlier = "Error. The earlier ", as = " is left as ";
    std::string rest = console;
    while (rest.size() >= 2 && rest.back() == '\n') {
        // Starts at size - 2 to step over the line's own newline and find the one before it. A
        // line with no newline before it is never taken.
        std::size_t start = rest.rfind('\n', rest.size() - 2);
        if (start == std::string::npos)
            break;
        std::string line = rest.substr(start + 1, rest.size() - start - 2);
        std::size_t name_at = std::string::npos;
        if (line.compare(0, removed.size(), removed) == 0)
            name_at = removed.size();
        else if (line.compare(0, earlier.size(), earlier) == 0 && line.find(as) != std::string::npos)
            name_at = line.find(as) + as.size();
        // The last ": " is used, so a name may itself contain one.
        std::size_t reason_at = reasons ? line.rfind(": ") : std::string::npos;
        if (name_at == std::string::npos || (reasons && (reason_at == std::string::npos || reason_at < name_at)))
            break;
        // Lines are met last to first, so inserting at the front keeps `left` in console order.
        left.insert(left.begin(), line.substr(name_at, reason_at == std::string::npos ? reason_at : reason_at - name_at));
        // Erases the newline before the line too, but keeps the one ending the earlier message:
        // "X\n\nError. Could not remove N\n" becomes "X\n".
        rest.erase(start);
    }
    return rest;
}

struct failed_call_check::memory_run {
    in_process_run run;
    file_listing after;
    std::map<int, std::string> left_open;
    std::map<memory_fs::call, long> calls;
};

failed_call_check::memory_run failed_call_check::run(memory_fs::call kind, long nth, int error) const
{
    memory_fs fs;
    for (const auto &[name, bytes] : files_)
        fs.put_file(name, bytes);
    // An `nth` of 0 arms no fault, which gives the clean run. With `error` 0 the write is
    // shortened and `kind` is ignored.
    if (nth > 0 && error == 0)
        fs.short_write(nth);
    else if (nth > 0)
        fs.fail(kind, nth, error);
    memory_run result;
    result.run = run_in_process_captured(fs, tool_);
    result.after = fs.listing();
    result.left_open = fs.open_files();
    // calls() looks kinds up with at(), which throws for one absent from this list.
    for (auto each : {memory_fs::call::open, memory_fs::call::create, memory_fs::call::read, memory_fs::call::write,
                      memory_fs::call::copy, memory_fs::call::info, memory_fs::call::close, memory_fs::call::remove,
                      memory_fs::call::look, memory_fs::call::list, memory_fs::call::truncate,
                      memory_fs::call::rename, memory_fs::call::any})
        result.calls[each] = fs.calls(each);
    return result;
}

failed_call_check::failed_call_check(std::string tool, file_listing files)
    : tool_(std::move(tool)), files_(std::move(files))
{
    // run() reads `tool_` and `files_`, so both must be set before this. Copies of the object
    // share this one result.
    clean_ = std::make_shared<memory_run>(run(memory_fs::call::any, 0, 0));
}

long failed_call_check::calls(memory_fs::call kind) const
{
    return clean_->calls.at(kind);
}

int failed_call_check::clean_status() const
{
    return clean_->run.status;
}

std::string failed_call_check::check(memory_fs::call kind, long nth, int error) const
{
    const memory_run &clean = *clean_;
    memory_run failed = run(kind, nth, error);
    const std::string &tool = tool_;
    if (!failed.left_open.empty())
        return tool + " left " + failed.left_open.begin()->second + " open";

    const tool_facts &facts = facts_of(tool);
    auto is_output = [&](const std::string &name) {
        bool loose = facts.writes_loose && name.size() >= facts.loose_ext.size() &&
                     name.compare(name.size() - facts.loose_ext.size(), std::string::npos, facts.loose_ext) == 0;
        return loose || std::find(facts.fixed_outputs.begin(), facts.fixed_outputs.end(), name) !=
                            facts.fixed_outputs.end();
    };
    // An input that bears an output's name may change; the others must still be there, their
    // listing entry being "f" and then the same bytes.
    for (const auto &[name, bytes] : files_) {
        auto now = failed.after.find(name);
        if (!is_output(name) && (now == failed.after.end() || now->second != "f" + bytes))
            return tool + " changed its input " + name;
    }
    // A file the run says it left may stay, and each such line names a
    // file that is there.
    std::vector<std::string> left;
    // Only the names are wanted here; the console itself is stripped step by step further down.
    without_cleanup_lines(failed.run.console, left);
    std::vector<std::string> there;
    for (const auto &[name, content] : failed.after)
        there.push_back(printable_name(name));
    for (const std::string &name : left)
        if (std::find(there.begin(), there.end(), name) == there.end())
            return tool + " says it left " + name + ", which is not there";
    for (const auto &[name, content] : failed.after)
        if (!files_.count(name) && !clean.after.count(name) &&
            std::find(left.begin(), left.end(), printable_name(name)) == left.end())
            return tool + " made " + name + ", which the clean run did not";
    // A repacker's pair is the earlier one or the clean run's new one,
    // never a mixture nor a part of either.
    if (!facts.writes_loose) {
        // Joins the outputs' contents in a fixed order, so one comparison covers the whole pair. A
        // new first output beside a missing second matches neither allowed state, unless one of
        // them has that same gap.
        auto state = [&](const file_listing &files) {
            std::string pair;
            for (const std::string &output : facts.fixed_outputs) {
                auto found = files.find(output);
                pair += (found == files.end() ? std::string("none") : found->second) + '\0';
            }
            return pair;
        };
        file_listing before;
        for (const auto &[name, bytes] : files_)
            before[name] = "f" + bytes;
        std::string now = state(failed.after);
        if (now != state(before) && now != state(clean.after))
            return tool + " left a pair that is neither the earlier one nor the new one";
    }

    if (failed.run.status == clean.run.status && failed.run.console == clean.run.console &&
        failed.after == clean.after)
        return ""; // the failure did no harm
    // The failure's own message ends the console, or comes before the
    // lines of its cleanup's failures; where the failure was itself a
    // removal, its line is the first of them.
    std::string console = failed.run.console;
    // Tries the whole console first, then drops one cleanup line per round. If removals of A and
    // then B failed, the first try fails because A's line is not in the clean console; without B's
    // line, A's own message matches.
    for (std::size_t cleanup = 0;; cleanup++) {
        if (ends_as_failure(tool, failed.run.status, console, clean.run.console))
            return "";
        if (cleanup == left.size())
            break;
        console = console.substr(0, console.rfind('\n', console.size() - 2));
    }
    std::size_t tail = failed.run.console.size() > 200 ? failed.run.console.size() - 200 : 0;
    return tool + " ended with status " + std::to_string(failed.run.status) + " (clean run: " +
           std::to_string(clean.run.status) + ") and console ..." + failed.run.console.substr(tail);
}

std::string check_fault_input(const std::string &tool, std::string input)
{
    using call = memory_fs::call;
    // The order is part of the input format: moving an entry changes which call an existing input
    // makes fail.
    static const call kinds[] = {call::open,   call::create, call::read, call::write,    call::copy,
                                 call::info,   call::close,  call::remove, call::look, call::list,
                                 call::truncate, call::rename, call::any};
    if (input.size() < 3)
        return "";
    auto choice = static_cast<unsigned char>(input[input.size() - 3]);
    // High byte first: bytes 1 and 2 give 258.
    long number = static_cast<unsigned char>(input[input.size() - 2]) << 8 | static_cast<unsigned char>(input.back());
    input.resize(input.size() - 3);

    call kind = kinds[choice % (sizeof kinds / sizeof kinds[0])];
    failed_call_check check(tool, split_files(tool, input));
    long calls = check.calls(kind);
    // Also keeps the remainder below from dividing by zero.
    if (calls == 0)
        return "";
    // A write may also come out short, which is no failure at all.
    int error = choice & 0x80 ? (kind == call::write ? 0 : ENOSPC) : EIO;
    // Maps the number into 1 to `calls`, as 0 would arm nothing: 258 with 10 calls gives the 9th.
    return check.check(kind, 1 + number % calls, error);
}
