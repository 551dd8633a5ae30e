/*
 * Turns tables of entries into index and archive bytes, and runs programs as child processes whose
 * output and status come back as a run_result. run_tool puts the optional runner and the tool's
 * path before the arguments and hands them to run_program. That forks, lets the child set itself
 * up, and has drain empty the pipes before it collects the exit status. A failed pipe, fork or
 * poll throws std::runtime_error, while a child that cannot start its program ends with status
 * 127.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <csignal>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TOOL_DIR
#define TOOL_DIR "."
#endif

scratch_dir::scratch_dir()
{
    // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds the
    // real name.
    std::string pattern = (fs::temp_directory_path() / "tidewar-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

scratch_dir::~scratch_dir()
{
    // The overload with an error code does not throw for a file system error, which in a
    // destructor would end the whole test process.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string made_up_bytes(std::size_t size, std::uint32_t seed)
{
    std::string bytes(size, '\0');
    for (char &byte : bytes) {
        // Unsigned arithmetic wraps at 2^32. The byte is bits 23 to 30 of the state, because the
        // low bits of such a generator repeat quickly. Seed 0 gives the states 12345 and
        // 3554416254, and so the bytes 0x00 and 0xA7.
        seed = seed * 1103515245 + 12345;
        byte = static_cast<char>(seed >> 23);
    }
    return bytes;
}

void write_file(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers it.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, std::string> snapshot(const fs::path &dir)
{
    std::map<std::string, std::string> files;
    // Directories leave no entry of their own, so an empty one does not show in the result. Links
    // to directories are not entered, but a link to a regular file counts as that file.
    for (const auto &item : fs::recursive_directory_iterator(dir))
        if (item.is_regular_file())
            files[fs::relative(item.path(), dir).generic_string()] = read_file(item.path());
    return files;
}

std::string le32(std::int32_t value)
{
    // Made unsigned so that the shifts work on the plain bit pattern: -2 becomes FE FF FF FF, and
    // 258 becomes 02 01 00 00.
    auto u = static_cast<std::uint32_t>(value);
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; i++)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(u >> (8 * i));
    return bytes;
}

std::int32_t get_le32(const std::string &bytes, std::size_t pos)
{
    std::uint32_t u = 0;
    // Going through unsigned char keeps a byte of 0x80 or more from spreading its sign into the
    // higher bits. at() throws if fewer than four bytes are left.
    for (std::size_t i = 0; i < 4; i++)
        u |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(pos + i))) << (8 * i);
    return static_cast<std::int32_t>(u);
}

std::vector<entry_spec> entries_of(const std::string &index, std::size_t start, int count)
{
    std::vector<entry_spec> entries;
    for (int i = 0; i < count; i++) {
        // An entry takes 16 bytes: name 8, length 4, addr 4. With start 4, entry 2 begins at byte
        // 36.
        std::size_t pos = start + 16 * static_cast<std::size_t>(i);
        entries.push_back({index.substr(pos, 8), get_le32(index, pos + 8), get_le32(index, pos + 12)});
    }
    return entries;
}

std::string entry_bytes(const entry_spec &entry)
{
    // Cut or NUL-filled to exactly 8 bytes, since any other size would shift every entry after
    // this one.
    std::string name = entry.name.substr(0, 8);
    name.resize(8, '\0');
    return name + le32(entry.length) + le32(entry.addr);
}

std::string data_set::index() const
{
    // The regions follow each other without padding. With the 4-byte header and 906 text entries,
    // shp begins at byte 14500, and its 267 entries put the tail at 18772.
    std::string bytes = header;
    for (const auto &entry : text)
        bytes += entry_bytes(entry);
    for (const auto &entry : shp)
        bytes += entry_bytes(entry);
    return bytes + tail;
}

void data_set::write_to(const fs::path &dir) const
{
    write_file(dir / "pfpdata.idx", index());
    write_file(dir / "txt.pfp", txt_pfp);
    write_file(dir / "shp.pfp", shp_pfp);
}

static void fill_section(std::vector<entry_spec> &entries, std::string &archive, int count, char prefix,
                         std::mt19937 &random)
{
    // The gap byte goes in before addr is taken, so addr points just past it. From an empty
    // archive, entry 0 is empty at addr 1, the next gap byte is byte 1, and entry 1 starts at addr
    // 2.
    for (int i = 0; i < count; i++) {
        archive += '\xEE'; // a byte no entry covers
        entry_spec entry;
        entry.name = prefix + std::to_string(i);
        // Every seventh entry, from the first on, is empty and draws no random number; the others
        // get 1 to 40 bytes.
        entry.length = static_cast<std::int32_t>(i % 7 == 0 ? 0 : random() % 40 + 1);
        entry.addr = static_cast<std::int32_t>(archive.size());
        for (std::int32_t k = 0; k < entry.length; k++)
            archive += static_cast<char>(random() & 0xFF);
        entries.push_back(entry);
    }
}

data_set small_data_set()
{
    // One generator with a fixed seed serves both sections in turn, so the set is the same on
    // every run. An added draw or a changed order alters all the bodies after it.
    std::mt19937 random(1234);
    data_set set;
    fill_section(set.text, set.txt_pfp, 906, 't', random);
    fill_section(set.shp, set.shp_pfp, 267, 's', random);
    // The length is given because the literal holds a NUL, at which it would otherwise end.
    set.tail = std::string("TAIL\xFF\x00\x01", 7);
    return set;
}

std::string body_of(const std::string &archive, const entry_spec &entry)
{
    // Checked first because substr throws for a start beyond the end. A length that runs over is
    // merely clipped: addr 8 and length 5 in a 10-byte archive give 2 bytes.
    if (entry.length <= 0 || entry.addr < 0 || static_cast<std::size_t>(entry.addr) >= archive.size())
        return {};
    return archive.substr(static_cast<std::size_t>(entry.addr), static_cast<std::size_t>(entry.length));
}

static std::string env_or(const char *name, const std::string &fallback)
{
    const char *value = std::getenv(name);
    // A variable that is set but empty counts as not set.
    return value && *value ? value : fallback;
}

// Reads both pipes until both close, so that neither can fill and stall,
// and closes them; standard output is closed early once it has given
// `out_limit` bytes (-1: no limit). A pipe of -1 is none. Kills the tool
// once `kill_when` says so.
static void drain(int out_fd, int err_fd, std::int64_t out_limit, std::string &out, std::string &err, pid_t pid,
                  const std::function<bool()> &kill_when)
{
    // poll skips an entry whose descriptor is negative, which is how a missing or finished pipe
    // drops out.
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *texts[2] = {&out, &err};
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    bool killed = false;
    char buf[4096];
    while (open_count > 0) {
        // After the kill the loop goes on, so output already in the pipes is still collected until
        // they close.
        if (kill_when && !killed && kill_when()) {
            kill(pid, SIGKILL);
            killed = true;
        }
        // While a kill may still come, poll wakes after 1 ms to ask again; otherwise it sleeps
        // until a pipe has news.
        if (poll(fds, 2, kill_when && !killed ? 1 : -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; i++) {
            // A hang-up can come without POLLIN; it must still lead to a read, whose result of 0
            // marks the end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            std::size_t want = sizeof buf;
            // Never reads past the limit: with a limit of 10 and 7 bytes held, it asks for 3. The
            // pipe is closed on reaching the limit, so the difference stays above zero here.
            if (i == 0 && out_limit >= 0)
                want = std::min(want, static_cast<std::size_t>(out_limit) - out.size());
            ssize_t n = read(fds[i].fd, buf, want);
            if (n > 0)
                texts[i]->append(buf, static_cast<std::size_t>(n));
            bool done = n == 0 || (n < 0 && errno != EINTR) ||
                        (i == 0 && out_limit >= 0 && out.size() >= static_cast<std::size_t>(out_limit));
            if (done) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
}

std::string tool_path(const std::string &tool)
{
    fs::path exe = fs::path(env_or("TIDEWAR_TOOL_DIR", TOOL_DIR)) / (tool + env_or("TIDEWAR_TOOL_SUFFIX", ""));
    // Made absolute because the child changes directory before exec, where a relative path would
    // lead elsewhere.
    return fs::absolute(exe).string();
}

run_result run_tool(const std::string &tool, const fs::path &dir, const std::vector<std::string> &args,
                    const run_options &options)
{
    std::string exe = tool_path(tool);
    std::vector<std::string> argv_strings;
    std::string runner = env_or("TIDEWAR_TOOL_RUNNER", "");
    if (!runner.empty())
        argv_strings.push_back(runner);
    argv_strings.push_back(exe);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    return run_program(argv_strings, dir, options);
}

// In the child, before exec: what a shell would give the program. Ignored
// and blocked signals survive exec, so each one is set back; descriptors
// of the test process are closed.
static void reset_for_exec()
{
    for (int sig = 1; sig < NSIG; sig++)
        signal(sig, SIG_DFL); // fails harmlessly for SIGKILL, SIGSTOP and unused numbers
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef SYS_close_range
    // If the kernel refuses this call, the loop below closes the descriptors one by one.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
        return;
#endif
    for (int fd = 3; fd < 65536; fd++)
        close(fd);
}

// Puts `fd` at `target` in the child, open across exec.
static bool move_to(int fd, int target)
{
    // dup2 of a descriptor onto itself does nothing and would leave close-on-exec set, so the flag
    // is cleared by hand. A real dup2 copy never carries it.
    if (fd == target)
        return fcntl(fd, F_SETFD, 0) == 0;
    return dup2(fd, target) == target;
}

run_result run_program(std::vector<std::string> argv_strings, const fs::path &dir, const run_options &options)
{
    int out_pipe[2] = {-1, -1}, err_pipe[2];
    if ((!options.stdout_closed && pipe2(out_pipe, O_CLOEXEC) != 0) || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (options.stdout_bytes == 0 && out_pipe[0] >= 0) {
        // No reader from the start: the tool's first write meets a closed pipe.
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
#ifdef F_SETPIPE_SZ
    // A pipe of one page: a tool that writes more than it holds waits for
    // the reader, and so meets the closed pipe however fast it runs.
    if (options.stdout_bytes > 0)
        fcntl(out_pipe[1], F_SETPIPE_SZ, 4096);
#endif
    // These pointers lead into argv_strings, which must stay unchanged until exec.
    std::vector<char *> argv;
    for (auto &arg : argv_strings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (!move_to(null_in, 0) || !move_to(err_pipe[1], 2))
            _exit(127);
        if (options.stdout_closed)
            close(1);
        else if (!move_to(out_pipe[1], 1))
            _exit(127);
        // Has to follow the moves above, since it closes every descriptor from 3 up, the original
        // pipe ends among them.
        reset_for_exec();
        if (options.file_size_limit >= 0) {
            struct rlimit limit;
            // The hard limit is lowered too, so an unprivileged tool cannot raise its own again.
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(127);
        }
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        execvp(argv[0], argv.data());
        // Reached only if exec failed. _exit, unlike exit, does not flush the stdio buffers copied
        // from the parent, which would print their text twice.
        _exit(127);
    }
    // The parent's write ends must go before drain, or the pipes would never report their end.
    if (out_pipe[1] >= 0)
        close(out_pipe[1]);
    close(err_pipe[1]);
    run_result result;
    // Drained before waiting: a child blocked on a full pipe would never exit.
    drain(out_pipe[0], err_pipe[0], options.stdout_bytes, result.out, result.err, pid, options.kill_when);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // An exit code is passed on as it is; death by signal 9 gives 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

bool windows_tools()
{
    return !env_or("TIDEWAR_CONSOLE_CRLF", "").empty();
}

std::string console(const std::string &text)
{
    if (!windows_tools())
        return text;
    // Every LF gains a CR, even one that already has it: "a\n" becomes "a\r\n".
    std::string crlf;
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return crlf;
}

std::string printed_name(const std::string &name)
{
    std::string text;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        // Tested as unsigned, since a plain char of 0x80 or more may be negative. A line feed
        // comes out as \012.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", u);
            text += escape;
        } else {
            text += c;
        }
    }
    return text;
}

std::string high_byte_name()
{
    return windows_tools() ? "ete" : "\xE9t\xE9";
}

std::string host_file_key(const std::string &name)
{
    if (!windows_tools())
        return name;
    std::string key = name;
    for (char &c : key) {
        auto u = static_cast<unsigned char>(c);
        // Small letters lie 0x20 above their capitals in these ranges, so 0xC9 becomes 0xE9. 0xD7
        // is the multiplication sign and has no small form.
        if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7))
            u = static_cast<unsigned char>(u + 0x20);
        else if (u == 0x8A || u == 0x8C || u == 0x8E) // S, OE, Z with caron or ligature
            u = static_cast<unsigned char>(u + 0x10);
        else if (u == 0x9F) // Y with diaeresis
            u = 0xFF;
        c = static_cast<char>(u);
    }
    return key;
}

// GCC defines a macro and Clang answers through __has_feature. The test is nested because a
// compiler without __has_feature could not parse it in the same condition.
bool sanitized_build()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}
