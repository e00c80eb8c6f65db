// The shared corpus of Targa files written by other programs, with reference decodings. It
// lives beside the repository (TARGA_CORPUS_DIR), not in it, so a checkout may lack it: a
// test that reads it starts with TARGA_REQUIRE_CORPUS(), which skips the test and says why
// when the folder is missing.
#pragma once

#include <gtest/gtest.h>

#include <string>

// The corpus file at `relative` (for example "truevision/utc24.tga").
std::string CorpusPath(const std::string& relative);
bool CorpusPresent();

#define TARGA_REQUIRE_CORPUS()                                                                  \
    do {                                                                                        \
        if (!CorpusPresent()) {                                                                 \
            GTEST_SKIP() << "needs the shared corpus, which is missing at " << TARGA_CORPUS_DIR \
                         << " (configure with -DTARGA_CORPUS_DIR=... to point at it)";          \
        }                                                                                       \
    } while (0)
