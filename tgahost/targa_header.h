// tgahost's own reading of a Targa file: the 18-byte header, the image data's extent, and
// the version-2 footer and extension area, with the plug-in's rules told in words. The
// verdict itself always comes from the plug-in's probe and import; this only explains it,
// and tests/tgahost_header_test.cpp holds it to the plug-in's rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tgahost {

struct TargaHeader {
    uint8_t idLength = 0;
    uint8_t colorMapType = 0;
    uint8_t imageType = 0;
    uint16_t colorMapFirst = 0;
    uint16_t colorMapLength = 0;
    uint8_t colorMapEntryBits = 0;
    uint16_t xOrigin = 0;
    uint16_t yOrigin = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t pixelBits = 0;
    uint8_t descriptor = 0;
};

inline constexpr size_t kTargaHeaderBytes = 18;

// Decodes the first 18 bytes (little-endian fields, field by field).
TargaHeader ParseTargaHeader(const uint8_t* bytes);

// The first bytes of a file and its length. False (with `error`, an errno value in
// `systemError`) when it cannot be read.
struct FileStart {
    std::vector<uint8_t> head;  // up to 18 bytes
    uint64_t fileBytes = 0;
    int systemError = 0;
};
bool ReadFileStart(const std::string& path, FileStart* start, std::string* error);
// The whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);

// The name of another image format the first bytes show ("PNG", "JPEG", ...), or null.
const char* OtherFormatName(const std::vector<uint8_t>& head);

// "true-colour", "grey", "colour-mapped" for a type byte the plug-in knows; else "type N".
std::string ImageTypeName(uint8_t imageType);
bool IsRunLength(uint8_t imageType);
// "bottom-left", "top-right", ... from descriptor bits 4 and 5.
const char* OriginName(uint8_t descriptor);
// One line: "true-colour, 24-bit, 640x480, raw, bottom-left".
std::string DescribeHeader(const TargaHeader& header);

// One rule a file breaks: a short code for scripts ("top-row-first") and its words.
struct Reason {
    const char* code;
    std::string words;
};
// "not-targa" reasons make the file no Targa image at all; the others are Targa images
// that the plug-in does not read.
bool IsNotTarga(const std::vector<Reason>& reasons);

// Why a file is refused before its header is looked at: too short for a header, or
// another format's signature. Empty when neither.
std::vector<Reason> FileRefusals(const FileStart& start);
// Every rule of the plug-in's probe that this header breaks. Empty when the probe's rules
// all pass.
std::vector<Reason> ProbeRefusals(const TargaHeader& header);
// Why the image would still fail to import although the probe takes it: a colour-mapped
// or grey image with pixels other than 8 bits, an 8-bit true-colour image. Empty when no
// such reason is seen.
std::vector<Reason> ImportProblems(const TargaHeader& header);
// "not a Targa image: ..." or "a Targa image that this plug-in does not read: ...".
std::string RefusalWords(const std::vector<Reason>& reasons);
// Where the image data of a file ends, as its rows are stored: raw rows by the file's
// length, run-length packets walked.
struct ImageData {
    uint64_t start = 0;            // the first byte after header, ID field and colour map
    uint64_t end = 0;              // the byte after the last one the rows take
    bool complete = false;         // every pixel is there
    uint64_t pixelsPastImage = 0;  // how far the last run-length packet runs past the image
    uint64_t bytesUnread = 0;      // bytes after the rows that no part of the file accounts for
};
ImageData WalkImageData(const TargaHeader& header, const std::vector<uint8_t>& file);

// When the pixel data of `file` (the whole file) ends before the last row: where, in
// words ("the data ends early: ..."); empty when every row is there.
std::string DataShortfall(const TargaHeader& header, const std::vector<uint8_t>& file);
// The same from the length alone, for raw rows (run-length data needs the bytes).
std::string RawDataShortfall(const TargaHeader& header, uint64_t fileBytes);
// Damage a complete image leaves behind: "the last run-length packet runs 85 pixels past
// the image; 10 412 bytes after it were not read"; empty when there is none.
std::string DamageWords(const ImageData& data, uint8_t imageType);

// The version-2 footer and the extension area it points to.
struct TargaFooter {
    bool present = false;
    uint32_t extensionAt = 0;  // 0: none
    uint32_t developerAt = 0;  // 0: none
};
TargaFooter ReadFooter(const std::vector<uint8_t>& file);

struct TargaExtension {
    bool present = false;  // the footer points to one that lies inside the file
    uint32_t at = 0;
    uint16_t size = 0;
    std::vector<uint8_t> author, comments, job, software;  // trailing zeros and spaces cut
    uint16_t date[6] = {};                                 // month, day, year, hour, minute, second
    uint16_t jobTime[3] = {};
    uint16_t version = 0;  // times 100
    uint8_t versionLetter = ' ';
    uint32_t keyColour = 0;
    uint16_t aspect[2] = {};
    uint16_t gamma[2] = {};
    uint32_t colourCorrectionAt = 0, postageStampAt = 0, scanLineAt = 0;
    uint8_t attributeType = 0;
};
TargaExtension ReadExtension(const std::vector<uint8_t>& file, const TargaFooter& footer);
// "no alpha", "alpha", ... for an extension area's attribute type.
const char* AttributeTypeName(uint8_t type);
// True when the extension area says the attribute bits hold no alpha (types 0, 1 and 2).
bool AlphaHoldsNoData(const TargaExtension& extension);

// A full account of a Targa file's header, ID field, colour map, and its version-2
// footer and extension area when present: one "name  value" line each.
std::vector<std::string> HeaderDump(const std::vector<uint8_t>& file);

// "a; b" joining of the reasons' words.
std::string JoinReasons(const std::vector<Reason>& reasons);

}  // namespace tgahost
