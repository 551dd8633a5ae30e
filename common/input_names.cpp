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

std::size_t hash_of(const std::string &key)
{
    return std::hash<std::string>()(key);
}

} // namespace

input_names::matches *input_names::directory_names::find(const std::string &key, std::size_t hash)
{
    if (slots.empty())
        return nullptr;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = hash & mask; slots[slot] != 0; slot = (slot + 1) & mask) {
        matches &each = names[slots[slot] - 1];
        if (each.hash == hash && each.key == key)
            return &each;
    }
    return nullptr;
}

void input_names::directory_names::place(std::size_t at)
{
    const std::size_t mask = slots.size() - 1;
    std::size_t slot = names[at].hash & mask;
    while (slots[slot] != 0)
        slot = (slot + 1) & mask;
    slots[slot] = static_cast<std::uint32_t>(at + 1);
}

void input_names::directory_names::reserve(std::size_t more)
{
    names.reserve(names.size() + more);
    std::size_t size = std::max<std::size_t>(16, slots.size());
    while (size < 2 * (names.size() + more))
        size *= 2;
    if (size == slots.size())
        return;
    slots.assign(size, 0);
    for (std::size_t at = 0; at < names.size(); at++)
        place(at);
}

bool input_names::directory_names::add(std::string key, std::size_t hash)
{
    if (find(key, hash))
        return false;
    if (!key.empty())
        lengths_by_first[static_cast<unsigned char>(key[0])] |= length_bit(key.size());
    names.push_back({std::move(key), hash, {}, 0});
    if (2 * names.size() <= slots.size()) {
        place(names.size() - 1);
        return true;
    }
    // Made twice as large, every name placed again.
    slots.assign(std::max<std::size_t>(16, 2 * slots.size()), 0);
    for (std::size_t at = 0; at < names.size(); at++)
        place(at);
    return true;
}

void input_names::expect(const std::string &name)
{
    // Kept as given until a name is looked up: most runs find every input
    // under its exact name and never need the rest.
    if (!HOST_FOLDS_CASE)
        pending_.push_back(name);
}

void input_names::add_pending()
{
    // The names of a directory mostly come one after another (a section's
    // loose files): its table is found once for them, and made large
    // enough for them at once.
    std::string last_dir;
    directory_names *wanted = nullptr;
    for (std::size_t i = 0; i < pending_.size(); i++) {
        auto [dir, base] = split(pending_[i]);
        if (!wanted || dir != last_dir) {
            wanted = &expected_[dir];
            wanted->reserve(pending_.size() - i); // at most those left
            last_dir = dir;
        }
        std::string key = ascii_lower(base);
        const std::size_t hash = hash_of(key);
        // A new name makes its directory listed again; one there already
        // keeps what its listing found.
        if (wanted->add(std::move(key), hash))
            listed_.erase(dir);
    }
    pending_.clear();
    pending_.shrink_to_fit();
}

std::string input_names::find(const std::string &name)
{
    if (HOST_FOLDS_CASE)
        return name;
    add_pending();
    auto [dir, base] = split(name);
    const std::string key = ascii_lower(base);
    const std::size_t hash = hash_of(key);
    directory_names &wanted = expected_[dir];
    if (wanted.add(key, hash))
        listed_.erase(dir);
    if (!listed_.count(dir))
        list(dir, wanted);
    const matches &found = *wanted.find(key, hash);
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
        matches *match = wanted.find(key, hash_of(key));
        if (!match)
            return;
        if (match->count++ == 0)
            match->first = each;
    });
    listed_.insert(dir);
}
