// The checks before an install, which change nothing: the repackers'
// pairs in the work folder, the set as it will stand in the game against
// PFPCHECK's checks, every repacked body against its loose file, and every
// byte the install does not replace against the game's. They build the
// plan that the transaction puts in.
#include "install_checks.h"

#include "index_format.h"

#include "installer.h"
#include "names.h"
#include "set_check.h"
#include "sha256.h"
#include "transaction.h"
#include "shp_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

// The lines of a refusal, each naming what it is about as PFPCHECK does.
static const char PROBLEM_HALF_PAIR[] = "%s: is here without %s";
static const char PROBLEM_TOO_SHORT[] = "%s: is too short: %lld bytes, %d needed";
static const char PROBLEM_GAME_TOO_SHORT[] = "%s in the game folder: is too short: %lld bytes, %d needed";
static const char PROBLEM_GAME_LINK[] = "%s in the game folder: is a link, not a file of its own";
static const char PROBLEM_TWO_NAMES[] =
    "%s, %s%s in the game folder: are names of one game file, which the game and the tools take for one; "
    "move all but one out of the game folder";
static const char PROBLEM_GAME_NOT_REGULAR[] = "%s in the game folder: is not a regular file";
static const char PROBLEM_HEADERS_DIFFER[] =
    "newpfp.idx, _pfpdata.idx: their headers differ; they are not repacks of one index";
static const char PROBLEM_TAILS_DIFFER[] = "newpfp.idx, _pfpdata.idx: their tails differ; they are not repacks of one index";
static const char PROBLEM_GAME_CHANGED[] = "%s: the game's files changed since they were copied";
static const char PROBLEM_CHECK[] = "%s: %s";
static const char PROBLEM_NOT_THIS_FOLDERS[] =
    "%s in the game folder: is not this folder's %s, nor what the last install from this folder put there: "
    "another install or a patch since you copied it";
static const char PROBLEM_NO_LIST[] = "shplst.txt: is missing; it changed since the repack";
static const char PROBLEM_LIST_COUNT[] = "shplst.txt: names %zu entries, not %d; it changed since the repack";
static const char PROBLEM_LIST_LINE[] = "%s: line %d of shplst.txt changed since the repack";
static const char PROBLEM_LOOSE_CHANGED[] = "%s: %s changed since the repack";
static const char PROBLEM_LOOSE_MISSING[] = "%s: %s changed since the repack; it is missing";
constexpr std::size_t PROBLEMS_SHOWN = 10;
static const char MSG_MORE_PROBLEMS[] = "... and %zu more (PFPINST --all shows every line)\n";
static const char ADVICE_REPACK[] = "Run %s again, then PFPINST.";
static const char ADVICE_MISSING[] =
    "Put the missing loose files back (or run %s in a fresh copy of the game's files), then %s, then PFPINST.";
static const char MSG_ALREADY_THERE[] = "Nothing to install: the game already holds these files.\n";
static const char MSG_NOTHING_TO_INSTALL[] =
    "Nothing to install: no _pfpdata.idx with _shp.pfp, nor newpfp.idx with newtxt.pfp, here.\n";

// The plan.
static const char PLAN_BODY[] = "%s: %d -> %d bytes";
static const char PLAN_COUNT[] = "%s: %ld %s changed";
static const char PLAN_RENAMED[] = "%s: named %s in the game";
static const char PLAN_LOOSE_LEFT[] =
    "%s: not installed: %ld loose file%s that differ%s from %s here: %s%s; run %s, then PFPINST, to put the edits in";
static const char PLAN_REPLACES[] = "Replaces in the game folder: %s.\n";

install_plan::install_plan(tool_run &run)
    : shp_idx(run, "_pfpdata.idx"), shp_pfp(run, "_shp.pfp"), txt_idx(run, "newpfp.idx"), txt_pfp(run, "newtxt.pfp")
{
}

// The checks before an install.

struct section_info {
    const char *label;
    std::int32_t start;
    int count;
    const char *ext;
    const char *repacker;
};
static const section_info sections[2] = {
    {TEXT_SECTION.label, TEXT_SECTION.start, TEXT_SECTION.entry_count, TEXT_SECTION.ext, TEXT_SECTION.repacker},
    {SHP_SECTION.label, SHP_SECTION.start, SHP_SECTION.entry_count, SHP_SECTION.ext, SHP_SECTION.repacker},
};

static std::vector<index_entry> entries_of(const std::string &head, const section_info &part)
{
    std::vector<index_entry> entries(static_cast<std::size_t>(part.count));
    decode_entries(reinterpret_cast<const unsigned char *>(head.data()) + part.start, entries.size(), entries.data());
    return entries;
}

// The first SHP_SECTION_END bytes of an index, read straight into `head`
// past the stream's buffer (an index is read little more); false on a
// failed read.
static bool read_head(stream &idx, std::string &head)
{
    head.assign(static_cast<std::size_t>(SHP_SECTION_END), '\0');
    if (idx.read_at(0, &head[0], head.size()) != head.size())
        return read_failed_why(idx), false;
    return true;
}

// The pieces of files compared at a time: the streams read ahead in their
// own buffers, so these can be small.
constexpr std::size_t COMPARED_SIZE = 16 * 1024;
static unsigned char compared[3][COMPARED_SIZE];

// Whether two files hold the same bytes from `pos` on: 1 yes, 0 no, -1 a
// failed read (printed). Each byte of `b` read is given to `hash` where
// there is one.
static int same_from(stream &a, stream &b, std::int64_t pos, sha256 *hash = nullptr)
{
    unsigned char *buf_a = compared[0], *buf_b = compared[1];
    if (a.size() != b.size())
        return 0;
    if (!a.seek(pos) || !b.seek(pos))
        return read_failed_why(a), -1;
    // What fits in one piece (an index's tail) is read past the streams'
    // buffers, which would each take 64 KiB for it.
    const bool one_piece = a.size() - pos <= static_cast<std::int64_t>(COMPARED_SIZE);
    for (std::int64_t left = a.size() - pos; left > 0;) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, COMPARED_SIZE));
        if ((one_piece ? a.read_at(pos, buf_a, want) : a.read(buf_a, want)) != want)
            return read_failed_why(a), -1;
        if ((one_piece ? b.read_at(pos, buf_b, want) : b.read(buf_b, want)) != want)
            return read_failed_why(b), -1;
        if (std::memcmp(buf_a, buf_b, want) != 0)
            return 0;
        if (hash)
            hash->update(buf_b, want);
        left -= static_cast<std::int64_t>(want);
    }
    return 1;
}

// A body of an archive, where it lies wholly inside it.
static bool inside(const index_entry &entry, std::int64_t archive_size)
{
    return entry.length <= 0 || (entry.addr >= 0 && entry.addr + static_cast<std::int64_t>(entry.length) <= archive_size);
}

// Compares the new body of an entry with its loose file and with its old
// body in the game, through fixed buffers. False on a failed read (printed).
static bool compare_body(stream &archive, const index_entry &entry, stream *loose, stream &old_archive,
                         const index_entry &old_entry, bool &loose_same, bool &old_same)
{
    unsigned char *new_buf = compared[0], *loose_buf = compared[1], *old_buf = compared[2];
    std::int64_t length = std::max<std::int32_t>(entry.length, 0);
    std::int64_t old_length = std::max<std::int32_t>(old_entry.length, 0);
    loose_same = loose && loose->size() == length;
    old_same = old_length == length && inside(old_entry, old_archive.size());
    if (length == 0 || (!loose_same && !old_same))
        return true;
    if (!archive.seek(entry.addr))
        return read_failed_why(archive), false;
    if (loose_same && !loose->seek(0))
        return read_failed_why(*loose), false;
    if (old_same && !old_archive.seek(old_entry.addr))
        return read_failed_why(old_archive), false;
    for (std::int64_t left = length; left > 0 && (loose_same || old_same);) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, COMPARED_SIZE));
        if (archive.read(new_buf, want) != want)
            return read_failed_why(archive), false;
        if (loose_same) {
            if (loose->read(loose_buf, want) != want)
                return read_failed_why(*loose), false;
            loose_same = std::memcmp(new_buf, loose_buf, want) == 0;
        }
        if (old_same) {
            if (old_archive.read(old_buf, want) != want)
                return read_failed_why(old_archive), false;
            old_same = std::memcmp(new_buf, old_buf, want) == 0;
        }
        left -= static_cast<std::int64_t>(want);
    }
    return true;
}

static void problem(install_plan &plan, std::string line, int group = 2)
{
    plan.problems.push_back(std::move(line));
    plan.problem_group.push_back(group);
}

static std::string entry_label(const section_info &part, int number, const index_entry &entry)
{
    return std::string(part.label) + " " + std::to_string(number) + " " + report_name(entry_name(entry));
}

// Opens an input of the work folder, found as the tools find their inputs.
// A missing file leaves the stream closed; false (printed) when something
// stands under the name and does not open.
static bool open_if_here(stream &file)
{
    if (file.open_input())
        return true;
    run_files &run = file.run();
    name_info info;
    if (run.files().look(run.names().find(file.name()), info) && info.kind == name_info::none)
        return true;
    std::printf(MSG_CANNOT_OPEN, printable_name(file.name()).c_str(), system_reason(file.error()).c_str());
    return false;
}

// The loose files of a replaced section against its new bodies, and the
// bodies against the game's: problems, and the plan's lines.
static int check_bodies(install_plan &plan, int section, const std::vector<index_entry> &entries,
                        const std::vector<index_entry> &old_entries, stream &old_archive)
{
    const section_info &part = sections[section];
    run_files &run = old_archive.run();
    stream &archive = *plan.archive[section];
    // The loose files' names: the shp list in order, the text entries' names.
    std::vector<std::string> loose_names;
    loose_names.reserve(static_cast<std::size_t>(part.count));
    if (section == 1) {
        stream list_file(run, SHP_LIST_NAME);
        if (!open_if_here(list_file))
            return CANNOT_OPEN;
        if (!list_file.is_open()) {
            problem(plan, PROBLEM_NO_LIST, section);
        } else {
            list_reader lines(list_file);
            std::string line;
            long length = 0;
            // Only the lines a section has are kept; the rest are counted.
            std::size_t count = 0;
            while (lines.next(line, length, SHP_LIST_LINE_MAX))
                if (++count <= static_cast<std::size_t>(part.count))
                    loose_names.push_back(line + ".shp");
            if (list_file.failed())
                return read_failed_why(list_file);
            if (count != static_cast<std::size_t>(part.count)) {
                problem(plan, line_of(PROBLEM_LIST_COUNT, count, part.count), section);
                loose_names.clear();
            }
        }
        list_file.close();
    } else {
        for (const index_entry &entry : entries)
            loose_names.emplace_back(entry_name_in(entry)).append(part.ext);
    }
    bool stale = loose_names.empty(), missing = false;
    for (const std::string &name : loose_names)
        run.names().expect(name);

    long changed = 0;
    std::vector<std::string> renamed;
    for (int number = 0; number < part.count; number++) {
        const index_entry &entry = entries[static_cast<std::size_t>(number)];
        const index_entry &old_entry = old_entries[static_cast<std::size_t>(number)];
        // Made only for a line that names the entry: most name none.
        auto label = [&] { return entry_label(part, number, entry); };
        bool loose_same = true, old_same = false;
        if (!inside(entry, archive.size()))
            continue; // a problem of the checks above
        // The loose file's name and its stem (the name without ".tx_" or
        // ".shp"); none where the stem is no plain name, a problem of the
        // checks above: no such file is looked at.
        std::string_view name, stem;
        if (!loose_names.empty()) {
            name = loose_names[static_cast<std::size_t>(number)];
            stem = name.substr(0, name.size() - 4);
            if (!is_plain_name(stem))
                name = stem = {};
        }
        // In place, not on the heap: one a loose file.
        std::optional<stream> loose;
        if (!name.empty()) {
            loose.emplace(run, std::string(name));
            if (section == 1 && entry_name_in(entry) != stem.substr(0, ENTRY_NAME_SIZE)) {
                problem(plan, line_of(PROBLEM_LIST_LINE, label().c_str(), number + 1), section);
                stale = true;
            }
            if (!open_if_here(*loose))
                return CANNOT_OPEN;
            if (!loose->is_open())
                loose.reset();
        }
        if (!compare_body(archive, entry, loose ? &*loose : nullptr, old_archive, old_entry, loose_same, old_same))
            return STATUS_IO;
        if (!name.empty() && !loose_same) {
            missing = missing || !loose;
            problem(plan, line_of(loose ? PROBLEM_LOOSE_CHANGED : PROBLEM_LOOSE_MISSING, label().c_str(),
                                  printable_name(std::string(name)).c_str()), section);
            stale = true;
        }
        if (loose && !loose->close())
            return read_failed_why(*loose);
        if (!old_same) {
            plan.plan.push_back(line_of(PLAN_BODY, label().c_str(), std::max<std::int32_t>(old_entry.length, 0),
                                        std::max<std::int32_t>(entry.length, 0)));
            changed++;
        }
        if (entry_name_in(entry) != entry_name_in(old_entry))
            renamed.push_back(line_of(PLAN_RENAMED, label().c_str(), report_name(entry_name(old_entry)).c_str()));
    }
    // Every loose file was looked up; the next lookup (the other section's
    // archive) needs none of their names.
    run.names().forget_expected();
    plan.plan.push_back(line_of(PLAN_COUNT, part.label, changed, changed == 1 ? "entry" : "entries"));
    plan.plan.insert(plan.plan.end(), renamed.begin(), renamed.end());
    // A missing loose file makes the repacker fail: it must come back first.
    if (missing)
        plan.advice.push_back(line_of(ADVICE_MISSING, SECTIONS[section].unpacker, part.repacker));
    else if (stale)
        plan.advice.push_back(line_of(ADVICE_REPACK, part.repacker));
    return 0;
}

// Loose files of a section that is not installed, edited but never
// repacked: the plan names up to LOOSE_NAMED of those that differ from
// this folder's archive, and the repacker that puts them in.
constexpr int LOOSE_NAMED = 10;

// A loose file against its entry's body in the archive here, both read
// straight into the fixed buffers past the streams' own: 1 the same, 0
// not, -1 a failed read (printed).
static int loose_same(stream &archive, const index_entry &entry, stream &loose)
{
    std::int64_t length = std::max<std::int32_t>(entry.length, 0);
    if (loose.size() != length)
        return 0;
    for (std::int64_t done = 0; done < length;) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(length - done, COMPARED_SIZE));
        if (archive.read_at(entry.addr + done, compared[0], want) != want)
            return read_failed_why(archive), -1;
        if (loose.read_at(done, compared[1], want) != want)
            return read_failed_why(loose), -1;
        if (std::memcmp(compared[0], compared[1], want) != 0)
            return 0;
        done += static_cast<std::int64_t>(want);
    }
    return 1;
}

// The loose files looked at a batch at a time, each batch's names found
// by one listing of the folder and forgotten after, so that the look at a
// whole section holds no more than a batch of names.
constexpr std::size_t LOOSE_BATCH = 64;

static int note_loose_edits(install_plan &plan, int section, const std::vector<index_entry> &entries)
{
    const section_info &part = sections[section];
    run_files &run = plan.txt_idx.run();
    stream archive(run, SECTIONS[section].archive);
    if (!open_if_here(archive))
        return CANNOT_OPEN;
    if (!archive.is_open())
        return 0; // nothing here to tell an edit by
    stream list_file(run, SHP_LIST_NAME);
    list_reader lines(list_file);
    if (section == 1) {
        if (!open_if_here(list_file))
            return CANNOT_OPEN;
        if (!list_file.is_open())
            return 0;
    }
    // A folder without one loose file of the section, in any case, has
    // nothing to tell: one listing instead of a look at every name.
    bool any_loose = false;
    const std::string ext = part.ext;
    bool listed = run.files().list(".", [&](const std::string &name) {
        any_loose = any_loose ||
                    (name.size() > ext.size() && ascii_lower(name.substr(name.size() - ext.size())) == ext);
    });
    if (listed && !any_loose)
        return 0;
    long differ = 0;
    std::string named;
    std::vector<std::string> names;
    for (std::size_t first = 0; first < entries.size(); first += names.size()) {
        names.clear();
        std::string line;
        long length = 0;
        while (names.size() < LOOSE_BATCH && first + names.size() < entries.size()) {
            if (section == 0)
                names.push_back(loose_name(entry_name(entries[first + names.size()]), part.ext));
            else if (lines.next(line, length, SHP_LIST_LINE_MAX))
                names.push_back(line + ".shp");
            else
                break;
        }
        if (list_file.failed())
            return read_failed_why(list_file);
        if (names.empty())
            break;
        input_names batch(run.files());
        for (const std::string &name : names)
            batch.expect(name);
        for (std::size_t i = 0; i < names.size(); i++) {
            const index_entry &entry = entries[first + i];
            if (!is_plain_name(names[i].substr(0, names[i].size() - 4)) || !inside(entry, archive.size()))
                continue;
            // The exact name first; another case only where it is missing.
            name_info there;
            std::string path = names[i];
            if (run.files().look(path, there) && there.kind == name_info::none) {
                path = batch.find(names[i]);
                if (path == names[i])
                    continue; // not unpacked here
            }
            stream loose(run, names[i], path);
            if (!open_if_here(loose))
                return CANNOT_OPEN;
            if (!loose.is_open())
                continue; // gone since the look
            int same = loose_same(archive, entry, loose);
            if (same < 0)
                return STATUS_IO;
            if (!loose.close())
                return read_failed_why(loose);
            if (same == 1)
                continue;
            if (++differ <= LOOSE_NAMED)
                named += (named.empty() ? "" : ", ") + printable_name(names[i]);
        }
    }
    list_file.close();
    archive.close();
    if (differ > 0)
        plan.plan.push_back(line_of(PLAN_LOOSE_LEFT, part.label, differ, differ == 1 ? "" : "s",
                                    differ == 1 ? "s" : "", SECTIONS[section].archive, named.c_str(), differ > LOOSE_NAMED ? ", ..." : "",
                                    part.repacker));
    return 0;
}

static int refuse(game_folder &game, const install_plan &plan)
{
    // PROBLEMS_SHOWN lines of each group, then how many more, so that the
    // cause and the advice stay in sight; --all shows every line.
    std::size_t count[3] = {}, shown[3] = {};
    for (int group : plan.problem_group)
        count[group]++;
    for (std::size_t i = 0; i < plan.problems.size(); i++) {
        int group = plan.problem_group[i];
        if (!plan.all && shown[group] == PROBLEMS_SHOWN)
            continue;
        std::printf("%s\n", plan.problems[i].c_str());
        if (++shown[group] == PROBLEMS_SHOWN && !plan.all && count[group] > PROBLEMS_SHOWN)
            std::printf(MSG_MORE_PROBLEMS, count[group] - PROBLEMS_SHOWN);
    }
    for (const std::string &line : plan.advice)
        std::printf("%s\n", line.c_str());
    return stop_refused(game, plan.problems.size());
}

// The game's three files, found in its folder as the tools find inputs.
int find_game_files(game_folder &game, std::string (&found)[GAME_FILES], install_plan &plan)
{
    // One pass over the folder, keeping only names of the three: each
    // must have one name that equals it without regard to case, as the
    // game and the tools find it under any of them.
    int matches[GAME_FILES] = {};
    std::string other[GAME_FILES];
    bool listed = game.fs().list(game.folder(), [&](const std::string &name) {
        for (int i = 0; i < GAME_FILES; i++) {
            if (ascii_lower(name) != game_names[i])
                continue;
            if (matches[i]++ == 0)
                found[i] = name;
            else if (matches[i] == 2)
                other[i] = name;
        }
    });
    if (!listed) {
        std::printf(MSG_CANNOT_READ, printable_name(game.folder()).c_str(), why().c_str());
        return STATUS_IO;
    }
    for (int i = 0; i < GAME_FILES; i++) {
        if (matches[i] == 0) {
            std::printf(MSG_CANNOT_OPEN_GAME, game_names[i], system_reason(ENOENT).c_str());
            return CANNOT_OPEN;
        }
        if (matches[i] > 1) {
            const std::string &first = std::min(found[i], other[i]), &second = std::max(found[i], other[i]);
            problem(plan, line_of(PROBLEM_TWO_NAMES, shown_path(first).c_str(), shown_path(second).c_str(),
                                  matches[i] > 2 ? " (and more)" : ""));
            continue;
        }
        name_info::kind_type kind = name_info::none;
        if (!game.look(game.path(found[i]), kind))
            return STATUS_IO;
        if (kind == name_info::link)
            problem(plan, line_of(PROBLEM_GAME_LINK, shown_path(found[i]).c_str()));
        else if (kind != name_info::regular)
            problem(plan, line_of(PROBLEM_GAME_NOT_REGULAR, shown_path(found[i]).c_str()));
    }
    return 0;
}


int check_install(game_folder &game, install_plan &plan)
{
    std::string (&found)[GAME_FILES] = plan.found;
    if (int status = find_game_files(game, found, plan))
        return stop_unchanged(game, status);

    // The repackers' pairs in this folder: each file there is found as the
    // tools find their inputs, and must open.
    tool_run &run = game.run();
    stream &shp_idx = plan.shp_idx, &shp_pfp = plan.shp_pfp, &txt_idx = plan.txt_idx, &txt_pfp = plan.txt_pfp;
    // Every name of the work folder looked for, so that one listing finds
    // those not under their exact names: some are always missing.
    for (const stream *file : {&shp_idx, &shp_pfp, &txt_idx, &txt_pfp})
        run.names().expect(file->name());
    for (const section &part : SECTIONS)
        run.names().expect(part.archive);
    run.names().expect(SHP_LIST_NAME);
    for (stream *file : {&shp_idx, &shp_pfp, &txt_idx, &txt_pfp})
        if (!open_if_here(*file))
            return stop_unchanged(game, CANNOT_OPEN);
    bool text_pair = plan.text_pair = txt_idx.is_open() && txt_pfp.is_open();
    bool shp_pair = plan.shp_pair = shp_idx.is_open() && shp_pfp.is_open();
    // The README's chained order: FORMSIN's index became WORDSIN's input,
    // so newpfp.idx holds both new sections.
    bool chained = text_pair && shp_pfp.is_open() && !shp_idx.is_open();
    if (!text_pair && !shp_pair && !shp_idx.is_open() && !shp_pfp.is_open() && !txt_idx.is_open() &&
        !txt_pfp.is_open()) {
        std::printf(MSG_NOTHING_TO_INSTALL);
        return stop_unchanged(game, CANNOT_OPEN);
    }
    auto half = [&](stream &one, stream &other) {
        if (one.is_open() && !other.is_open())
            problem(plan, line_of(PROBLEM_HALF_PAIR, one.name(), other.name()));
    };
    half(shp_idx, shp_pfp);
    if (!chained)
        half(shp_pfp, shp_idx);
    half(txt_idx, txt_pfp);
    half(txt_pfp, txt_idx);
    if (!plan.problems.empty())
        return refuse(game, plan);

    if (text_pair)
        plan.archive[0] = &txt_pfp;
    if (shp_pair || chained)
        plan.archive[1] = &shp_pfp;
    plan.index = text_pair ? &txt_idx : &shp_idx;
    std::vector<stream *> indexes;
    if (text_pair)
        indexes.push_back(&txt_idx);
    if (shp_pair)
        indexes.push_back(&shp_idx);
    for (stream *idx : indexes)
        if (idx->size() < SHP_SECTION_END)
            problem(plan, line_of(PROBLEM_TOO_SHORT, idx->name(), static_cast<long long>(idx->size()),
                                  SHP_SECTION_END));
    if (!plan.problems.empty())
        return refuse(game, plan);
    if (!read_head(*plan.index, plan.head))
        return stop_unchanged(game, STATUS_IO);
    if (text_pair && shp_pair) {
        // Both repacks of one old index: the text section of one, the shp
        // section of the other, the rest equal in both.
        std::string shp_head;
        if (!read_head(shp_idx, shp_head))
            return stop_unchanged(game, STATUS_IO);
        if (plan.head.compare(0, TEXT_SECTION_START, shp_head, 0, TEXT_SECTION_START) != 0)
            problem(plan, PROBLEM_HEADERS_DIFFER);
        int same_tail = same_from(txt_idx, shp_idx, SHP_SECTION_END);
        if (same_tail < 0)
            return stop_unchanged(game, STATUS_IO);
        if (same_tail == 0)
            problem(plan, PROBLEM_TAILS_DIFFER);
        plan.head.replace(SHP_SECTION_START, SHP_SECTION_END - SHP_SECTION_START, shp_head, SHP_SECTION_START,
                          SHP_SECTION_END - SHP_SECTION_START);
    }

    // The game's files.
    for (int i = 0; i < GAME_FILES; i++) {
        plan.game_file[i] = std::make_unique<stream>(run, game.path(found[i]));
        if (!plan.game_file[i]->open_input()) {
            std::printf(MSG_CANNOT_OPEN_GAME, shown_path(found[i]).c_str(),
                        system_reason(plan.game_file[i]->error()).c_str());
            return stop_unchanged(game, CANNOT_OPEN);
        }
    }
    stream &game_idx = *plan.game_file[IDX], &game_txt = *plan.game_file[TXT], &game_shp = *plan.game_file[SHP];
    if (!plan.problems.empty())
        return refuse(game, plan);
    if (game_idx.size() < SHP_SECTION_END) {
        problem(plan, line_of(PROBLEM_GAME_TOO_SHORT, shown_path(found[IDX]).c_str(),
                              static_cast<long long>(game_idx.size()), SHP_SECTION_END));
        return refuse(game, plan);
    }
    std::string game_head;
    if (!read_head(game_idx, game_head))
        return stop_unchanged(game, STATUS_IO);

    // Every byte the install does not replace must be the game's own.
    if (plan.head.compare(0, TEXT_SECTION_START, game_head, 0, TEXT_SECTION_START) != 0)
        problem(plan, line_of(PROBLEM_GAME_CHANGED, "header"));
    int same_tail = same_from(*plan.index, game_idx, SHP_SECTION_END);
    if (same_tail < 0)
        return stop_unchanged(game, STATUS_IO);
    if (same_tail == 0)
        problem(plan, line_of(PROBLEM_GAME_CHANGED, "tail"));
    // The game's index is read no more: its buffer serves the next stream.
    if (!game_idx.close())
        return read_failed_why(game_idx), stop_unchanged(game, STATUS_IO);
    stream *game_archive[2] = {&game_txt, &game_shp};
    // The game's entries of a section, where they are not the new ones.
    std::vector<index_entry> entries[2], game_entries[2];
    const std::vector<index_entry> *old_entries[2] = {};
    for (int s = 0; s < 2; s++) {
        // A section whose entries are the game's, as a section not
        // replaced mostly is, is told by one compare and decoded once.
        const std::size_t section_bytes = static_cast<std::size_t>(sections[s].count) * INDEX_ENTRY_SIZE;
        const bool same_entries =
            std::memcmp(plan.head.data() + sections[s].start, game_head.data() + sections[s].start, section_bytes) == 0;
        entries[s] = entries_of(plan.head, sections[s]);
        if (!same_entries)
            game_entries[s] = entries_of(game_head, sections[s]);
        old_entries[s] = same_entries ? &entries[s] : &game_entries[s];
        if (plan.archive[s] || same_entries)
            continue;
        for (int number = 0; number < sections[s].count; number++)
            if (std::memcmp(plan.head.data() + sections[s].start + number * INDEX_ENTRY_SIZE,
                            game_head.data() + sections[s].start + number * INDEX_ENTRY_SIZE, INDEX_ENTRY_SIZE) != 0)
                problem(plan, line_of(PROBLEM_GAME_CHANGED,
                                      entry_label(sections[s], number, entries[s][static_cast<std::size_t>(number)])
                                          .c_str()), s);
    }

    // Each archive the install replaces must be this folder's copy of it,
    // or what the last install from this folder put there: anything else
    // came since the copy (another install, a patch) and would be lost.
    // The index is held to the game's by the bytes it keeps (above): in
    // the chained order this folder's pfpdata.idx is FORMSIN's output.
    journal last;
    bool had_install = false;
    if (int status = last_install(game, last, had_install))
        return stop_unchanged(game, status, status == REFUSED ? MSG_REFUSED_ONE : nullptr);
    name_info here;
    if (!game.look(".", here))
        return stop_unchanged(game, STATUS_IO);
    bool from_here = had_install && last.work_device == here.device && last.work_inode == here.inode;
    // Each new archive's digest, and that of the game's archive it
    // replaces, read beside the checks for the commit where the host can.
    for (int s = 0; s < 2; s++)
        if (plan.commit_follows && plan.archive[s]) {
            plan.new_read[s] = plan.archive[s]->read_beside();
            plan.kept_read[s == 0 ? TXT : SHP] = plan.game_file[s == 0 ? TXT : SHP]->read_beside();
        }
    // The compare of a game archive with this folder's copy, where the
    // host can, goes on beside the checks of the bodies; its problem line
    // keeps its place among the others.
    std::unique_ptr<pending_read> copy_read[GAME_FILES];
    std::size_t copy_problem_at[GAME_FILES] = {};
    for (int i : {TXT, SHP}) {
        if (!plan.archive[i == TXT ? 0 : 1])
            continue;
        int known = 0;
        for (const replacement &file : last.files)
            if (from_here && ascii_lower(file.target) == game_names[i]) {
                std::int64_t length = 0;
                std::string digest;
                if (plan.kept_read[i]) {
                    const whole_read read = plan.kept_read[i]->wait();
                    plan.kept_read[i].reset();
                    if (!read.ok) {
                        std::printf(MSG_CANNOT_READ, shown_path(plan.game_file[i]->name()).c_str(),
                                    system_reason(read.error).c_str());
                        return stop_unchanged(game, STATUS_IO);
                    }
                    length = read.length;
                    digest = to_hex(read.digest);
                } else if (!game.digest_of(game.path(found[i]), length, digest)) {
                    return stop_unchanged(game, STATUS_IO);
                }
                known = length == file.length && digest == file.digest;
                if (known) {
                    plan.game_digest[i] = digest;
                    plan.game_length[i] = length;
                }
            }
        if (!known) {
            stream copy(run, game_names[i]);
            if (!open_if_here(copy))
                return stop_unchanged(game, CANNOT_OPEN);
            if (copy.is_open() && copy.size() == plan.game_file[i]->size() &&
                (copy_read[i] = plan.game_file[i]->read_beside(&copy))) {
                copy_problem_at[i] = plan.problems.size();
                copy.close();
                continue;
            }
            // Its digest is taken as the install copies the new file.
            known = copy.is_open() ? same_from(copy, *plan.game_file[i], 0) : 0;
            if (known < 0)
                return stop_unchanged(game, STATUS_IO);
            copy.close();
        }
        if (!known)
            problem(plan, line_of(PROBLEM_NOT_THIS_FOLDERS, shown_path(found[i]).c_str(), game_names[i]));
    }

    // PFPCHECK's checks on the set as it will stand in the game.
    for (int s = 0; s < 2; s++) {
        stream &archive = plan.archive[s] ? *plan.archive[s] : *game_archive[s];
        const section_result checked = check_section(SECTIONS[s], entries[s], archive.size());
        for (const set_problem &each : checked.problems) {
            std::string what = problem_words(each.kind);
            if (each.kind == problem_kind::overlaps)
                what += " " + std::to_string(each.other);
            problem(plan, line_of(PROBLEM_CHECK,
                                  entry_label(sections[s], each.number, entries[s][static_cast<std::size_t>(each.number)])
                                      .c_str(),
                                  what.c_str()), s);
        }
    }

    // The loose files, and what changes.
    std::vector<int> &replaced = plan.replaced;
    replaced = {IDX};
    for (int s = 0; s < 2; s++) {
        if (!plan.archive[s])
            continue;
        replaced.push_back(s == 0 ? TXT : SHP);
        if (int status = check_bodies(plan, s, entries[s], *old_entries[s], *game_archive[s]))
            return stop_unchanged(game, status);
    }
    for (int i : {SHP, TXT}) { // the later place first, so the earlier one stays
        if (!copy_read[i])
            continue;
        const whole_read copy = copy_read[i]->wait();
        if (!copy.ok) {
            const std::string failed = copy.other_failed ? std::string(game_names[i]) : plan.game_file[i]->name();
            std::printf(MSG_CANNOT_READ, shown_path(failed).c_str(), system_reason(copy.error).c_str());
            return stop_unchanged(game, STATUS_IO);
        }
        if (copy.same)
            continue;
        plan.problems.insert(plan.problems.begin() + static_cast<std::ptrdiff_t>(copy_problem_at[i]),
                             line_of(PROBLEM_NOT_THIS_FOLDERS, shown_path(found[i]).c_str(), game_names[i]));
        plan.problem_group.insert(plan.problem_group.begin() + static_cast<std::ptrdiff_t>(copy_problem_at[i]), 2);
    }
    if (!plan.problems.empty())
        return refuse(game, plan);
    for (int s = 0; s < 2; s++)
        if (!plan.archive[s])
            if (int status = note_loose_edits(plan, s, *old_entries[s]))
                return stop_unchanged(game, status);

    // The set the game holds already is not put in again, nor backed up.
    bool same = plan.head == game_head;
    for (int s = 0; s < 2 && same; s++)
        if (plan.archive[s]) {
            int same_archive = same_from(*plan.archive[s], *game_archive[s], 0);
            if (same_archive < 0)
                return stop_unchanged(game, STATUS_IO);
            same = same_archive == 1;
        }
    if (same) {
        std::printf(MSG_ALREADY_THERE);
        return stop_unchanged(game, CANNOT_OPEN);
    }
    return 0;
}

void print_plan(const install_plan &plan)
{
    for (const std::string &line : plan.plan)
        std::printf("%s\n", line.c_str());
    std::string replaces;
    for (int which : plan.replaced)
        replaces += std::string(replaces.empty() ? "" : ", ") + plan.found[which] + " with " +
                    (which == IDX ? (plan.text_pair && plan.shp_pair ? std::string("newpfp.idx and _pfpdata.idx")
                                                                     : std::string(plan.index->name()))
                                  : std::string(plan.archive[which == TXT ? 0 : 1]->name()));
    std::printf(PLAN_REPLACES, replaces.c_str());
}
