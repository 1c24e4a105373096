// Small helpers shared by the library tests: a temporary folder and pictures made in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mosaic/picture.h"
#include "temp_dir.h"

namespace vorlind::test {

// A folder in memory (/dev/shm) when there is one, else the temporary area: for tests that write
// and flush many times and are about processes, not disks.
std::filesystem::path memoryFolder();

// A picture whose pixel (x, y) is a simple function of x, y and seed, so every pixel matters.
Picture patterned(int w, int h, int seed = 0);

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> fileBytes(const std::string& path);
std::vector<std::string> folderEntries(const std::string& folder);

// Runs a shell command, returning its exit status; its standard output goes to `output`.
int runCommand(const std::string& command, std::string* output = nullptr);
// Runs `work` in a child process and returns how far the child's peak resident size grew meanwhile, in
// bytes; -1 when the child failed or ended through _exit with a status other than 0. A child starts
// with its parent's size as its peak, so earlier work of the test program does not hide the growth.
long long peakGrowth(const std::function<void()>& work);
// Quotes a string for the shell.
std::string shellQuote(const std::string& s);

}  // namespace vorlind::test
