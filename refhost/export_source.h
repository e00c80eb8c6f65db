// The host's export source: an IVosReader-shaped object whose PushImage (slot 14) drives
// a pixel receptor through one image: ChooseFormat, BeginImage, one PutRow per row in the
// agreed order, EndImage. With recording on, every step and its result is kept; the first
// failure stops the drive and is returned. A script can replace or wrap the drive to misbehave.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/vos_interfaces.h"
#include "refhost/ref_count.h"
#include "refhost/trace.h"

namespace refhost {

// An image the host exports, rows top-down.
struct ExportImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixelKind = kPixelKind_RGB;
    int32_t rowBytes = 0;          // bytes per stored row; 0: width × bytes per pixel
    std::vector<uint8_t> pixels;   // height × rowBytes
    std::vector<VosColor> colors;  // for indexed images
    int32_t colorCount = -1;       // -1: colors.size()

    static ExportImage Rgb(int32_t w, int32_t h, std::vector<uint8_t> rgb);
    static ExportImage Rgba(int32_t w, int32_t h, std::vector<uint8_t> rgba);
    // `rgbColors` holds red, green, blue bytes per colour; stored as b × 257 words.
    static ExportImage Indexed(int32_t w,
                               int32_t h,
                               std::vector<uint8_t> indices,
                               const std::vector<uint8_t>& rgbColors);
    int32_t StoredRowBytes() const;
};

// Red, green, blue bytes per colour as host colours (each byte × 257).
std::vector<VosColor> ColorsFromRgb(const std::vector<uint8_t>& rgb);
// The format an export source announces: `width` × `height` pixels of `kind` at 72 dpi,
// three 8-bit components and the first 256 of `colors`; the colour count is theirs, or
// `colorCount` when that is not negative.
PixelFormat ExportFormat(int32_t width,
                         int32_t height,
                         int32_t kind,
                         const std::vector<VosColor>& colors,
                         int32_t colorCount = -1);

class ExportSource final : public Counted<IVosReader> {
public:
    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
    VosResult VOS_CALL CountReceptors(int32_t* count) override;
    VosResult VOS_CALL GetReceptorID(int32_t index, VosGUID* out) override;
    VosResult VOS_CALL SetImportSource(void* source) override;
    VosResult VOS_CALL SetOptions(void* options) override;
    VosResult VOS_CALL GetOptions(void** out) override;
    VosResult VOS_CALL GetDefaultOptions(void** out) override;
    VosResult VOS_CALL EditOptions(int32_t unused, void** options) override;
    VosResult VOS_CALL Probe(const StreamSpec* spec, int32_t unused) override;
    VosResult VOS_CALL GetNullValue(int32_t* out) override;
    VosResult VOS_CALL Reserved12(int32_t a, int32_t b, int32_t c) override;
    VosResult VOS_CALL Reserved13(int32_t a) override;
    VosResult VOS_CALL PushImage(IVosReceptorPixels* receptor, const VosGUID* receptorIID) override;

    // --- set-up -------------------------------------------------------------------
    void SetImage(ExportImage from) { image = std::move(from); }
    const ExportImage& Image() const { return image; }
    // Kinds and orders offered in ChooseFormat; by default the image's kind and both
    // orders (top-down first).
    void OfferKinds(std::vector<int32_t> kinds) { offeredKinds = std::move(kinds); }
    void OfferOrders(std::vector<int32_t> orders) { offeredOrders = std::move(orders); }
    std::vector<int32_t> OfferedKinds() const;
    std::vector<int32_t> OfferedOrders() const;

    // Replaces the drive of PushImage. The script may call Drive() or the step helpers
    // below, or call the receptor itself; its result is PushImage's.
    using Script = std::function<VosResult(
        ExportSource& self, IVosReceptorPixels* receptor, const VosGUID* receptorIID)>;
    void SetScript(Script script) { pushScript = std::move(script); }

    // --- the well-behaved drive and its steps ---------------------------------------
    VosResult Drive(IVosReceptorPixels* receptor);
    VosResult StepChooseFormat(IVosReceptorPixels* receptor);  // sets ChosenKind/Order
    VosResult StepBeginImage(IVosReceptorPixels* receptor);    // format of ChosenKind
    VosResult StepPutRow(IVosReceptorPixels* receptor, int32_t row);
    VosResult StepEndImage(IVosReceptorPixels* receptor);
    // The PixelFormat announced for `kind`: size, 72 dpi, 3 components of 8 bits, the
    // image's colours; reserved fields 0.
    PixelFormat MakeFormat(int32_t kind) const {
        return ExportFormat(image.width, image.height, kind, image.colors, image.colorCount);
    }
    // Host row `row` as pixels of `kind`; false when the image cannot be given so.
    bool RowAs(int32_t row, int32_t kind, std::vector<uint8_t>* out) const;

    // --- what happened ------------------------------------------------------------
    struct Step {
        std::string call;  // "ChooseFormat", "BeginImage", "PutRow", "EndImage"
        int32_t row;       // PutRow only, else -1
        VosResult result;
    };
    // Recording on.
    const std::vector<Step>& Steps() const {
        return Recorded(recording, steps, "export source Steps()");
    }
    // The recording layer: Steps() keeps every step while on (off by default).
    void RecordCalls(bool on) { recording = on; }
    int PushCalls() const { return pushCalls; }
    const std::vector<VosGUID>& PushIIDs() const { return pushIIDs; }  // null: kVosNullID
    int32_t ChosenKind() const { return chosenKind; }    // kinds[0] after ChooseFormat
    int32_t ChosenOrder() const { return chosenOrder; }  // orders[0] after ChooseFormat
    int OtherCalls() const { return otherCalls; }        // calls of any slot but 0-2 and 14

private:
    VosResult Other() {
        ++otherCalls;
        return kVosErr_BadParam;
    }
    VosResult Record(const char* call, int32_t row, VosResult result);

    ExportImage image;
    std::vector<int32_t> offeredKinds;
    std::vector<int32_t> offeredOrders;
    Script pushScript;
    std::vector<Step> steps;
    std::vector<VosGUID> pushIIDs;
    int pushCalls = 0;
    int otherCalls = 0;
    bool recording = false;
    int32_t chosenKind = -1;
    int32_t chosenOrder = -1;
};

}  // namespace refhost
