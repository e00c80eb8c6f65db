// The built ELF module as a file: its dynamic symbol table holds exactly the five entry
// points, and it needs nothing beyond the system and compiler runtime libraries. The PE
// counterpart on Windows is abi_test_win32.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>

namespace {

std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
    return output;
}

TEST(ModuleFile, ExportsExactlyTheFiveEntryPoints) {
    const std::string out =
        RunCommand(std::string("nm -D --defined-only '") + TARGA_PLUGIN_PATH + "' 2>&1");
    std::set<std::string> names;
    const std::regex line(R"(^[0-9a-fA-F]+ ([A-Za-z]) (\S+)$)");
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::smatch m;
        const std::string text = out.substr(start, end - start);
        // Absolute symbols ('A', such as version nodes) are not code or data.
        if (std::regex_match(text, m, line) && m[1] != "A") names.insert(m[2]);
        start = end + 1;
    }
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassForm", "DllGetClassInfo",
                                            "DllGetClassObject", "DllGetInterface"}))
        << out;
}

TEST(ModuleFile, NeedsOnlySystemAndRuntimeLibraries) {
    const std::string out = RunCommand(std::string("readelf -d '") + TARGA_PLUGIN_PATH + "' 2>&1");
    const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    const std::regex allowed(
        R"(^(libc|libm|libdl|libpthread|librt|libgcc_s|libstdc\+\+|libc\+\+|libc\+\+abi)\.so(\.[0-9]+)*$|^ld-linux.*\.so.*$)");
    int count = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), needed), end; it != end; ++it) {
        ++count;
        const std::string library = (*it)[1];
        EXPECT_TRUE(std::regex_match(library, allowed)) << library;
    }
    EXPECT_GT(count, 0) << out;
}

}  // namespace
