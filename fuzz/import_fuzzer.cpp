// Import fuzz target: the input is a Targa stream as the host would hand it over. Its last
// byte also picks how the host behaves: bit 0 probes first (and imports only what the probe
// accepts), bits 1-2 choose the pixel kind the receptor takes. Every import must end in a
// code with the host balanced, and a success must have delivered each row exactly once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "refhost/host.h"

namespace {

// `stream` must outlive the host, which keeps it registered.
VosResult ProbeBytes(refhost::Host& host, IVosReader* reader, refhost::MemoryStream& stream) {
    host.services.RegisterStream(&stream, &stream);
    const StreamSpec spec{0, &stream};  // the ref: any pointer the host's services know
    const VosResult r = reader->Probe(&spec, 0);
    fuzz::Require(stream.RefCount() == 0, "probe kept a reference on its stream");
    fuzz::Require(!stream.IsOpen(), "probe left its stream open");
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t control = size > 0 ? data[size - 1] : 0;
    const bool probeFirst = (control & 1) != 0;
    const auto policy = static_cast<fuzz::KindPolicy>((control >> 1) & 3);
    std::vector<uint8_t> bytes(data, data + size);

    refhost::MemoryStream probeStream(bytes);  // outlives the host that registers it
    refhost::Host host(InProcessEntryPoints());
    std::unique_ptr<refhost::Instance> instance = host.NewInstance();
    fuzz::Require(instance != nullptr, "no codec instance");
    fuzz::CheckingReceptor receptor(policy);
    {
        refhost::ComPtr<IVosReader> reader = instance->Get<IVosReader>(IID_IVosReader);
        fuzz::Require(static_cast<bool>(reader), "no reader");
        bool import = true;
        if (probeFirst) {
            const VosResult probed = ProbeBytes(host, reader.Get(), probeStream);
            fuzz::Require(probed == kVosResult_Ok || probed == kVosResult_False,
                          "probe of a memory stream failed");
            import = probed == kVosResult_Ok;
        }
        if (import) {
            refhost::ImportSource source = refhost::ImportSource::FromBytes(bytes);
            reader->SetImportSource(&source);
            const VosResult r = reader->PushImage(&receptor, &IID_IVosReceptorPixels);
            if (r == kVosResult_Ok) {
                receptor.RequireComplete();
            } else {
                receptor.RequireOrderly();
                fuzz::Require(receptor.EndCalls() == 0, "EndImage after a failed import");
            }
            for (const auto& stream : host.services.Streams()) {
                fuzz::Require(!stream->IsOpen(), "import left its stream open");
            }
        }
    }
    instance->Destroy();
    fuzz::RequireBalanced(host, *instance);
    fuzz::Require(receptor.RefCount() == 0, "receptor references not given back");
    return 0;
}
