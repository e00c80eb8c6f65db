// Whole files read and written, and the names in a folder: for tests that run a program
// and look at what it wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The file's bytes; empty when it cannot be read.
std::string Slurp(const std::filesystem::path& path);
std::vector<uint8_t> SlurpBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// The names in `folder`, sorted.
std::vector<std::string> FolderFiles(const std::filesystem::path& folder);
