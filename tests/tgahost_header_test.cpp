// tgahost's explainer (tgahost/targa_header.cpp) against the plug-in it explains: over
// every header and import seed, every fuzz regression and the whole shared corpus, the
// explainer refuses exactly what the plug-in's probe refuses, and among the rest finds a
// reason (a header rule or data that ends early) exactly for the files whose import fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/files.h"
#include "tests/support/import_harness.h"
#include "tgahost/targa_header.h"

namespace fs = std::filesystem;
using tgahost::FileStart;
using tgahost::Reason;
using tgahost::TargaHeader;

namespace {

std::vector<fs::path> FilesUnder(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
}

struct Verdicts {
    bool probeTakes;
    bool importSucceeds;
};

// The plug-in's verdict, through its entry points in process.
Verdicts PluginVerdict(const std::vector<uint8_t>& bytes) {
    Verdicts v{false, false};
    {
        ImportHarness harness;
        EXPECT_TRUE(harness.Ready());
        v.probeTakes = harness.Probe(bytes) == kVosResult_Ok;
        EXPECT_EQ(JoinProblems(harness.Finish()), "");
    }
    if (!v.probeTakes) return v;
    ImportHarness harness;
    v.importSucceeds = harness.Import(bytes) == kVosResult_Ok;
    EXPECT_EQ(JoinProblems(harness.Finish()), "");
    return v;
}

// The explainer's verdict on the same bytes.
Verdicts ExplainerVerdict(const std::vector<uint8_t>& bytes, std::string* why) {
    FileStart start;
    start.head.assign(bytes.data(), bytes.data() + std::min<size_t>(bytes.size(), 18));
    start.fileBytes = bytes.size();
    std::vector<Reason> reasons = tgahost::FileRefusals(start);
    if (reasons.empty()) reasons = tgahost::ProbeRefusals(tgahost::ParseTargaHeader(bytes.data()));
    Verdicts v{reasons.empty(), false};
    *why = tgahost::JoinReasons(reasons);
    if (!v.probeTakes) return v;
    const TargaHeader header = tgahost::ParseTargaHeader(bytes.data());
    *why = tgahost::JoinReasons(tgahost::ImportProblems(header)) +
           tgahost::DataShortfall(header, bytes);
    v.importSucceeds = why->empty() && tgahost::WalkImageData(header, bytes).complete;
    return v;
}

class ExplainerTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ExplainerTest, AgreesWithThePluginOnEveryFile) {
    const fs::path folder =
        GetParam()[0] == '@' ? fs::path(TARGA_CORPUS_DIR) : fs::path(TARGA_SOURCE_DIR) / GetParam();
    if (GetParam()[0] == '@') TARGA_REQUIRE_CORPUS();
    const std::vector<fs::path> files = FilesUnder(folder);
    ASSERT_FALSE(files.empty()) << folder;
    for (const fs::path& file : files) {
        const std::vector<uint8_t> bytes = SlurpBytes(file);
        std::string why;
        const Verdicts plugin = PluginVerdict(bytes);
        const Verdicts explainer = ExplainerVerdict(bytes, &why);
        EXPECT_EQ(explainer.probeTakes, plugin.probeTakes) << file << ": " << why;
        EXPECT_EQ(explainer.importSucceeds, plugin.importSucceeds) << file << ": " << why;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    ExplainerTest,
    ::testing::Values("fuzz/seeds/header", "fuzz/seeds/import", "fuzz/regressions", "@corpus"),
    [](const auto& p) {
        std::string name = p.param[0] == '@' ? "shared_corpus" : p.param;
        for (char& c : name) c = c == '/' ? '_' : c;
        return name;
    });

}  // namespace
