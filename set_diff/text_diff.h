// The lines of two texts compared as diff compares two files, and shown as
// its unified format shows them: Myers' algorithm in linear space, each
// side's lines hashed to numbers once, the changes with 3 lines of context.
// What is held is bounded: a text is shown only up to TEXT_SHOWN_MAX bytes
// a side, and where a part of the texts would need more than EDITS_SEARCHED_MAX
// edits to tell the fewest, that part is shown removed and added whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The longest body, in bytes, whose text is shown as lines.
constexpr std::int64_t TEXT_SHOWN_MAX = 32 * 1024;
// The most edits searched for from each end of a part of the texts.
constexpr int EDITS_SEARCHED_MAX = 1000;
// The unchanged lines shown around each change.
constexpr int CONTEXT_LINES = 3;

// Which lines of `a` and of `b` (each line a number, equal lines equal
// numbers) are not in the common subsequence found: `removed` of a,
// `added` of b. The fewest such lines, but for the parts given up on.
struct line_edits {
    std::vector<bool> removed, added;
};
line_edits diff_lines(const std::vector<int> &a, const std::vector<int> &b);

// The unified diff of two texts, lines ending at each line feed, a last
// line without one marked "\ No newline at end of file"; headed "--- "
// `old_label` and "+++ " `new_label`. Empty when the texts are the same.
std::string unified_diff(const std::string &old_text, const std::string &new_text, const std::string &old_label,
                         const std::string &new_label);
