// Plain images for comparisons in tests, without PNG: rows top-down, 1 to 4 channels
// (grey, grey+alpha, RGB, RGBA); PNM files (P5, P6, P7) read and written; a comparison
// with a per-channel tolerance that names the first differing pixel; and the image an
// import delivered to a refhost receptor.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace refhost {
class Receptor;
}

struct TestImage {
    int width = 0;
    int height = 0;
    int channels = 3;
    std::vector<uint8_t> pixels;  // height × width × channels, top row first

    const uint8_t* At(int x, int y) const {
        return pixels.data() +
               (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                   static_cast<size_t>(channels);
    }
};

// Reads a binary PNM with maxval 255: P5 (grey), P6 (RGB) or P7 (DEPTH 1..4).
bool ReadPnm(const std::string& path, TestImage* image, std::string* error);
// Writes P5 for one channel, P6 for three, P7 otherwise.
bool WritePnm(const std::string& path, const TestImage& image);

// The same image with `channels` channels: grey widens to RGB, alpha is added as 255 or
// dropped, RGB narrows to grey by taking the red channel (for grey images stored as RGB).
TestImage WithChannels(const TestImage& image, int channels);

// Equal size and channels, and every channel within `tolerance`. The failure message
// names the number of differing pixels and the first one with both values.
testing::AssertionResult SameImage(const TestImage& actual,
                                   const TestImage& expected,
                                   int tolerance = 0);

// The last image a receptor assembled: RGB (3 channels) or RGBA (4); indexed pixels are
// looked up in the colour table of the last BeginImage and give RGB.
TestImage ImageFromReceptor(const refhost::Receptor& receptor);
