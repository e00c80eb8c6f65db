// The import test harness.
#include "tests/support/import_harness.h"

#include "refhost/host.h"
#include "refhost/in_process.h"

ImportHarness::ImportHarness() : plugin(InProcessPlugin()) {
    // Recording is switched on before the instance is created, so calls made during creation are
    // recorded too.
    services.RecordCalls(true);
    callback.RecordCalls(true);
    allocator.RecordCalls(true);
    receptor.RecordCalls(true);
    allocator.SetTrace(&trace);
    instance = refhost::Instance::Create(*plugin, callback, allocator);
    // The reader stays null when creation fails; Ready() reports that, and the import and probe
    // methods need a reader.
    if (instance) reader = instance->Get<IVosReader>(IID_IVosReader);
}

ImportHarness::~ImportHarness() {
    // The reader goes before the instance it came from. Doing both here, ahead of member
    // destruction, matters because the trace, source, receptor and probe stream are declared later
    // and would otherwise be destroyed while the instance still exists.
    reader.Reset();
    instance.reset();
}

CVosDaxTargaCodec* ImportHarness::Codec() const {
    return instance ? AsCodec(instance->Record()) : nullptr;
}

VosResult ImportHarness::Import(const std::vector<uint8_t>& bytes) {
    // The source is a member, so the pointer handed to the reader stays valid after this call
    // returns.
    source = refhost::ImportSource::FromBytes(bytes);
    reader->SetImportSource(&source);
    return reader->PushImage(&receptor, &IID_IVosReceptorPixels);
}

VosResult ImportHarness::ImportFile(const std::string& path) {
    source = refhost::ImportSource::FromFile(path);
    reader->SetImportSource(&source);
    return reader->PushImage(&receptor, &IID_IVosReceptorPixels);
}

VosResult ImportHarness::Probe(const std::vector<uint8_t>& bytes) {
    probeStream = std::make_unique<refhost::MemoryStream>(bytes);
    probeStream->RecordCalls(true);
    // The stream's own address is also the value placed in the spec below, which ties the spec to
    // this registration.
    services.RegisterStream(probeStream.get(), probeStream.get());
    StreamSpec spec = {0, probeStream.get()};
    return reader->Probe(&spec, 0);
}

refhost::RecordingStream* ImportHarness::ImportStream() const {
    const auto& opens = services.SourceOpens();
    return opens.empty() ? nullptr : opens.back().stream;
}

std::vector<std::string> ImportHarness::Finish() {
    std::vector<std::string> problems;
    reader.Reset();
    if (instance) {
        // The instance must be questioned while it still exists, hence before the reset.
        for (const std::string& p : refhost::InstanceProblems(*instance)) problems.push_back(p);
        instance.reset();
    }
    // Counted only after the instance is gone, since blocks it still owned would show up as live.
    if (allocator.LiveBlocks() != 0) {
        problems.push_back("allocator: " + std::to_string(allocator.LiveBlocks()) + " blocks live");
    }
    if (allocator.BadFrees() != 0) problems.push_back("allocator: bad frees");
    if (services.StreamServicesRefs() != 0) problems.push_back("stream services referenced");
    if (services.FormatServicesRefs() != 0) problems.push_back("format services referenced");
    if (services.OverReleases() != 0) problems.push_back("services over-released");
    for (const auto& stream : services.Streams()) {
        if (stream->RefCount() != 0) problems.push_back("stream still referenced");
        if (stream->OverReleases() != 0) problems.push_back("stream over-released");
        if (stream->IsOpen()) problems.push_back("stream left open");
    }
    // Set only once Probe has run; it holds the stream of the latest probe.
    if (probeStream) {
        if (probeStream->RefCount() != 0) problems.push_back("probe stream still referenced");
        if (probeStream->IsOpen()) problems.push_back("probe stream left open");
    }
    if (receptor.OverReleases() != 0) problems.push_back("receptor over-released");
    for (const std::string& p : receptor.Problems()) problems.push_back("receptor: " + p);
    return problems;
}

std::string JoinProblems(const std::vector<std::string>& problems) {
    std::string text;
    // Every problem ends in a newline, and an empty list gives an empty string.
    for (const std::string& p : problems) text += p + "\n";
    return text;
}
