// Builds small Targa files in code for tests: every header field can be set on its own,
// so a case shows exactly the bytes it is about. Defaults: a 1 x 1 uncompressed 24-bit
// true-colour image with no ID field, no colour map and no pixels (add them with Pixels).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TargaBytes {
public:
    TargaBytes& Type(uint8_t imageType);
    TargaBytes& Depth(uint8_t pixelBits);
    TargaBytes& Size(int width, int height);  // stored as 16-bit fields (truncated)
    TargaBytes& Descriptor(uint8_t descriptor);
    TargaBytes& Origin(uint16_t x, uint16_t y);
    // ID field: its length goes into header byte 0 (truncated to 8 bits).
    TargaBytes& Id(const std::vector<uint8_t>& idBytes);
    TargaBytes& Id(const std::string& idText);
    // Colour map header fields and the bytes stored after the ID field. The colour map
    // type byte becomes 1 when `length` is not 0, unless ColorMapType sets it.
    TargaBytes& ColorMap(uint16_t first,
                         uint16_t length,
                         uint8_t entryBits,
                         const std::vector<uint8_t>& mapBytes);
    TargaBytes& ColorMapType(uint8_t type);
    // Image data, stored as given (already encoded: raw rows bottom row first, or packets).
    TargaBytes& Pixels(const std::vector<uint8_t>& pixelBytes);
    // Bytes after the image data (a footer, junk).
    TargaBytes& Trailer(const std::vector<uint8_t>& trailerBytes);
    // Appends `count` zero bytes after everything else: the 26 bytes import reads at the
    // end of the stream, for example.
    TargaBytes& Padding(size_t count);

    std::vector<uint8_t> Header() const;  // the 18 header bytes alone
    std::vector<uint8_t> Build() const;

private:
    uint8_t imageType = 2;
    uint8_t depth = 24;
    uint16_t width = 1;
    uint16_t height = 1;
    uint8_t descriptor = 0;
    uint16_t xOrigin = 0;
    uint16_t yOrigin = 0;
    std::vector<uint8_t> id;
    uint16_t mapFirst = 0;
    uint16_t mapLength = 0;
    uint8_t mapEntryBits = 0;
    int mapType = -1;  // -1: derived from mapLength
    std::vector<uint8_t> map;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> trailer;
    size_t padding = 0;
};
