// tgahost's own reading of a Targa file's 18-byte header: what the file claims to be, in
// words, and why the plug-in would refuse it. The verdict itself always comes from the
// plug-in's probe; this only explains it to a person.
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

// "true-colour", "run-length grey", ... for a type byte the plug-in knows; else "type N".
std::string ImageTypeName(uint8_t imageType);
bool IsRunLength(uint8_t imageType);
// "bottom-left", "top-right", ... from descriptor bits 4 and 5.
const char* OriginName(uint8_t descriptor);
// One line: "true-colour, 24-bit, 640x480, raw, bottom-left".
std::string DescribeHeader(const TargaHeader& header);

// Every rule of the plug-in's probe that this header breaks, each in words. Empty when
// the probe's rules all pass.
std::vector<std::string> ProbeRefusals(const TargaHeader& header);
// Why the image would still fail to import although the probe takes it: a colour-mapped
// or grey image with pixels other than 8 bits, an 8-bit true-colour image. Empty when no
// such reason is seen.
std::vector<std::string> ImportProblems(const TargaHeader& header);

// When the pixel data of `file` (the whole file) ends before the last row: where, in
// words ("the data ends early: ..."); empty when every row is there. Raw rows are counted
// from the file's length, run-length packets are walked.
std::string DataShortfall(const TargaHeader& header, const std::vector<uint8_t>& file);

// The same from the length alone, for raw rows (run-length data needs the bytes).
std::string RawDataShortfall(const TargaHeader& header, uint64_t fileBytes);

// A full account of a Targa file's header, ID field, colour map, and its version-2
// footer and extension area when present: one "name  value" line each.
std::vector<std::string> HeaderDump(const std::vector<uint8_t>& file);

// "refused: a; b" style joining.
std::string JoinReasons(const std::vector<std::string>& reasons);

}  // namespace tgahost
