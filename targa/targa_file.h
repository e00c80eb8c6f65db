// The Targa file object: the whole codec for one image at a time. It holds the header
// values of the current image, its colour map, the state of sequential run-length access
// (a packet carried into the next row, the row index of an image stored top row first),
// the row kernels chosen for the image and the host allocator for its buffers, and it
// reads and writes Targa bytes on a host stream. One is embedded in every codec instance
// and used in turn for every import and export; it knows nothing of receptors,
// dictionaries or the module's classes.
#pragma once

#include <cstdint>

#include "host/vos_interfaces.h"
#include "host/vos_records.h"
#include "targa/targa_format.h"

struct RleRowStart;  // targa/row_index.h
struct RowKernels;   // pixels/row_kernels.h

class CTargaFile {
public:
    // Called by the instance's create function: the host does not clear instance
    // memory, so every field is assigned here.
    void InitForInstance(IVosAllocator* from);
    // Returns the colour map buffer, if any, to the allocator (instance teardown).
    void ReleaseColorMap();
    // Returns the row index, if any, to the allocator.
    void ReleaseRowIndex();

    // --- set-up and colour maps -------------------------------------------------------
    // Also takes the process's row kernels for the image to be written.
    void SetupForWriting(int16_t imageWidth, int16_t imageHeight, int32_t kind, uint8_t depth);
    void BeginWriting(
        IVosStream* target, int16_t imageWidth, int16_t imageHeight, int32_t kind, uint8_t depth);
    VosResult SetStream(IVosStream* source);
    // Forgets the stream and the row index of the image that ended (either way).
    void EndImage();
    VosResult ColorMapFromHost(const PixelFormat& format);
    VosResult MakeDefaultColorMap();
    // Fills the host colour table; returns the number of host entries that hold colours
    // (the value for the format's colorCount).
    int32_t ColorMapToHost(PixelFormat* format) const;
    VosResult SeekToRow(int32_t row);

    // --- run-length rows --------------------------------------------------------------
    VosResult ReadRleRow(uint8_t* destination);
    VosResult WriteRleRow(const uint8_t* source);

    // --- pixel conversion, with the image's row kernels (write.cpp, read_row.cpp) ---------
    // Returns where the file pixels are: in `destination`, or the host row itself when
    // its pixels already are file pixels (indices written as 8-bit indices).
    const uint8_t* HostToFilePixels(int32_t pixelCount,
                                    const uint8_t* hostRow,
                                    const PixelFormat& format,
                                    int32_t row,
                                    uint8_t* destination,
                                    int32_t* byteCount) const;
    // `fileRow` may be `destination` itself when a file pixel is as wide as a host pixel
    // of three or four bytes.
    void FileToHostPixels(int32_t pixelCount,
                          const uint8_t* fileRow,
                          const PixelFormat& format,
                          uint8_t* destination) const;

    // --- reading (read_header.cpp, read_row.cpp) ---------------------------------------
    // Takes the process's row kernels for the image, then reads and checks the header, ID
    // field and colour map; leaves the stream at the first byte of image data.
    VosResult ReadHeader();
    // Before the first row: an 8-bit run-length image stored top row first gets its row
    // index (one pass over the packets); other images need nothing.
    VosResult BeginRows();
    VosResult ReadRow(int32_t row, uint8_t* destination, const PixelFormat& format);

    // --- writing (write.cpp) ------------------------------------------------------------
    VosResult WriteHeader();
    VosResult WriteColorMap();
    VosResult WriteRow(int32_t row, const void* pixels, const PixelFormat& format);

    // Bytes per file pixel: 8 bits 1, 16 bits 2, 24 bits 3, any other depth 4.
    int32_t BytesPerPixel() const { return TargaBytesPerPixel(pixelBits); }
    int32_t RowBytes() const { return static_cast<int32_t>(width) * BytesPerPixel(); }

    IVosStream* stream;  // borrowed: the codec instance owns the stream
    int16_t width;
    int16_t height;
    int32_t colorMapEntries;  // entries held in colorMap; 0 means no colour map
    uint8_t idLength;
    uint8_t idField[255];
    uint8_t* colorMap;  // file byte order (blue, green, red, then alpha when 4 bytes)
    int32_t imageKind;  // kTargaKind_Mapped .. kTargaKind_RleGray
    uint16_t colorMapFirst;
    uint16_t colorMapLength;
    uint8_t colorMapEntryBits;
    uint8_t pixelBits;
    uint8_t attributeBits;
    // Import of 8-bit images stored top row first or right to left: descriptor bits 4 and
    // 5 of an 8-bit image, 0 otherwise. Set by ReadHeader.
    uint8_t imageOrigin;
    uint16_t nextRow;
    int32_t pendingRaw;
    int32_t pendingRun;
    int32_t pendingCount;
    int32_t pendingRawOffset;  // where a carried raw packet's next pixel lies in packetBuffer
    uint8_t packetBuffer[kTargaPacketBufferBytes];
    IVosAllocator* allocator;
    RleRowStart* rleRowIndex;  // where each stored run-length row starts, during one import
    // The row conversions of the current image: the process's table when the header was
    // read or the export began, so that no row looks it up again.
    const RowKernels* rowKernels;
};
