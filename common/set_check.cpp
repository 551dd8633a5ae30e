#include "set_check.h"

#include "names.h"

#include <algorithm>
#include <climits>

namespace {

// Each entry on its own, in index order.
void check_entries(const section &part, const std::vector<index_entry> &entries,
                   std::int64_t archive_size, std::vector<set_problem> &problems)
{
    // Every loose file of a section ends in its extension: the entry's
    // name alone tells one from another, and no string is made for it.
    loose_files written(entries.size());
    for (int number = 0; number < static_cast<int>(entries.size()); number++) {
        const index_entry &entry = entries[static_cast<std::size_t>(number)];
        const std::string_view name = entry_name_in(entry);
        auto tell = [&](problem_kind kind) { problems.push_back({&part, number, std::string(name), kind}); };
        std::int64_t end = static_cast<std::int64_t>(entry.addr) + entry.length;
        if (entry.length > 0 && entry.addr < 0)
            tell(problem_kind::starts_before);
        else if (entry.length > 0 && end > archive_size)
            tell(problem_kind::past_end);
        if (!is_plain_name(name))
            tell(problem_kind::not_plain_name);
        if (written.overwrites_other_body(name, entry.length, entry.addr))
            tell(problem_kind::overwrites);
    }
}

// A body and the entry that has it, in the order of the sweep.
struct body {
    std::int32_t addr, length;
    int number;
    bool operator<(const body &other) const
    {
        return addr != other.addr ? addr < other.addr : length != other.length ? length < other.length
                                                                                : number < other.number;
    }
};

// The bodies in the order of their addr. Entries of one range share a
// body; a body that starts before the end of one further up overlaps it,
// and is told once, with the one that reaches furthest. Gives the bytes
// covered.
std::int64_t sweep_bodies(const section &part, const std::vector<index_entry> &entries,
                          std::int64_t archive_size, std::vector<set_problem> &problems)
{
    // Each body's place and entry side by side, so that the order is told
    // without a look at the entries.
    std::vector<body> bodies;
    bodies.reserve(entries.size());
    for (int number = 0; number < static_cast<int>(entries.size()); number++) {
        const index_entry &entry = entries[static_cast<std::size_t>(number)];
        if (entry.length > 0)
            bodies.push_back({entry.addr, entry.length, number});
    }
    // A repacked archive has its bodies in order already: no sort then.
    if (!std::is_sorted(bodies.begin(), bodies.end()))
        std::sort(bodies.begin(), bodies.end());
    std::int64_t reach_end = INT64_MIN, covered_to = 0, covered = 0;
    int reach = -1;
    for (std::size_t first = 0; first < bodies.size();) {
        const body &range = bodies[first];
        std::size_t after = first;
        while (after < bodies.size() && bodies[after].addr == range.addr && bodies[after].length == range.length)
            after++;
        std::int64_t start = range.addr, end = start + range.length;
        if (start < reach_end)
            for (std::size_t k = first; k < after; k++) {
                const int number = bodies[k].number;
                problems.push_back({&part, number, entry_name(entries[static_cast<std::size_t>(number)]),
                                    problem_kind::overlaps, reach});
            }
        if (end > reach_end) {
            reach_end = end;
            reach = range.number;
        }
        // The union of the bodies within the archive.
        std::int64_t from = std::max(start, covered_to), to = std::min(end, archive_size);
        if (to > from) {
            covered += to - from;
            covered_to = to;
        }
        first = after;
    }
    return covered;
}

} // namespace

section_result check_section(const section &part, const std::vector<index_entry> &entries,
                             std::int64_t archive_size)
{
    section_result result;
    check_entries(part, entries, archive_size, result.problems);
    result.covered = sweep_bodies(part, entries, archive_size, result.problems);
    return result;
}

const char *problem_words(problem_kind kind)
{
    switch (kind) {
    case problem_kind::starts_before:
        return "starts before the archive";
    case problem_kind::past_end:
        return "runs past the end of the archive";
    case problem_kind::not_plain_name:
        return "is not a plain file name";
    case problem_kind::overwrites:
        return "overwrites an earlier loose file";
    case problem_kind::overlaps:
        return "overlaps the body of entry";
    }
    return "";
}

const char *problem_key(problem_kind kind)
{
    switch (kind) {
    case problem_kind::starts_before:
        return "starts-before";
    case problem_kind::past_end:
        return "past-end";
    case problem_kind::not_plain_name:
        return "not-plain-name";
    case problem_kind::overwrites:
        return "overwrites";
    case problem_kind::overlaps:
        return "overlaps";
    }
    return "";
}
