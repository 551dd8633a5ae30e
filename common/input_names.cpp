#include "input_names.h"

#include "names.h"

#include <utility>

namespace {

// A name's directory ("." for none) and the name within it.
std::pair<std::string, std::string> split(const std::string &name)
{
    std::size_t slash = name.find_last_of('/');
    if (slash == std::string::npos)
        return {".", name};
    return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

} // namespace

void input_names::expect(const std::string &name)
{
    // Kept as given until a name is looked up: most runs find every input
    // under its exact name and never need the rest.
    if (!HOST_FOLDS_CASE)
        pending_.push_back(name);
}

void input_names::add(const std::string &name)
{
    auto [dir, base] = split(name);
    auto [place, added] = expected_[dir].emplace(ascii_lower(base), matches{});
    (void)place;
    if (added)
        listed_.erase(dir);
}

std::string input_names::find(const std::string &name)
{
    if (HOST_FOLDS_CASE)
        return name;
    for (const std::string &each : pending_)
        add(each);
    pending_.clear();
    pending_.shrink_to_fit();
    add(name);
    auto [dir, base] = split(name);
    if (!listed_.count(dir))
        list(dir);
    const matches &found = expected_[dir][ascii_lower(base)];
    if (found.count != 1)
        return name;
    return dir == "." ? found.first : dir + found.first;
}

void input_names::list(const std::string &dir)
{
    auto &wanted = expected_[dir];
    for (auto &[key, found] : wanted)
        found = matches{};
    fs_.list(dir, [&](const std::string &each) {
        auto match = wanted.find(ascii_lower(each));
        if (match == wanted.end())
            return;
        if (match->second.count++ == 0)
            match->second.first = each;
    });
    listed_.insert(dir);
}
