#include "set_check.h"

#include "names.h"

#include <algorithm>
#include <climits>

namespace {

// Each entry on its own, in index order.
void check_entries(const section &part, const std::vector<index_entry> &entries,
                   std::int64_t archive_size, std::vector<set_problem> &problems)
{
    loose_files written(entries.size());
    for (int number = 0; number < static_cast<int>(entries.size()); number++) {
        const index_entry &entry = entries[static_cast<std::size_t>(number)];
        const std::string name = entry_name(entry);
        auto tell = [&](problem_kind kind) { problems.push_back({&part, number, name, kind}); };
        std::int64_t end = static_cast<std::int64_t>(entry.addr) + entry.length;
        if (entry.length > 0 && entry.addr < 0)
            tell(problem_kind::starts_before);
        else if (entry.length > 0 && end > archive_size)
            tell(problem_kind::past_end);
        if (!is_plain_name(name))
            tell(problem_kind::not_plain_name);
        if (written.overwrites_other_body(loose_name(name, part.ext), entry.length, entry.addr))
            tell(problem_kind::overwrites);
    }
}

// The bodies in the order of their addr. Entries of one range share a
// body; a body that starts before the end of one further up overlaps it,
// and is told once, with the one that reaches furthest. Gives the bytes
// covered.
std::int64_t sweep_bodies(const section &part, const std::vector<index_entry> &entries,
                          std::int64_t archive_size, std::vector<set_problem> &problems)
{
    auto at = [&](int number) -> const index_entry & { return entries[static_cast<std::size_t>(number)]; };
    std::vector<int> bodies;
    bodies.reserve(entries.size());
    for (int number = 0; number < static_cast<int>(entries.size()); number++)
        if (at(number).length > 0)
            bodies.push_back(number);
    auto before = [&](int a, int b) {
        const index_entry &x = at(a), &y = at(b);
        return x.addr != y.addr ? x.addr < y.addr : x.length != y.length ? x.length < y.length : a < b;
    };
    // A repacked archive has its bodies in order already: no sort then.
    if (!std::is_sorted(bodies.begin(), bodies.end(), before))
        std::sort(bodies.begin(), bodies.end(), before);
    std::int64_t reach_end = INT64_MIN, covered_to = 0, covered = 0;
    int reach = -1;
    for (std::size_t first = 0; first < bodies.size();) {
        const index_entry &body = at(bodies[first]);
        std::size_t after = first;
        while (after < bodies.size() && at(bodies[after]).addr == body.addr &&
               at(bodies[after]).length == body.length)
            after++;
        std::int64_t start = body.addr, end = start + body.length;
        if (start < reach_end)
            for (std::size_t k = first; k < after; k++)
                problems.push_back({&part, bodies[k], entry_name(at(bodies[k])), problem_kind::overlaps, reach});
        if (end > reach_end) {
            reach_end = end;
            reach = bodies[first];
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
