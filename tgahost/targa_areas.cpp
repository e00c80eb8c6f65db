// The parts of a Targa file around its image: the version-2 footer, the extension area it
// points to, and the field-by-field account that probe --verbose prints.
#include <cstdio>
#include <cstring>

#include "tgahost/targa_header.h"

namespace tgahost {

namespace {

// Puts the bytes together by hand, so the result depends neither on the host's byte order nor on
// the alignment of p.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Le32(const uint8_t* p) {
    // Each byte is widened to unsigned before its shift: a top byte of 0x80 or more shifted by 24
    // as a signed int would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string N(long long value) {
    return std::to_string(value);
}

std::string Bits(long long count) {
    return N(count) + (count == 1 ? " bit" : " bits");
}

std::string Bytes(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// A fixed-size, zero-padded text field without its padding and trailing spaces.
std::vector<uint8_t> Field(const uint8_t* p, size_t size) {
    // The scan is bounded by size, so a field filled to its last byte needs no terminator. Bytes
    // after the first zero are ignored, and a field of spaces only comes out empty.
    size_t length = 0;
    while (length < size && p[length] != 0) ++length;
    while (length > 0 && p[length - 1] == ' ') --length;
    return std::vector<uint8_t>(p, p + length);
}

// A field's text, quoted; non-printing bytes as \xNN.
std::string Quoted(const std::vector<uint8_t>& bytes) {
    // Works byte by byte and keeps printable ASCII only, so a UTF-8 letter such as C3 A9 is shown
    // as \xC3\xA9.
    std::string text = "\"";
    for (uint8_t b : bytes) {
        if (b >= 0x20 && b < 0x7F) {
            text += static_cast<char>(b);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(b));
            text += escape;
        }
    }
    return text + "\"";
}

std::string Line(const char* name, const std::string& value) {
    char label[24];
    // Pads the name to 13 columns after two spaces, so values start in column 16. Sub-entries
    // bring two spaces of their own within the 13; a name of 13 characters or more would touch its
    // value.
    std::snprintf(label, sizeof label, "  %-13s", name);
    return label + value;
}

// Expects an extension whose present flag is set. Author, date, software and attributes get a line
// even when empty; comments and job only when they hold something.
void DumpExtension(const TargaExtension& e, std::vector<std::string>* lines) {
    lines->push_back(Line("extension", "at byte " + N(e.at) + ", " + Bytes(e.size)));
    lines->push_back(Line("  author", Quoted(e.author)));
    if (!e.comments.empty()) lines->push_back(Line("  comments", Quoted(e.comments)));
    const uint16_t* d = e.date;
    // Same rule as in the JSON output: only six zeros mean that there is no date.
    if (d[0] || d[1] || d[2] || d[3] || d[4] || d[5]) {
        char date[40];
        std::snprintf(date, sizeof date, "%04u-%02u-%02u %02u:%02u:%02u", d[2], d[0], d[1], d[3],
                      d[4], d[5]);
        lines->push_back(Line("  date", date));
    } else {
        lines->push_back(Line("  date", "not given"));
    }
    if (!e.job.empty()) lines->push_back(Line("  job", Quoted(e.job)));
    std::string software = Quoted(e.software);
    // Version 0 stands for none. Otherwise 210 with the letter b is shown as "version 2.10b".
    if (e.version != 0) {
        char number[24];
        std::snprintf(number, sizeof number, " version %u.%02u", e.version / 100u,
                      e.version % 100u);
        software += number;
        // A space or zero means no letter, and bytes outside printable ASCII are kept off the
        // terminal.
        if (e.versionLetter > ' ' && e.versionLetter < 0x7F)
            software += static_cast<char>(e.versionLetter);
    }
    lines->push_back(Line("  software", software));
    lines->push_back(Line("  attributes", "type " + N(e.attributeType) + " (" +
                                              AttributeTypeName(e.attributeType) + ")"));
}

void DumpHeader(const TargaHeader& h, std::vector<std::string>* lines) {
    const std::string kind = ImageTypeName(h.imageType);
    std::string type = N(h.imageType) + " (" + kind;
    // ImageTypeName answers "type N" for a type it does not know, and for those no coding is
    // claimed: type 2 reads "2 (true-colour, raw)", type 7 just "7 (type 7)". The two functions
    // have to agree on that prefix.
    if (kind.compare(0, 5, "type ") != 0)
        type += IsRunLength(h.imageType) ? ", run-length" : ", raw";
    lines->push_back(Line("image type", type + ")"));
    lines->push_back(Line(
        "size", N(h.width) + "x" + N(h.height) + " pixels, " + Bits(h.pixelBits) + " per pixel"));
    char descriptor[8];
    std::snprintf(descriptor, sizeof descriptor, "0x%02X", static_cast<unsigned>(h.descriptor));
    // The low four bits count attribute bits, so 0x28 is told as "0x28: top-left origin, 8
    // attribute bits".
    const int attributeBits = h.descriptor & 0x0F;
    std::string descriptorText = std::string(descriptor) + ": " + OriginName(h.descriptor) +
                                 " origin, " + N(attributeBits) +
                                 (attributeBits == 1 ? " attribute bit" : " attribute bits");
    if (h.descriptor & 0xC0) descriptorText += ", reserved bits 6-7 set";
    lines->push_back(Line("descriptor", descriptorText));
    lines->push_back(Line("position", "x " + N(h.xOrigin) + ", y " + N(h.yOrigin)));
    // Shown as none only when type and length are both zero, as in ColourMap of the JSON output.
    if (h.colorMapType == 0 && h.colorMapLength == 0) {
        lines->push_back(Line("colour map", "none"));
    } else {
        lines->push_back(Line("colour map", "type " + N(h.colorMapType) + ", " +
                                                N(h.colorMapLength) + " entries of " +
                                                Bits(h.colorMapEntryBits) + " from index " +
                                                N(h.colorMapFirst)));
    }
}

}  // namespace

// Recognises the footer by its signature alone. The offsets are handed on as stored, unchecked
// against the file size; whoever follows one must check it, as ReadExtension does.
TargaFooter ReadFooter(const std::vector<uint8_t>& file) {
    // A version-2 file ends in a 26-byte footer: extension area offset, developer area
    // offset, "TRUEVISION-XFILE", ".", a zero byte.
    static const char kSignature[] = "TRUEVISION-XFILE.";
    TargaFooter footer;
    // Header and footer together take 44 bytes; in a shorter file they would overlap, and the
    // index below could start before the file.
    if (file.size() < 26 + kTargaHeaderBytes) return footer;
    const uint8_t* f = &file[file.size() - 26];
    // sizeof counts the literal's closing zero, so 18 bytes are compared: 17 characters and the
    // zero byte that ends the footer. With the 8 bytes of offsets that makes 26.
    if (std::memcmp(f + 8, kSignature, sizeof kSignature) != 0) return footer;
    footer.present = true;
    footer.extensionAt = Le32(f);
    footer.developerAt = Le32(f + 4);
    return footer;
}

TargaExtension ReadExtension(const std::vector<uint8_t>& file, const TargaFooter& footer) {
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
    TargaExtension e;
    // Set before the test, so the offset is known to the caller even when present stays false.
    e.at = footer.extensionAt;
    // The order of the tests matters: at is compared with the size first, so the unsigned
    // subtraction can't wrap. In a file of 600 bytes offset 105 is the last one accepted, since
    // 600 - 105 = 495.
    if (!footer.present || e.at == 0 || e.at > file.size() || file.size() - e.at < kAreaBytes) {
        return e;
    }
    const uint8_t* p = &file[e.at];
    e.present = true;
    // The area's own statement of its size, kept for display. The fields below are read at fixed
    // offsets within the 495 bytes checked above, whatever it says.
    e.size = Le16(p);
    e.author = Field(p + 2, 41);
    // The four lines start at 43, 124, 205 and 286. Each is trimmed on its own and joined to the
    // text by one space; empty lines add nothing, so no double spaces arise from them.
    for (int i = 0; i < 4; ++i) {
        const std::vector<uint8_t> line = Field(p + 43 + 81 * i, 81);
        if (!line.empty() && !e.comments.empty()) e.comments.push_back(' ');
        e.comments.insert(e.comments.end(), line.begin(), line.end());
    }
    for (int i = 0; i < 6; ++i) e.date[i] = Le16(p + 367 + 2 * i);
    e.job = Field(p + 379, 41);
    for (int i = 0; i < 3; ++i) e.jobTime[i] = Le16(p + 420 + 2 * i);
    e.software = Field(p + 426, 41);
    e.version = Le16(p + 467);
    e.versionLetter = p[469];
    e.keyColour = Le32(p + 470);
    e.aspect[0] = Le16(p + 474);
    e.aspect[1] = Le16(p + 476);
    e.gamma[0] = Le16(p + 478);
    e.gamma[1] = Le16(p + 480);
    e.colourCorrectionAt = Le32(p + 482);
    e.postageStampAt = Le32(p + 486);
    e.scanLineAt = Le32(p + 490);
    e.attributeType = p[494];
    return e;
}

// Shared by the JSON output and the verbose dump, so both use the same words. Returns literals,
// which the caller must not free.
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

// Types 0, 1 and 2 say that the alpha values carry no meaning. Without an extension area the
// answer is false, because the file then makes no statement about its alpha.
bool AlphaHoldsNoData(const TargaExtension& extension) {
    return extension.present && extension.attributeType <= 2;
}

// One text line per entry, in the order header, ID field, footer, extension. A file shorter than a
// header gives an empty list.
std::vector<std::string> HeaderDump(const std::vector<uint8_t>& file) {
    std::vector<std::string> lines;
    if (file.size() < kTargaHeaderBytes) return lines;
    const TargaHeader h = ParseTargaHeader(file.data());
    DumpHeader(h, &lines);
    if (h.idLength == 0) {
        lines.push_back(Line("ID field", "none"));
    } else if (file.size() < kTargaHeaderBytes + h.idLength) {
        // Tested before the branch that takes the address of the field, which must lie inside the
        // file.
        lines.push_back(Line("ID field", Bytes(h.idLength) + ", cut off by the end of the file"));
    } else {
        const uint8_t* id = &file[kTargaHeaderBytes];
        // The length is the one in the header, while the text is trimmed by Field, so the count
        // can exceed what is visible between the quotes.
        lines.push_back(Line("ID field", Bytes(h.idLength) + ": " + Quoted(Field(id, h.idLength))));
    }
    const TargaFooter footer = ReadFooter(file);
    if (!footer.present) {
        lines.push_back(Line("footer", "none (an original-format file)"));
        // The extension area is found only through the footer, so there is nothing further to
        // tell.
        return lines;
    }
    lines.push_back(
        Line("footer", "version 2; extension area " +
                           (footer.extensionAt ? "at byte " + N(footer.extensionAt) : "none") +
                           ", developer area " +
                           (footer.developerAt ? "at byte " + N(footer.developerAt) : "none")));
    const TargaExtension extension = ReadExtension(file, footer);
    if (extension.present) {
        DumpExtension(extension, &lines);
    } else if (footer.extensionAt) {
        // Reached when the footer names an area but ReadExtension found no room for its 495 bytes
        // at that offset.
        lines.push_back(
            Line("extension", "at byte " + N(footer.extensionAt) + ", outside the file"));
    }
    return lines;
}

}  // namespace tgahost
