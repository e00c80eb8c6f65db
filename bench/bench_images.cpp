// Deterministic benchmark images and Targa files built from them.
#include "bench/bench_images.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "targa/rle.h"

namespace bench {
namespace {

// A well-mixed 32-bit hash of a pixel position and a channel: the same image on every
// machine and every run.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t salt) {
    // The arithmetic wraps modulo 2^32 by design, so unsigned types are required here; signed
    // overflow would be undefined. The salt separates independent values at one position: 1 to 4
    // are the photo's channels, 5 the glyphs, 9 the panels.
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Brings a level into 0..255 before narrowing; a bare cast would wrap, turning -12 into 244 and
// 260 into 4.
uint8_t Clamp(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void MakePhoto(Picture* p) {
    for (int32_t y = 0; y < p->height; ++y) {
        // The offset is computed in size_t, so a large picture does not overflow int32_t.
        uint8_t* row = p->rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(p->width) * 4;
        for (int32_t x = 0; x < p->width; ++x) PhotoPixel(x, y, p->width, p->height, row + 4 * x);
    }
}

// Panels of 512 × 384 pixels in uniform colours, each framed by a one-pixel border, with
// a block of "text": lines 12 pixels high whose top 7 rows hold one- or two-pixel glyph
// strokes in a dark colour.
void MakeFlat(Picture* p) {
    const int32_t w = p->width;
    const int32_t h = p->height;
    constexpr int32_t kPanelWidth = 512;
    constexpr int32_t kPanelHeight = 384;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = p->rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
        // Panels are counted from the top left, so the last ones may be cut short: at width 1000
        // the second panel ends at inX 487 and has no right border.
        const int32_t panelY = y / kPanelHeight;
        const int32_t inY = y % kPanelHeight;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t panelX = x / kPanelWidth;
            const int32_t inX = x % kPanelWidth;
            const uint32_t panel =
                Hash(static_cast<uint32_t>(panelX), static_cast<uint32_t>(panelY), 9);
            // Separate bit fields of one hash give the three channels, each 160..223, so a panel
            // stays lighter than its border (64) and its ink (at most 40).
            uint8_t r = static_cast<uint8_t>(160 + (panel & 63));
            uint8_t g = static_cast<uint8_t>(160 + ((panel >> 6) & 63));
            uint8_t b = static_cast<uint8_t>(160 + ((panel >> 12) & 63));
            uint8_t a = (panel >> 20) & 1 ? 255 : 192;
            const bool border =
                inX == 0 || inY == 0 || inX == kPanelWidth - 1 || inY == kPanelHeight - 1;
            // Text in the left part of every panel's body.
            const bool textArea = inX >= 24 && inX < 360 && inY >= 32 && inY < 320;
            bool ink = false;
            if (textArea) {
                // The text area holds 288 / 12 = 24 lines; rows 7..11 of each line stay blank as
                // the gap to the next.
                const int32_t lineRow = (inY - 32) % 12;
                if (lineRow < 7) {
                    // A glyph per 8-pixel cell: a stroke of one or two pixels at a column
                    // and height chosen per glyph, plus the glyph's top bar on its first row.
                    const uint32_t glyph =
                        Hash(static_cast<uint32_t>((inX - 24) / 8),
                             static_cast<uint32_t>((inY - 32) / 12 + panelY * 97 + panelX * 13), 5);
                    // The stroke starts at column 0..4 and is at most two pixels wide, so columns
                    // 6 and 7 of a cell stay clear and neighbouring glyphs never touch.
                    const int32_t cellX = (inX - 24) % 8;
                    const int32_t strokeX = static_cast<int32_t>(glyph % 5);
                    const int32_t strokeWidth = 1 + static_cast<int32_t>((glyph >> 3) & 1);
                    const bool space = (glyph >> 8) % 6 == 0;
                    ink = !space && ((cellX >= strokeX && cellX < strokeX + strokeWidth) ||
                                     (lineRow == 0 && cellX < 5 && ((glyph >> 4) & 1)));
                }
            }
            if (border) {
                r = g = b = 64;
                a = 255;
            } else if (ink) {
                r = 20;
                g = 24;
                b = 40;
                a = 255;
            }
            row[4 * x + 0] = r;
            row[4 * x + 1] = g;
            row[4 * x + 2] = b;
            row[4 * x + 3] = a;
        }
    }
}

uint8_t GreyOf(const uint8_t* rgba) {
    // The weights add up to 256, so the shift divides by their sum and white stays 255 without a
    // clamp.
    return static_cast<uint8_t>((rgba[0] * 77 + rgba[1] * 150 + rgba[2] * 29) >> 8);
}

// Only the low 16 bits are stored, low byte first, so picture sides passed here must not exceed
// 65535.
void PutLe16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

// One stored row (host row `hostRow`) as file pixels of `depth`.
void FileRow(const Picture& picture,
             const std::vector<uint8_t>& indices,
             int32_t hostRow,
             int32_t depth,
             std::vector<uint8_t>* out) {
    const size_t w = static_cast<size_t>(picture.width);
    const uint8_t* src = picture.rgba.data() + static_cast<size_t>(hostRow) * w * 4;
    // Clearing keeps the capacity, so a vector reused for row after row is not allocated afresh
    // each time.
    out->clear();
    for (size_t x = 0; x < w; ++x) {
        const uint8_t* p = src + 4 * x;
        switch (depth) {
            case 8:
                // The indices are read at this depth only; for the others the caller passes an
                // empty vector.
                out->push_back(indices[static_cast<size_t>(hostRow) * w + x]);
                break;
            case 16: {
                // Five bits per channel, red highest, with the top bit left clear: (255, 128, 8)
                // gives 31, 16 and 1, the word 0x7E01, stored as 01 7E.
                const uint32_t word = (static_cast<uint32_t>(p[0] >> 3) << 10) |
                                      (static_cast<uint32_t>(p[1] >> 3) << 5) |
                                      static_cast<uint32_t>(p[2] >> 3);
                PutLe16(out, word);
                break;
            }
            case 24:
                out->insert(out->end(), {p[2], p[1], p[0]});
                break;
            default:
                out->insert(out->end(), {p[2], p[1], p[0], p[3]});
                break;
        }
    }
}

}  // namespace

void PhotoPixel(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* rgba) {
    const uint32_t ux = static_cast<uint32_t>(x);
    const uint32_t uy = static_cast<uint32_t>(y);
    // Gradients across the image, plus noise of -12..12 in every channel.
    const int32_t r = x * 255 / (w > 1 ? w - 1 : 1);
    // Dividing by the side less one makes the last row reach 255: with h = 5 the levels are 0, 63,
    // 127, 191, 255. A side of one pixel divides by 1 instead of 0.
    const int32_t g = y * 255 / (h > 1 ? h - 1 : 1);
    const int32_t b = (x + y) * 255 / (w + h > 2 ? w + h - 2 : 1);
    // x + 2y stays below w + 2h, so alpha runs from 255 down to no less than 128 before the noise.
    const int32_t a = 255 - (x + 2 * y) * 128 / (w + 2 * h);
    // The remainder 0..24 is made signed before 12 is taken off; in unsigned arithmetic a negative
    // result would wrap to a huge number.
    rgba[0] = Clamp(r + static_cast<int32_t>(Hash(ux, uy, 1) % 25) - 12);
    rgba[1] = Clamp(g + static_cast<int32_t>(Hash(ux, uy, 2) % 25) - 12);
    rgba[2] = Clamp(b + static_cast<int32_t>(Hash(ux, uy, 3) % 25) - 12);
    rgba[3] = Clamp(a + static_cast<int32_t>(Hash(ux, uy, 4) % 25) - 12);
}

const char* ContentName(Content content) {
    return content == Content::kPhoto ? "photo" : "flat";
}

Picture MakePicture(Content content, int32_t width, int32_t height) {
    Picture p;
    p.width = width;
    p.height = height;
    p.rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    if (content == Content::kPhoto) {
        MakePhoto(&p);
    } else {
        MakeFlat(&p);
    }
    return p;
}

std::vector<uint8_t> ToRgb(const Picture& picture) {
    const size_t n = picture.rgba.size() / 4;
    std::vector<uint8_t> rgb(n * 3);
    for (size_t i = 0; i < n; ++i) {
        rgb[3 * i] = picture.rgba[4 * i];
        rgb[3 * i + 1] = picture.rgba[4 * i + 1];
        rgb[3 * i + 2] = picture.rgba[4 * i + 2];
    }
    return rgb;
}

std::vector<uint8_t> ToGrey(const Picture& picture) {
    const size_t n = picture.rgba.size() / 4;
    std::vector<uint8_t> grey(n);
    for (size_t i = 0; i < n; ++i) grey[i] = GreyOf(&picture.rgba[4 * i]);
    return grey;
}

// The palette is a colour ramp indexed by grey level, so mapped images keep the
// picture's structure (and its noise, in the photo-like image).
std::vector<uint8_t> ToIndexed(const Picture& picture) {
    // The grey level itself is the index, so a mapped file and a grey one hold the same pixel
    // bytes.
    return ToGrey(picture);
}

std::vector<uint8_t> PaletteRgb() {
    std::vector<uint8_t> rgb(256 * 3);
    for (uint32_t i = 0; i < 256; ++i) {
        rgb[3 * i] = static_cast<uint8_t>(i);
        // The square makes green a curve, not a line: entry 128 is (128, 64, 127), and entry 255
        // has green 254.
        rgb[3 * i + 1] = static_cast<uint8_t>((i * i) >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(255 - i);
    }
    return rgb;
}

std::vector<uint8_t> MakeTarga(const Picture& picture, int32_t depth, bool grey, bool rle) {
    const bool mapped = depth == 8 && !grey;
    // Types 1, 2 and 3 are mapped, true-colour and grey, and 8 more marks run-length: depth 24
    // with rle gives 10. `grey` matters only at depth 8.
    const uint8_t type = static_cast<uint8_t>((depth == 8 ? (grey ? 3 : 1) : 2) + (rle ? 8 : 0));
    std::vector<uint8_t> out;
    out.push_back(0);               // no ID field
    out.push_back(mapped ? 1 : 0);  // colour map type
    out.push_back(type);
    PutLe16(&out, 0);                 // first entry
    PutLe16(&out, mapped ? 256 : 0);  // map length
    out.push_back(mapped ? 24 : 0);   // entry bits
    // The image origin, x then y.
    PutLe16(&out, 0);
    PutLe16(&out, 0);
    PutLe16(&out, static_cast<uint32_t>(picture.width));
    PutLe16(&out, static_cast<uint32_t>(picture.height));
    out.push_back(static_cast<uint8_t>(depth));
    // The low four bits count the attribute bits per pixel. Bit 5 stays clear, which declares the
    // bottom row first, so the row loop below must run upwards through the picture.
    out.push_back(static_cast<uint8_t>(depth == 16 ? 1 : depth == 32 ? 8 : 0));
    if (mapped) {
        const std::vector<uint8_t> palette = PaletteRgb();
        for (size_t i = 0; i < 256; ++i) {
            // Entries are stored blue, green, red, the reverse of PaletteRgb's order.
            out.insert(out.end(), {palette[3 * i + 2], palette[3 * i + 1], palette[3 * i]});
        }
    }
    const std::vector<uint8_t> indices = depth == 8 ? ToIndexed(picture) : std::vector<uint8_t>();
    const int32_t bpp = depth == 8 ? 1 : depth == 16 ? 2 : depth == 24 ? 3 : 4;
    std::vector<uint8_t> row;
    // Twice the raw row is enough for any packets: one of n pixels takes at most 1 + n * bpp
    // bytes, never more than 2 * n * bpp.
    std::vector<uint8_t> packets(static_cast<size_t>(picture.width) * static_cast<size_t>(bpp) * 2);
    for (int32_t hostRow = picture.height - 1; hostRow >= 0; --hostRow) {
        FileRow(picture, indices, hostRow, depth, &row);
        if (rle) {
            // Each row is encoded by itself, so no packet crosses into the next row; n is the
            // number of packet bytes to append.
            const int32_t n =
                EncodeRleRow(row.data(), packets.data(), picture.width, bpp, PortableRowKernels());
            out.insert(out.end(), packets.begin(), packets.begin() + n);
        } else {
            out.insert(out.end(), row.begin(), row.end());
        }
    }
    return out;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Binary mode matters on Windows, where text mode would expand every 0x0A byte.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closed before the count is checked, so the throw does not leak the handle; a short file is
    // left on disk.
    std::fclose(f);
    if (written != bytes.size()) throw std::runtime_error("short write to " + path);
}

}  // namespace bench
