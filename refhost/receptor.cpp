// The host's import receptor.
#include "refhost/receptor.h"

#include <algorithm>
#include <cstring>

namespace refhost {
namespace {

// Offered arrays are copied up to this many entries, whatever count the plug-in passes.
const int32_t kMaxRecordedOffers = 64;
// Largest image the receptor assembles (bytes); larger ones are refused.
const int64_t kMaxImageBytes = int64_t{1} << 30;

// Null or a count of 0 or less gives an empty list; a count of 100 copies the first 64 entries.
std::vector<int32_t> CopyOffers(int32_t count, const int32_t* offered) {
    if (!offered || count <= 0) return {};
    const int32_t n = std::min(count, kMaxRecordedOffers);
    return std::vector<int32_t>(offered, offered + n);
}

}  // namespace

int32_t HostBytesPerPixel(int32_t kind) {
    switch (kind) {
        case kPixelKind_RGB:
            return 3;
        case kPixelKind_RGBA:
            return 4;
        case kPixelKind_Indexed:
            return 1;
        default:
            return 0;
    }
}

VosResult VOS_CALL Receptor::QueryInterface(const VosGUID* iid, void** out) {
    if (!out) return kVosErr_BadParam;
    *out = nullptr;
    // A null iid is answered like an unknown interface, with *out already null; only a null out is
    // a bad parameter.
    if (!iid || !SameID(*iid, IID_IVosReceptorPixels)) return kVosErr_NoInterface;
    // This reference belongs to the caller, who has to release it.
    AddRef();
    *out = static_cast<IVosReceptorPixels*>(this);
    return kVosResult_Ok;
}

VosResult VOS_CALL Receptor::Reserved3(int32_t value) {
    if (recording) log.push_back("Reserved3 " + std::to_string(value));
    return kVosResult_Ok;
}

VosResult VOS_CALL Receptor::Reserved4(int32_t value) {
    if (recording) log.push_back("Reserved4 " + std::to_string(value));
    return kVosResult_Ok;
}

// Needs a non-null array with at least one entry, which ChooseFormat checks first. With 5 as the
// value, Prefer answers 5 from {2, 5} but 2 from {2, 7}; Force answers 5 for both.
int32_t Receptor::Pick(const Choosing& how, int32_t count, const int32_t* offered) {
    switch (how.policy) {
        case Policy::Force:
            return how.value;
        case Policy::Prefer:
            for (int32_t i = 0; i < count; ++i) {
                if (offered[i] == how.value) return how.value;
            }
            return offered[0];
        case Policy::TakeFirst:
            break;
    }
    return offered[0];
}

// Negotiates in place: the plug-in's offers come in through the arrays, and the answer goes back
// in entry 0 of each. Success also arms `chosen`, which BeginImage looks for.
VosResult VOS_CALL Receptor::ChooseFormat(int32_t kindCount,
                                          int32_t* kinds,
                                          int32_t unusedA,
                                          int32_t* size,
                                          int32_t unusedB,
                                          int32_t orderCount,
                                          int32_t* orders) {
    if (recording) log.push_back("ChooseFormat");
    // The offers are copied now because entry 0 of both arrays is overwritten below. The two -1
    // values stay as the chosen kind and order when the call is refused.
    Choice c{kindCount,
             CopyOffers(kindCount, kinds),
             unusedA,
             size != nullptr,
             size ? size[0] : 0,
             size ? size[1] : 0,
             unusedB,
             orderCount,
             CopyOffers(orderCount, orders),
             -1,
             -1,
             kVosResult_Ok};
    // A planned failure comes before the argument check and leaves the plug-in's arrays and the
    // calling-order flags as they were.
    if (chooseCode != kVosResult_Ok) {
        c.result = chooseCode;
    } else if (!kinds || kindCount <= 0 || !orders || orderCount <= 0 || !size) {
        c.result = kVosErr_BadParam;
    } else {
        // The search is capped like the recorded copy, so a preferred kind at index 70 is not
        // found and the first offer wins.
        c.chosenKind = Pick(kindPolicy, std::min(kindCount, kMaxRecordedOffers), kinds);
        c.chosenOrder = Pick(orderPolicy, std::min(orderCount, kMaxRecordedOffers), orders);
        kinds[0] = c.chosenKind;
        orders[0] = c.chosenOrder;
        chosen = true;
        begun = false;
        ended = false;
    }
    choices.push_back(c);
    return c.result;
}

// Order faults and a kind that differs from the last choice are only noted in `problems`, and the
// image still begins. A null format, a planned code or unusable dimensions refuse the call and
// leave the previous image in place.
VosResult VOS_CALL Receptor::BeginImage(PixelFormat* format) {
    if (recording) log.push_back("BeginImage");
    if (!format) {
        problems.push_back("BeginImage with a null format");
        return kVosErr_BadParam;
    }
    formats.push_back(*format);
    if (!chosen) problems.push_back("BeginImage before ChooseFormat");
    if (beginCode != kVosResult_Ok) return beginCode;
    if (!choices.empty() && choices.back().chosenKind != format->pixelKind) {
        problems.push_back("BeginImage pixelKind " + std::to_string(format->pixelKind) +
                           " differs from the chosen kind " +
                           std::to_string(choices.back().chosenKind));
    }
    const int32_t bpp = HostBytesPerPixel(format->pixelKind);
    // Widened before multiplying: 40000 by 40000 RGBA is 6400000000 bytes, too large for int32_t,
    // and is then refused by the size limit.
    const int64_t bytes = int64_t{format->width} * bpp * format->height;
    if (bpp == 0 || format->width <= 0 || format->height <= 0 || bytes > kMaxImageBytes) {
        problems.push_back("BeginImage with an unusable format");
        return kVosErr_BadParam;
    }
    rowBytes = format->width * bpp;
    imageHeight = format->height;
    image.assign(static_cast<size_t>(bytes), 0);
    // One counter per row, all back at zero, so deliveries of an earlier image do not count
    // towards this one.
    deliveries.assign(static_cast<size_t>(imageHeight), 0);
    begun = true;
    ended = false;
    return kVosResult_Ok;
}

VosResult VOS_CALL Receptor::PutRow(int32_t row, const void* pixels, int32_t bytes) {
    if (recording) log.push_back("PutRow " + std::to_string(row));
    // Numbered from 1 and before any check, so refused calls use up a number as well.
    const int callIndex = ++putRowCalls;
    Row r{row, bytes, {}, kVosResult_Ok};
    const bool sizeOk = pixels && bytes == rowBytes;
    // Bytes are copied only up to the expected row size, so an oversized count is never read. A
    // short row is refused below, yet its bytes are still recorded.
    if (recording && recordRowBytes && pixels && bytes > 0 && bytes <= rowBytes) {
        const uint8_t* p = static_cast<const uint8_t*>(pixels);
        r.pixels.assign(p, p + bytes);
    }
    // A planned failure skips the copy and the delivery count, so the row stays undelivered until
    // it is sent again.
    if (rowFaults.Hit(callIndex, &r.result)) {
        // planned failure
    } else if (!begun) {
        problems.push_back("PutRow " + std::to_string(row) + " outside an image");
        r.result = kVosErr_BadParam;
    } else if (row < 0 || row >= imageHeight) {
        problems.push_back("PutRow " + std::to_string(row) + " out of range");
        r.result = kVosErr_BadParam;
    } else if (!sizeOk) {
        problems.push_back("PutRow " + std::to_string(row) + " with " + std::to_string(bytes) +
                           " bytes, expected " + std::to_string(rowBytes));
        r.result = kVosErr_BadParam;
    } else {
        // With 10 RGB pixels per row, rowBytes is 30 and row 2 lands at offset 60. Rows may arrive
        // in any order.
        std::memcpy(image.data() + static_cast<size_t>(row) * static_cast<size_t>(rowBytes), pixels,
                    static_cast<size_t>(bytes));
        // A repeated row overwrites the earlier pixels and still returns success, but its count of
        // 2 keeps Complete false for this image.
        if (++deliveries[static_cast<size_t>(row)] > 1) {
            problems.push_back("PutRow " + std::to_string(row) + " delivered again");
        }
    }
    // Taken out first because r is moved into `rows` on the next line.
    const VosResult result = r.result;
    if (recording) rows.push_back(std::move(r));
    return result;
}

VosResult VOS_CALL Receptor::EndImage() {
    if (recording) log.push_back("EndImage");
    ++endCalls;
    if (!begun) problems.push_back("EndImage outside an image");
    // A planned code returns before the flags change, so the image stays open and a later EndImage
    // can still finish it.
    if (endCode != kVosResult_Ok) return endCode;
    if (!begun) return kVosErr_BadParam;
    begun = false;
    // The choice is used up here; another BeginImage without a new ChooseFormat is noted as a
    // problem.
    chosen = false;
    ended = true;
    return kVosResult_Ok;
}

const uint8_t* Receptor::RowPixels(int32_t row) const {
    if (row < 0 || row >= imageHeight || image.empty()) return nullptr;
    return image.data() + static_cast<size_t>(row) * static_cast<size_t>(rowBytes);
}

bool Receptor::Complete() const {
    // The empty test matters because all_of is true for an empty range. `ended` drops back to
    // false at the next successful ChooseFormat or BeginImage.
    if (!ended || deliveries.empty()) return false;
    return std::all_of(deliveries.begin(), deliveries.end(), [](int n) { return n == 1; });
}

void Receptor::ClearFaults() {
    chooseCode = kVosResult_Ok;
    beginCode = kVosResult_Ok;
    endCode = kVosResult_Ok;
    rowFaults.Clear();
}

void Receptor::Reset() {
    choices.clear();
    formats.clear();
    rows.clear();
    endCalls = 0;
    // PutRow numbering restarts at 1, and the row faults, which are kept, are matched against the
    // new numbers.
    putRowCalls = 0;
    log.clear();
    problems.clear();
    image.clear();
    deliveries.clear();
    rowBytes = 0;
    imageHeight = 0;
    chosen = false;
    begun = false;
    ended = false;
}

}  // namespace refhost
