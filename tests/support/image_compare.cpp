// Plain test images: PNM reading and writing, channel conversion and comparison.
#include "tests/support/image_compare.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "refhost/receptor.h"

namespace {

// The next header token of a PNM file, skipping comments.
bool NextToken(std::istream& in, std::string* token) {
    *token = std::string();
    char c = 0;
    // Skips white space and comments up to the token's first character, which is kept.
    while (in.get(c)) {
        if (c == '#') {
            std::string rest;
            std::getline(in, rest);
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            token->push_back(c);
            break;
        }
    }
    // The one white-space character that ends a token is consumed with it, and no more. After the
    // last header token the stream therefore stands on the first pixel byte, even when that byte
    // happens to look like a space or a newline.
    while (in.get(c)) {
        if (std::isspace(static_cast<unsigned char>(c))) break;
        token->push_back(c);
    }
    // An empty token means the input ended before another one began.
    return !token->empty();
}

int ToInt(const std::string& s) {
    // Text that is not a number gives 0, which the header check in ReadPnm then refuses for sizes,
    // channels and maxval.
    return std::atoi(s.c_str());
}

}  // namespace

bool ReadPnm(const std::string& path, TestImage* image, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    std::string magic;
    std::string token;
    // The result needs no check: an empty magic matches no format and ends in the last branch.
    NextToken(in, &magic);
    int maxval = 0;
    if (magic == "P5" || magic == "P6") {
        if (!NextToken(in, &token)) return false;
        image->width = ToInt(token);
        if (!NextToken(in, &token)) return false;
        image->height = ToInt(token);
        if (!NextToken(in, &token)) return false;
        maxval = ToInt(token);
        image->channels = magic == "P5" ? 1 : 3;
    } else if (magic == "P7") {
        // A P7 header is a run of name and value pairs in free order, closed by ENDHDR. Names not
        // handled here still have their value read, so that it is not taken for the next name.
        while (NextToken(in, &token) && token != "ENDHDR") {
            std::string value;
            // The tuple type is read past and dropped; DEPTH alone decides the number of channels.
            if (token == "TUPLTYPE") {
                NextToken(in, &value);
                continue;
            }
            if (!NextToken(in, &value)) break;
            if (token == "WIDTH") image->width = ToInt(value);
            if (token == "HEIGHT") image->height = ToInt(value);
            if (token == "DEPTH") image->channels = ToInt(value);
            if (token == "MAXVAL") maxval = ToInt(value);
        }
    } else {
        *error = path + ": not a binary PNM file";
        return false;
    }
    // Covers all three formats. A P7 header without MAXVAL fails here because maxval is still 0.
    // By now the image's fields may already have been overwritten, so on failure the caller must
    // not rely on them.
    if (maxval != 255 || image->width <= 0 || image->height <= 0 || image->channels < 1 ||
        image->channels > 4) {
        *error = path + ": unsupported PNM header";
        return false;
    }
    // Each factor is widened first, so the product is not computed in int. A 2 x 3 image with 4
    // channels takes 24 bytes.
    image->pixels.resize(static_cast<size_t>(image->width) * static_cast<size_t>(image->height) *
                         static_cast<size_t>(image->channels));
    in.read(reinterpret_cast<char*>(image->pixels.data()),
            static_cast<std::streamsize>(image->pixels.size()));
    // A read that gets fewer bytes than asked for sets the stream's fail state. Bytes after the
    // pixels are not looked at.
    if (!in) {
        *error = path + ": pixel data ends early";
        return false;
    }
    return true;
}

bool WritePnm(const std::string& path, const TestImage& image) {
    std::ofstream out(path, std::ios::binary);
    if (!out) return false;
    // P5 and P6 hold exactly one and three channels; two and four need P7, which states its depth.
    // Both headers end in a single newline, the separator ReadPnm consumes before the pixels.
    if (image.channels == 1 || image.channels == 3) {
        out << (image.channels == 1 ? "P5\n" : "P6\n") << image.width << " " << image.height
            << "\n255\n";
    } else {
        out << "P7\nWIDTH " << image.width << "\nHEIGHT " << image.height << "\nDEPTH "
            << image.channels << "\nMAXVAL 255\nTUPLTYPE "
            << (image.channels == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") << "\nENDHDR\n";
    }
    out.write(reinterpret_cast<const char*>(image.pixels.data()),
              static_cast<std::streamsize>(image.pixels.size()));
    return static_cast<bool>(out);
}

TestImage WithChannels(const TestImage& image, int channels) {
    TestImage out;
    out.width = image.width;
    out.height = image.height;
    out.channels = channels;
    const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    const size_t inStep = static_cast<size_t>(image.channels);
    // Each pixel is first spread out to red, green, blue and alpha, then the wanted channels are
    // picked. Grey with alpha {80, 128} becomes {80, 80, 80, 128} as RGBA and {80, 80, 80} as RGB.
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = image.pixels.data() + i * inStep;
        const bool grey = image.channels <= 2;
        const uint8_t r = p[0];
        const uint8_t g = grey ? p[0] : p[1];
        const uint8_t b = grey ? p[0] : p[2];
        const bool hasAlpha = image.channels == 2 || image.channels == 4;
        // Alpha is the last channel of a pixel: p[1] with two channels, p[3] with four.
        const uint8_t a = hasAlpha ? p[image.channels - 1] : 255;
        switch (channels) {
            case 1:
                // Takes red alone, with no weighting: {10, 20, 30} gives 10.
                out.pixels.push_back(r);
                break;
            case 2:
                out.pixels.insert(out.pixels.end(), {r, a});
                break;
            case 3:
                out.pixels.insert(out.pixels.end(), {r, g, b});
                break;
            default:
                out.pixels.insert(out.pixels.end(), {r, g, b, a});
                break;
        }
    }
    return out;
}

testing::AssertionResult SameImage(const TestImage& actual,
                                   const TestImage& expected,
                                   int tolerance) {
    if (actual.width != expected.width || actual.height != expected.height ||
        actual.channels != expected.channels) {
        return testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << "x"
                                           << actual.channels << ", expected " << expected.width
                                           << "x" << expected.height << "x" << expected.channels;
    }
    // At() does no bounds check and the loops use the same offsets in both buffers, so the lengths
    // must agree before any pixel is read.
    if (actual.pixels.size() != expected.pixels.size()) {
        return testing::AssertionFailure() << "pixel buffers differ in length";
    }
    int differing = 0;
    std::ostringstream first;
    for (int y = 0; y < actual.height; ++y) {
        for (int x = 0; x < actual.width; ++x) {
            const uint8_t* a = actual.At(x, y);
            const uint8_t* e = expected.At(x, y);
            // A pixel counts once, however many of its channels are off.
            bool same = true;
            for (int c = 0; c < actual.channels; ++c) {
                // Both bytes are promoted to int, so the difference may be negative before abs.
                // The tolerance is inclusive: with 3, the values 100 and 103 match and 100 and 104
                // do not.
                if (std::abs(a[c] - e[c]) > tolerance) same = false;
            }
            if (same) continue;
            // Only the first differing pixel, in row order from the top, is described; later ones
            // just raise the count.
            if (differing++ == 0) {
                first << "first at (" << x << ", " << y << "): got";
                // The conversion to int prints the value as a number; a uint8_t would go out as a
                // character.
                for (int c = 0; c < actual.channels; ++c) first << " " << int{a[c]};
                first << ", expected";
                for (int c = 0; c < actual.channels; ++c) first << " " << int{e[c]};
            }
        }
    }
    if (differing == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << differing << " pixel(s) differ by more than " << tolerance << "; " << first.str();
}

TestImage ImageFromReceptor(const refhost::Receptor& receptor) {
    TestImage out;
    // Without any recorded format the result is the default image, 0 x 0 with no pixels.
    if (receptor.Formats().empty()) return out;
    const PixelFormat& format = receptor.Formats().back();
    out.width = format.width;
    out.height = format.height;
    const std::vector<uint8_t>& pixels = receptor.Pixels();
    if (format.pixelKind != kPixelKind_Indexed) {
        out.channels = format.pixelKind == kPixelKind_RGBA ? 4 : 3;
        out.pixels = pixels;
        return out;
    }
    out.channels = 3;
    // Here each pixel byte is an index into the colour table, which must have an entry for every
    // index used.
    for (uint8_t index : pixels) {
        const VosColor& c = format.colors[index];
        // Bits 8 to 15 of each component are kept: 0x8040 gives 0x80.
        out.pixels.insert(out.pixels.end(),
                          {static_cast<uint8_t>(c.red >> 8), static_cast<uint8_t>(c.green >> 8),
                           static_cast<uint8_t>(c.blue >> 8)});
    }
    return out;
}
