#include "input_names.h"

#include "names.h"

#include <algorithm>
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

std::uint64_t length_bit(std::size_t length)
{
    return std::uint64_t{1} << std::min<std::size_t>(length, 63);
}

template <class Names>
auto lower_bound(Names &names, const std::string &key)
{
    return std::lower_bound(names.begin(), names.end(), key,
                            [](const auto &each, const std::string &wanted) { return each.key < wanted; });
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
    expected_[dir].names.push_back({ascii_lower(base), {}, 0});
}

void input_names::order(const std::string &dir, directory_names &wanted)
{
    std::vector<matches> &names = wanted.names;
    if (names.size() == wanted.ordered)
        return;
    for (auto added = names.begin() + static_cast<std::ptrdiff_t>(wanted.ordered); added != names.end(); ++added)
        if (!added->key.empty())
            wanted.lengths_by_first[static_cast<unsigned char>(added->key[0])] |= length_bit(added->key.size());
    // A key already there keeps what its listing found: it comes first.
    auto by_key = [](const matches &a, const matches &b) { return a.key < b.key; };
    std::sort(names.begin() + static_cast<std::ptrdiff_t>(wanted.ordered), names.end(), by_key);
    std::inplace_merge(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(wanted.ordered), names.end(), by_key);
    names.erase(std::unique(names.begin(), names.end(),
                            [](const matches &a, const matches &b) { return a.key == b.key; }),
                names.end());
    if (names.size() > wanted.ordered)
        listed_.erase(dir);
    wanted.ordered = names.size();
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
    for (auto &[dir, wanted] : expected_)
        order(dir, wanted);
    auto [dir, base] = split(name);
    directory_names &wanted = expected_[dir];
    if (!listed_.count(dir))
        list(dir, wanted);
    const matches &found = *lower_bound(wanted.names, ascii_lower(base));
    if (found.count != 1)
        return name;
    return dir == "." ? found.first : dir + found.first;
}

void input_names::list(const std::string &dir, directory_names &wanted)
{
    for (matches &found : wanted.names) {
        found.first.clear();
        found.count = 0;
    }
    fs_.list(dir, [&](const std::string &each) {
        if (each.empty() ||
            !(wanted.lengths_by_first[static_cast<unsigned char>(ascii_lower_char(each[0]))] & length_bit(each.size())))
            return;
        const std::string key = ascii_lower(each);
        auto match = lower_bound(wanted.names, key);
        if (match == wanted.names.end() || match->key != key)
            return;
        if (match->count++ == 0)
            match->first = each;
    });
    listed_.insert(dir);
}
