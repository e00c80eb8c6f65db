// Every prefix of a few small corpus files and a few byte flips of each: probe and import
// end in a code, never a crash, and leave nothing behind.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/import_harness.h"

namespace {

// Feeds damaged copies of these files through a fresh harness, probing first and then importing.
// Both sweeps build their input in memory and hand it to ImportOnce, which holds the checks that
// apply to any input, valid or not. No expected result is stored per file, so a new entry needs
// only its path.
const char* const kSweepFiles[] = {
    "misc/cross_scan_line.tga",        "misc/cmap_offset.tga",
    "gimp-common/1x1_l_tl_rle.tga",    "misc/rgb24_bottom_left_rle.tga",
    "misc/b5-unused-cmap.tga",         "misc/rgb32_top_left_rle_colormap.tga",
    "gimp-common/200x32_p_tl_rle.tga", "malformed/crash1707.tga",
};

// A file that cannot be opened gives an empty vector rather than an error, which is why the
// callers assert that the bytes are not empty.
std::vector<uint8_t> ReadCorpus(const std::string& file) {
    std::ifstream in(std::string(TARGA_CORPUS_DIR) + "/" + file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool KnownResult(VosResult r) {
    return r == kVosResult_Ok || r == kVosResult_False || r == kVosErr_BadParam ||
           r == kVosErr_EndOfStream || r == kVosErr_OutOfMem;
}

void ImportOnce(const std::vector<uint8_t>& bytes, const std::string& what) {
    ImportHarness h;
    h.receptor.RecordRowBytes(false);
    const VosResult probe = h.Probe(bytes);
    EXPECT_TRUE(probe == kVosResult_Ok || probe == kVosResult_False) << what;
    // Import runs even when the probe said no, so its own checks face the bytes the probe would
    // have turned away.
    const VosResult r = h.Import(bytes);
    EXPECT_TRUE(KnownResult(r)) << what << ": " << r;
    if (r == kVosResult_Ok) {
        EXPECT_TRUE(h.receptor.Complete()) << what;
    } else {
        // An import that did not succeed must not have told the receptor that the image ended.
        EXPECT_EQ(h.receptor.EndCalls(), 0) << what;
    }
    // Finish comes last, once both calls are over, so that its list covers the probe as well as
    // the import.
    const std::vector<std::string> problems = h.Finish();
    EXPECT_TRUE(problems.empty()) << what << "\n" << JoinProblems(problems);
}

class SweepTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SweepTest, EveryPrefix) {
    TARGA_REQUIRE_CORPUS();
    const std::vector<uint8_t> bytes = ReadCorpus(GetParam());
    ASSERT_FALSE(bytes.empty());
    // Large files: every prefix of the first 600 bytes, then every 97th.
    for (size_t n = 0; n <= bytes.size(); n += (n < 600 ? 1 : 97)) {
        // Length 0 is included, so empty input is tried too. A file of 800 bytes is cut at 0 to
        // 600, then at 697 and 794.
        ImportOnce(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n)),
                   std::string(GetParam()) + " prefix " + std::to_string(n));
    }
}

TEST_P(SweepTest, ByteFlips) {
    TARGA_REQUIRE_CORPUS();
    const std::vector<uint8_t> bytes = ReadCorpus(GetParam());
    ASSERT_FALSE(bytes.empty());
    // Covers the 18-byte header and the start of what follows it, at most 40 positions times 4
    // flips, 160 imports per file.
    const size_t header = std::min<size_t>(bytes.size(), 40);
    for (size_t at = 0; at < header; ++at) {
        for (int flip : {0x01, 0x20, 0x80, 0xFF}) {
            // Copied anew for each flip, so exactly one byte differs from the file. Flipping 0x80
            // in the high byte of a small width, for example, turns it into a value of 0x8000 or
            // more.
            std::vector<uint8_t> changed = bytes;
            changed[at] = static_cast<uint8_t>(changed[at] ^ flip);
            ImportOnce(changed, std::string(GetParam()) + " byte " + std::to_string(at) + " ^ " +
                                    std::to_string(flip));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, SweepTest, ::testing::ValuesIn(kSweepFiles), [](const auto& p) {
    std::string name;
    for (const char* c = p.param; *c != '\0'; ++c) {
        // Test names allow no slash, dot or hyphen: "misc/cmap_offset.tga" becomes
        // "misc_cmap_offset_tga". Two paths that differ only in such characters would collide. The
        // cast is needed because isalnum is undefined for a negative char.
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
});

}  // namespace
