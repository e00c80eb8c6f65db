// Reads and explains the Targa header on the host side. The rules mirror those the
// plug-in applies, so a refusal can be told in words; they decide nothing themselves.
#include "tgahost/targa_header.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tgahost/platform.h"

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

std::string Bytes(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string Bits(long long count) {
    return N(count) + (count == 1 ? " bit" : " bits");
}

// The rule that decides for a colour-mapped, grey or true-colour image whose pixel size
// is not one its kind is read at; empty when the size fits the kind. When it applies, the
// depth and descriptor rules say nothing more that matters.
std::string KindDepthRefusal(const TargaHeader& h) {
    if (IsGrey(h.imageType) && h.pixelBits != 8) {
        const int attributeBits = h.descriptor & 0x0F;
        if (h.pixelBits == 16 && attributeBits == 8) {
            return "a grey image with alpha (16-bit pixels, 8 of them attribute bits): grey "
                   "images are read only at 8 bits, without alpha";
        }
        return "a grey image with " + N(h.pixelBits) +
               "-bit pixels: grey images are read only at 8 bits";
    }
    if (IsMapped(h.imageType) && h.pixelBits != 8) {
        return "a colour-mapped image with " + N(h.pixelBits) +
               "-bit indices: colour-mapped images are read only with 8-bit indices";
    }
    if (IsTrueColour(h.imageType) && h.pixelBits == 8) {
        return "a true-colour image with 8-bit pixels: true-colour images are read at 16, 24 "
               "or 32 bits";
    }
    return std::string();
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
            reasons->push_back("a pixel depth of " + Bits(h.pixelBits) +
                               " (8, 16, 24 or 32 are read)");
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
    std::FILE* file = OpenFile(path, "rb");
    if (!file) {
        start->systemError = errno;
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

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
    std::FILE* file = OpenFile(path, "rb");
    if (!file) return false;
    bytes->clear();
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes->insert(bytes->end(), buffer, buffer + got);
    }
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

const char* OtherFormatName(const std::vector<uint8_t>& head) {
    struct Signature {
        const char* name;
        size_t at;
        const char* bytes;
        size_t length;
    };
    static const Signature kSignatures[] = {
        {"PNG", 0, "\x89PNG\r\n\x1a\n", 8},
        {"JPEG", 0, "\xFF\xD8\xFF", 3},
        {"GIF", 0, "GIF8", 4},
        {"BMP", 0, "BM", 2},
        {"TIFF", 0, "II*\0", 4},
        {"TIFF", 0, "MM\0*", 4},
        {"WebP", 8, "WEBP", 4},
        {"QOI", 0, "qoif", 4},
    };
    for (const Signature& s : kSignatures) {
        if (head.size() >= s.at + s.length && std::memcmp(&head[s.at], s.bytes, s.length) == 0) {
            return s.name;
        }
    }
    return nullptr;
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
                          " entries of " + Bits(h.colorMapEntryBits) + ")");
    }
    if (IsMapped(h.imageType)) {
        const int length = Signed16(h.colorMapLength);
        if (length < 0 || length > 256) {
            reasons.push_back("a colour map of " + N(h.colorMapLength) +
                              " entries (at most 256 are read)");
        }
        if (h.colorMapEntryBits != 24 && h.colorMapEntryBits != 32) {
            reasons.push_back("colour map entries of " + Bits(h.colorMapEntryBits) +
                              " (24 or 32 are read)");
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
    const std::string kindDepth = KindDepthRefusal(h);
    if (!kindDepth.empty()) {
        reasons.push_back(kindDepth);
    } else {
        AddDepthRefusal(h, &reasons);
    }
    return reasons;
}

std::vector<std::string> ImportProblems(const TargaHeader& h) {
    std::vector<std::string> problems;
    const std::string kindDepth = KindDepthRefusal(h);
    if (!kindDepth.empty()) problems.push_back(kindDepth);
    return problems;
}

namespace {

uint64_t BytesPerPixel(const TargaHeader& h) {
    return (h.pixelBits + 7u) / 8u;
}

uint64_t DataStart(const TargaHeader& h) {
    const uint64_t mapBytes =
        static_cast<uint64_t>(h.colorMapLength) * ((h.colorMapEntryBits + 7u) / 8u);
    return kTargaHeaderBytes + h.idLength + mapBytes;
}

std::string RowWords(uint64_t row, const TargaHeader& h) {
    return "row " + N(static_cast<long long>(row + 1)) + " of " + N(h.height) +
           " (counted as stored, " + ((h.descriptor & 0x20) ? "top" : "bottom") + " row first)";
}

}  // namespace

std::string RawDataShortfall(const TargaHeader& h, uint64_t fileBytes) {
    const uint64_t before = DataStart(h);
    uint64_t needed = before;
    const uint64_t rowBytes = static_cast<uint64_t>(h.width) * BytesPerPixel(h);
    if (!IsRunLength(h.imageType)) needed += rowBytes * h.height;
    if (fileBytes >= needed) return std::string();
    std::string text = "the data ends early: the file holds " + Bytes(fileBytes) + ", ";
    if (IsRunLength(h.imageType) || fileBytes < before || rowBytes == 0) {
        return text + "header and colour map alone need " + N(static_cast<long long>(needed));
    }
    return text + "the image needs " + N(static_cast<long long>(needed)) + "; it stops in " +
           RowWords((fileBytes - before) / rowBytes, h);
}

std::string DataShortfall(const TargaHeader& h, const std::vector<uint8_t>& file) {
    const std::string raw = RawDataShortfall(h, file.size());
    if (!raw.empty() || !IsRunLength(h.imageType) || !IsKnownType(h.imageType)) return raw;
    // Walk the packets: a header byte, then one pixel (a run) or count pixels (raw).
    const uint64_t pixelBytes = BytesPerPixel(h);
    const uint64_t rowPixels = h.width;
    const uint64_t total = rowPixels * h.height;
    if (pixelBytes == 0 || total == 0) return std::string();
    uint64_t at = DataStart(h);
    uint64_t pixels = 0;
    while (pixels < total) {
        if (at >= file.size()) break;
        const uint8_t packet = file[static_cast<size_t>(at++)];
        const uint64_t count = (packet & 0x7Fu) + 1u;
        const uint64_t bytes = (packet & 0x80u) ? pixelBytes : count * pixelBytes;
        if (at + bytes > file.size()) break;
        at += bytes;
        pixels += count;
    }
    if (pixels >= total) return std::string();
    return "the data ends early: the run-length data stops after byte " +
           N(static_cast<long long>(at)) + " of the file's " +
           N(static_cast<long long>(file.size())) + ", in " + RowWords(pixels / rowPixels, h) +
           ", after " + N(static_cast<long long>(pixels % rowPixels)) + " of its " +
           N(static_cast<long long>(rowPixels)) + " pixels";
}

namespace {

uint32_t LoadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Text of a fixed-size, zero-padded field, quoted; non-printing bytes as \xNN.
std::string FieldText(const uint8_t* p, size_t size) {
    size_t length = 0;
    while (length < size && p[length] != 0) ++length;
    while (length > 0 && p[length - 1] == ' ') --length;
    std::string text = "\"";
    for (size_t i = 0; i < length; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7F) {
            text += static_cast<char>(p[i]);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(p[i]));
            text += escape;
        }
    }
    return text + "\"";
}

const char* AttributeTypeName(uint8_t type) {
    switch (type) {
        case 0:
            return "no alpha";
        case 1:
            return "undefined, may be ignored";
        case 2:
            return "undefined, to be kept";
        case 3:
            return "alpha";
        case 4:
            return "premultiplied alpha";
        default:
            return "unknown";
    }
}

std::string Line(const char* name, const std::string& value) {
    char label[24];
    std::snprintf(label, sizeof label, "  %-13s", name);
    return label + value;
}

void DumpExtension(const std::vector<uint8_t>& file, uint32_t at, std::vector<std::string>* lines) {
    // Offset  Size  Field (495 bytes in all)
    //   0       2   size of the area
    //   2      41   author name
    //  43     324   author comments (4 lines of 81)
    // 367      12   date and time: month, day, year, hour, minute, second
    // 379      41   job name
    // 420       6   job time: hours, minutes, seconds
    // 426      41   software
    // 467       3   software version: number x 100, letter
    // 470       4   key colour
    // 474       8   pixel aspect ratio, gamma (numerator, denominator each)
    // 482      12   colour correction, postage stamp, scan line table offsets
    // 494       1   attribute type
    constexpr uint32_t kAreaBytes = 495;
    if (at > file.size() || file.size() - at < kAreaBytes) {
        lines->push_back(Line("extension", "at byte " + N(at) + ", outside the file"));
        return;
    }
    const uint8_t* e = &file[at];
    const uint16_t size = LoadLe16(e);
    lines->push_back(Line("extension", "at byte " + N(at) + ", " + Bytes(size)));
    lines->push_back(Line("  author", FieldText(e + 2, 41)));
    std::string comments;
    for (int i = 0; i < 4; ++i) {
        const std::string line = FieldText(e + 43 + 81 * i, 81);
        if (line != "\"\"") comments += (comments.empty() ? "" : " ") + line;
    }
    if (!comments.empty()) lines->push_back(Line("  comments", comments));
    const uint16_t month = LoadLe16(e + 367), day = LoadLe16(e + 369), year = LoadLe16(e + 371);
    const uint16_t hour = LoadLe16(e + 373), minute = LoadLe16(e + 375), second = LoadLe16(e + 377);
    if (month || day || year || hour || minute || second) {
        char date[40];
        std::snprintf(date, sizeof date, "%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour,
                      minute, second);
        lines->push_back(Line("  date", date));
    } else {
        lines->push_back(Line("  date", "not given"));
    }
    const std::string job = FieldText(e + 379, 41);
    if (job != "\"\"") lines->push_back(Line("  job", job));
    std::string software = FieldText(e + 426, 41);
    const uint16_t version = LoadLe16(e + 467);
    if (version != 0) {
        char number[24];
        std::snprintf(number, sizeof number, " version %u.%02u", version / 100u, version % 100u);
        software += number;
        if (e[469] >= 'A' && e[469] <= 'z' && e[469] != ' ') software += static_cast<char>(e[469]);
    }
    lines->push_back(Line("  software", software));
    const uint8_t attributeType = e[494];
    lines->push_back(Line("  attributes", "type " + N(attributeType) + " (" +
                                              AttributeTypeName(attributeType) + ")"));
}

}  // namespace

std::vector<std::string> HeaderDump(const std::vector<uint8_t>& file) {
    std::vector<std::string> lines;
    if (file.size() < kTargaHeaderBytes) return lines;
    const TargaHeader h = ParseTargaHeader(file.data());
    lines.push_back(Line(
        "image type",
        N(h.imageType) + " (" + ImageTypeName(h.imageType) +
            (IsKnownType(h.imageType) ? IsRunLength(h.imageType) ? ", run-length" : ", raw" : "") +
            ")"));
    lines.push_back(Line(
        "size", N(h.width) + "x" + N(h.height) + " pixels, " + Bits(h.pixelBits) + " per pixel"));
    char descriptor[8];
    std::snprintf(descriptor, sizeof descriptor, "0x%02X", static_cast<unsigned>(h.descriptor));
    const int attributeBits = h.descriptor & 0x0F;
    std::string descriptorText = std::string(descriptor) + ": " + OriginName(h.descriptor) +
                                 " origin, " + N(attributeBits) +
                                 (attributeBits == 1 ? " attribute bit" : " attribute bits");
    if (h.descriptor & 0xC0) descriptorText += ", reserved bits 6-7 set";
    lines.push_back(Line("descriptor", descriptorText));
    lines.push_back(Line("position", "x " + N(h.xOrigin) + ", y " + N(h.yOrigin)));
    if (h.colorMapType == 0 && h.colorMapLength == 0) {
        lines.push_back(Line("colour map", "none"));
    } else {
        lines.push_back(Line("colour map", "type " + N(h.colorMapType) + ", " +
                                               N(h.colorMapLength) + " entries of " +
                                               Bits(h.colorMapEntryBits) + " from index " +
                                               N(h.colorMapFirst)));
    }
    if (h.idLength == 0) {
        lines.push_back(Line("ID field", "none"));
    } else if (file.size() < kTargaHeaderBytes + h.idLength) {
        lines.push_back(Line("ID field", Bytes(h.idLength) + ", cut off by the end of the file"));
    } else {
        lines.push_back(Line("ID field", Bytes(h.idLength) + ": " +
                                             FieldText(&file[kTargaHeaderBytes], h.idLength)));
    }
    // A version-2 file ends in a 26-byte footer: extension area offset, developer area
    // offset, "TRUEVISION-XFILE", ".", a zero byte.
    static const char kSignature[] = "TRUEVISION-XFILE.";
    const size_t footerAt = file.size() >= 26 ? file.size() - 26 : 0;
    if (file.size() < 26 + kTargaHeaderBytes ||
        std::memcmp(&file[footerAt + 8], kSignature, sizeof kSignature) != 0) {
        lines.push_back(Line("footer", "none (an original-format file)"));
        return lines;
    }
    const uint32_t extensionAt = LoadLe32(&file[footerAt]);
    const uint32_t developerAt = LoadLe32(&file[footerAt + 4]);
    lines.push_back(Line("footer", "version 2; extension area " +
                                       (extensionAt ? "at byte " + N(extensionAt) : "none") +
                                       ", developer area " +
                                       (developerAt ? "at byte " + N(developerAt) : "none")));
    if (extensionAt) DumpExtension(file, extensionAt, &lines);
    return lines;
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
