// Reads and explains the Targa header on the host side. The rules mirror those the
// plug-in applies, so a refusal can be told in words; they decide nothing themselves.
#include "tgahost/targa_header.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tgahost {

namespace {

uint16_t LoadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

int Signed16(uint16_t value) {
    return static_cast<int16_t>(value);
}

bool IsMapped(uint8_t type) {
    return type == 1 || type == 9;
}
bool IsTrueColour(uint8_t type) {
    return type == 2 || type == 10;
}
bool IsGrey(uint8_t type) {
    return type == 3 || type == 11;
}
bool IsKnownType(uint8_t type) {
    return IsMapped(type) || IsTrueColour(type) || IsGrey(type);
}

std::string N(long long value) {
    return std::to_string(value);
}

// The rule for depth and descriptor: at 16, 24 and 32 bits the whole descriptor byte must
// be 1, 0 or 8, so the origin bits count too.
void AddDepthRefusal(const TargaHeader& h, std::vector<std::string>* reasons) {
    int wantDescriptor = -1;
    switch (h.pixelBits) {
        case 8:
            return;
        case 16:
            wantDescriptor = 1;
            break;
        case 24:
            wantDescriptor = 0;
            break;
        case 32:
            wantDescriptor = 8;
            break;
        default:
            reasons->push_back("pixel depth of " + N(h.pixelBits) +
                               " bits (8, 16, 24 or 32 are read)");
            return;
    }
    if (h.descriptor == wantDescriptor) return;
    if ((h.descriptor & 0x30) != 0) {
        reasons->push_back(std::string("stored with a ") + OriginName(h.descriptor) + " origin (" +
                           N(h.pixelBits) +
                           "-bit images are read only bottom row first, left to right)");
    }
    if ((h.descriptor & 0x0F) != wantDescriptor) {
        const int attributeBits = h.descriptor & 0x0F;
        reasons->push_back(N(attributeBits) +
                           (attributeBits == 1 ? " attribute bit" : " attribute bits") +
                           " per pixel (a " + N(h.pixelBits) + "-bit image needs exactly " +
                           N(wantDescriptor) + ")");
    }
    if ((h.descriptor & 0xC0) != 0) {
        char descriptor[8];
        std::snprintf(descriptor, sizeof descriptor, "0x%02X", static_cast<unsigned>(h.descriptor));
        reasons->push_back(std::string("reserved descriptor bits 6 and 7 set (descriptor ") +
                           descriptor + ")");
    }
}

}  // namespace

TargaHeader ParseTargaHeader(const uint8_t* b) {
    // Offset  Size  Field
    //  0      1     ID field length
    //  1      1     colour map type
    //  2      1     image type
    //  3      2     first colour map entry index
    //  5      2     colour map length (entries)
    //  7      1     colour map entry size (bits)
    //  8      2     x origin
    // 10      2     y origin
    // 12      2     width
    // 14      2     height
    // 16      1     pixel depth (bits)
    // 17      1     image descriptor (bits 0-3 attribute bits, 4 right-to-left, 5 top-down)
    TargaHeader h;
    h.idLength = b[0];
    h.colorMapType = b[1];
    h.imageType = b[2];
    h.colorMapFirst = LoadLe16(b + 3);
    h.colorMapLength = LoadLe16(b + 5);
    h.colorMapEntryBits = b[7];
    h.xOrigin = LoadLe16(b + 8);
    h.yOrigin = LoadLe16(b + 10);
    h.width = LoadLe16(b + 12);
    h.height = LoadLe16(b + 14);
    h.pixelBits = b[16];
    h.descriptor = b[17];
    return h;
}

bool ReadFileStart(const std::string& path, FileStart* start, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = std::strerror(errno);
        return false;
    }
    start->head.assign(kTargaHeaderBytes, 0);
    const size_t got = std::fread(start->head.data(), 1, kTargaHeaderBytes, file);
    start->head.resize(got);
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long end = ok ? std::ftell(file) : -1;
    std::fclose(file);
    if (!ok || end < 0) {
        *error = "cannot tell the file's length";
        return false;
    }
    start->fileBytes = static_cast<uint64_t>(end);
    return true;
}

std::string ImageTypeName(uint8_t type) {
    const char* base = nullptr;
    if (IsMapped(type)) base = "colour-mapped";
    if (IsTrueColour(type)) base = "true-colour";
    if (IsGrey(type)) base = "grey";
    if (!base) return "type " + N(type);
    return base;
}

bool IsRunLength(uint8_t type) {
    return type == 9 || type == 10 || type == 11;
}

const char* OriginName(uint8_t descriptor) {
    switch (descriptor & 0x30) {
        case 0x00:
            return "bottom-left";
        case 0x10:
            return "bottom-right";
        case 0x20:
            return "top-left";
        default:
            return "top-right";
    }
}

std::string DescribeHeader(const TargaHeader& h) {
    std::string text = ImageTypeName(h.imageType);
    text += ", " + N(h.pixelBits) + "-bit, " + N(h.width) + "x" + N(h.height);
    if (IsKnownType(h.imageType)) text += IsRunLength(h.imageType) ? ", run-length" : ", raw";
    text += std::string(", ") + OriginName(h.descriptor);
    if (IsMapped(h.imageType)) {
        text += ", " + N(h.colorMapLength) + " colours of " + N(h.colorMapEntryBits) + " bits";
    }
    return text;
}

std::vector<std::string> ProbeRefusals(const TargaHeader& h) {
    std::vector<std::string> reasons;
    if (!IsKnownType(h.imageType)) {
        const char* what = h.imageType == 0 ? " (no image data)" : "";
        reasons.push_back("image type " + N(h.imageType) + what +
                          " is not one this plug-in reads (1, 2, 3, 9, 10, 11)");
    }
    if (IsTrueColour(h.imageType) &&
        (h.colorMapFirst != 0 || h.colorMapLength != 0 || h.colorMapEntryBits != 0)) {
        reasons.push_back("a true-colour image that carries a colour map (" + N(h.colorMapLength) +
                          " entries of " + N(h.colorMapEntryBits) + " bits)");
    }
    if (IsMapped(h.imageType)) {
        const int length = Signed16(h.colorMapLength);
        if (length < 0 || length > 256) {
            reasons.push_back("a colour map of " + N(h.colorMapLength) +
                              " entries (at most 256 are read)");
        }
        if (h.colorMapEntryBits != 24 && h.colorMapEntryBits != 32) {
            reasons.push_back("colour map entries of " + N(h.colorMapEntryBits) +
                              " bits (24 or 32 are read)");
        }
    }
    const int width = Signed16(h.width);
    const int height = Signed16(h.height);
    if (width < 1 || width > 8192) {
        reasons.push_back("a width of " + N(h.width) + " pixels (1 to 8192 are read)");
    }
    if (height < 1 || height > 8192) {
        reasons.push_back("a height of " + N(h.height) + " pixels (1 to 8192 are read)");
    }
    AddDepthRefusal(h, &reasons);
    return reasons;
}

std::vector<std::string> ImportProblems(const TargaHeader& h, uint64_t fileBytes) {
    std::vector<std::string> problems;
    if ((IsMapped(h.imageType) || IsGrey(h.imageType)) && h.pixelBits != 8) {
        problems.push_back(ImageTypeName(h.imageType) + " image with " + N(h.pixelBits) +
                           "-bit pixels (only 8-bit ones are read)");
    }
    if (IsTrueColour(h.imageType) && h.pixelBits == 8) {
        problems.push_back("true-colour image with 8-bit pixels (16, 24 or 32 are read)");
    }
    const uint64_t bytesPerPixel = h.pixelBits == 8    ? 1
                                   : h.pixelBits == 16 ? 2
                                   : h.pixelBits == 24 ? 3
                                                       : 4;
    const uint64_t mapBytes =
        static_cast<uint64_t>(h.colorMapLength) * ((h.colorMapEntryBits + 7u) / 8u);
    const uint64_t before = kTargaHeaderBytes + h.idLength + mapBytes;
    uint64_t needed = before;
    if (!IsRunLength(h.imageType)) {
        needed += static_cast<uint64_t>(h.width) * h.height * bytesPerPixel;
    }
    if (fileBytes < needed) {
        problems.push_back(
            "the file ends early: it holds " + N(static_cast<long long>(fileBytes)) + " bytes, " +
            (IsRunLength(h.imageType) ? "header and colour map alone need " : "the image needs ") +
            N(static_cast<long long>(needed)));
    }
    return problems;
}

std::string JoinReasons(const std::vector<std::string>& reasons) {
    std::string text;
    for (const std::string& r : reasons) {
        if (!text.empty()) text += "; ";
        text += r;
    }
    return text;
}

}  // namespace tgahost
