// Helpers shared by the library tests.
#include "test_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace vorlind::test {

// Gives the tests scratch folders, predictable pictures, whole-file reading and writing, and child
// processes whose result or memory use can be checked. The functions share no state. Most report
// failure through the return value, such as -1 or an empty vector, while writeBytes throws.
std::filesystem::path memoryFolder() {
    const std::filesystem::path shm = "/dev/shm";
    std::error_code ec;
    if (std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK | X_OK) == 0) return shm;
    return std::filesystem::temp_directory_path();
}

// The casts keep the low eight bits, so values wrap: with seed 0, column 40 has blue 280 - 256 =
// 24.
Picture patterned(int w, int h, int seed) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.setPixel(
                x, y,
                Bgr{static_cast<std::uint8_t>(x * 7 + seed), static_cast<std::uint8_t>(y * 13 + 3 * seed),
                    static_cast<std::uint8_t>((x * y + seed * 5) & 0xFF)});
    return p;
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened yields an empty list, because the error goes to ec instead of
    // being thrown.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

int runCommand(const std::string& command, std::string* output) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return -1;
    std::array<char, 4096> buf{};
    std::string out;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
    // Releasing the pointer first keeps its deleter from closing the pipe a second time, and
    // closing by hand yields the exit status.
    const int status = ::pclose(pipe.release());
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long long peakGrowth(const std::function<void()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(fds[0]);
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        work();
        ::getrusage(RUSAGE_SELF, &after);
        // Linux reports ru_maxrss in kilobytes.
        const long long grown = (after.ru_maxrss - before.ru_maxrss) * 1024LL;
        const bool ok = ::write(fds[1], &grown, sizeof grown) == sizeof grown;
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    long long grown = -1;
    // If the child dies early, its end of the pipe closes and the read returns 0 instead of
    // blocking.
    if (::read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? grown : -1;
}

std::string shellQuote(const std::string& s) {
    std::string q = "'";
    // A single quote closes the string, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace vorlind::test
