// main() for fuzz targets in builds without libFuzzer: runs the target once on every file
// named on the command line and on every file under every folder named (recursively, in
// sorted order). A broken promise aborts inside the target, so reaching the end is a pass.
// Targets that convert rows also say how many inputs ran on each table of row kernels.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

bool ReadFile(const fs::path& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Files to feed for one argument: the file itself, or every regular file below a folder.
bool Collect(const fs::path& path, std::vector<fs::path>* files) {
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        files->push_back(path);
        return true;
    }
    if (!fs::is_directory(path, error)) return false;
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path, error)) {
        if (entry.is_regular_file(error)) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    files->insert(files->end(), found.begin(), found.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s file-or-folder...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        if (!Collect(argv[i], &files)) {
            std::fprintf(stderr, "%s: no such file or folder: %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    size_t inputs = 0;
    std::vector<uint8_t> bytes;
    for (const fs::path& file : files) {
        if (!ReadFile(file, &bytes)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.string().c_str());
            return 2;
        }
        // A copy of exactly the input's size, so reading one byte past it is caught.
        std::vector<uint8_t> exact(bytes);
        LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
        ++inputs;
    }
    const std::string tables = fuzz::RowKernelsUsed();
    std::printf("%s: %zu inputs replayed%s%s%s\n", argv[0], inputs,
                tables.empty() ? "" : " (row kernels: ", tables.c_str(), tables.empty() ? "" : ")");
    return 0;
}
