// Multi-byte loads and stores in little-endian order, as single machine loads and stores
// on little-endian machines (every machine the plug-in is built for); a big-endian build
// takes the byte-by-byte path.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
// Every load and store below picks its path from this constant at compile time. These are not
// templates, so the branch not taken must still compile.
inline constexpr bool kLittleEndian = false;
#else
// Also chosen when the compiler does not define the byte-order macros.
inline constexpr bool kLittleEndian = true;
#endif

inline uint16_t LoadLe16(const uint8_t* p) {
    if constexpr (kLittleEndian) {
        uint16_t v;
        // memcpy lets `p` have any alignment, where a cast to uint16_t* would not.
        std::memcpy(&v, p, sizeof(v));
        return v;
    } else {
        // Bytes 0x34, 0x12 give 0x34 | 0x1200 = 0x1234.
        return static_cast<uint16_t>(p[0] | p[1] << 8);
    }
}
inline void StoreLe16(uint8_t* p, uint16_t v) {
    if constexpr (kLittleEndian) {
        std::memcpy(p, &v, sizeof(v));
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
}
inline uint32_t LoadLe32(const uint8_t* p) {
    if constexpr (kLittleEndian) {
        uint32_t v;
        std::memcpy(&v, p, sizeof(v));
        return v;
    } else {
        // Each byte is widened before its shift: as a promoted int, a top byte of 0x80 or more
        // shifted by 24 would reach the sign bit.
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
    if constexpr (kLittleEndian) {
        std::memcpy(p, &v, sizeof(v));
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 24);
    }
}
inline uint64_t LoadLe64(const uint8_t* p) {
    if constexpr (kLittleEndian) {
        uint64_t v;
        std::memcpy(&v, p, sizeof(v));
        return v;
    } else {
        uint64_t v = 0;
        // Runs from the last byte down, so p[7] is shifted furthest and ends in the top eight
        // bits, while p[0] stays lowest.
        for (int32_t i = 7; i >= 0; --i) v = (v << 8) | p[i];
        return v;
    }
}
inline void StoreLe64(uint8_t* p, uint64_t v) {
    if constexpr (kLittleEndian) {
        std::memcpy(p, &v, sizeof(v));
    } else {
        // The cast keeps the low eight bits of each shifted value; i = 7 shifts by 56, still
        // within the type's width.
        for (int32_t i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
