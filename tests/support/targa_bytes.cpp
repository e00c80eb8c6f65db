// The Targa byte builder for tests.
#include "tests/support/targa_bytes.h"

namespace {

// Turns separately set Targa fields into file bytes. Each setter stores its value and returns the
// builder, so calls can be chained in any order, and a repeated call replaces the earlier value.
// Header serialises the fields, with 16-bit values low byte first, and Build puts the variable
// parts behind it. Nothing checks that the fields agree, which lets a test describe a malformed
// file.
void PutLe16(std::vector<uint8_t>* out, uint16_t value) {
    out->push_back(static_cast<uint8_t>(value & 0xFF));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

TargaBytes& TargaBytes::Type(uint8_t type) {
    imageType = type;
    return *this;
}
TargaBytes& TargaBytes::Depth(uint8_t bits) {
    depth = bits;
    return *this;
}
TargaBytes& TargaBytes::Size(int w, int h) {
    // Only the low 16 bits survive, so a width of 65537 is stored as 1.
    width = static_cast<uint16_t>(w);
    height = static_cast<uint16_t>(h);
    return *this;
}
TargaBytes& TargaBytes::Descriptor(uint8_t value) {
    descriptor = value;
    return *this;
}
TargaBytes& TargaBytes::Origin(uint16_t x, uint16_t y) {
    xOrigin = x;
    yOrigin = y;
    return *this;
}
TargaBytes& TargaBytes::Id(const std::vector<uint8_t>& idBytes) {
    id = idBytes;
    return *this;
}
TargaBytes& TargaBytes::Id(const std::string& idText) {
    id.assign(idText.begin(), idText.end());
    return *this;
}
TargaBytes& TargaBytes::ColorMap(uint16_t first,
                                 uint16_t length,
                                 uint8_t entryBits,
                                 const std::vector<uint8_t>& mapBytes) {
    // The length is taken as given and not compared with the bytes, so a header can promise more
    // or fewer entries than follow.
    mapFirst = first;
    mapLength = length;
    mapEntryBits = entryBits;
    map = mapBytes;
    return *this;
}
TargaBytes& TargaBytes::ColorMapType(uint8_t type) {
    mapType = type;
    return *this;
}
TargaBytes& TargaBytes::Pixels(const std::vector<uint8_t>& pixelBytes) {
    pixels = pixelBytes;
    return *this;
}
TargaBytes& TargaBytes::Trailer(const std::vector<uint8_t>& trailerBytes) {
    trailer = trailerBytes;
    return *this;
}
TargaBytes& TargaBytes::Padding(size_t count) {
    padding = count;
    return *this;
}

std::vector<uint8_t> TargaBytes::Header() const {
    std::vector<uint8_t> h;
    // An ID of 300 bytes gives 44 here, while Build still writes all 300.
    h.push_back(static_cast<uint8_t>(id.size()));
    // An explicit type wins, even 0 with a map present; -1 leaves the choice to the map length.
    h.push_back(mapType >= 0 ? static_cast<uint8_t>(mapType) : (mapLength != 0 ? 1 : 0));
    h.push_back(imageType);
    PutLe16(&h, mapFirst);
    PutLe16(&h, mapLength);
    h.push_back(mapEntryBits);
    PutLe16(&h, xOrigin);
    PutLe16(&h, yOrigin);
    PutLe16(&h, width);
    PutLe16(&h, height);
    h.push_back(depth);
    h.push_back(descriptor);
    return h;
}

// The order of these appends is the file layout; padding comes last so that it also follows the
// trailer.
std::vector<uint8_t> TargaBytes::Build() const {
    std::vector<uint8_t> out = Header();
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), map.begin(), map.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    out.insert(out.end(), trailer.begin(), trailer.end());
    out.insert(out.end(), padding, 0);
    return out;
}
