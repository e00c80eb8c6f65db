// Copies of a few to a few hundred bytes (a run-length packet, the rest of a read-ahead
// buffer) made inline: the C library the 32-bit DLL gets on Windows is not ours to choose,
// and a call into it costs more than such a copy (Wine's msvcrt, for one, first aligns the
// destination byte by byte).
#pragma once

#include <cstdint>
#include <cstring>

// Copies `byteCount` bytes (0 or more) from `source` to `destination`; the two must not
// overlap. Up to 64 bytes without a loop: two or four 16-byte blocks, the last ones ending
// where the copy ends (rewriting bytes the first ones wrote), or below 16 bytes two 8- or
// 4-byte moves that overlap the same way, or single bytes; longer copies in a loop of
// 16-byte blocks. Nothing outside either range is read or written.
inline void CopyBytes(uint8_t* destination, const uint8_t* source, int32_t byteCount) {
    const size_t n = static_cast<size_t>(byteCount);
    if (byteCount >= 16) {
        if (byteCount > 32) {
            size_t i = 0;
            for (; i + 32 < n; i += 16) std::memcpy(destination + i, source + i, 16);
            std::memcpy(destination + i, source + i, 16);
        } else {
            std::memcpy(destination, source, 16);
        }
        std::memcpy(destination + n - 16, source + n - 16, 16);
    } else if (byteCount >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, source, 8);
        std::memcpy(&tail, source + n - 8, 8);
        std::memcpy(destination, &head, 8);
        std::memcpy(destination + n - 8, &tail, 8);
    } else if (byteCount >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, source, 4);
        std::memcpy(&tail, source + n - 4, 4);
        std::memcpy(destination, &head, 4);
        std::memcpy(destination + n - 4, &tail, 4);
    } else {
        for (size_t i = 0; i < n; ++i) destination[i] = source[i];
    }
}
