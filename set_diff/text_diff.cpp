#include "text_diff.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace {

// The linear-space form of Myers' algorithm: the middle of a part's
// shortest edit path is found searching from both ends at once, and the
// halves on each side of it are compared the same way.
class myers {
public:
    myers(const std::vector<int> &a, const std::vector<int> &b)
        : a_(a), b_(b), forward_(2 * EDITS_SEARCHED_MAX + 5), backward_(2 * EDITS_SEARCHED_MAX + 5)
    {
        edits_.removed.assign(a.size(), false);
        edits_.added.assign(b.size(), false);
    }

    line_edits run()
    {
        compare(0, static_cast<int>(a_.size()), 0, static_cast<int>(b_.size()));
        return std::move(edits_);
    }

private:
    static constexpr int MIDDLE = EDITS_SEARCHED_MAX + 2; // diagonal 0's index

    void compare(int a0, int a1, int b0, int b1)
    {
        while (a0 < a1 && b0 < b1 && a_[a0] == b_[b0])
            a0++, b0++;
        while (a0 < a1 && b0 < b1 && a_[a1 - 1] == b_[b1 - 1])
            a1--, b1--;
        int x = 0, y = 0;
        if (a0 == a1 || b0 == b1 || !middle(a0, a1, b0, b1, x, y)) {
            std::fill(edits_.removed.begin() + a0, edits_.removed.begin() + a1, true);
            std::fill(edits_.added.begin() + b0, edits_.added.begin() + b1, true);
            return;
        }
        compare(a0, x, b0, y);
        compare(x, a1, y, b1);
    }

    // A point (x, y) of a shortest edit path of a[a0, a1) and b[b0, b1)
    // with as many edits before it as after, give or take one. Both parts
    // hold a line or more and differ at each end. False where more than
    // EDITS_SEARCHED_MAX edits from each end would be needed to find it.
    bool middle(int a0, int a1, int b0, int b1, int &x_mid, int &y_mid)
    {
        // Diagonal k holds the points x - y = k, from the top left for the
        // forward search (x furthest reached), from the bottom right for the
        // backward one (c = k - delta, y least reached). Diagonals outside
        // the part hold values that lose every comparison.
        const int n = a1 - a0, m = b1 - b0, delta = n - m;
        const bool odd = (delta & 1) != 0;
        const int most = std::min((n + m + 1) / 2, EDITS_SEARCHED_MAX);
        for (int k = -most - 1; k <= most + 1; k++) {
            fwd(k) = -1;
            bwd(k) = m + 1;
        }
        fwd(1) = 0;
        bwd(1) = m;
        for (int d = 0; d <= most; d++) {
            for (int k = std::max(-d, -m); k <= std::min(d, n); k++) {
                if ((k + d) % 2 != 0)
                    continue;
                int x = k == -d || (k != d && fwd(k - 1) < fwd(k + 1)) ? fwd(k + 1) : fwd(k - 1) + 1;
                int y = x - k;
                while (x < n && y < m && a_[a0 + x] == b_[b0 + y])
                    x++, y++;
                fwd(k) = x;
                int c = k - delta;
                if (odd && c >= -(d - 1) && c <= d - 1 && y >= bwd(c)) {
                    x_mid = a0 + x;
                    y_mid = b0 + y;
                    return true;
                }
            }
            for (int c = std::max(-d, -n); c <= std::min(d, m); c++) {
                if ((c + d) % 2 != 0)
                    continue;
                int y = c == -d || (c != d && bwd(c - 1) > bwd(c + 1)) ? bwd(c + 1) : bwd(c - 1) - 1;
                int k = c + delta;
                int x = y + k;
                while (x > 0 && y > 0 && a_[a0 + x - 1] == b_[b0 + y - 1])
                    x--, y--;
                bwd(c) = y;
                if (!odd && k >= -d && k <= d && x <= fwd(k)) {
                    x_mid = a0 + x;
                    y_mid = b0 + y;
                    return true;
                }
            }
        }
        return false;
    }

    int &fwd(int k) { return forward_[static_cast<std::size_t>(MIDDLE + k)]; }
    int &bwd(int c) { return backward_[static_cast<std::size_t>(MIDDLE + c)]; }

    const std::vector<int> &a_, &b_;
    std::vector<int> forward_, backward_;
    line_edits edits_;
};

// A text's lines, each with its line feed where it has one.
std::vector<std::string_view> lines_of(const std::string &text)
{
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.emplace_back(text.data() + start, end - start);
        start = end;
    }
    return lines;
}

// A hunk's range as diff writes it: "start,count", "start" for one line,
// the line before and 0 for none.
std::string range(int low, int high)
{
    int count = high - low;
    if (count == 0)
        return std::to_string(low) + ",0";
    if (count == 1)
        return std::to_string(low + 1);
    return std::to_string(low + 1) + "," + std::to_string(count);
}

void put_line(std::string &out, char mark, std::string_view line)
{
    out += mark;
    out.append(line.data(), line.size());
    if (line.empty() || line.back() != '\n')
        out += "\n\\ No newline at end of file\n";
}

// One run of lines removed from a and added to b, with common lines around it.
struct change {
    int a_start, a_end, b_start, b_end;
};

} // namespace

line_edits diff_lines(const std::vector<int> &a, const std::vector<int> &b)
{
    return myers(a, b).run();
}

std::string unified_diff(const std::string &old_text, const std::string &new_text, const std::string &old_label,
                         const std::string &new_label)
{
    std::vector<std::string_view> old_lines = lines_of(old_text), new_lines = lines_of(new_text);
    std::unordered_map<std::string_view, int> numbers;
    auto numbered = [&](const std::vector<std::string_view> &lines) {
        std::vector<int> out;
        for (std::string_view line : lines)
            out.push_back(numbers.emplace(line, static_cast<int>(numbers.size())).first->second);
        return out;
    };
    const std::vector<int> a = numbered(old_lines), b = numbered(new_lines);
    const line_edits edits = diff_lines(a, b);

    const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
    auto removed = [&](int i) { return i < n && edits.removed[static_cast<std::size_t>(i)]; };
    auto added = [&](int j) { return j < m && edits.added[static_cast<std::size_t>(j)]; };
    std::vector<change> changes;
    for (int i = 0, j = 0; i < n || j < m;) {
        if (!removed(i) && !added(j)) {
            i++, j++; // a common line
            continue;
        }
        change next{i, i, j, j};
        while (removed(i) || added(j)) {
            while (removed(i))
                i++;
            while (added(j))
                j++;
        }
        next.a_end = i;
        next.b_end = j;
        changes.push_back(next);
    }
    if (changes.empty())
        return "";

    std::string out = "--- " + old_label + "\n+++ " + new_label + "\n";
    for (std::size_t first = 0; first < changes.size();) {
        // Changes closer than twice the context share a hunk.
        std::size_t last = first;
        while (last + 1 < changes.size() && changes[last + 1].a_start - changes[last].a_end <= 2 * CONTEXT_LINES)
            last++;
        int before = std::min(CONTEXT_LINES, changes[first].a_start);
        int after = std::min(CONTEXT_LINES, n - changes[last].a_end);
        int a_low = changes[first].a_start - before, a_high = changes[last].a_end + after;
        int b_low = changes[first].b_start - before, b_high = changes[last].b_end + after;
        out += "@@ -" + range(a_low, a_high) + " +" + range(b_low, b_high) + " @@\n";
        int i = a_low;
        for (std::size_t c = first; c <= last; c++) {
            for (; i < changes[c].a_start; i++)
                put_line(out, ' ', old_lines[static_cast<std::size_t>(i)]);
            for (; i < changes[c].a_end; i++)
                put_line(out, '-', old_lines[static_cast<std::size_t>(i)]);
            for (int j = changes[c].b_start; j < changes[c].b_end; j++)
                put_line(out, '+', new_lines[static_cast<std::size_t>(j)]);
        }
        for (; i < a_high; i++)
            put_line(out, ' ', old_lines[static_cast<std::size_t>(i)]);
        first = last + 1;
    }
    return out;
}
