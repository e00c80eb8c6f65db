// The format probe: opens its own stream over the host's StreamSpec record, reads the
// 18-byte header and applies the acceptance rules. Nothing of the probe outlives the call.
#include "host/holders.h"
#include "import/reader.h"
#include "targa/acceptance.h"
#include "targa/targa_format.h"

namespace {

// The header bytes and what the read reported, so the result can follow the rule: a
// short read is "not a Targa stream", a full read with a failure code is that code.
VosResult ProbeOpenStream(IVosStream* stream) {
    uint8_t header[kTargaHeaderBytes] = {};
    int32_t done = 0;
    const VosResult readResult = stream->Read(header, kTargaHeaderBytes, &done);
    if (done != kTargaHeaderBytes) return kVosResult_False;
    if (VosFailed(readResult)) return readResult;
    return ProbeAccepts(header) ? kVosResult_Ok : kVosResult_False;
}

}  // namespace

VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::Probe(const StreamSpec* spec, int32_t) noexcept {
    if (spec == nullptr) return kVosErr_BadParam;
    HostRef<IVosStreamServices> services;
    VOS_RETURN_IF_FAILED(
        CreateHostService(outer->header.callback, IID_IVosStreamServices, &services));

    HostRef<IVosStream> stream;
    VOS_RETURN_IF_FAILED(Created(services->StreamFromSpec(spec, stream.Put()), &stream));
    // Released without Close when Open fails: it never opened.
    VOS_RETURN_IF_FAILED(stream->Open(kVosStreamMode_Read, 2));

    const VosResult result = ProbeOpenStream(stream.Get());
    stream->Close();
    return result;  // the stream, then the services, are released on the way out
}
