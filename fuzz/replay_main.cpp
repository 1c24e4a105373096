// Replays a fuzz harness over saved inputs without libFuzzer: every regular file in the folders (or
// the files) named on the command line goes through LLVMFuzzerTestOneInput once. A fault shows as a
// crash or a sanitizer report, an input that takes longer than kSecondsPerInput as an abort naming it;
// otherwise the program says how many inputs it ran.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// As libFuzzer's -timeout: a slow input is a finding. Generous, for sanitizer builds and a busy machine.
constexpr unsigned kSecondsPerInput = 25;

char currentInput[4096];

void onTimeout(int) {
    static const char head[] = "error: input takes too long: ";
    (void)!::write(2, head, sizeof head - 1);
    (void)!::write(2, currentInput, std::strlen(currentInput));
    (void)!::write(2, "\n", 1);
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        if (fs::is_directory(arg)) {
            for (const auto& entry : fs::directory_iterator(arg))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else if (fs::is_regular_file(arg)) {
            inputs.push_back(arg);
        } else {
            std::fprintf(stderr, "error: no such input: %s\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "error: no inputs to replay\n");
        return 2;
    }
    std::sort(inputs.begin(), inputs.end());
    std::signal(SIGALRM, onTimeout);
    for (const fs::path& path : inputs) {
        std::snprintf(currentInput, sizeof currentInput, "%s", path.c_str());
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A copy of its own, so that reading past the input's end is caught by the address sanitizer.
        std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        ::alarm(kSecondsPerInput);
        LLVMFuzzerTestOneInput(data.data(), data.size());
        ::alarm(0);
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
