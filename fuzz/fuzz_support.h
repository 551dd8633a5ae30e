// What the fuzz targets share: a private directory for the files of one
// input, and a way to stop on a broken promise that libFuzzer reports.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

// A directory of this process, in memory where the host has /dev/shm,
// holding "work" for the tool and "sentinel", which must never change.
// libFuzzer ends without running exit handlers, so each process removes
// what earlier, finished ones left.
inline const fs::path &fuzz_root()
{
    static const fs::path root = [] {
        fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        const std::string prefix = "tidewar-fuzz-";
        for (const auto &item : fs::directory_iterator(base)) {
            std::string name = item.path().filename().string();
            if (name.compare(0, prefix.size(), prefix) == 0 &&
                kill(static_cast<pid_t>(std::atol(name.c_str() + prefix.size())), 0) != 0 && errno == ESRCH)
                fs::remove_all(item.path());
        }
        fs::path made = base / (prefix + std::to_string(getpid()));
        fs::remove_all(made);
        fs::create_directories(made / "sentinel");
        std::FILE *keep = std::fopen((made / "sentinel" / "keep.txt").c_str(), "wb");
        std::fputs("outside the working directory", keep);
        std::fclose(keep);
        return made;
    }();
    return root;
}

// A fresh, empty "work" directory.
inline fs::path fresh_work_dir()
{
    fs::path work = fuzz_root() / "work";
    fs::remove_all(work);
    fs::create_directory(work);
    return work;
}

[[noreturn]] inline void broken_promise(const std::string &what)
{
    std::fprintf(stderr, "\nBROKEN PROMISE: %s\n", what.c_str());
    std::abort();
}
