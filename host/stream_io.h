// Exact byte counts on a host stream: one Read or one Write, and a stream that moves
// fewer bytes than asked is a failure. Every part of the plug-in that reads or writes
// fields, rows or colour maps goes through these two.
#pragma once

#include <cstdint>

#include "host/vos_interfaces.h"

// Reads exactly `byteCount` bytes: a failure code passes back unchanged, a short read is
// kVosErr_BadParam (the data ends inside the field).
inline VosResult ReadExact(IVosStream* stream, void* buffer, int32_t byteCount) {
    int32_t done = 0;
    VOS_RETURN_IF_FAILED(stream->Read(buffer, byteCount, &done));
    if (done != byteCount) return kVosErr_BadParam;
    return kVosResult_Ok;
}

// Writes exactly `byteCount` bytes: a failure code passes back unchanged, a short write
// is kVosErr_BadParam (the stream is full).
inline VosResult WriteAll(IVosStream* stream, const void* bytes, int32_t byteCount) {
    int32_t done = 0;
    VOS_RETURN_IF_FAILED(stream->Write(bytes, byteCount, &done));
    if (done != byteCount) return kVosErr_BadParam;
    return kVosResult_Ok;
}
