// The rawRun and repeatRun kernels of a vector table, written once for every vector width.
// A kernel file includes this inside its unnamed namespace after defining:
//   TARGA_RUNS_INLINE  the target attribute of its inline helpers;
//   TARGA_RUNS_KERNEL  the attribute of a table entry (the stack realigned on i386);
//   RunMask            an unsigned type of kRunVectorBytes bits or more;
//   kRunVectorBytes    the bytes one comparison takes (16, 32 or 64);
//   EqualBytes(a, b)   a RunMask with bit k set where a[k] == b[k], k < kRunVectorBytes;
//   kEqualPixels<Bpp>  for Bpp 2, the pixels EqualPixels compares (a multiple of 8);
//   EqualPixels<Bpp>(p) a mask with bit k set where pixel k at p equals pixel k + 1, for
//                      k < kEqualPixels<Bpp> (so pixels 0 to kEqualPixels<Bpp> are read).
// Each comparison takes a block of bytes and the bytes one pixel on. The raw run reduces
// the byte mask to one bit at each pixel's first byte, set when all its bytes are equal;
// the repeat run needs no reduction (below). The last block ends at the scan's last
// pixel, overlapping bytes already compared: their outcome there is the one already known
// (no stop), so the first stop it shows is still the first. Scans too short for a block go
// to the portable kernel.
// (No include guard: included once by each vector kernel file.)

// Bit k set where bytes k .. k + Bpp - 1 of `m` are all set.
template <int32_t Bpp>
TARGA_RUNS_INLINE inline RunMask WholePixels(RunMask m) {
    RunMask all = m;
    for (int32_t b = 1; b < Bpp; ++b) all &= m >> b;
    return all;
}

// Bits 0, Bpp, 2 Bpp, ...: the first byte of each pixel a block compares whole.
template <int32_t Bpp>
constexpr RunMask PixelStarts() {
    RunMask starts = 0;
    for (int32_t k = 0; k + Bpp <= kRunVectorBytes; k += Bpp) starts |= RunMask{1} << k;
    return starts;
}

// The index of a mask's lowest set bit (the mask not zero).
TARGA_RUNS_INLINE inline int32_t LowestBit(RunMask m) {
    if constexpr (sizeof(RunMask) > 4) {
        return static_cast<int32_t>(__builtin_ctzll(m));
    } else {
        return static_cast<int32_t>(__builtin_ctz(m));
    }
}

// The first pixel equal to its successor, or pixelCount - 1 when none is. The scan takes
// pixelCount x Bpp >= kRunVectorBytes + Bpp bytes.
template <int32_t Bpp>
TARGA_RUNS_INLINE inline int32_t FirstEqual(const uint8_t* pixels, int32_t pixelCount) {
    constexpr int32_t kBlockPixels = kRunVectorBytes / Bpp;
    constexpr RunMask kStarts = PixelStarts<Bpp>();
    const int32_t bytes = pixelCount * Bpp;
    int32_t i = 0;
    for (; (i + 1) * Bpp + kRunVectorBytes <= bytes; i += kBlockPixels) {
        const uint8_t* at = pixels + i * Bpp;
        const RunMask equal = WholePixels<Bpp>(EqualBytes(at, at + Bpp)) & kStarts;
        if (equal != 0) return i + LowestBit(equal) / Bpp;
    }
    // The last block: its second load ends at the scan's end; it starts `shift` bytes
    // before a pixel's first byte.
    const int32_t start = bytes - kRunVectorBytes - Bpp;
    constexpr int32_t kShift = kRunVectorBytes % Bpp;
    const RunMask starts = kStarts << kShift;
    const RunMask equal =
        WholePixels<Bpp>(EqualBytes(pixels + start, pixels + start + Bpp)) & starts;
    if (equal != 0) return (start + LowestBit(equal)) / Bpp;
    return pixelCount - 1;
}

template <int32_t Bpp>
TARGA_RUNS_KERNEL int32_t RawRunOf(const uint8_t* pixels, int32_t pixelCount) {
    if (pixelCount * Bpp < kRunVectorBytes + Bpp) {
        return PortableRowKernels().rawRun[Bpp - 1](pixels, pixelCount);
    }
    return FirstEqual<Bpp>(pixels, pixelCount);
}

// A repeat run ends at the pixel holding the first byte that differs from the byte one
// pixel on, so its bytes are compared as bytes, a block at a time, without reducing the
// mask to whole pixels.
template <int32_t Bpp>
TARGA_RUNS_KERNEL int32_t RepeatRunOf(const uint8_t* pixels, int32_t pixelCount) {
    const int32_t bytes = pixelCount * Bpp;
    if (bytes < kRunVectorBytes + Bpp) {
        return PortableRowKernels().repeatRun[Bpp - 1](pixels, pixelCount);
    }
    constexpr RunMask kAllBytes =
        static_cast<RunMask>(~RunMask{0} >> (8 * sizeof(RunMask) - kRunVectorBytes));
    int32_t j = 0;
    for (; j + Bpp + kRunVectorBytes <= bytes; j += kRunVectorBytes) {
        const RunMask differ = EqualBytes(pixels + j, pixels + j + Bpp) ^ kAllBytes;
        if (differ != 0) return (j + LowestBit(differ)) / Bpp + 1;
    }
    const int32_t start = bytes - kRunVectorBytes - Bpp;
    const RunMask differ = EqualBytes(pixels + start, pixels + start + Bpp) ^ kAllBytes;
    if (differ != 0) return (start + LowestBit(differ)) / Bpp + 1;
    return pixelCount;
}

// Blocks of kEqualPixels<Bpp> pixels while the block's last successor is the scan's last
// pixel at most, their masks stored as bytes (x86 is little-endian); the rest by the
// portable kernel from the next byte on.
template <int32_t Bpp>
TARGA_RUNS_KERNEL void EqualBitsOf(uint8_t* bits, const uint8_t* pixels, int32_t pixelCount) {
    constexpr int32_t kBlock = kEqualPixels<Bpp>;
    const int32_t pairs = pixelCount - 1;
    int32_t j = 0;
    for (; j + kBlock <= pairs; j += kBlock) {
        const uint64_t mask = EqualPixels<Bpp>(pixels + j * Bpp);
        std::memcpy(bits + j / 8, &mask, kBlock / 8);
    }
    PortableRowKernels().equalBits2(bits + j / 8, pixels + j * Bpp, pixelCount - j);
}

// The table's run kernels set to these.
inline void SetRunKernels(RowKernels& k) {
    k.rawRun[0] = RawRunOf<1>;
    k.rawRun[1] = RawRunOf<2>;
    k.rawRun[2] = RawRunOf<3>;
    k.rawRun[3] = RawRunOf<4>;
    k.repeatRun[0] = RepeatRunOf<1>;
    k.repeatRun[1] = RepeatRunOf<2>;
    k.repeatRun[2] = RepeatRunOf<3>;
    k.repeatRun[3] = RepeatRunOf<4>;
    k.equalBits2 = EqualBitsOf<2>;
}
