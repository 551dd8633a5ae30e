// Writes the data sets of PFPCHECK's end-to-end tests into DIR, one
// directory each (pfpdata.idx, txt.pfp, shp.pfp), named by its label:
//   write_check_sets DIR
// for check_json_test.py, which reads PFPCHECK's JSON report on each.
#include "check_sets.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_check_sets DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    auto write = [&](const std::string &label, const data_set &set) {
        fs::create_directories(dir / label);
        set.write_to(dir / label);
    };
    for (const set_case &each : set_cases) {
        data_set set = small_data_set();
        each.edit(set);
        write(each.label, set);
    }
    write("ListFixture", list_fixture());
    write("WidestNames", widest_names_set());
    return 0;
}
