// PFPINST: puts what the repackers left in the work folder into the game
// folder in one step. It checks first, changing nothing: that the set as it
// will stand in the game passes every check PFPCHECK makes, that every
// repacked body is what its loose file holds now, and that the game's
// index is still the one the work folder's files came from. Then it keeps
// the game's files in a backup folder, writes the new ones beside them
// under temporary names, and renames them over the old ones, with a
// journal that lets the next run finish or undo a run that was cut off.
//
// Beside this file: game_folder (every call that changes the game folder),
// journal (its format), transaction (backups, staging, commit, undo,
// settle, and the states they pass through) and install_checks (the checks
// that build the plan); mod_install (mods put in on the game's base set,
// taken out, listed, and their record in the game folder).
#include "install_checks.h"
#include "installer.h"
#include "mod_install.h"
#include "names.h"
#include "signals.h"
#include "transaction.h"
#include "version.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

static const char MSG_NO_GAME_FOLDER[] = "\nError. Could not open the game folder %s: %s\n";
static const char MSG_EMPTY_GAMEDIR[] = "\nError. The game folder given is an empty name\n";
static const char MSG_UNKNOWN_OPTION[] = "\nError. Unknown option %s\n";
static const char MSG_NO_GAMEDIR[] = "\nError. No game folder given\n";
static const char MSG_TOO_MANY[] = "\nError. Too many arguments\n";
static const char MSG_TWO_MODES[] = "\nError. --dry-run and --restore do not go together\n";
static const char MSG_MODES[] = "\nError. Only one of --mod, --mods, --remove-mod and --restore at a time\n";
static const char MSG_NO_MOD_NAME[] = "\nError. --remove-mod needs the name of a mod\n";
static const char MSG_NO_MOD_FILE[] = "\nError. --mod needs at least one mod file before the game folder\n";
static const char MSG_MOD_OPTION[] = "\nError. %s goes with --mod or --remove-mod only\n";
static const char MSG_JSON_OPTION[] = "\nError. --json goes with --mods only\n";
static const char MSG_NOT_SETTLED[] = "Failed: the run that was cut off is not settled yet; run PFPINST again.\n";
static const char MSG_DRY_RUN[] = "Dry run: the plan could go in; the game was not changed.\n";

static void print_usage()
{
    std::printf("PFPINST   %s\n", TOOLS_CREDIT);
    std::printf("\nUsage: PFPINST [--dry-run | --restore] [--all] GAMEDIR\n");
    std::printf("       PFPINST --mod [--later-wins] [--dry-run] MOD.PFM [MOD.PFM ...] GAMEDIR\n");
    std::printf("       PFPINST --remove-mod NAME [--later-wins] [--dry-run] GAMEDIR\n");
    std::printf("       PFPINST --mods [--json] GAMEDIR\n");
    std::printf("\nPuts what FORMSIN and WORDSIN left in this folder into the game folder\n");
    std::printf("GAMEDIR in one step: _pfpdata.idx with _shp.pfp, newpfp.idx with newtxt.pfp,\n");
    std::printf("or both. First checks that the set passes PFPCHECK's checks as it will\n");
    std::printf("stand in the game, that every repacked body is its loose file here, and\n");
    std::printf("that the game's files are the ones this folder's were copied from. Keeps\n");
    std::printf("the game's files in GAMEDIR/PFPBAK before it replaces them.\n");
    std::printf("\n  --dry-run  makes every check and prints the plan; changes nothing\n");
    std::printf("  --restore  puts back the files that the last install replaced\n");
    std::printf("  --all      shows every line of a refusal, not ten a section\n");
    std::printf("  --mod      puts the mod files in after the game's mods, from any folder:\n");
    std::printf("             the whole list again on the game as it was before any mod\n");
    std::printf("  --remove-mod NAME  the list again without the mod NAME\n");
    std::printf("  --later-wins  an entry two mods change differently takes the later one\n");
    std::printf("             (by default that refuses the install)\n");
    std::printf("  --mods     lists the mods in the game, in order (--json for scripts)\n");
    std::printf("  --help     prints this, as do -h and /?\n");
    std::printf("  --version  prints the version\n");
    std::printf("\nA run that was cut off is finished or undone by the next PFPINST on that\n");
    std::printf("GAMEDIR, whatever it is asked to do: the game then holds the whole old set\n");
    std::printf("or the whole new set.\n");
    std::printf("\nExit status: 0 done, 1 a file could not be opened or nothing to do,\n");
    std::printf("2 a usage error, 5 refused (nothing changed), 6 a read or write failed.\n");
}


int pfpinst_main(file_system &fs, int argc, char **argv)
{
    tool_run run(fs);
    bool dry_run = false, restoring = false, all = false, options_end = false;
    bool modding = false, listing = false, removing = false, later_wins = false, json = false;
    std::string removed;
    std::vector<std::string> dirs;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool option = !options_end && !arg.empty() && (arg[0] == '-' || arg == "/?");
        if (option && (arg == "--help" || arg == "-h" || arg == "/?")) {
            print_usage();
            return DONE;
        }
        if (option && arg == "--version") {
            print_version("PFPINST");
            return DONE;
        }
        if (option && arg == "--dry-run") {
            dry_run = true;
        } else if (option && arg == "--restore") {
            restoring = true;
        } else if (option && arg == "--all") {
            all = true;
        } else if (option && arg == "--mod") {
            modding = true;
        } else if (option && arg == "--mods") {
            listing = true;
        } else if (option && arg == "--remove-mod") {
            if (i + 1 >= argc || std::string(argv[i + 1]).empty()) {
                print_usage();
                std::printf(MSG_NO_MOD_NAME);
                return USAGE;
            }
            removing = true;
            removed = argv[++i];
        } else if (option && arg == "--later-wins") {
            later_wins = true;
        } else if (option && arg == "--json") {
            json = true;
        } else if (option && arg == "--") {
            options_end = true;
        } else if (option) {
            print_usage();
            std::printf(MSG_UNKNOWN_OPTION, printable_name(arg).c_str());
            return USAGE;
        } else {
            dirs.push_back(arg);
        }
    }
    // With --mod, every name but the last is a mod file.
    std::vector<std::string> mod_files;
    if (modding && dirs.size() > 1) {
        mod_files.assign(dirs.begin(), dirs.end() - 1);
        dirs.erase(dirs.begin(), dirs.end() - 1);
    }
    const char *wrong = modding + listing + removing + restoring > 1       ? MSG_MODES
                        : modding && mod_files.empty() && !dirs.empty()   ? MSG_NO_MOD_FILE
                        : later_wins && !modding && !removing            ? MSG_MOD_OPTION
                        : dry_run && listing                             ? MSG_MOD_OPTION
                        : json && !listing                               ? MSG_JSON_OPTION
                                                                         : nullptr;
    if (wrong) {
        print_usage();
        std::printf(wrong, later_wins && !modding && !removing ? "--later-wins" : "--dry-run");
        return USAGE;
    }
    if (dirs.size() != 1 || (dry_run && restoring) || dirs[0].empty()) {
        print_usage();
        std::printf(dry_run && restoring ? MSG_TWO_MODES
                    : dirs.empty()       ? MSG_NO_GAMEDIR
                    : dirs.size() > 1    ? MSG_TOO_MANY
                                         : MSG_EMPTY_GAMEDIR);
        return USAGE;
    }
    std::string dir = dirs[0];
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    // From the first look on, a signal stops the run only where it can.
    signal_hold hold;
    game_folder game(run, dir);
    // The folder itself may be a link: the user named it.
    name_info folder;
    bool looked = fs.look(dir, folder);
    if (looked && folder.kind == name_info::none)
        errno = ENOENT;
    if (!looked || folder.kind == name_info::none || !fs.list(dir, [](const std::string &) {})) {
        std::printf(MSG_NO_GAME_FOLDER, printable_name(dir).c_str(), why().c_str());
        return CANNOT_OPEN;
    }

    // One run at a time on a game folder, from here to the end.
    if (int status = game.lock())
        return stop_unchanged(game, status);

    // Whatever a cut-off run left is settled first, in every mode.
    // From then on a verdict that the game was not changed says what
    // settling changed.
    bool settling = false, settled = false;
    int settle_status = settle(game, settling, settled);
    if (settled)
        game.note_settled();
    if (settle_status)
        return stop_unchanged(game, settle_status,
                              settle_status == REFUSED ? MSG_REFUSED_ONE : settling ? MSG_NOT_SETTLED : MSG_UNCHANGED);
    if (caught_signal())
        return stop_for_signal(game, MSG_UNCHANGED);
    if (restoring)
        return restore(game);
    if (listing)
        return list_mods(game, json);
    if (modding)
        return install_mods(game, mod_files, later_wins, dry_run);
    if (removing)
        return remove_mod(game, removed, later_wins, dry_run);
    // A repack install would put the game's mods out without a word.
    if (int status = refuse_onto_mods(game))
        return status;

    install_plan plan(run);
    plan.all = all;
    plan.commit_follows = !dry_run;
    if (int status = check_install(game, plan))
        return status;
    if (caught_signal())
        return stop_for_signal(game, MSG_UNCHANGED);
    print_plan(plan);
    if (dry_run)
        return stop_unchanged(game, DONE, MSG_DRY_RUN);
    return commit(game, plan);
}
