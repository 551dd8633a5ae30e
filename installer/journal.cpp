#include "journal.h"

#include "installer.h"
#include "names.h"

#include <cstdio>
#include <cstdlib>

static const char MSG_NOT_A_JOURNAL[] = "\nError. %s is not a journal of PFPINST\n";

std::string install_temp(std::size_t which)
{
    return "PFPINST.$0" + std::to_string(which + 1);
}

std::string restore_temp(std::size_t which)
{
    return "PFPINST.$1" + std::to_string(which + 1);
}

static std::string journal_text(const journal &plan)
{
    std::string text = plan.kind + "\n";
    for (const replacement &file : plan.files)
        text += file.temp + " " + file.target + " " + std::to_string(file.length) + "\n";
    return text;
}

bool read_journal(game_folder &game, const std::string &name, journal &plan)
{
    stream in(game.run(), name);
    if (!in.open_input()) {
        std::printf(MSG_CANNOT_OPEN, shown_path(name).c_str());
        return false;
    }
    char buf[1024];
    std::size_t got = in.size() < static_cast<std::int64_t>(sizeof buf) ? in.read(buf, sizeof buf) : 0;
    bool failed = in.failed();
    in.close();
    if (failed)
        return read_failed(in), false;
    std::string text(buf, got);
    plan = journal{};
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            plan.kind = line;
            first = false;
            continue;
        }
        replacement file;
        std::size_t space1 = line.find(' '), space2 = line.rfind(' ');
        if (space1 == std::string::npos || space2 == space1)
            return false;
        file.temp = line.substr(0, space1);
        file.target = line.substr(space1 + 1, space2 - space1 - 1);
        file.length = std::atoll(line.c_str() + space2 + 1);
        if (!is_plain_name(file.temp) || !is_plain_name(file.target))
            return false;
        plan.files.push_back(file);
    }
    bool known = (plan.kind == INSTALL_KIND || plan.kind == RESTORE_KIND) && at == text.size() && !plan.files.empty();
    if (!known)
        std::printf(MSG_NOT_A_JOURNAL, shown_path(name).c_str());
    return known;
}

bool write_journal(game_folder &game, const std::string &dir, const journal &plan)
{
    std::string text = journal_text(plan);
    stream out(game.run(), dir + "/" + JOURNAL_NEW);
    return game.write_synced(out, text, nullptr, 0) && game.rename(dir + "/" + JOURNAL_NEW, dir + "/" + JOURNAL) &&
           game.sync_directory(dir);
}
