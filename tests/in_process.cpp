#include "in_process.h"

#include "names.h"

#include <cstdio>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

int formout_main(int argc, char **argv);
int formsin_main(int argc, char **argv);
int wordout_main(int argc, char **argv);
int wordsin_main(int argc, char **argv);
int pfpcheck_main(int argc, char **argv);
int pfpinst_main(int argc, char **argv);

int run_in_process(const std::string &tool, const std::vector<std::string> &args)
{
    std::vector<std::string> words = {tool};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    auto argc = static_cast<int>(words.size());

    int status = tool == "FORMOUT"   ? formout_main(argc, argv.data())
                 : tool == "FORMSIN" ? formsin_main(argc, argv.data())
                 : tool == "WORDOUT" ? wordout_main(argc, argv.data())
                 : tool == "WORDSIN" ? wordsin_main(argc, argv.data())
                 : tool == "PFPCHECK" ? pfpcheck_main(argc, argv.data())
                 : tool == "PFPINST"  ? pfpinst_main(argc, argv.data())
                                     : throw std::invalid_argument("no tool " + tool);
    std::fflush(stdout);
    forget_input_names();
    return status;
}

in_process_run run_in_process_captured(const std::string &tool, const std::vector<std::string> &args)
{
    // Standard output goes to a file in memory for the run.
    static const int capture = memfd_create("console", MFD_CLOEXEC);
    if (capture < 0)
        throw std::runtime_error("memfd_create failed");
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    if (ftruncate(capture, 0) != 0 || lseek(capture, 0, SEEK_SET) != 0 || dup2(capture, STDOUT_FILENO) < 0)
        throw std::runtime_error("cannot capture the console");
    in_process_run run;
    run.status = run_in_process(tool, args);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    off_t size = lseek(capture, 0, SEEK_END);
    run.console.resize(static_cast<std::size_t>(size));
    if (size > 0 && pread(capture, run.console.data(), run.console.size(), 0) != size)
        throw std::runtime_error("cannot read the console back");
    return run;
}
