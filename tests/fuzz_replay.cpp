// Runs a fuzz target's check on every input of the folders given (its
// seeds and regressions), so that the plain build replays them in the test
// suite. A broken promise aborts, which fails the test.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

int main(int argc, char **argv)
{
    int replayed = 0;
    for (int i = 1; i < argc; i++) {
        if (!std::filesystem::is_directory(argv[i]))
            continue;
        for (const auto &input : std::filesystem::directory_iterator(argv[i])) {
            std::ifstream file(input.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            std::printf("%s\n", input.path().string().c_str());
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
