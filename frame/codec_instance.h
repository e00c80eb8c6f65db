// The codec instance record: the host's header followed by the module's fields. The host
// allocates instanceSize bytes, fills the header and calls InstanceCreate; every other
// part of the plug-in keeps its state here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/vos_interfaces.h"
#include "host/vos_records.h"
#include "targa/targa_file.h"

// Where the export receptor stands in its calling sequence; checked at the top of each
// receptor slot so a host that skips a step gets a failure code, not a stale field.
enum ExportStage : int32_t {
    kExportStage_Idle = 0,          // nothing chosen for the current export
    kExportStage_FormatChosen = 1,  // ChooseFormat succeeded
    kExportStage_ImageBegun = 2,    // BeginImage succeeded; rows may follow
};

struct CVosDaxTargaCodec {
    VosInstanceHeader header;

    IVosReader* exportSource;  // borrowed
    void* importSource;        // borrowed, opaque
    IVosStream* currentStream;
    uint8_t ownsStream;  // 1: currentStream holds a reference the instance releases
    int32_t expectedRow;
    int32_t rowCount;
    int32_t rowsWritten;  // rows of the image begun that were written
    CTargaFile targa;
    int32_t bitsPerPixel;  // 8, 16, 24 or 32
    uint8_t depthAutomatic;
    int32_t compression;  // 1: run-length rows
    int32_t rowOrder;
    PixelFormat exportFormat;

    int32_t chosenKind;   // pixel kind the export receptor agreed in ChooseFormat
    int32_t exportStage;  // ExportStage
    // 1 while WriteToStream runs the export source, the only time the receptor may write.
    uint8_t exportRunning;
    // 1 while PushImage of the reader runs. One operation per instance at a time: while
    // either flag is set, the instance refuses to start another import or export.
    uint8_t importRunning;
};

static_assert(offsetof(CVosDaxTargaCodec, header) == 0, "header starts the instance");

// Sets one of the instance's operation marks (importRunning, exportRunning) for its own
// lifetime, so that every return path of the operation clears it.
class OperationUnderWay {
public:
    explicit OperationUnderWay(uint8_t& flag) : mark(flag) { mark = 1; }
    ~OperationUnderWay() { mark = 0; }
    OperationUnderWay(const OperationUnderWay&) = delete;
    OperationUnderWay& operator=(const OperationUnderWay&) = delete;

private:
    uint8_t& mark;
};

inline CVosDaxTargaCodec* AsCodec(void* instance) {
    return static_cast<CVosDaxTargaCodec*>(instance);
}

// The instance's own IVosUnknown, implemented by the host: the record is that object.
inline IVosUnknown* InstanceUnknown(CVosDaxTargaCodec* codec) {
    return reinterpret_cast<IVosUnknown*>(codec);
}
