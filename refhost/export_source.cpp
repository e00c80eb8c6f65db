// The host's export source.
#include "refhost/export_source.h"

#include <algorithm>
#include <cstring>

#include "refhost/receptor.h"

namespace refhost {

// Plays the host side of an export: it holds an image and pushes it row by row into a pixel
// receptor. PushImage runs a script if one is set and otherwise Drive, which negotiates a format,
// begins the image, sends the rows and ends it. StepChooseFormat must come first, because the kind
// and order it stores decide the announced format, the row conversion in RowAs and the direction
// of the loop. Results pass through Record, which appends them to the step log and returns them
// unchanged.
ExportImage ExportImage::Rgb(int32_t w, int32_t h, std::vector<uint8_t> rgb) {
    ExportImage e;
    e.width = w;
    e.height = h;
    e.pixelKind = kPixelKind_RGB;
    e.pixels = std::move(rgb);
    return e;
}

ExportImage ExportImage::Rgba(int32_t w, int32_t h, std::vector<uint8_t> rgba) {
    // Rgb only fills in fields and checks no sizes, so it can take four-byte pixels once the kind
    // is replaced.
    ExportImage e = Rgb(w, h, std::move(rgba));
    e.pixelKind = kPixelKind_RGBA;
    return e;
}

ExportImage ExportImage::Indexed(int32_t w,
                                 int32_t h,
                                 std::vector<uint8_t> indices,
                                 const std::vector<uint8_t>& rgbColors) {
    ExportImage e = Rgb(w, h, std::move(indices));
    e.pixelKind = kPixelKind_Indexed;
    e.colors = ColorsFromRgb(rgbColors);
    return e;
}

std::vector<VosColor> ColorsFromRgb(const std::vector<uint8_t>& rgb) {
    std::vector<VosColor> colors;
    colors.reserve(rgb.size() / 3);
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        colors.push_back({0, static_cast<uint16_t>(rgb[i] * 257),
                          static_cast<uint16_t>(rgb[i + 1] * 257),
                          static_cast<uint16_t>(rgb[i + 2] * 257)});
    }
    return colors;
}

PixelFormat ExportFormat(int32_t width,
                         int32_t height,
                         int32_t kind,
                         const std::vector<VosColor>& colors,
                         int32_t colorCount) {
    PixelFormat f;
    std::memset(&f, 0, sizeof(f));
    f.height = height;
    f.width = width;
    f.xResolution = 72;
    f.yResolution = 72;
    f.pixelKind = kind;
    f.colorComponents = 3;
    f.componentBits = 8;
    const size_t n = std::min<size_t>(colors.size(), kPixelFormatColorCount);
    for (size_t i = 0; i < n; ++i) f.colors[i] = colors[i];
    f.colorCount = colorCount >= 0 ? colorCount : static_cast<int32_t>(n);
    return f;
}

int32_t ExportImage::StoredRowBytes() const {
    // With no explicit rowBytes the rows are packed: ten pixels of three bytes give 30.
    return rowBytes != 0 ? rowBytes : width * HostBytesPerPixel(pixelKind);
}

VosResult VOS_CALL ExportSource::QueryInterface(const VosGUID* /*iid*/, void** out) {
    if (out) *out = nullptr;
    return kVosErr_NoInterface;
}

VosResult VOS_CALL ExportSource::CountReceptors(int32_t*) {
    return Other();
}
VosResult VOS_CALL ExportSource::GetReceptorID(int32_t, VosGUID*) {
    return Other();
}
VosResult VOS_CALL ExportSource::SetImportSource(void*) {
    return Other();
}
VosResult VOS_CALL ExportSource::SetOptions(void*) {
    return Other();
}
VosResult VOS_CALL ExportSource::GetOptions(void**) {
    return Other();
}
VosResult VOS_CALL ExportSource::GetDefaultOptions(void**) {
    return Other();
}
VosResult VOS_CALL ExportSource::EditOptions(int32_t, void**) {
    return Other();
}
VosResult VOS_CALL ExportSource::Probe(const StreamSpec*, int32_t) {
    return Other();
}
VosResult VOS_CALL ExportSource::GetNullValue(int32_t*) {
    return Other();
}
VosResult VOS_CALL ExportSource::Reserved12(int32_t, int32_t, int32_t) {
    return Other();
}
VosResult VOS_CALL ExportSource::Reserved13(int32_t) {
    return Other();
}

VosResult VOS_CALL ExportSource::PushImage(IVosReceptorPixels* receptor,
                                           const VosGUID* receptorIID) {
    ++pushCalls;
    pushIIDs.push_back(receptorIID ? *receptorIID : kVosNullID);
    // The script runs before the null check, so it also sees calls without a receptor.
    if (pushScript) return pushScript(*this, receptor, receptorIID);
    if (!receptor) return kVosErr_BadParam;
    return Drive(receptor);
}

std::vector<int32_t> ExportSource::OfferedKinds() const {
    // An empty list stands for the default, so offering an empty list brings back the image's own
    // kind.
    return offeredKinds.empty() ? std::vector<int32_t>{image.pixelKind} : offeredKinds;
}

std::vector<int32_t> ExportSource::OfferedOrders() const {
    return offeredOrders.empty() ? std::vector<int32_t>{kRowOrder_TopDown, kRowOrder_BottomUp}
                                 : offeredOrders;
}

VosResult ExportSource::Record(const char* call, int32_t row, VosResult result) {
    if (recording) steps.push_back({call, row, result});
    return result;
}

VosResult ExportSource::Drive(IVosReceptorPixels* receptor) {
    VOS_RETURN_IF_FAILED(StepChooseFormat(receptor));
    VOS_RETURN_IF_FAILED(StepBeginImage(receptor));
    for (int32_t i = 0; i < image.height; ++i) {
        // Rows are numbered from the top in both orders; only the sequence changes. With height 3,
        // bottom-up sends 2, 1, 0.
        const int32_t row = chosenOrder == kRowOrder_BottomUp ? image.height - 1 - i : i;
        VOS_RETURN_IF_FAILED(StepPutRow(receptor, row));
    }
    return StepEndImage(receptor);
}

VosResult ExportSource::StepChooseFormat(IVosReceptorPixels* receptor) {
    std::vector<int32_t> kinds = OfferedKinds();
    std::vector<int32_t> orders = OfferedOrders();
    // Height comes before width.
    int32_t size[2] = {image.height, image.width};
    const VosResult r =
        receptor->ChooseFormat(static_cast<int32_t>(kinds.size()), kinds.data(), 1, size, 0,
                               static_cast<int32_t>(orders.size()), orders.data());
    // The receptor answers by writing its choice into the first element of each array. If it
    // writes nothing, the first offer counts as chosen.
    chosenKind = kinds.empty() ? -1 : kinds[0];
    chosenOrder = orders.empty() ? -1 : orders[0];
    Record("ChooseFormat", -1, r);
    if (r != kVosResult_Ok) return r;
    if (chosenOrder != kRowOrder_TopDown && chosenOrder != kRowOrder_BottomUp) {
        return Record("ChosenOrder", -1, kVosErr_BadParam);  // the receptor chose no order
    }
    return r;
}

VosResult ExportSource::StepBeginImage(IVosReceptorPixels* receptor) {
    PixelFormat f = MakeFormat(chosenKind);
    return Record("BeginImage", -1, receptor->BeginImage(&f));
}

// Finds the stored row and either copies it whole, when the kind already matches, or rebuilds each
// pixel through a four-byte RGBA value. Rows outside the image or past the end of the pixel data
// give false.
bool ExportSource::RowAs(int32_t row, int32_t kind, std::vector<uint8_t>* out) const {
    const int32_t stored = image.StoredRowBytes();
    if (row < 0 || row >= image.height || stored < 0) return false;
    const size_t start = static_cast<size_t>(row) * static_cast<size_t>(stored);
    // For rows of 30 bytes, row 1 needs at least 60 bytes of pixels.
    if (start + static_cast<size_t>(stored) > image.pixels.size()) return false;
    const uint8_t* src = image.pixels.data() + start;
    if (kind == image.pixelKind) {
        out->assign(src, src + stored);  // as stored, stride and all
        return true;
    }
    const int32_t outBpp = HostBytesPerPixel(kind);
    if (outBpp == 0 || kind == kPixelKind_Indexed) return false;  // no quantising here
    const int32_t inBpp = HostBytesPerPixel(image.pixelKind);
    // Widening to 64 bits keeps the product from overflowing. A stored row shorter than its pixels
    // would make the loop read beyond it.
    if (inBpp == 0 || int64_t{image.width} * inBpp > stored) return false;
    out->clear();
    for (int32_t x = 0; x < image.width; ++x) {
        const uint8_t* p = src + x * inBpp;
        // Alpha starts opaque and changes only when the source has four bytes per pixel.
        uint8_t rgba[4] = {p[0], 0, 0, 255};
        if (image.pixelKind == kPixelKind_Indexed) {
            // An index beyond the colour table gives black.
            const VosColor c = static_cast<size_t>(p[0]) < image.colors.size()
                                   ? image.colors[p[0]]
                                   : VosColor{0, 0, 0, 0};
            rgba[0] = static_cast<uint8_t>(c.red >> 8);
            rgba[1] = static_cast<uint8_t>(c.green >> 8);
            rgba[2] = static_cast<uint8_t>(c.blue >> 8);
        } else {
            rgba[1] = p[1];
            rgba[2] = p[2];
            if (inBpp == 4) rgba[3] = p[3];
        }
        // Copying only outBpp bytes drops the alpha when the target has three bytes per pixel.
        out->insert(out->end(), rgba, rgba + outBpp);
    }
    return true;
}

// A row that cannot be converted is logged under "RowAs" and the receptor is not called. The pixel
// buffer lives only for this call, so a receptor must copy what it wants to keep.
VosResult ExportSource::StepPutRow(IVosReceptorPixels* receptor, int32_t row) {
    std::vector<uint8_t> pixels;
    if (!RowAs(row, chosenKind, &pixels)) return Record("RowAs", row, kVosErr_BadParam);
    return Record("PutRow", row,
                  receptor->PutRow(row, pixels.data(), static_cast<int32_t>(pixels.size())));
}

// Drive gets here only when no earlier step has failed, so a receptor that refuses a row is not
// sent EndImage by it.
VosResult ExportSource::StepEndImage(IVosReceptorPixels* receptor) {
    return Record("EndImage", -1, receptor->EndImage());
}

}  // namespace refhost
