// Netpbm reading and writing: the header's fields (white-space separated, '#' comments,
// or PAM's "NAME value" lines), then the samples, raw (one or two bytes, big-endian) or
// plain (decimal text).
#include "tgahost/netpbm_io.h"

#include <cstring>

namespace tgahost {

namespace {

// Bounds width and height alike, so a row never holds more than 65535 * 4 = 262140 samples. The
// error text in ReadHeader spells the number out by hand and has to change along with it.
constexpr uint32_t kLargestSide = 65535;

bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Walks the bytes of a Netpbm file.
class Cursor {
public:
    // Keeps a reference, not a copy, so the byte vector must outlive the cursor and stay unchanged
    // while pointers from Here() are in use.
    explicit Cursor(const std::vector<uint8_t>& bytes) : file(bytes) {}

    // Skips white space and comments, then reads a decimal number. False at anything else.
    bool Number(uint32_t* value) {
        SkipSpace();
        if (at >= file.size() || file[at] < '0' || file[at] > '9') return false;
        uint64_t n = 0;
        // The limit is tested after each digit, so n is at most 4294967295 before the next
        // multiplication and cannot overflow 64 bits. The cursor stops on the first byte that is
        // not a digit: "12#note" gives 12 and leaves the comment for the next call to skip.
        while (at < file.size() && file[at] >= '0' && file[at] <= '9') {
            n = n * 10 + static_cast<uint64_t>(file[at++] - '0');
            if (n > 0xFFFFFFFFu) return false;
        }
        *value = static_cast<uint32_t>(n);
        return true;
    }
    // A plain PBM's next bit: '0' or '1', white space between optional.
    bool Bit(uint32_t* value) {
        // Takes a single digit, since plain PBM samples may run together: "1011" is four samples
        // here, where Number would read one thousand and eleven.
        SkipSpace();
        if (at >= file.size() || (file[at] != '0' && file[at] != '1')) return false;
        *value = static_cast<uint32_t>(file[at++] - '0');
        return true;
    }
    // The one white-space byte between the header and raw samples.
    bool EndOfHeader() {
        // Skips exactly one byte and no comments, because the raw samples start right after it and
        // may themselves have the value of a space, a newline or '#'.
        if (at >= file.size() || !IsSpace(file[at])) return false;
        ++at;
        return true;
    }
    // One line of a PAM header, comments and blank lines skipped; false at the file's end.
    bool Line(std::string* line) {
        // The first call starts just behind "P7", so the rest of that line comes out empty and is
        // passed over. A last line without a newline is still returned.
        while (at < file.size()) {
            const size_t start = at;
            while (at < file.size() && file[at] != '\n') ++at;
            std::string text(file.begin() + static_cast<std::ptrdiff_t>(start),
                             file.begin() + static_cast<std::ptrdiff_t>(at));
            // Steps over the newline, so that after the ENDHDR line the cursor already stands on
            // the first raw sample; that is why the PAM branch of ReadHeader has no EndOfHeader
            // call.
            if (at < file.size()) ++at;
            while (!text.empty() && IsSpace(static_cast<uint8_t>(text.back()))) text.pop_back();
            size_t first = 0;
            while (first < text.size() && IsSpace(static_cast<uint8_t>(text[first]))) ++first;
            text.erase(0, first);
            if (text.empty() || text[0] == '#') continue;
            *line = text;
            return true;
        }
        return false;
    }
    size_t Left() const { return file.size() - at; }
    const uint8_t* Here() const { return file.data() + at; }

private:
    void SkipSpace() {
        while (at < file.size()) {
            if (file[at] == '#') {
                while (at < file.size() && file[at] != '\n') ++at;
            } else if (IsSpace(file[at])) {
                ++at;
            } else {
                break;
            }
        }
    }

    const std::vector<uint8_t>& file;
    // Needs a file of at least two bytes, or Left() would wrap around; ReadNetpbm makes sure of it
    // by calling LooksLikeNetpbm first.
    size_t at = 2;  // after the magic number
};

// What a header says.
struct NetpbmHeader {
    // Kept as the character from the file; tests such as kind >= '4' for raw data rely on the
    // order of the digits.
    char kind = 0;  // '1' .. '7'
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;  // samples per pixel
    uint32_t maxval = 0;
};

// Reads lines until ENDHDR, in whatever order the fields come; a repeated field keeps its last
// value. A field that never appears stays 0, which the range checks in ReadHeader then refuse.
bool ReadPamHeader(Cursor* cursor, NetpbmHeader* header, std::string* error) {
    std::string line;
    while (cursor->Line(&line)) {
        if (line == "ENDHDR") return true;
        const size_t space = line.find_first_of(" \t");
        const std::string name = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        // Other names, TUPLTYPE among them, give null and are ignored, so DEPTH alone decides how
        // the samples are understood.
        uint32_t* field = name == "WIDTH"    ? &header->width
                          : name == "HEIGHT" ? &header->height
                          : name == "DEPTH"  ? &header->depth
                          : name == "MAXVAL" ? &header->maxval
                                             : nullptr;
        if (field) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(value.c_str(), &end, 10);
            // A name with no value fails on the empty string, and "WIDTH 640 480" fails because
            // the conversion stops at the second space.
            if (value.empty() || *end != '\0' || n > 0xFFFFFFFFul) {
                *error = "the header's " + name + " is not a number of 32 bits";
                return false;
            }
            *field = static_cast<uint32_t>(n);
        }
    }
    *error = "the header has no ENDHDR line";
    return false;
}

bool ReadHeader(Cursor* cursor, NetpbmHeader* header, std::string* error) {
    if (header->kind == '7') {
        if (!ReadPamHeader(cursor, header, error)) return false;
    } else {
        // These formats do not state their depth, so it follows from the kind: three samples for
        // PPM, one for PBM and PGM.
        header->depth = header->kind == '3' || header->kind == '6' ? 3 : 1;
        const bool bits = header->kind == '1' || header->kind == '4';
        // PBM headers carry no maxval, so this 1 stands for them; for the other kinds the third
        // number read below replaces it.
        header->maxval = 1;
        if (!cursor->Number(&header->width) || !cursor->Number(&header->height) ||
            (!bits && !cursor->Number(&header->maxval))) {
            *error = "the header ends early or holds something other than numbers";
            return false;
        }
        const bool raw = header->kind >= '4';
        if (raw && !cursor->EndOfHeader()) {
            *error = "the header ends early";
            return false;
        }
    }
    // Reached by both header forms, so ReadSamples can count on sides, maxval and depth within
    // range, and on a maxval that is not zero when it divides by it.
    if (header->width == 0 || header->height == 0 || header->width > kLargestSide ||
        header->height > kLargestSide) {
        *error = "the image size is not valid (1 to 65535 pixels each way)";
        return false;
    }
    if (header->maxval == 0 || header->maxval > 65535) {
        *error = "the maxval is not valid (1 to 65535)";
        return false;
    }
    if (header->depth == 0 || header->depth > 4) {
        *error = "the depth is not 1 to 4 samples";
        return false;
    }
    return true;
}

const char* KindName(char kind) {
    switch (kind) {
        case '1':
        case '4':
            return "PBM";
        case '2':
        case '5':
            return "PGM";
        case '3':
        case '6':
            return "PPM";
        default:
            return "PAM";
    }
}

// Every sample of the image, scaled to 8 bits; false when the data ends early or a
// sample is above the maxval.
bool ReadSamples(Cursor* cursor,
                 const NetpbmHeader& h,
                 std::vector<uint8_t>* samples,
                 std::string* error) {
    const size_t perRow = static_cast<size_t>(h.width) * h.depth;
    samples->resize(perRow * h.height);
    const bool raw = h.kind >= '4';
    if (h.kind == '4') {
        // Raw PBM rows are padded to whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes, and
        // the last 6 bits are ignored.
        const size_t rowBytes = (h.width + 7) / 8;
        if (cursor->Left() < rowBytes * h.height) {
            *error = "the pixel data ends early";
            return false;
        }
        for (size_t y = 0; y < h.height; ++y) {
            const uint8_t* row = cursor->Here() + y * rowBytes;
            for (size_t x = 0; x < h.width; ++x) {
                // The leftmost pixel is the highest bit: x = 9 is found in row[1], shifted right
                // by 7 - 1 = 6. A set bit is black and becomes 0.
                const bool black = (row[x / 8] >> (7 - x % 8) & 1) != 0;
                (*samples)[y * perRow + x] = black ? 0 : 255;
            }
        }
        return true;
    }
    const size_t sampleBytes = h.maxval > 255 ? 2 : 1;
    // Checking the whole length once lets the loop index data without further tests. Plain text
    // has no length known beforehand, so there the cursor reports the end sample by sample.
    if (raw && cursor->Left() < samples->size() * sampleBytes) {
        *error = "the pixel data ends early";
        return false;
    }
    const uint8_t* data = cursor->Here();
    for (size_t i = 0; i < samples->size(); ++i) {
        uint32_t v = 0;
        if (raw) {
            v = sampleBytes == 2 ? static_cast<uint32_t>(data[i * 2] << 8 | data[i * 2 + 1])
                                 : data[i];
        } else if (!(h.kind == '1' ? cursor->Bit(&v) : cursor->Number(&v))) {
            *error = "the pixel data ends early or holds something other than numbers";
            return false;
        }
        if (h.kind == '1') v = 1 - v;  // PBM: 1 is black
        // Has to come before the scaling, which then stays within 0 to 255 and fits the byte.
        // Adding half the maxval rounds to nearest: 7 of 15 gives (1785 + 7) / 15 = 119.
        if (v > h.maxval) {
            *error = "a sample is larger than the maxval";
            return false;
        }
        (*samples)[i] = static_cast<uint8_t>((v * 255 + h.maxval / 2) / h.maxval);
    }
    return true;
}

}  // namespace

// The size is tested first, so an empty file's pointer is never read. The white space in third
// place keeps out text such as "P12".
bool LooksLikeNetpbm(const uint8_t* head, size_t size) {
    return size >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' && IsSpace(head[2]);
}

bool ReadNetpbm(const std::vector<uint8_t>& file, Image* image, PngInfo* info, std::string* error) {
    if (!LooksLikeNetpbm(file.data(), file.size())) {
        *error = "not a Netpbm file";
        return false;
    }
    NetpbmHeader h;
    h.kind = static_cast<char>(file[1]);
    info->format = KindName(h.kind);
    Cursor cursor(file);
    std::vector<uint8_t> samples;
    // Header before samples, as the cursor moves on from one to the other. The image is untouched
    // until both succeed, and a failure's reason gets the format in front, as in "damaged PGM: the
    // pixel data ends early".
    if (!ReadHeader(&cursor, &h, error) || !ReadSamples(&cursor, h, &samples, error)) {
        *error = "damaged " + info->format + ": " + *error;
        return false;
    }
    // Describes the source, not the pixels, which are 8 bits by now: a maxval of 15 reports 8, one
    // of 300 reports 16.
    info->bitDepth = h.kind == '1' || h.kind == '4' ? 1 : h.maxval > 255 ? 16 : 8;
    image->width = static_cast<int>(h.width);
    image->height = static_cast<int>(h.height);
    // Clears what an earlier picture may have left, since the branches for two or more samples set
    // no palette.
    image->palette.clear();
    image->paletteAlpha.clear();
    image->grey = false;
    const size_t pixelCount = static_cast<size_t>(h.width) * h.height;
    switch (h.depth) {
        case 1:
            info->colourType = info->bitDepth == 1 ? "black and white" : "grey";
            image->pixels = std::move(samples);
            UseGreyPalette(image);
            break;
        case 2:
            info->colourType = "grey + alpha";
            image->layout = PixelLayout::Rgba;
            image->pixels.resize(pixelCount * 4);
            // Grey is repeated into red, green and blue, so the pair (90, 200) becomes (90, 90,
            // 90, 200).
            for (size_t i = 0; i < pixelCount; ++i) {
                uint8_t* d = &image->pixels[i * 4];
                d[0] = d[1] = d[2] = samples[i * 2];
                d[3] = samples[i * 2 + 1];
            }
            break;
        default:
            info->colourType = h.depth == 3 ? "RGB" : "RGBA";
            image->layout = h.depth == 3 ? PixelLayout::Rgb : PixelLayout::Rgba;
            image->pixels = std::move(samples);
            break;
    }
    return true;
}

// Returns an empty string when there is nothing to report, and joins two losses with "; ". Colour
// is judged by layout and the grey flag, not by pixel values, so an RGB picture of pure greys
// still counts as colour.
std::string NetpbmLosses(const Image& image, NetpbmKind kind) {
    const bool alpha = image.layout == PixelLayout::Rgba || !image.paletteAlpha.empty();
    const bool colour = !(image.layout == PixelLayout::Indexed && image.grey);
    std::string losses;
    if (alpha && kind != NetpbmKind::Pam) losses = "alpha not stored";
    if (colour && kind == NetpbmKind::Pgm) {
        losses += std::string(losses.empty() ? "" : "; ") + "colours made grey";
    }
    return losses;
}

void EncodeNetpbm(const Image& image, NetpbmKind kind, std::vector<uint8_t>* bytes) {
    const bool grey = image.layout == PixelLayout::Indexed && image.grey;
    std::vector<uint8_t> samples;
    std::string header;
    const std::string size = std::to_string(image.width) + " " + std::to_string(image.height);
    if (kind == NetpbmKind::Pgm || (kind == NetpbmKind::Pam && grey)) {
        if (grey) {
            // The indexes are written as grey levels unchanged, which holds only while a grey
            // image's index equals its level.
            samples = image.pixels;
        } else {
            const Image rgb = ToRgb(image);
            samples.resize(rgb.pixels.size() / 3);
            for (size_t i = 0; i < samples.size(); ++i) {
                const uint8_t* p = &rgb.pixels[i * 3];
                // The weights add up to 1000 and the 500 rounds, so white stays 255 and pure red
                // becomes (76245 + 500) / 1000 = 76.
                samples[i] =
                    static_cast<uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000);
            }
        }
        header = kind == NetpbmKind::Pgm ? "P5\n" + size + "\n255\n" : "";
    } else {
        const bool alpha = kind == NetpbmKind::Pam &&
                           (image.layout == PixelLayout::Rgba || !image.paletteAlpha.empty());
        samples = alpha ? ToRgba(image).pixels : ToRgb(image).pixels;
        header = kind == NetpbmKind::Ppm ? "P6\n" + size + "\n255\n" : "";
    }
    if (kind == NetpbmKind::Pam) {
        // The PAM header is built last because its depth is worked out from the samples chosen
        // above: 16 samples for 2 x 2 pixels give 4. Width and height must not be zero here.
        const size_t depth =
            samples.size() / (static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
        const char* tupleType = depth == 1 ? "GRAYSCALE" : depth == 3 ? "RGB" : "RGB_ALPHA";
        header = "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " +
                 std::to_string(image.height) + "\nDEPTH " + std::to_string(depth) +
                 "\nMAXVAL 255\nTUPLTYPE " + tupleType + "\nENDHDR\n";
    }
    // Replaces whatever the caller's vector held; the samples follow the header's final newline
    // directly.
    bytes->assign(header.begin(), header.end());
    bytes->insert(bytes->end(), samples.begin(), samples.end());
}

}  // namespace tgahost
