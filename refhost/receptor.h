// The host's pixel receptor for imports: chooses a pixel kind and row order by a policy,
// assembles the delivered image top-down, notes calling-order faults and can fail any step
// on request. Its recording layer (RecordCalls) keeps every call with its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/vos_interfaces.h"
#include "refhost/faults.h"
#include "refhost/ref_count.h"
#include "refhost/trace.h"

namespace refhost {

// Bytes of one host pixel of `kind` (RGB 3, RGBA 4, indexed 1), 0 for an unknown kind.
int32_t HostBytesPerPixel(int32_t kind);

class Receptor final : public Counted<IVosReceptorPixels> {
public:
    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
    VosResult VOS_CALL Reserved3(int32_t value) override;
    VosResult VOS_CALL Reserved4(int32_t value) override;
    VosResult VOS_CALL ChooseFormat(int32_t kindCount,
                                    int32_t* kinds,
                                    int32_t unusedA,
                                    int32_t* size,
                                    int32_t unusedB,
                                    int32_t orderCount,
                                    int32_t* orders) override;
    VosResult VOS_CALL BeginImage(PixelFormat* format) override;
    VosResult VOS_CALL PutRow(int32_t row, const void* pixels, int32_t bytes) override;
    VosResult VOS_CALL EndImage() override;

    // --- choice policy ------------------------------------------------------------
    void TakeFirstKind() { kindPolicy = {Policy::TakeFirst, 0}; }           // the default
    void PreferKind(int32_t kind) { kindPolicy = {Policy::Prefer, kind}; }  // if offered
    void ForceKind(int32_t kind) { kindPolicy = {Policy::Force, kind}; }    // even if not
    void TakeFirstOrder() { orderPolicy = {Policy::TakeFirst, 0}; }
    void PreferOrder(int32_t order) { orderPolicy = {Policy::Prefer, order}; }
    void ForceOrder(int32_t order) { orderPolicy = {Policy::Force, order}; }

    // --- what happened ------------------------------------------------------------
    struct Choice {
        int32_t kindCount;
        std::vector<int32_t> kindsOffered;  // empty when the array was null
        int32_t unusedA;
        bool sizeGiven;
        int32_t height;  // size[0]
        int32_t width;   // size[1]
        int32_t unusedB;
        int32_t orderCount;
        std::vector<int32_t> ordersOffered;
        int32_t chosenKind;
        int32_t chosenOrder;
        VosResult result;
    };
    struct Row {
        int32_t row;
        int32_t bytes;
        std::vector<uint8_t> pixels;
        VosResult result;
    };
    const std::vector<Choice>& Choices() const { return choices; }
    const std::vector<PixelFormat>& Formats() const { return formats; }  // BeginImage copies
    // Recording on: every PutRow.
    const std::vector<Row>& Rows() const { return Recorded(recording, rows, "receptor Rows()"); }
    int PutRowCalls() const { return putRowCalls; }
    int EndCalls() const { return endCalls; }
    // Every call in order: "ChooseFormat", "BeginImage", "PutRow <row>", "EndImage",
    // "Reserved3 <v>", "Reserved4 <v>". Recording on.
    const std::vector<std::string>& Log() const {
        return Recorded(recording, log, "receptor Log()");
    }
    // Calling-order faults the plug-in made ("PutRow before BeginImage", ...).
    const std::vector<std::string>& Problems() const { return problems; }

    // The image of the last BeginImage, rows top-down, width × bytes per pixel each; rows
    // never delivered stay 0. Empty before BeginImage.
    const std::vector<uint8_t>& Pixels() const { return image; }
    int32_t RowBytes() const { return rowBytes; }
    const uint8_t* RowPixels(int32_t row) const;  // null when out of range
    // How often each host row was delivered successfully since the last BeginImage.
    const std::vector<int>& RowDeliveries() const { return deliveries; }
    // True when every row of the last image came exactly once and EndImage followed.
    bool Complete() const;

    // --- faults -------------------------------------------------------------------
    void FailChooseFormat(VosResult code) { chooseCode = code; }
    void FailBeginImage(VosResult code) { beginCode = code; }
    void FailPutRow(int nth, VosResult code) { rowFaults.FailNth(nth, code); }  // nth PutRow
    void FailEndImage(VosResult code) { endCode = code; }
    void ClearFaults();
    // Forgets everything recorded (policies and faults stay).
    void Reset();
    // The recording layer: Log() and Rows() keep every call while on (off by default).
    void RecordCalls(bool on) { recording = on; }
    // Rows() keeps a copy of each row's bytes unless turned off (large images).
    void RecordRowBytes(bool on) { recordRowBytes = on; }

private:
    enum class Policy { TakeFirst, Prefer, Force };
    struct Choosing {
        Policy policy;
        int32_t value;
    };
    static int32_t Pick(const Choosing& how, int32_t count, const int32_t* offered);

    Choosing kindPolicy{Policy::TakeFirst, 0};
    Choosing orderPolicy{Policy::TakeFirst, 0};
    std::vector<Choice> choices;
    std::vector<PixelFormat> formats;
    std::vector<Row> rows;
    int endCalls = 0;
    int putRowCalls = 0;
    std::vector<std::string> log;
    std::vector<std::string> problems;
    std::vector<uint8_t> image;
    std::vector<int> deliveries;
    int32_t rowBytes = 0;
    int32_t imageHeight = 0;
    bool chosen = false;
    bool begun = false;
    bool ended = false;
    bool recording = false;
    bool recordRowBytes = true;
    VosResult chooseCode = kVosResult_Ok;
    VosResult beginCode = kVosResult_Ok;
    VosResult endCode = kVosResult_Ok;
    CallFaults rowFaults;
};

}  // namespace refhost
