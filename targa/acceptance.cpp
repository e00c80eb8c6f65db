// The acceptance rules of the probe and of header reading.
#include "targa/acceptance.h"

#include "pixels/byte_order.h"
#include "targa/targa_format.h"

namespace {

// Decides from header fields alone whether import takes a Targa image, in two separate sets of
// rules. ProbeAccepts judges the raw 18 bytes in one call; header reading has its own checks,
// AcceptsDepth and AcceptsLayout, which take fields already decoded. Both work on the kind that
// ImageKindFromType yields, where 0 means the type is not taken. The functions are pure and share
// just the limits and kind tests below, so a changed limit moves both sets together.
constexpr int32_t kMaxProbeSide = 8192;
constexpr int32_t kMaxMappedEntries = 256;

// The sign matters to the range checks: a stored 0xFFFF becomes -1 and fails the lower bound
// instead of passing as 65535.
int16_t LoadSigned16(const uint8_t* p) {
    return static_cast<int16_t>(LoadLe16(p));
}

bool IsMappedKind(int32_t kind) {
    return kind == kTargaKind_Mapped || kind == kTargaKind_RleMapped;
}
bool IsGrayKind(int32_t kind) {
    return kind == kTargaKind_Gray || kind == kTargaKind_RleGray;
}
bool IsTrueColorKind(int32_t kind) {
    return kind == kTargaKind_TrueColor || kind == kTargaKind_RleTrueColor;
}

bool MappedEntryBitsUsable(uint8_t entryBits) {
    return entryBits == 24 || entryBits == 32;
}

}  // namespace

int32_t ImageKindFromType(uint8_t imageType) {
    switch (imageType) {
        case kTargaType_Mapped:
            return kTargaKind_Mapped;
        case kTargaType_TrueColor:
            return kTargaKind_TrueColor;
        case kTargaType_Gray:
            return kTargaKind_Gray;
        case kTargaType_RleMapped:
            return kTargaKind_RleMapped;
        case kTargaType_RleTrueColor:
            return kTargaKind_RleTrueColor;
        case kTargaType_RleGray:
            return kTargaKind_RleGray;
        default:
            return 0;
    }
}

bool ProbeAcceptsDepth(uint8_t depth, uint8_t descriptor) {
    switch (depth) {
        case 8:
            return true;
        case 16:
            return descriptor == 1;
        case 24:
            return descriptor == 0;
        case 32:
            return descriptor == 8;
        default:
            return false;
    }
}

bool ProbeAccepts(const uint8_t header[18]) {
    const uint8_t type = header[2];
    const uint16_t mapFirst = LoadLe16(header + 3);
    const int16_t mapLength = LoadSigned16(header + 5);
    const uint8_t mapEntryBits = header[7];
    const int16_t width = LoadSigned16(header + 12);
    const int16_t height = LoadSigned16(header + 14);
    const int32_t kind = ImageKindFromType(type);

    // Every rule is applied; any failing one refuses the header.
    bool accepted = kind != 0;
    if (IsTrueColorKind(kind) && (mapFirst != 0 || mapLength != 0 || mapEntryBits != 0)) {
        accepted = false;
    }
    // Grey images pass whatever their colour map fields hold, since neither this rule nor the
    // true-colour one covers them.
    if (IsMappedKind(kind) &&
        (mapLength < 0 || mapLength > kMaxMappedEntries || !MappedEntryBitsUsable(mapEntryBits))) {
        accepted = false;
    }
    if (width < 1 || width > kMaxProbeSide || height < 1 || height > kMaxProbeSide) {
        accepted = false;
    }
    // This test does not see the kind; AcceptsDepth is the one that ties depth to kind.
    if (!ProbeAcceptsDepth(header[16], header[17])) accepted = false;
    return accepted;
}

bool AcceptsDepth(int32_t kind, uint8_t depth, uint8_t descriptor) {
    if (IsMappedKind(kind) || IsGrayKind(kind)) return depth == 8;
    // Kind 0 ends here too, so an untaken type has no acceptable depth.
    if (!IsTrueColorKind(kind)) return false;
    switch (depth) {
        case 16:
            return descriptor == 0 || descriptor == 1;
        case 24:
            return descriptor == 0;
        case 32:
            return descriptor == 0 || descriptor == 8;
        default:
            return false;
    }
}

bool AcceptsLayout(int32_t kind,
                   int16_t width,
                   int16_t height,
                   uint8_t idLength,
                   uint16_t colorMapLength,
                   uint8_t colorMapEntryBits,
                   uint8_t pixelBits) {
    // The probe's sides: a host that imports without asking the probe first gets no image
    // that a few bytes of run-length data could make gigabytes large.
    if (width < 1 || width > kMaxProbeSide || height < 1 || height > kMaxProbeSide) return false;
    // The length is unsigned here, so unlike in the probe no negative case needs refusing.
    if (IsMappedKind(kind) &&
        (colorMapLength > kMaxMappedEntries || !MappedEntryBitsUsable(colorMapEntryBits))) {
        return false;
    }
    // The image data starts after header, ID field and colour map; an uncompressed image
    // ends height rows later. All of it must be addressable by a 32-bit stream position.
    const int64_t mapBytes =
        static_cast<int64_t>((colorMapEntryBits + 7) / 8) * static_cast<int64_t>(colorMapLength);
    int64_t end = kTargaHeaderBytes + idLength + mapBytes;
    // A run-length image's stored size cannot be told from its header, so for those kinds only the
    // start of the data is checked.
    if (!TargaKindIsRle(kind)) {
        // Widening height first makes the whole product 64-bit. The largest sides at 4 bytes per
        // pixel add 8192 * 8192 * 4 = 268435456 bytes.
        end += static_cast<int64_t>(height) * width * TargaBytesPerPixel(pixelBits);
    }
    return end <= kTargaMaxStreamPosition;
}

uint8_t OriginBits(uint8_t pixelBits, uint8_t descriptor) {
    // Nothing is lost for true-colour: the descriptors AcceptsDepth takes there are 0, 1 and 8,
    // which have neither bit set.
    if (pixelBits != 8) return 0;
    return static_cast<uint8_t>(descriptor &
                                (kTargaDescriptor_RightToLeft | kTargaDescriptor_TopToBottom));
}

bool ColorMapGoesToHost(int32_t kind, uint8_t colorMapEntryBits) {
    // Only grey is ruled out by kind, so a true-colour image with 24-bit map entries also gives
    // true.
    return !IsGrayKind(kind) && MappedEntryBitsUsable(colorMapEntryBits);
}
