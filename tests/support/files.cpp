/*
 * Reads and writes whole files in binary mode, so no bytes change through newline translation, and
 * lists a folder's entry names. A file that cannot be opened reads as empty, the same as one with
 * no bytes.
 */
#include "tests/support/files.h"

#include <algorithm>
#include <fstream>
#include <iterator>

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> SlurpBytes(const std::filesystem::path& path) {
    const std::string text = Slurp(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> FolderFiles(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}
