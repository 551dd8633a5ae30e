// Listing a mod: its title and each change, and with a game folder whether
// the game holds the base each change was made on; lines for a person or
// one JSON document for a script.
#include "mod_maker.h"

#include "index_format.h"
#include "json.h"
#include "mod_file.h"
#include "mod_rebuild.h"
#include "names.h"
#include "version.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// What a listing found of one change against the game.
struct against_game {
    // Set only when the body's digest, the name and the length all match. It stays false when no
    // game was given, so the listing looks at game_dir before it reads this.
    bool has_base = false;
    // The digest of the body the game holds at the change's position, shown beside the expected
    // one.
    sha256_digest found{};
};

// Names a change by its base name, the one the entry has in the game before the mod goes in. The
// position counts from 0 within its section, as make_mod stores it.
std::string change_label(const mod_change &change)
{
    return std::string(SECTIONS[change.section].label) + " " + std::to_string(change.position) + " " +
           report_name(change.base_name);
}

// A run that ends before its listing: its lines as they were told, or as
// JSON with the last of them.
int tell_failure(bool json, int status, const std::vector<std::string> &lines)
{
    if (!json) {
        // rfind with position 0 can match only at the start of the line, so this is a test for the
        // prefix; an error line gets an empty line before it.
        for (const std::string &line : lines)
            std::printf("%s%s\n", line.rfind("Error. ", 0) == 0 ? "\n" : "", line.c_str());
        return status;
    }
    // The last line told becomes the message, an empty one if nothing was told; "lines" holds all
    // of them in order.
    std::string out = json_head("PFPMOD") + "  \"error\": {\"message\": " +
                      json_string(ascii_text(lines.empty() ? "" : lines.back())) + ", \"lines\": [";
    for (std::size_t i = 0; i < lines.size(); i++)
        out += (i ? ", " : "") + json_string(ascii_text(lines[i]));
    out += "]},\n  \"status\": " + std::to_string(status) + "\n}\n";
    std::fputs(out.c_str(), stdout);
    return status;
}

} // namespace

// Reads the mod's directory, compares each change with the game if a folder is given, and only
// then prints. Nothing is printed before the outcome is known, so with --json the output is a
// single document whether the run fails or succeeds.
int list_mod(tool_run &run, const std::string &path, const std::string &game_dir, bool json)
{
    // Messages are gathered here instead of printed, because with --json they have to go inside
    // the document.
    std::vector<std::string> told;
    auto tell = [&](const std::string &line) { told.push_back(line); };

    stream file(run, path);
    if (!file.open_input()) {
        // The reason is taken right after the failed open, before another call can change errno.
        tell("Error. Could not open " + printable_name(path) + ": " + system_reason());
        return run.fail(MOD_NOTHING, [&] { tell_failure(json, MOD_NOTHING, told); });
    }
    mod_directory mod;
    std::string reason;
    int status = read_mod(file, mod, reason);
    // For a damaged mod the explanation comes from read_mod in reason; for other failures it is
    // the system's. Either way the status goes on unchanged as the run's result.
    if (status == STATUS_DAMAGED)
        tell("Error. The mod " + printable_name(path) + " is refused: " + reason);
    else if (status)
        tell("Error. Could not read " + printable_name(path) + ": " + system_reason());
    if (status)
        return run.fail(status, [&] { tell_failure(json, status, told); });
    // The listing below works from mod alone and does not go back to the file.
    file.close();

    // The game's base of each change, where a game is given.
    std::vector<against_game> found(mod.changes.size());
    // Stays 0 when no game is given, so a plain listing ends with MOD_DONE.
    long lacking = 0;
    if (!game_dir.empty()) {
        std::unique_ptr<stream> game[3];
        // The index, the text archive and the shp archive, in the order mod_rebuild is given them
        // below.
        const char *names[3] = {INDEX_NAME, TEXT_SECTION.archive, SHP_SECTION.archive};
        for (int i = 0; i < 3; i++) {
            // game_path needs a folder name that is not empty, which the test around this block
            // ensures.
            game[i] = std::make_unique<stream>(run, game_path(run, game_dir, names[i]));
            if (!game[i]->open_input()) {
                tell("Error. Could not open " + printable_name(game[i]->name()) + ": " + system_reason());
                return run.fail(MOD_NOTHING, [&] { tell_failure(json, MOD_NOTHING, told); });
            }
        }
        mod_rebuild base(run, *game[0], *game[1], *game[2], false, tell);
        // The game's index has to be read before digests and entries are asked for below.
        if (int failed = base.read_base())
            return run.fail(failed, [&] { tell_failure(json, failed, told); });
        for (std::size_t i = 0; i < mod.changes.size(); i++) {
            const mod_change &change = mod.changes[i];
            // A digest that cannot be taken ends the run; one that merely differs is counted in
            // lacking and the listing goes on.
            if (!base.base_digest(change.section, change.position, found[i].found))
                return run.fail(MOD_FAILED, [&] { tell_failure(json, MOD_FAILED, told); });
            const index_entry &entry = base.base_entry(change.section, change.position);
            // The same bytes under another name do not count as the base. The length is clamped as
            // make_mod clamps it when it stores base_length: a game entry of length -1 counts as 0
            // and matches a stored 0.
            found[i].has_base = found[i].found == change.base_digest && entry_name(entry) == change.base_name &&
                                std::max<std::int32_t>(entry.length, 0) == change.base_length;
            lacking += found[i].has_base ? 0 : 1;
        }
    }
    // A game without some base still gets the full listing; only the status and the closing lines
    // tell the difference.
    status = lacking ? MOD_REFUSED : MOD_DONE;

    if (json) {
        std::string out = json_head("PFPMOD");
        out += "  \"mod\": " + json_bytes(ascii_text(path), path) + ",\n";
        out += "  \"title\": " + json_bytes(ascii_text(mod.title), mod.title) + ",\n";
        out += "  \"game\": " + (game_dir.empty() ? std::string("null") : json_bytes(ascii_text(game_dir), game_dir)) +
               ",\n";
        out += "  \"entries\": [";
        for (std::size_t i = 0; i < mod.changes.size(); i++) {
            const mod_change &change = mod.changes[i];
            // The separator goes before each entry, so none trails after the last. With no changes
            // the loop adds nothing and the list closes below as "[]".
            out += i ? ",\n" : "\n";
            out += "    {\"section\": " + json_string(SECTIONS[change.section].label) +
                   ", \"position\": " + std::to_string(change.position) +
                   ", \"base_name\": " + json_bytes(report_name(change.base_name), change.base_name) +
                   ", \"base_length\": " + std::to_string(change.base_length) +
                   ", \"base_sha256\": \"" + to_hex(change.base_digest) + "\"" +
                   ", \"new_name\": " + json_bytes(report_name(change.new_name), change.new_name) +
                   ", \"new_length\": " + std::to_string(change.new_length) +
                   ", \"new_sha256\": \"" + to_hex(change.new_digest) + "\"" +
                   ", \"renamed\": " + (change.new_name != change.base_name ? "true" : "false");
            // Both keys are present in either case, so each entry has the same shape; null means
            // not compared, which false would not say.
            if (game_dir.empty())
                out += ", \"game_has_base\": null, \"game_sha256\": null}";
            else
                out += std::string(", \"game_has_base\": ") + (found[i].has_base ? "true" : "false") +
                       ", \"game_sha256\": \"" + to_hex(found[i].found) + "\"}";
        }
        out += mod.changes.empty() ? "],\n" : "\n  ],\n";
        out += "  \"entry_count\": " + std::to_string(mod.changes.size()) + ",\n";
        // null without a game, since a 0 would read as a game that has every base.
        out += "  \"lacking_base\": " + (game_dir.empty() ? std::string("null") : std::to_string(lacking)) + ",\n";
        out += "  \"status\": " + std::to_string(status) + "\n}\n";
        // fputs, since the text holds names and a title, in which printf would take a percent sign
        // for a format.
        std::fputs(out.c_str(), stdout);
        return run.finish(status);
    }

    std::printf("Mod: %s\n", printable_name(path).c_str());
    std::printf("Title: %s\n", mod.title.empty() ? "(none)" : printable_name(mod.title).c_str());
    for (std::size_t i = 0; i < mod.changes.size(); i++) {
        const mod_change &change = mod.changes[i];
        // Builds one line per change: a rename from A to B that goes from 120 to 95 bytes reads,
        // after the label, "renamed to B, 120 -> 95 bytes".
        std::string line = change_label(change) + ": ";
        if (change.new_name != change.base_name)
            line += "renamed to " + report_name(change.new_name) + ", ";
        line += std::to_string(change.base_length) + " -> " + std::to_string(change.new_length) + " bytes";
        // Without a game neither branch applies and the line ends at the sizes.
        if (!game_dir.empty() && found[i].has_base)
            line += "; the game has its base";
        else if (!game_dir.empty())
            line += "; made for another version of the game: expected SHA-256 " + to_hex(change.base_digest) +
                    ", found " + to_hex(found[i].found);
        std::printf("%s\n", line.c_str());
    }
    std::printf("%zu %s.\n", mod.changes.size(), mod.changes.size() == 1 ? "entry" : "entries");
    if (!game_dir.empty() && lacking == 0)
        std::printf("The game has the base of every entry.\n");
    else if (!game_dir.empty())
        std::printf("The game lacks the base of %ld %s: the mod was made for another version of the game.\n", lacking,
                    lacking == 1 ? "entry" : "entries");
    return run.finish(status);
}
