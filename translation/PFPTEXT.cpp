// PFPTEXT: the game's 906 texts in one file that translators' tools read
// (a PO template or a CSV table, in UTF-8), and the translated file back
// into the loose ".tx_" files that WORDSIN repacks, byte for byte; and the
// merge of an old translation with the text of an updated game. The texts
// are read from "pfpdata.idx" and "txt.pfp" directly. Every file is read
// one entry at a time: what a run holds is bounded by the longest text,
// never by the file.
#include "codepage.h"
#include "csv.h"
#include "index_format.h"
#include "names.h"
#include "outputs.h"
#include "po.h"
#include "run.h"
#include "version.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// PFPTEXT's own statuses, as its family numbers them; 5 and 6 are every
// tool's (status.h).
constexpr int STATUS_NOT_OPENED = 1;  // an input cannot be opened
constexpr int STATUS_USAGE = 2;       // a usage error
constexpr int STATUS_NOT_CREATED = 3; // an output cannot be created

static const char *const tool_name = "PFPTEXT";

static void print_usage()
{
    std::printf("PFPTEXT   %s\n", TOOLS_CREDIT);
    std::printf("\nUsage: PFPTEXT export [--format po|csv] [--codepage CP] [-o FILE]\n");
    std::printf("       PFPTEXT import [--format po|csv] [--codepage CP] FILE\n");
    std::printf("       PFPTEXT update [--codepage CP] [-o NEW] OLD\n");
    std::printf("\nThe game's texts, from %s and %s in this folder, in one UTF-8\n", INDEX_NAME,
                TEXT_SECTION.archive);
    std::printf("file for a translator's tools, and back into the %d %s files of WORDSIN.\n",
                TEXT_SECTION.entry_count, TEXT_SECTION.ext);
    std::printf("\n  export     writes every text to a PO template (txt.pot) or CSV (txt.csv)\n");
    std::printf("  import     checks FILE whole, then writes each translation, or the game's\n");
    std::printf("             own text, to its %s file; a FILE with a problem writes nothing\n",
                TEXT_SECTION.ext);
    std::printf("  update     merges the PO file OLD with the game's text as msgmerge does, into\n");
    std::printf("             NEW, or into OLD with the earlier one kept as OLD~\n");
    std::printf("\n  --format   po (the default; csv for a FILE ending in .csv) or csv\n");
    std::printf("  --codepage CP437 (the default), CP850, CP1252, or a table file of 256 lines;\n");
    std::printf("             import and update take the one their file names\n");
    std::printf("  -o FILE    the file to write\n");
    std::printf("  --help     prints this, as do -h and /?\n");
    std::printf("  --version  prints the program's name and release\n");
    std::printf("\nA control byte, or one the code page has no character for, is written as a\n");
    std::printf("token, {0x1F}; a brace of the text as {{.\n");
    std::printf("\nExit status: 0 done, 1 a file could not be opened, 2 a usage error, 3 a file\n");
    std::printf("could not be created, 5 refused (the file's problems are listed) or damaged\n");
    std::printf("input, 6 a read or write failed.\n");
}

// --- the command line ----------------------------------------------------------

// The program's own types, apart from every other program's in the one
// library of all programs that the tests link.
namespace {

struct options {
    std::string command;
    std::string format;   // "po", "csv", or "" for the default
    std::string codepage; // "" when not given
    std::string output;   // "" when not given
    std::string file;     // import's FILE, update's OLD
    const char *error = nullptr;
    std::string word;
};

enum class request { run, help, version, usage_error };

static bool ends_with_csv(const std::string &name)
{
    if (name.size() < 4)
        return false;
    std::string end = name.substr(name.size() - 4);
    for (char &c : end)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".csv";
}

static request parse_options(int argc, char **argv, options &opts)
{
    bool options_end = false;
    auto fail = [&](const char *error, const std::string &word) {
        opts.error = error;
        opts.word = word;
        return request::usage_error;
    };
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool option = !options_end && arg.size() > 1 && arg[0] == '-';
        if ((option && (arg == "--help" || arg == "-h")) || (!options_end && arg == "/?"))
            return request::help;
        if (option && arg == "--version")
            return request::version;
        if (option && arg == "--") {
            options_end = true;
            continue;
        }
        if (option) {
            std::string value;
            std::size_t equals = arg.find('=');
            std::string name = arg.substr(0, equals);
            if (name != "--format" && name != "--codepage" && name != "-o")
                return fail("Unknown option ", arg);
            if (equals != std::string::npos && name != "-o") {
                value = arg.substr(equals + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                return fail("A value is needed after ", arg);
            }
            if (value.empty())
                return fail("An empty value after ", name);
            if (name == "--format" && value != "po" && value != "csv")
                return fail("--format takes po or csv, not ", value);
            (name == "--format" ? opts.format : name == "--codepage" ? opts.codepage : opts.output) = value;
            continue;
        }
        if (opts.command.empty()) {
            if (arg != "export" && arg != "import" && arg != "update")
                return fail("Unknown command ", arg);
            opts.command = arg;
        } else if (opts.command != "export" && opts.file.empty()) {
            opts.file = arg;
        } else {
            return fail("Too many arguments: ", arg);
        }
    }
    if (opts.command.empty())
        return fail("A command is needed: export, import or update", "");
    if (opts.command != "export" && opts.file.empty())
        return fail(opts.command == "import" ? "import needs the FILE to import" : "update needs the OLD file",
                    "");
    if (opts.command == "import" && !opts.output.empty())
        return fail("import writes the loose files; -o is for export and update", "");
    if (opts.command == "update" && (opts.format == "csv" || (opts.format.empty() && ends_with_csv(opts.file))))
        return fail("update merges PO files only", "");
    return request::run;
}

// --- messages ------------------------------------------------------------------

static const char MSG_CANNOT_OPEN[] = "\nError. Could not open %s: %s\n";
static const char MSG_CANNOT_CREATE[] = "\nError. Could not create %s: %s\n";
static const char MSG_CANNOT_READ[] = "\nError. Could not read %s: %s\n";
static const char MSG_CANNOT_WRITE[] = "\nError. Could not write %s: %s\n";
// How a read's failure ends where the file was only shorter than it said.
static const char REASON_ENDED_EARLY[] = "Unexpected end of file";

// Stops the run with a failure's message, the name escaped and the
// system's reason after it.
static int tell_failure(tool_run &run, int status, const char *format, const std::string &name,
                        const std::string &reason)
{
    return run.fail(status, [&] { print_message(stdout, format, name, reason); });
}

static int cannot_open(tool_run &run, const stream &file)
{
    return tell_failure(run, STATUS_NOT_OPENED, MSG_CANNOT_OPEN, file.name(), system_reason(file.error()));
}

// An output that cannot be made, for the reason `error`.
static int cannot_create(tool_run &run, const std::string &name, int error)
{
    return tell_failure(run, STATUS_NOT_CREATED, MSG_CANNOT_CREATE, name, system_reason(error));
}

static int cannot_read(tool_run &run, const stream &file)
{
    return tell_failure(run, STATUS_IO, MSG_CANNOT_READ, file.name(),
                        file.failed() ? system_reason(file.error()) : REASON_ENDED_EARLY);
}

static int cannot_write(tool_run &run, const stream &file)
{
    return tell_failure(run, STATUS_IO, MSG_CANNOT_WRITE, file.name(), system_reason(file.error()));
}

// Text of a file in a message, UTF-8 as it is but for its control bytes,
// which are shown as printable_name() shows them.
static std::string shown_text(const std::string &text)
{
    std::string shown;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        shown += byte < 0x20 || byte == 0x7F ? printable_name(std::string(1, c)) : std::string(1, c);
    }
    return shown;
}

// A problem of a file, as compilers and the gettext tools tell them.
static void tell_problem(const std::string &file, long line, const std::string &what)
{
    std::printf("%s:%ld: %s\n", printable_name(file).c_str(), line, shown_text(what).c_str());
}

// --- the game's text -------------------------------------------------------------

struct game {
    explicit game(tool_run &run) : idx(run, INDEX_NAME), txt(run, TEXT_SECTION.archive) {}
    stream idx, txt;
    std::vector<index_entry> entries;
    code_page page;
    int status = STATUS_DONE; // STATUS_DAMAGED once an entry ran past the archive
};

// Opens the index and the archive and reads the text section; gives 0 or
// the status the run stopped with.
static int open_game(tool_run &run, game &set)
{
    errno = 0;
    if (!set.idx.open_input())
        return cannot_open(run, set.idx);
    errno = 0;
    if (!set.txt.open_input())
        return cannot_open(run, set.txt);
    if (int status = read_section(set.idx, TEXT_SECTION, set.entries))
        return run.fail(status);
    // The entries are read: its buffer goes to the next stream. The run
    // still knows it as an input, which no output may be made over.
    set.idx.close();
    return 0;
}

// The part of an entry's body that the archive holds.
static std::int64_t body_length(const stream &txt, const index_entry &entry)
{
    if (entry.length <= 0 || entry.addr < 0 || entry.addr >= txt.size())
        return 0;
    return std::min<std::int64_t>(entry.length, txt.size() - entry.addr);
}

// Refuses a set with a body longer than PFPTEXT writes out.
static int check_lengths(tool_run &run, const game &set)
{
    for (const index_entry &entry : set.entries)
        if (body_length(set.txt, entry) > BODY_MAX)
            return run.fail(STATUS_DAMAGED, [&] {
                std::printf("\nError. Entry %s holds %lld bytes; PFPTEXT takes texts of up to %lld bytes\n",
                            printable_name(entry_name(entry)).c_str(),
                            static_cast<long long>(body_length(set.txt, entry)), static_cast<long long>(BODY_MAX));
            });
    return 0;
}

// An entry's text, decoded; a body past the archive's end gets the bytes
// there and the warning WORDOUT gives. False on a failed read.
static bool game_text(game &set, int number, std::string &text, bool warn)
{
    const index_entry &entry = set.entries[static_cast<std::size_t>(number)];
    std::int64_t length = body_length(set.txt, entry);
    text.clear();
    errno = 0;
    if (length > 0 && !set.txt.seek(entry.addr))
        return false;
    // A piece at a time, so that only the text is held.
    unsigned char piece[4096];
    for (std::int64_t done = 0; done < length;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(length - done, sizeof piece));
        if (set.txt.read(piece, want) != want)
            return false;
        set.page.decode(piece, want, text);
        done += static_cast<std::int64_t>(want);
    }
    if (length < entry.length && warn) {
        std::printf(MSG_PAST_END, printable_name(entry_name(entry)).c_str(), printable_name(set.txt.name()).c_str());
        set.status = STATUS_DAMAGED;
    }
    return true;
}

static std::string decoded_name(const game &set, int number)
{
    std::string name = entry_name(set.entries[static_cast<std::size_t>(number)]);
    std::string text;
    set.page.decode(reinterpret_cast<const unsigned char *>(name.data()), name.size(), text);
    return text;
}

// An entry's context in a PO file: its position and its name, unique even
// where two entries share a name.
static std::string context_of(const game &set, int number)
{
    return std::to_string(number) + " " + decoded_name(set, number);
}

static std::string comment_of(const game &set, int number)
{
    return decoded_name(set, number) + ", " +
           std::to_string(set.entries[static_cast<std::size_t>(number)].length) + " bytes";
}

// The entry a context names, or -1.
static int number_of(const game &set, const std::string &position, const std::string &name)
{
    if (position.empty() || position.size() > 4 || position.find_first_not_of("0123456789") != std::string::npos ||
        (position.size() > 1 && position[0] == '0'))
        return -1;
    int number = std::stoi(position);
    if (number >= static_cast<int>(set.entries.size()) || decoded_name(set, number) != name)
        return -1;
    return number;
}

static int number_of_context(const game &set, const std::string &context)
{
    std::size_t space = context.find(' ');
    if (space == std::string::npos)
        return -1;
    return number_of(set, context.substr(0, space), context.substr(space + 1));
}

// --- the code page -------------------------------------------------------------

// Chooses the page `name`: one built in, or else a table file of that
// name. Gives 0, or the status the run stopped with.
static int choose_page(tool_run &run, code_page &page, const std::string &name)
{
    if (page.choose(name))
        return 0;
    stream table(run, name);
    errno = 0;
    if (!table.open_input())
        return cannot_open(run, table);
    std::string error;
    bool loaded = page.load_table(table, name, error);
    if (!loaded && table.failed())
        return cannot_read(run, table);
    table.close();
    if (!loaded)
        return run.fail(STATUS_DAMAGED, [&] {
            std::printf("\nError. %s is no code page table: %s\n", printable_name(name).c_str(),
                        shown_text(error).c_str());
        });
    return 0;
}

static bool same_page(const std::string &a, const std::string &b)
{
    code_page first, second;
    if (first.choose(a) && second.choose(b))
        return first.name() == second.name();
    return a == b;
}

// The page of a file that names `named` (empty: none) at `line`, and of the
// command line's --codepage: a file for another page is a problem.
static int page_of_file(tool_run &run, game &set, const options &opts, const std::string &named, long line,
                        long &problems)
{
    if (opts.codepage.empty())
        return choose_page(run, set.page, !named.empty() ? named : "CP437");
    if (int status = choose_page(run, set.page, opts.codepage))
        return status;
    if (!named.empty() && !same_page(named, set.page.name())) {
        tell_problem(opts.file, line, "the file is for the code page " + named + ", not " + set.page.name());
        problems++;
    }
    return 0;
}

// --- writing one file ------------------------------------------------------------

// A text file PFPTEXT writes: under a temporary name, given its own at the
// end, so that it appears whole or not at all.
struct output_file {
    output_file(tool_run &run, const std::string &output)
        : name(output), temp(output + "." + tool_name + "-new"), out(run, output, temp)
    {
    }
    std::string name, temp;
    stream out;

};

static int create_output(tool_run &run, output_file &file)
{
    auto refuse = [&](const std::string &name) { return cannot_create(run, name, errno); };
    if (int status = refuse_outputs_over_inputs(run, {file.name, file.temp}, refuse))
        return status;
    // An output that cannot take a file is told before any work is done.
    name_info there;
    errno = 0;
    if (!run.files().look(file.name, there))
        return cannot_create(run, file.name, errno);
    if (there.kind == name_info::directory || there.fixed)
        return cannot_create(run, file.name, there.kind == name_info::directory ? EISDIR : EACCES);
    run.add_temporary(file.temp);
    if (!file.out.create())
        return cannot_create(run, file.name, file.out.error());
    return 0;
}

// Closes the file and gives it its name; `backup`, when not empty, takes
// what stood there first. Gives 0 or the status the run stopped with.
static int put_in_place(tool_run &run, output_file &file, const std::string &backup = "")
{
    if (!file.out.close())
        return cannot_write(run, file.out);
    file_system &fs = run.files();
    errno = 0;
    if (!backup.empty() && !fs.rename(file.name, backup))
        return cannot_create(run, backup, errno);
    errno = 0;
    if (!fs.rename(file.temp, file.name)) {
        int error = errno;
        bool put_back = backup.empty() || fs.rename(backup, file.name);
        return run.fail(STATUS_NOT_CREATED, [&] {
            print_message(stdout, MSG_CANNOT_CREATE, file.name, system_reason(error));
            if (!put_back)
                print_message(stdout, MSG_EARLIER_LEFT, file.name, backup);
        });
    }
    run.forget_temporary(file.temp);
    return 0;
}

// --- export --------------------------------------------------------------------

static int export_text(tool_run &run, const options &opts)
{
    game set(run);
    if (int status = open_game(run, set))
        return status;
    if (!opts.codepage.empty())
        if (int status = choose_page(run, set.page, opts.codepage))
            return status;
    if (int status = check_lengths(run, set))
        return status;
    bool csv = opts.format == "csv" || (opts.format.empty() && ends_with_csv(opts.output));
    output_file file(run, !opts.output.empty() ? opts.output : csv ? "txt.csv" : "txt.pot");
    if (int status = create_output(run, file))
        return status;

    text_sink chunk(&file.out);
    if (csv) {
        csv_write_row(chunk, {"position", "name", "source " + set.page.name(), "translation"});
    } else {
        po_entry header;
        header.fuzzy = true;
        header.translation = po_header(set.page.name());
        po_write_entry(chunk, header, "");
    }
    std::string text;
    for (int number = 0; number < static_cast<int>(set.entries.size()); number++) {
        if (!game_text(set, number, text, true))
            return cannot_read(run, set.txt);
        if (csv) {
            csv_write_field(chunk, std::to_string(number), true);
            csv_write_field(chunk, decoded_name(set, number), false);
            csv_write_field(chunk, text, false);
            csv_write_field(chunk, "", false);
            chunk += "\r\n";
        } else {
            po_entry entry;
            entry.has_context = true;
            entry.context = context_of(set, number);
            entry.source = text;
            chunk += "\n";
            po_write_entry(chunk, entry, comment_of(set, number));
        }
        errno = 0;
        if (!chunk.flush())
            return cannot_write(run, file.out);
    }
    if (int status = put_in_place(run, file))
        return status;
    std::printf("%s: %d texts in %s, for translation\n", printable_name(file.name).c_str(),
                static_cast<int>(set.entries.size()), set.page.name().c_str());
    return run.finish(set.status);
}

// --- import --------------------------------------------------------------------

// One entry of the file to import, PO or CSV alike.
struct text_entry {
    long line = 0;
    int number = -1; // the game's entry, or -1
    std::string context_shown;
    std::string source, translation;
    bool fuzzy = false;
    long translation_line = 0;
};

// Reads the file to import one entry at a time, PO or CSV; the first call
// gives its code page (`named`, "" where it names none).
class import_reader {
public:
    import_reader(stream &in, bool csv, line_problem problem)
        : csv_(csv), po_(in, problem), table_(in, problem), problem_(problem)
    {
    }
    // The code page the file names, and the line that names it; reads the
    // header (PO) or the first row (CSV).
    bool start(std::string &named, long &line)
    {
        named.clear();
        line = 1;
        if (csv_) {
            csv_row row;
            if (!table_.next(row))
                return true;
            line = row.line;
            const std::string &source = row.fields.size() > 2 ? row.fields[2] : "";
            if (row.fields.size() != 4 || row.fields[0] != "position" || source.compare(0, 7, "source ") != 0) {
                problem_(row.line, "the first row is not: position, name, source CODEPAGE, translation");
                return true;
            }
            named = source.substr(7);
            return true;
        }
        po_entry first;
        if (!po_.next(first))
            return true;
        if (!first.is_header()) {
            po_.seek(first);
            return true;
        }
        line = first.line;
        named = header_field(first.translation, "X-Tidewar-Codepage");
        std::string type = header_field(first.translation, "Content-Type");
        if (!type.empty() && type.find("charset=UTF-8") == std::string::npos &&
            type.find("charset=utf-8") == std::string::npos)
            problem_(first.line, "the file is not in UTF-8 (" + type + ")");
        return true;
    }
    bool next(const game &set, text_entry &entry)
    {
        entry = text_entry();
        if (csv_) {
            csv_row row;
            for (;;) {
                if (!table_.next(row))
                    return false;
                offset_ = row.offset, line_ = row.line;
                entry.line = entry.translation_line = row.line;
                if (row.fields.size() != 4) {
                    problem_(row.line, "a row of " + std::to_string(row.fields.size()) + " fields, not 4");
                    continue;
                }
                entry.number = number_of(set, row.fields[0], row.fields[1]);
                entry.context_shown = row.fields[0] + " " + row.fields[1];
                entry.source = std::move(row.fields[2]);
                entry.translation = std::move(row.fields[3]);
                return true;
            }
        }
        po_entry read;
        for (;;) {
            if (!po_.next(read))
                return false;
            if (!read.obsolete && !read.is_header())
                break;
        }
        offset_ = read.offset, line_ = read.line;
        entry.line = read.has_context ? read.context_line : read.source_line;
        entry.number = read.has_context ? number_of_context(set, read.context) : -1;
        entry.context_shown = read.has_context ? read.context : "(none)";
        entry.source = std::move(read.source);
        entry.translation = std::move(read.translation);
        entry.fuzzy = read.fuzzy;
        entry.translation_line = read.translation_line;
        return true;
    }
    // Where the entry next() gave last starts, to read it again.
    std::int64_t offset() const { return offset_; }
    long line() const { return line_; }
    void seek(std::int64_t offset, long line)
    {
        po_entry at;
        at.offset = offset, at.line = line;
        csv_row row;
        row.offset = offset, row.line = line;
        if (csv_)
            table_.seek(row);
        else
            po_.seek(at);
    }
    bool failed() const { return csv_ ? table_.failed() : po_.failed(); }

private:
    bool csv_;
    po_reader po_;
    csv_reader table_;
    line_problem problem_;
    std::int64_t offset_ = 0;
    long line_ = 0;
};

static int import_text(tool_run &run, const options &opts)
{
    game set(run);
    if (int status = open_game(run, set))
        return status;
    stream in(run, opts.file);
    errno = 0;
    if (!in.open_input())
        return cannot_open(run, in);

    // The whole file is checked before anything is written.
    long problems = 0;
    auto problem = [&](long line, const std::string &what) {
        tell_problem(opts.file, line, what);
        problems++;
    };
    bool csv = opts.format == "csv" || (opts.format.empty() && ends_with_csv(opts.file));
    import_reader reader(in, csv, problem);
    std::string named;
    long named_line = 1;
    reader.start(named, named_line);
    if (int status = page_of_file(run, set, opts, named, named_line, problems))
        return status;

    struct place {
        long first_line = 0;        // where the file gives the entry; 0 where it does not
        std::int64_t offset = -1;   // the translation to import, where there is one
        long line = 0;
    };
    std::vector<place> places(set.entries.size());
    long stale = 0, fuzzy = 0;
    text_entry entry;
    std::string game_source, bytes;
    errno = 0;
    while (reader.next(set, entry)) {
        if (entry.number < 0) {
            problem(entry.line, "\"" + entry.context_shown + "\" is not one of the game's entries");
            continue;
        }
        place &at = places[static_cast<std::size_t>(entry.number)];
        if (at.first_line != 0) {
            problem(entry.line, "\"" + entry.context_shown + "\" is given twice (first on line " +
                                    std::to_string(at.first_line) + ")");
            continue;
        }
        at.first_line = entry.line;
        if (entry.translation.empty())
            continue;
        bytes.clear();
        set.page.encode(entry.translation, bytes, [&](std::size_t, const std::string &what) {
            problem(entry.translation_line, what);
        });
        if (entry.fuzzy) {
            fuzzy++;
            continue;
        }
        if (!game_text(set, entry.number, game_source, false))
            return cannot_read(run, set.txt);
        if (entry.source != game_source) {
            tell_problem(opts.file, entry.line,
                         entry.context_shown + ": the game's text has changed since the file was made; "
                                               "its translation is not imported (PFPTEXT update merges it)");
            stale++;
            continue;
        }
        at.offset = reader.offset();
        at.line = reader.line();
    }
    if (reader.failed())
        return cannot_read(run, in);
    if (problems > 0)
        return run.fail(STATUS_DAMAGED, [&] {
            std::printf("Refused: %ld %s in %s; no file was written.\n", problems,
                        problems == 1 ? "problem" : "problems", printable_name(opts.file).c_str());
        });

    // Then each loose file, as WORDOUT writes them.
    std::vector<std::string> outputs;
    for (const index_entry &game_entry : set.entries)
        outputs.push_back(loose_name(entry_name(game_entry), TEXT_SECTION.ext));
    auto refuse = [&](const std::string &name) { return cannot_create(run, name, errno); };
    if (int status = refuse_outputs_over_inputs(run, outputs, refuse))
        return status;
    written_files written;
    long imported = 0;
    for (std::size_t number = 0; number < set.entries.size(); number++) {
        const index_entry &game_entry = set.entries[number];
        const std::string &name = outputs[number];
        int failed;
        errno = 0;
        if (places[number].offset < 0) {
            failed = written.write(run, set.txt, game_entry, name, set.status, refuse);
        } else {
            reader.seek(places[number].offset, places[number].line);
            bytes.clear();
            bool same = reader.next(set, entry) && entry.number == static_cast<int>(number) &&
                        set.page.encode(entry.translation, bytes, [](std::size_t, const std::string &) {});
            if (!same) {
                if (reader.failed())
                    return cannot_read(run, in);
                return run.fail(STATUS_IO, [&] {
                    std::printf("\nError. %s changed while it was read\n", printable_name(opts.file).c_str());
                });
            }
            failed = written.write(run, bytes, static_cast<int>(number), game_entry, name, set.status, refuse);
            imported++;
        }
        if (failed)
            return failed;
    }
    std::printf("%ld of %d texts translated from %s (%s); the others keep the game's text.\n", imported,
                static_cast<int>(set.entries.size()), printable_name(opts.file).c_str(), set.page.name().c_str());
    if (stale > 0)
        std::printf("%ld stale %s not imported: the game's text changed since.\n", stale,
                    stale == 1 ? "translation" : "translations");
    if (fuzzy > 0)
        std::printf("%ld fuzzy %s not imported.\n", fuzzy, fuzzy == 1 ? "translation" : "translations");
    return run.finish(set.status);
}

// --- update --------------------------------------------------------------------

static int update_text(tool_run &run, const options &opts)
{
    game set(run);
    if (int status = open_game(run, set))
        return status;
    if (int status = check_lengths(run, set))
        return status;
    stream in(run, opts.file);
    errno = 0;
    if (!in.open_input())
        return cannot_open(run, in);

    long problems = 0;
    auto problem = [&](long line, const std::string &what) {
        tell_problem(opts.file, line, what);
        problems++;
    };
    po_reader reader(in, problem);
    po_entry start; // the file's first line
    start.line = 1;
    po_entry entry, header;
    bool has_header = reader.next(header) && header.is_header();
    if (!has_header)
        reader.seek(start);
    std::string named = has_header ? header_field(header.translation, "X-Tidewar-Codepage") : "";
    if (int status = page_of_file(run, set, opts, named, has_header ? header.line : 1, problems))
        return status;

    // Where each of the game's entries is in the old file.
    struct place {
        std::int64_t offset = -1;
        long line = 0;
    };
    std::vector<place> places(set.entries.size());
    errno = 0;
    while (reader.next(entry)) {
        if (entry.obsolete || entry.is_header() || !entry.has_context)
            continue;
        int number = number_of_context(set, entry.context);
        if (number < 0)
            continue; // no longer in the game: obsolete
        place &at = places[static_cast<std::size_t>(number)];
        if (at.offset >= 0) {
            problem(entry.context_line, "\"" + entry.context + "\" is given twice");
            continue;
        }
        at.offset = entry.offset;
        at.line = entry.line;
    }
    if (reader.failed())
        return cannot_read(run, in);
    if (problems > 0)
        return run.fail(STATUS_DAMAGED, [&] {
            std::printf("Refused: %ld %s in %s; no file was written.\n", problems,
                        problems == 1 ? "problem" : "problems", printable_name(opts.file).c_str());
        });

    bool in_place = opts.output.empty();
    output_file file(run, in_place ? opts.file : opts.output);
    if (in_place) {
        run.add_temporary(file.temp);
        if (!file.out.create())
            return cannot_create(run, file.name, file.out.error());
    } else if (int status = create_output(run, file)) {
        return status;
    }

    text_sink chunk(&file.out);
    if (has_header) {
        po_write_entry(chunk, header, "");
    } else {
        po_entry made;
        made.fuzzy = true;
        made.translation = po_header(set.page.name());
        po_write_entry(chunk, made, "");
    }
    long kept = 0, fuzzy = 0, untranslated = 0, obsolete = 0;
    std::string text;
    for (int number = 0; number < static_cast<int>(set.entries.size()); number++) {
        if (!game_text(set, number, text, true))
            return cannot_read(run, set.txt);
        po_entry merged;
        const place &at = places[static_cast<std::size_t>(number)];
        if (at.offset >= 0) {
            po_entry old;
            old.offset = at.offset, old.line = at.line;
            reader.seek(old);
            if (!reader.next(old))
                return cannot_read(run, in);
            if (old.source == text) {
                merged = std::move(old);
            } else if (!old.translation.empty()) {
                merged.comments = std::move(old.comments);
                merged.flags = std::move(old.flags);
                merged.translation = std::move(old.translation);
                merged.fuzzy = true;
                merged.has_previous = true;
                merged.previous_source = std::move(old.source);
            } else {
                merged.comments = std::move(old.comments);
            }
        }
        merged.has_context = true;
        merged.context = context_of(set, number);
        merged.source = text;
        if (merged.translation.empty()) {
            merged.fuzzy = false;
            merged.has_previous = false;
            untranslated++;
        } else if (merged.fuzzy) {
            fuzzy++;
        } else {
            kept++;
        }
        chunk += "\n";
        po_write_entry(chunk, merged, comment_of(set, number));
        errno = 0;
        if (!chunk.flush())
            return cannot_write(run, file.out);
    }
    // The old translations of entries no longer in the game, at the end.
    reader.seek(start);
    while (reader.next(entry)) {
        if (entry.is_header() || entry.translation.empty())
            continue;
        if (!entry.obsolete && entry.has_context && number_of_context(set, entry.context) >= 0)
            continue;
        entry.obsolete = true;
        chunk += "\n";
        po_write_entry(chunk, entry, "");
        obsolete++;
        errno = 0;
        if (!chunk.flush())
            return cannot_write(run, file.out);
    }
    if (reader.failed())
        return cannot_read(run, in);
    // Closed before the renames: Windows renames no open file.
    in.close();
    if (int status = put_in_place(run, file, in_place ? opts.file + "~" : ""))
        return status;
    std::printf("%s: %ld unchanged, %ld fuzzy, %ld untranslated, %ld obsolete", printable_name(file.name).c_str(),
                kept, fuzzy, untranslated, obsolete);
    if (in_place)
        std::printf("; the earlier file is %s", printable_name(opts.file + "~").c_str());
    std::printf("\n");
    return run.finish(set.status);
}

} // namespace

int pfptext_main(file_system &fs, int argc, char **argv)
{
    options opts;
    switch (parse_options(argc, argv, opts)) {
    case request::help:
        print_usage();
        return STATUS_DONE;
    case request::version:
        print_version(tool_name);
        return STATUS_DONE;
    case request::usage_error:
        print_usage();
        std::printf("\nError. %s%s\n", opts.error, printable_name(opts.word).c_str());
        return STATUS_USAGE;
    case request::run:
        break;
    }
    tool_run run(fs);
    if (opts.command == "export")
        return export_text(run, opts);
    if (opts.command == "import")
        return import_text(run, opts);
    return update_text(run, opts);
}
