// CStreamBuffer: a 512-byte read-ahead buffer over a host stream for the run-length
// decoder, so packet headers and single pixels do not cost one stream call each. When the
// reading is done, GiveBack puts the stream back to just after the last byte taken.
#pragma once

#include <cstdint>

#include "host/vos_interfaces.h"
#include "pixels/copy_bytes.h"

inline constexpr int32_t kStreamBufferBytes = 512;

class CStreamBuffer {
public:
    // How buffered bytes are copied out: a row kernel table's copyBytes.
    using CopyKernel = void (*)(uint8_t* destination, const uint8_t* source, int32_t byteCount);

    // Takes one reference on `source` for the buffer's life. Copies of more than a few
    // bytes out of the buffer go through `copy` when it is given, else inline.
    explicit CStreamBuffer(IVosStream* source, CopyKernel copy = nullptr);
    // Releases the stream; the position is left wherever the reading left it.
    ~CStreamBuffer();
    CStreamBuffer(const CStreamBuffer&) = delete;
    CStreamBuffer& operator=(const CStreamBuffer&) = delete;

    // Reads up to 512 bytes into the buffer; returns the stream's result.
    VosResult Fill();
    // Copies up to `byteCount` buffered bytes; returns how many were copied.
    int32_t TakeBuffered(uint8_t* destination, int32_t byteCount);
    // Delivers up to `byteCount` bytes, from the buffer first, with at most one refill;
    // requests of 512 bytes or more beyond the buffered ones go straight to the stream.
    // Returns 0 whenever at least one byte was delivered; otherwise the stream's failure
    // code, or kVosErr_EndOfStream when the stream delivered nothing and reported none.
    VosResult ReadBytes(uint8_t* destination, int32_t byteCount, int32_t* bytesDelivered);
    // ReadBytes of exactly `byteCount` bytes: its code when nothing came, and
    // kVosErr_BadParam when the stream delivered only part (the data ends inside).
    VosResult ReadExact(uint8_t* destination, int32_t byteCount);
    // Puts the stream back by the bytes read ahead and not taken, so that the stream
    // stands just after the last byte taken; returns the stream's result.
    VosResult GiveBack();
    // The buffered bytes not yet taken, for a caller that reads them in place and then
    // takes what it used with Skip (at most BufferedCount bytes): the decoder's path for
    // packets that lie whole in the buffer, without a call.
    const uint8_t* Buffered() const { return next; }
    uint32_t BufferedCount() const { return available; }
    void Skip(uint32_t byteCount) {
        next += byteCount;
        available -= byteCount;
    }
    // Copies `byteCount` bytes the way the buffer copies its own out: inline up to
    // kInlineCopyBytes, else through the copy kernel when one was given.
    void Copy(uint8_t* destination, const uint8_t* source, int32_t byteCount) const {
        if (copyKernel != nullptr && byteCount > kInlineCopyBytes) {
            copyKernel(destination, source, byteCount);
        } else {
            CopyBytes(destination, source, byteCount);
        }
    }
    static constexpr int32_t kInlineCopyBytes = 64;

private:
    uint32_t available;  // bytes in data not yet taken
    const uint8_t* next;
    uint8_t data[kStreamBufferBytes];
    IVosStream* stream;
    CopyKernel copyKernel;
};
