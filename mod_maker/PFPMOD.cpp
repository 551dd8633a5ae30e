// PFPMOD: makes a mod file of what a work folder's repack changes in the
// game, and lists what a mod file changes. A mod holds only the changed
// entries, each with the digest of the body it was made on, so that it
// travels small and is checked against the player's game before it goes
// in. Making one reads the work folder and the game and writes only the
// mod file, under a temporary name renamed into place.
#include "mod_maker.h"

#include "mod_file.h"
#include "mod_rebuild.h"
#include "names.h"
#include "version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// Turns the command line into one request and carries it out. parse_options fills an options
// struct and returns which request it found; pfpmod_main answers help, version and usage errors
// itself, and gives the other two to make_mod or list_mod with a tool_run made for them. Whichever
// way is taken, pfpmod_main returns through checked_console, so the exit status also tells whether
// the printed text got out.
static void print_usage()
{
    std::printf("PFPMOD   %s\n", TOOLS_CREDIT);
    std::printf("\nUsage: PFPMOD [--title TEXT] [--all] GAMEDIR OUT\n");
    std::printf("       PFPMOD --list [--game GAMEDIR] [--json] MOD\n");
    std::printf("\nMakes the mod file OUT of what the repack in this work folder changes in\n");
    std::printf("the game in GAMEDIR: the set PFPINST would install from here, compared\n");
    std::printf("with the game's, entry by entry. Only the changed entries go in, each with\n");
    std::printf("the digest of the game's body it replaces. The same checks as PFPINST's\n");
    std::printf("come first: every repacked body is its loose file, and the game is the one\n");
    std::printf("this folder's pfpdata.idx, txt.pfp and shp.pfp were copied from.\n");
    std::printf("\n  --title TEXT   the mod's title, at most %u bytes\n", MOD_TITLE_MAX);
    std::printf("  OUT            a file name in this folder, say MYMOD.PFM\n");
    std::printf("  --all          a refusal shows every problem, not the first ten\n");
    std::printf("  --list MOD     shows what the mod file MOD changes\n");
    std::printf("  --game GAMEDIR with --list: whether that game has the base of each entry\n");
    std::printf("  --json         with --list: the listing as one JSON document, for scripts\n");
    std::printf("  --help         prints this, as do -h and /?\n");
    std::printf("  --version      prints the program's name and release\n");
    std::printf("  --             ends the options, for a name that starts with -\n");
    std::printf("\nExit status: 0 done, 1 a file could not be opened or nothing differs,\n");
    std::printf("2 a usage error, 5 refused (a check failed, a damaged mod file, a game\n");
    std::printf("without the mod's base), 6 a read or write failed.\n");
}

// --- the command line ----------------------------------------------------------

struct options {
    // titled is kept apart from title so that --title with an empty text still counts as given
    // when --list refuses it.
    bool list = false, json = false, titled = false, all = false;
    std::string title, game, mod;
    std::string names[2]; // GAMEDIR and OUT
    // Positional words stored so far, 0 to 2, which is also the index of the next free slot in
    // names.
    int count = 0;
    const char *error = nullptr; // a usage error, and the word it is about
    std::string word;
};

enum class request { make, list, help, version, usage_error };

// Notes the error and returns the request in one expression, so that parse_options can leave at
// once. The word is printed straight after the error, which is why a message that takes one ends
// in a space.
static request usage_error(options &opts, const char *error, const std::string &word = "")
{
    opts.error = error;
    opts.word = word;
    return request::usage_error;
}

// Reads the words from left to right and stops at the first that settles the request: "--help
// --bogus" gives the help, "--bogus --help" a usage error. Rules about which options go together
// wait until the loop is done, so the options may come in any order.
static request parse_options(int argc, char **argv, options &opts)
{
    bool options_end = false;
    // The third slot is never written through: a third positional word meets the test for a count
    // of 2 first.
    std::string *positional[3] = {&opts.names[0], &opts.names[1], nullptr};
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // A lone "-" is a positional word, and so is anything after "--".
        bool option = !options_end && arg.size() > 1 && arg[0] == '-';
        bool takes_value = option && (arg == "--title" || arg == "--game" || arg == "--list");
        if ((option && (arg == "--help" || arg == "-h")) || (!options_end && arg == "/?"))
            return request::help;
        if (option && arg == "--version")
            return request::version;
        // Must stay ahead of the branches below that read argv[++i]: it ensures that there is a
        // next word. That word is taken as it stands, so "--title --all" sets the title to
        // "--all".
        if (takes_value && i + 1 == argc)
            return usage_error(opts, "Missing the value of ", arg);
        if (option && arg == "--") {
            options_end = true;
        } else if (option && arg == "--json") {
            opts.json = true;
        } else if (option && arg == "--all") {
            opts.all = true;
        } else if (takes_value && arg == "--title") {
            opts.titled = true;
            opts.title = argv[++i];
        } else if (takes_value && arg == "--game") {
            opts.game = argv[++i];
        } else if (takes_value) {
            opts.list = true;
            opts.mod = argv[++i];
        } else if (option) {
            return usage_error(opts, "Unknown option ", arg);
        } else if (opts.count == 2) {
            return usage_error(opts, "Too many arguments");
        } else {
            *positional[opts.count++] = arg;
        }
    }
    if (opts.list) {
        if (opts.count > 0)
            return usage_error(opts, "--list takes one mod file and no other argument");
        if (opts.titled || opts.all)
            return usage_error(opts, opts.titled ? "--title is for making a mod, not for --list"
                                                 : "--all is for making a mod, not for --list");
        return request::list;
    }
    if (opts.json || !opts.game.empty())
        return usage_error(opts, opts.json ? "--json is for --list only" : "--game is for --list only");
    if (opts.count < 2)
        return usage_error(opts, "Both GAMEDIR and OUT are needed");
    // game_path looks at the last character of the folder's name, so an empty one must not get
    // that far.
    if (opts.names[0].empty())
        return usage_error(opts, "GAMEDIR is empty");
    if (opts.title.size() > MOD_TITLE_MAX)
        return usage_error(opts, "The title is longer than 1024 bytes");
    const std::string &out = opts.names[1];
    // make_mod adds a suffix to OUT for its temporary file and renames that into place, so a plain
    // name keeps both in the work folder.
    if (out.empty() || out == "." || out == ".." || !is_plain_name(out))
        return usage_error(opts, "OUT must be a plain file name in this folder: ", out);
    return request::make;
}

// Standard output's writes, checked at the end: a listing that did not
// reach its reader is a failure.
static int checked_console(int status)
{
    // The flush brings out a failure of what is still buffered; ferror brings out one from an
    // earlier write, which a flush that succeeds would not show. Either replaces the status, even
    // that of a run that did its work.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    // errno can be 0 here when the write that failed was an earlier one; EIO then supplies a
    // reason to print.
    std::fprintf(stderr, "PFPMOD: could not write to standard output: %s\n", std::strerror(errno ? errno : EIO));
    return MOD_FAILED;
}

// Works on the file system the caller passes in and returns the exit status. Help, version and
// usage errors are answered before the file system is used.
int pfpmod_main(file_system &fs, int argc, char **argv)
{
    // An error flag left on stdout by earlier use would make checked_console fail this run for it.
    std::clearerr(stdout);
    options opts;
    request asked = parse_options(argc, argv, opts);
    switch (asked) {
    case request::help:
        print_usage();
        return checked_console(MOD_DONE);
    case request::version:
        print_version("PFPMOD");
        return checked_console(MOD_DONE);
    case request::usage_error:
        print_usage();
        std::printf("\nError. %s%s\n", opts.error, printable_name(opts.word).c_str());
        return checked_console(MOD_USAGE);
    case request::make:
    case request::list:
        break;
    }

    tool_run run(fs);
    // An empty opts.game tells list_mod that there is no game to compare with.
    int status = asked == request::list ? list_mod(run, opts.mod, opts.game, opts.json)
                                        : make_mod(run, opts.names[0], opts.names[1], opts.title, opts.all);
    return checked_console(status);
}
