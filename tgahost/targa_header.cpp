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

// The plug-in's limits, as its probe and header reading apply them.
constexpr int kLargestSide = 8192;
// An image's 8-bit indices can address no more than 256 entries.
constexpr int kLargestColourMap = 256;

uint16_t LoadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Header values above 32767 turn negative: 40000 becomes -25536. The checks below therefore refuse
// them by their lower bound.
int Signed16(uint16_t value) {
    return static_cast<int16_t>(value);
}

// In this and the next two tests the second number is the run-length form of the first, 8 higher.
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

std::string Bits(long long count) {
    return N(count) + (count == 1 ? " bit" : " bits");
}

// 10 412: numbers of five digits and more in groups of three.
std::string Grouped(uint64_t value) {
    std::string digits = std::to_string(value);
    if (digits.size() < 5) return digits;
    // Works from the right end, so an insertion never shifts a position still to come: 1234567
    // gets a space at 4, then at 1, and reads "1 234 567". Four digits stay together.
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, " ");
    return digits;
}

std::string Bytes(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// The rule that decides for a colour-mapped, grey or true-colour image whose pixel size
// is not one its kind is read at. When it applies, the depth and descriptor rules say
// nothing more that matters.
bool AddKindDepthRefusal(const TargaHeader& h, std::vector<Reason>* reasons) {
    // Grey has two refusals so that 16 bits with 8 attribute bits is named as grey with alpha,
    // while every other depth but 8 is told as a plain number.
    if (IsGrey(h.imageType) && h.pixelBits != 8) {
        if (h.pixelBits == 16 && (h.descriptor & 0x0F) == 8) {
            reasons->push_back({"grey-alpha",
                                "16-bit grey with alpha (grey images are read only at 8 bits, "
                                "without alpha)"});
        } else {
            reasons->push_back({"grey-depth", N(h.pixelBits) +
                                                  "-bit grey pixels (grey images are read only "
                                                  "at 8 bits)"});
        }
        // True tells ProbeRefusals to leave out AddDepthRefusal, which would otherwise add a
        // second reason about the same pixels.
        return true;
    }
    if (IsMapped(h.imageType) && h.pixelBits != 8) {
        reasons->push_back({"index-depth", N(h.pixelBits) +
                                               "-bit colour indices (colour-mapped images are "
                                               "read only with 8-bit indices)"});
        return true;
    }
    // Only 8 bits is caught here, a depth that AddDepthRefusal lets pass. Other odd depths of
    // true-colour images, such as 15, are left to that function.
    if (IsTrueColour(h.imageType) && h.pixelBits == 8) {
        reasons->push_back({"true-colour-depth",
                            "8-bit true-colour pixels (true-colour images are read at 16, 24 or "
                            "32 bits)"});
        return true;
    }
    return false;
}

// The row order a true-colour image is stored in, when it is not the one read.
void AddOriginRefusal(const TargaHeader& h, std::vector<Reason>* reasons) {
    // Bit 5 set means the top row comes first, bit 4 that rows run right to left.
    const bool topFirst = (h.descriptor & 0x20) != 0;
    const bool rightToLeft = (h.descriptor & 0x10) != 0;
    if (!topFirst && !rightToLeft) return;
    const std::string order = topFirst && rightToLeft ? "top row first, right to left"
                              : topFirst              ? "top row first"
                                                      : "right to left";
    // One reason covers both bits. When both are set the code is "top-row-first" and the words
    // name both.
    reasons->push_back({topFirst ? "top-row-first" : "right-to-left",
                        "stored " + order +
                            " (true-colour images are read only bottom row first, left to "
                            "right)"});
}

// The rule for depth and descriptor: at 16, 24 and 32 bits the whole descriptor byte must
// be 1, 0 or 8, so the origin bits count too.
void AddDepthRefusal(const TargaHeader& h, std::vector<Reason>* reasons) {
    // The descriptor value asked for at this depth; each path below sets it or returns.
    int wantBits = -1;
    switch (h.pixelBits) {
        case 8:
            // Colour-mapped and grey images get past AddKindDepthRefusal only at 8 bits, so they
            // leave here and their origin and attribute bits are not checked.
            return;
        case 16:
            wantBits = 1;
            break;
        case 24:
            wantBits = 0;
            break;
        case 32:
            wantBits = 8;
            break;
        default:
            reasons->push_back({"pixel-depth", N(h.pixelBits) +
                                                   "-bit pixels (pixels are read at 8, 16, 24 "
                                                   "or 32 bits)"});
            return;
    }
    // Compares the entire byte. The three checks that follow cover bits 4-5, 0-3 and 6-7, so a
    // mismatch yields at least one reason. With 32 bits and 0x28 only the origin is named, as the
    // attribute count is the wanted 8.
    if (h.descriptor == wantBits) return;
    AddOriginRefusal(h, reasons);
    const int attributeBits = h.descriptor & 0x0F;
    if (attributeBits != wantBits) {
        reasons->push_back(
            {"attribute-bits", N(h.pixelBits) + "-bit pixels with " + N(attributeBits) +
                                   (attributeBits == 1 ? " attribute bit (" : " attribute bits (") +
                                   N(h.pixelBits) + "-bit images are read only with " +
                                   N(wantBits) + ")"});
    }
    if ((h.descriptor & 0xC0) != 0) {
        char descriptor[8];
        std::snprintf(descriptor, sizeof descriptor, "0x%02X", static_cast<unsigned>(h.descriptor));
        reasons->push_back({"reserved-bits", std::string("reserved descriptor bits 6 and 7 set "
                                                         "(descriptor ") +
                                                 descriptor + ")"});
    }
}

// The type byte: not a Targa type at all, or one the plug-in does not read.
bool AddTypeRefusal(uint8_t type, std::vector<Reason>* reasons) {
    // The return value is true only for "not-targa", after which the caller stops. Types 0, 32 and
    // 33 add a reason but return false, so the remaining header rules are still reported.
    if (IsKnownType(type)) return false;
    if (type == 0) {
        reasons->push_back({"no-image-data", "no image data (image type 0)"});
    } else if (type == 32 || type == 33) {
        reasons->push_back({"image-type", "image type " + N(type) +
                                              ", Huffman-coded (types 1, 2, 3, 9, 10 and 11 "
                                              "are read)"});
    } else {
        reasons->push_back(
            {"not-targa", "its image type byte, " + N(type) + ", is not a Targa image type"});
        return true;
    }
    return false;
}

void AddColourMapRefusal(const TargaHeader& h, std::vector<Reason>* reasons) {
    // One nonzero field of the three is enough; the map type byte plays no part in this test.
    if (IsTrueColour(h.imageType) &&
        (h.colorMapFirst != 0 || h.colorMapLength != 0 || h.colorMapEntryBits != 0)) {
        reasons->push_back(
            {"colour-map-present", "a true-colour image that carries a colour map (" +
                                       N(h.colorMapLength) + " entries of " +
                                       Bits(h.colorMapEntryBits) + ")"});
    }
    if (!IsMapped(h.imageType)) return;
    // Taken as signed, so a length of 40000 is refused as negative; the message shows the unsigned
    // number from the file. 0 and 256 pass, 257 does not.
    const int length = Signed16(h.colorMapLength);
    if (length < 0 || length > kLargestColourMap) {
        reasons->push_back({"colour-map-size", "a colour map of " + N(h.colorMapLength) +
                                                   " entries (at most 256 are read)"});
    }
    // Checked apart from the size, so a map wrong in both ways gives two reasons.
    if (h.colorMapEntryBits != 24 && h.colorMapEntryBits != 32) {
        reasons->push_back({"colour-map-entries",
                            "a colour map of " + N(h.colorMapEntryBits) +
                                "-bit entries (colour maps are read with 24- or 32-bit entries)"});
    }
}

}  // namespace

// The caller must supply at least 18 bytes; neither the length nor the values are checked here.
// Judging the values is left to ProbeRefusals.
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
    // This field and the next start at odd offsets, so they are built from single bytes and not
    // read through a struct laid over the header.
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

// Reads just the header bytes and the length, so that a file can be judged without loading it. On
// failure error holds the words; systemError is set only when the file could not be opened.
bool ReadFileStart(const std::string& path, FileStart* start, std::string* error) {
    std::FILE* file = OpenFile(path, "rb");
    if (!file) {
        // Stored straight away, before another library call can change errno.
        start->systemError = errno;
        *error = std::strerror(errno);
        return false;
    }
    start->head.assign(kTargaHeaderBytes, 0);
    const size_t got = std::fread(start->head.data(), 1, kTargaHeaderBytes, file);
    // Cuts the buffer to what was read. A short file is no error here: FileRefusals sees the short
    // head and puts it into words.
    start->head.resize(got);
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long end = ok ? std::ftell(file) : -1;
    // Closed before the results are examined, so the failure path needs no close of its own.
    std::fclose(file);
    if (!ok || end < 0) {
        *error = "cannot tell the file's length";
        return false;
    }
    start->fileBytes = static_cast<uint64_t>(end);
    return true;
}

// False means that the file could not be opened or a read failed. In the first case bytes is left
// as it was; in the second it holds what came before the error.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
    std::FILE* file = OpenFile(path, "rb");
    if (!file) return false;
    bytes->clear();
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes->insert(bytes->end(), buffer, buffer + got);
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart and has to be asked
    // before the file is closed.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// Looks at the first bytes only; null means that none of the listed formats matched, not that the
// file is a Targa.
const char* OtherFormatName(const std::vector<uint8_t>& head) {
    struct Signature {
        const char* name;
        size_t at;
        const char* bytes;
        // Stated outright because the TIFF signatures contain a zero byte, at which strlen would
        // stop.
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
        // The size test comes first so that a short head is never indexed past its end. WebP needs
        // 12 bytes, as its mark sits at offset 8.
        if (head.size() >= s.at + s.length && std::memcmp(&head[s.at], s.bytes, s.length) == 0) {
            return s.name;
        }
    }
    // Netpbm: 'P', a digit 1 to 7, white space.
    if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' &&
        std::strchr(" \t\r\n", head[2]) != nullptr && head[2] != '\0') {
        // strchr also finds the closing zero of its search string, so the extra test against '\0'
        // keeps 'P', '5', 0 from passing as white space.
        return "Netpbm";
    }
    return nullptr;
}

std::string ImageTypeName(uint8_t type) {
    if (IsMapped(type)) return "colour-mapped";
    if (IsTrueColour(type)) return "true-colour";
    if (IsGrey(type)) return "grey";
    // DumpHeader recognises an unknown type by the leading "type ", so a change of wording here
    // must be made there too.
    return "type " + N(type);
}

bool IsRunLength(uint8_t type) {
    return type == 9 || type == 10 || type == 11;
}

const char* OriginName(uint8_t descriptor) {
    // Only bits 4 and 5 count. With both set, 0x30, the default branch answers top-right.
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

// Gives one line such as "true-colour, 24-bit, 640x480, raw, bottom-left". Raw or run-length is
// left out for an unknown type, and the colour count is added for colour-mapped images only.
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

// Looks at the first reason only. This holds because FileRefusals and AddTypeRefusal report
// "not-targa" as the sole reason, with nothing ahead of it.
bool IsNotTarga(const std::vector<Reason>& reasons) {
    return !reasons.empty() && std::strcmp(reasons[0].code, "not-targa") == 0;
}

// The checks possible before the header is parsed. An empty result means that there are 18 bytes
// to parse and no foreign signature; the header itself is still to be judged by ProbeRefusals.
std::vector<Reason> FileRefusals(const FileStart& start) {
    if (start.head.size() < kTargaHeaderBytes) {
        return {{"not-targa",
                 "the file holds " + Bytes(start.fileBytes) + ", fewer than a Targa header's 18"}};
    }
    if (const char* other = OtherFormatName(start.head)) {
        return {{"not-targa", std::string("it is a ") + other + " file"}};
    }
    return {};
}

// Collects every reason that applies instead of stopping at the first. The order matters, since
// the first entry becomes reason_code in the JSON object: type, colour map, size, then depth and
// descriptor.
std::vector<Reason> ProbeRefusals(const TargaHeader& h) {
    std::vector<Reason> reasons;
    if (AddTypeRefusal(h.imageType, &reasons)) return reasons;
    AddColourMapRefusal(h, &reasons);
    // Sides are judged as signed: 40000 becomes -25536 and fails the lower bound, while the
    // message gives 40000. A side of 8192 is still accepted.
    const int width = Signed16(h.width);
    const int height = Signed16(h.height);
    if (width < 1 || width > kLargestSide) {
        reasons.push_back({"size", "a width of " + N(h.width) + " pixels (1 to 8192 are read)"});
    }
    if (height < 1 || height > kLargestSide) {
        reasons.push_back({"size", "a height of " + N(h.height) + " pixels (1 to 8192 are read)"});
    }
    if (!AddKindDepthRefusal(h, &reasons)) AddDepthRefusal(h, &reasons);
    return reasons;
}

// Applies the kind-and-depth rule alone; type, size, colour map and descriptor are not looked at.
std::vector<Reason> ImportProblems(const TargaHeader& h) {
    std::vector<Reason> problems;
    AddKindDepthRefusal(h, &problems);
    return problems;
}

std::string RefusalWords(const std::vector<Reason>& reasons) {
    if (IsNotTarga(reasons)) return "not a Targa image: " + JoinReasons(reasons);
    return "a Targa image that this plug-in does not read: " + JoinReasons(reasons);
}

namespace {

uint64_t BytesPerPixel(const TargaHeader& h) {
    // Rounds up to whole bytes: 15 and 16 bits take 2, 24 bits take 3. A depth of 0 gives 0, which
    // callers must allow for before they divide.
    return (h.pixelBits + 7u) / 8u;
}

// The rows follow the header, ID field and colour map. With no ID and 256 entries of 24 bits that
// is 18 + 0 + 768 = 786. The map is counted by its stated length, whatever the map type says, and
// the result may lie past the end of the file.
uint64_t DataStart(const TargaHeader& h) {
    const uint64_t mapBytes =
        static_cast<uint64_t>(h.colorMapLength) * ((h.colorMapEntryBits + 7u) / 8u);
    return kTargaHeaderBytes + h.idLength + mapBytes;
}

// Takes a row counted from 0 and prints it from 1, in the order of storage, which for a
// bottom-first image means counting upwards from the bottom.
std::string RowWords(uint64_t row, const TargaHeader& h) {
    return "row " + N(static_cast<long long>(row + 1)) + " of " + N(h.height) +
           " (counted as stored, " + ((h.descriptor & 0x20) ? "top" : "bottom") + " row first)";
}

// Walks the packets from data.start: a header byte, then one pixel (a run) or count
// pixels (raw). Stops at the image's last pixel or where the bytes end.
void WalkPackets(const TargaHeader& h,
                 const std::vector<uint8_t>& file,
                 ImageData* data,
                 uint64_t* pixels) {
    const uint64_t pixelBytes = BytesPerPixel(h);
    const uint64_t total = static_cast<uint64_t>(h.width) * h.height;
    uint64_t at = data->start;
    *pixels = 0;
    // Each turn advances by at least the header byte, so the loop ends even when a pixel takes 0
    // bytes.
    while (*pixels < total && at < file.size()) {
        const uint8_t packet = file[static_cast<size_t>(at)];
        // The low seven bits hold the count less one, giving 1 to 128. At 24 bits 0x83 is a run of
        // 4 pixels with 3 bytes of data, 0x03 is 4 raw pixels with 12 bytes.
        const uint64_t count = (packet & 0x7Fu) + 1u;
        const uint64_t bytes = (packet & 0x80u) ? pixelBytes : count * pixelBytes;
        // A packet that is cut off is not counted at all: at stays on its header byte, so data.end
        // marks the end of the last whole packet.
        if (at + 1 + bytes > file.size()) break;
        at += 1 + bytes;
        *pixels += count;
    }
    data->end = at;
    data->complete = *pixels >= total;
    // The last packet may cover more pixels than the image has left; the surplus is kept for
    // DamageWords.
    data->pixelsPastImage = data->complete ? *pixels - total : 0;
}

// Where the parts that may follow the rows begin: the footer and every area it, or the
// extension area, points to after the rows. The end of the file when there are none.
uint64_t NextPartAfter(uint64_t end, const std::vector<uint8_t>& file) {
    const TargaFooter footer = ReadFooter(file);
    if (!footer.present) return file.size();
    const TargaExtension extension = ReadExtension(file, footer);
    // The footer itself is the first candidate; the offsets below can only move the result nearer
    // to the image.
    uint64_t next = file.size() - 26;
    for (uint64_t at : {uint64_t{footer.extensionAt}, uint64_t{footer.developerAt},
                        uint64_t{extension.colourCorrectionAt}, uint64_t{extension.postageStampAt},
                        uint64_t{extension.scanLineAt}}) {
        // Offsets before the end of the image are passed over. That includes 0 for "none", as the
        // image data starts at byte 18 or later.
        if (at >= end && at < next) next = at;
    }
    return next;
}

}  // namespace

// For a type that is not known only start is filled in, as the layout of its data can't be told.
ImageData WalkImageData(const TargaHeader& h, const std::vector<uint8_t>& file) {
    ImageData data;
    data.start = DataStart(h);
    if (!IsKnownType(h.imageType)) return data;
    uint64_t pixels = 0;
    if (IsRunLength(h.imageType)) {
        WalkPackets(h, file, &data, &pixels);
    } else {
        // Raw rows have a fixed size, so the end is computed and not walked. It may lie beyond the
        // file, in which case complete is false.
        data.end = data.start + static_cast<uint64_t>(h.width) * h.height * BytesPerPixel(h);
        data.complete = data.end <= file.size();
    }
    if (data.complete) {
        const uint64_t next = NextPartAfter(data.end, file);
        // The image may run into the next part, so the unsigned subtraction is guarded. A 2x2
        // image at 24 bits ends at 18 + 12 = 30; in a file of 100 bytes without a footer 70 bytes
        // are left unread.
        data.bytesUnread = next > data.end ? next - data.end : 0;
    }
    return data;
}

// Needs only the header and the file's length, not its contents. An empty string means that no
// shortage can be seen this way; for run-length images that covers just what precedes the packets.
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
    // For a 2x2 image at 24 bits rows start at 18 and take 6 bytes, 30 in all. A file of 25 bytes
    // gives (25 - 18) / 6 = 1, told as row 2 of 2.
    return text + "the image needs " + N(static_cast<long long>(needed)) + "; it stops in " +
           RowWords((fileBytes - before) / rowBytes, h);
}

std::string DataShortfall(const TargaHeader& h, const std::vector<uint8_t>& file) {
    const std::string raw = RawDataShortfall(h, file.size());
    // The length check settles raw images for good. Run-length images that pass it still have to
    // be walked, as their packed size is not in the header.
    if (!raw.empty() || !IsRunLength(h.imageType) || !IsKnownType(h.imageType)) return raw;
    const uint64_t rowPixels = h.width;
    // An image without pixels can't be short of data, and returning here keeps rowPixels from
    // being 0 in the divisions below.
    if (BytesPerPixel(h) == 0 || rowPixels * h.height == 0) return std::string();
    ImageData data;
    data.start = DataStart(h);
    uint64_t pixels = 0;
    WalkPackets(h, file, &data, &pixels);
    if (data.complete) return std::string();
    // The position comes from the pixels in whole packets: 10 pixels at a width of 4 put the stop
    // in row 3, after 2 of its 4 pixels.
    return "the data ends early: the run-length data stops after byte " +
           N(static_cast<long long>(data.end)) + " of the file's " +
           N(static_cast<long long>(file.size())) + ", in " + RowWords(pixels / rowPixels, h) +
           ", after " + N(static_cast<long long>(pixels % rowPixels)) + " of its " +
           N(static_cast<long long>(rowPixels)) + " pixels";
}

// Speaks only of images that are complete; for the others DataShortfall has the words. An empty
// string means that nothing was left over.
std::string DamageWords(const ImageData& data, uint8_t imageType) {
    if (!data.complete) return std::string();
    const std::string unread =
        Grouped(data.bytesUnread) + (data.bytesUnread == 1 ? " byte " : " bytes ");
    if (data.pixelsPastImage == 0) {
        if (data.bytesUnread == 0) return std::string();
        return unread +
               (IsRunLength(imageType) ? "after the last run-length packet"
                                       : "after the image's last row") +
               (data.bytesUnread == 1 ? " was not read" : " were not read");
    }
    // A surplus of pixels is told first, with the unread bytes joined on if there are some: "the
    // last run-length packet runs 3 pixels past the image; 70 bytes after it were not read".
    std::string text = "the last run-length packet runs " + Grouped(data.pixelsPastImage) +
                       (data.pixelsPastImage == 1 ? " pixel" : " pixels") + " past the image";
    if (data.bytesUnread == 0) return text;
    return text + "; " + unread + "after it " + (data.bytesUnread == 1 ? "was" : "were") +
           " not read";
}

// Joins the words, not the codes, with "; " between them. An empty list gives an empty string.
std::string JoinReasons(const std::vector<Reason>& reasons) {
    std::string text;
    for (const Reason& r : reasons) {
        if (!text.empty()) text += "; ";
        text += r.words;
    }
    return text;
}

}  // namespace tgahost
