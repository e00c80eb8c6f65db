// The run-length decoder's read-ahead buffer.
#include "targa/stream_buffer.h"

namespace {

// A stream's count of bytes done, kept within what was asked for: a host that reports
// more, or a negative count, must not move the buffer's bounds.
int32_t BoundedCount(int32_t done, int32_t asked) {
    if (done < 0) return 0;
    return done > asked ? asked : done;
}

}  // namespace

CStreamBuffer::CStreamBuffer(IVosStream* source, CopyKernel copy)
    : available(0), next(nullptr), stream(source), copyKernel(copy) {
    stream->AddRef();
}

CStreamBuffer::~CStreamBuffer() {
    stream->Release();
}

VosResult CStreamBuffer::GiveBack() {
    int32_t position = 0;
    VOS_RETURN_IF_FAILED(stream->GetPosition(&position));
    // The bytes read ahead lie before the position; a host that reports a position closer
    // to the start than that reports one the stream cannot have.
    const int64_t back = int64_t{position} - int64_t{available};
    available = 0;
    if (back < 0) return kVosErr_BadParam;
    return stream->SetPosition(static_cast<int32_t>(back));
}

VosResult CStreamBuffer::Fill() {
    next = data;
    int32_t done = 0;
    const VosResult r = stream->Read(data, kStreamBufferBytes, &done);
    available = static_cast<uint32_t>(BoundedCount(done, kStreamBufferBytes));
    return r;
}

int32_t CStreamBuffer::TakeBuffered(uint8_t* destination, int32_t byteCount) {
    if (byteCount <= 0 || available == 0) return 0;
    const uint32_t n =
        static_cast<uint32_t>(byteCount) < available ? static_cast<uint32_t>(byteCount) : available;
    Copy(destination, next, static_cast<int32_t>(n));
    available -= n;
    next += n;
    return static_cast<int32_t>(n);
}

VosResult CStreamBuffer::ReadBytes(uint8_t* destination,
                                   int32_t byteCount,
                                   int32_t* bytesDelivered) {
    int32_t delivered = TakeBuffered(destination, byteCount);
    VosResult result = kVosResult_Ok;
    if (delivered < byteCount) {
        const int32_t rest = byteCount - delivered;
        if (rest >= kStreamBufferBytes) {
            // The buffer is empty here; a large request bypasses it.
            int32_t done = 0;
            result = stream->Read(destination + delivered, rest, &done);
            delivered += BoundedCount(done, rest);
        } else {
            result = Fill();
            delivered += TakeBuffered(destination + delivered, rest);
        }
    }
    *bytesDelivered = delivered;
    if (delivered > 0) return kVosResult_Ok;
    return VosFailed(result) ? result : kVosErr_EndOfStream;
}

VosResult CStreamBuffer::ReadExact(uint8_t* destination, int32_t byteCount) {
    int32_t delivered = 0;
    VOS_RETURN_IF_FAILED(ReadBytes(destination, byteCount, &delivered));
    if (delivered != byteCount) return kVosErr_BadParam;
    return kVosResult_Ok;
}
