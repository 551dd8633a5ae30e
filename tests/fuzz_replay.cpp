// Runs a fuzz target's check on every input of the folders given (its
// seeds and regressions), in the order of their names, so that the plain
// build replays them in the test suite. A broken promise aborts, which
// fails the test. A target's LLVMFuzzerInitialize, where it has one, runs
// first, as libFuzzer runs it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    int replayed = 0;
    for (int i = 1; i < argc; i++) {
        if (!std::filesystem::is_directory(argv[i]))
            continue;
        std::vector<std::filesystem::path> inputs;
        for (const auto &input : std::filesystem::directory_iterator(argv[i]))
            if (input.path().filename().string()[0] != '.' && input.path().extension() != ".md")
                inputs.push_back(input.path());
        std::sort(inputs.begin(), inputs.end());
        for (const auto &input : inputs) {
            std::ifstream file(input, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            std::printf("%s\n", input.string().c_str());
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
            replayed++;
        }
    }
    if (replayed == 0) {
        std::printf("no inputs\n");
        return 1;
    }
    return 0;
}
