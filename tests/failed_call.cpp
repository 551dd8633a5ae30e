#include "failed_call.h"

#include "in_process.h"
#include "screens.h"
#include "tool_check.h"

#include <algorithm>
#include <vector>

namespace {

// A message that ends a failed run: `before`, a file name (no line feed),
// `after`, at the very end of the console.
struct failure_message {
    int status;
    std::string before, after;
};

const std::vector<failure_message> &failure_messages(const std::string &tool)
{
    static const std::map<std::string, std::vector<failure_message>> messages = {
        {"FORMOUT", {{1, FORMOUT_USAGE, ""}, {1, "\nCould not create ", "\n"}}},
        {"FORMSIN",
         {{1, FORMSIN_USAGE, ""},
          {3, FORMSIN_USAGE + "Open of ", " failed\n"},
          {4, FORMSIN_USAGE + "Open of ", " failed\n"},
          {4, "Could not open ", "\n Operation Aborted!!!\n"}}},
        {"WORDOUT",
         {{1, "\nError. Could not open ", "\n"},
          {2, "\nError. Could not open ", "\n"},
          {3, "\nError. Could not create ", "\n"}}},
        {"WORDSIN",
         {{1, "\nCould not open index file ", "\n"},
          {3, "Failed to open ", ". Aborting.\n"},
          {4, "Error. Operation aborted. Could not open ", ""}}},
    };
    return messages.at(tool);
}

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// True when `console` is a beginning of `clean` followed by `message`.
bool ends_in(const std::string &console, const std::string &clean, const failure_message &message)
{
    if (!ends_with(console, message.after))
        return false;
    std::string rest = console.substr(0, console.size() - message.after.size());
    std::size_t line_start = rest.rfind('\n') == std::string::npos ? 0 : rest.rfind('\n') + 1;
    for (std::size_t at = rest.size() + 1; at-- > 0;) {
        if (rest.compare(at, message.before.size(), message.before) != 0 || at + message.before.size() < line_start)
            continue;
        std::string head = rest.substr(0, at);
        return clean.compare(0, head.size(), head) == 0;
    }
    return false;
}

} // namespace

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
    if (nth > 0 && error == 0)
        fs.short_write(nth);
    else if (nth > 0)
        fs.fail(kind, nth, error);
    memory_run result;
    result.run = run_in_process_captured(fs, tool_);
    result.after = fs.listing();
    result.left_open = fs.open_files();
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
    for (const auto &[name, bytes] : files_) {
        auto now = failed.after.find(name);
        if (!is_output(name) && (now == failed.after.end() || now->second != "f" + bytes))
            return tool + " changed its input " + name;
    }
    // A file the run says it could not remove may stay.
    for (const auto &[name, content] : failed.after)
        if (!files_.count(name) && !clean.after.count(name) &&
            !ends_with(failed.run.console, "\nError. Could not remove " + name + "\n"))
            return tool + " made " + name + ", which the clean run did not";
    // A repacker's pair is the earlier one or the clean run's new one,
    // never a mixture nor a part of either.
    if (!facts.writes_loose) {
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
    if (failed.run.status == 6) {
        for (const char *verb : {"read ", "write ", "remove "})
            if (ends_in(failed.run.console, clean.run.console, {6, std::string("\nError. Could not ") + verb, "\n"}))
                return "";
        return tool + " ended with status 6 but not its message: " + failed.run.console;
    }
    for (const failure_message &message : failure_messages(tool))
        if (message.status == failed.run.status && ends_in(failed.run.console, clean.run.console, message))
            return "";
    std::size_t tail = failed.run.console.size() > 200 ? failed.run.console.size() - 200 : 0;
    return tool + " ended with status " + std::to_string(failed.run.status) + " (clean run: " +
           std::to_string(clean.run.status) + ") and console ..." + failed.run.console.substr(tail);
}
