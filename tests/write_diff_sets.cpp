// Writes the pairs of sets of PFPDIFF's end-to-end tests into DIR, one
// folder each, named by its label, with the arguments PFPDIFF is run with
// there in the file "args", one a line, and its status in "status":
//   write_diff_sets DIR
// for diff_json_test.py, which reads PFPDIFF's JSON Lines on each.
#include "diff_sets.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_diff_sets DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    for (const diff_case &each : diff_cases) {
        fs::create_directories(dir / each.label);
        diff_fixture fixture = each.make(dir / each.label);
        std::string args;
        for (const std::string &arg : fixture.args)
            args += arg + "\n";
        write_file(dir / each.label / "args", args);
        write_file(dir / each.label / "status", std::to_string(fixture.status) + "\n");
    }
    return 0;
}
