// What the fuzz targets share: a private directory for the files of one
// input, and a way to stop on a broken promise that libFuzzer reports.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

// A directory of this process, in memory where the host has /dev/shm,
// holding "work" for the tool and "sentinel", which must never change.
inline const fs::path &fuzz_root()
{
    static const fs::path root = [] {
        fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "tidewar-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        fs::path made = pattern;
        fs::create_directory(made / "sentinel");
        std::FILE *keep = std::fopen((made / "sentinel" / "keep.txt").c_str(), "wb");
        std::fputs("outside the working directory", keep);
        std::fclose(keep);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fuzz_root(), ec);
        });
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
