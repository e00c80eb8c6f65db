// One codec instance of the in-process plug-in over a recording host, with its reader,
// a recording receptor and an import source, for tests that drive imports and probes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/codec_instance.h"
#include "host/holders.h"
#include "host/vos_interfaces.h"
#include "refhost/allocator.h"
#include "refhost/callback.h"
#include "refhost/in_process.h"
#include "refhost/instance.h"
#include "refhost/plugin.h"
#include "refhost/receptor.h"
#include "refhost/services.h"
#include "refhost/trace.h"

class ImportHarness {
public:
    ImportHarness();
    ~ImportHarness();
    ImportHarness(const ImportHarness&) = delete;
    ImportHarness& operator=(const ImportHarness&) = delete;

    bool Ready() const { return reader.Get() != nullptr; }
    CVosDaxTargaCodec* Codec() const;

    // SetImportSource over the bytes, then PushImage into `receptor`.
    VosResult Import(const std::vector<uint8_t>& bytes);
    // The same for a real file.
    VosResult ImportFile(const std::string& path);
    // Probe over the bytes, through a registered memory stream (kept in probeStream).
    VosResult Probe(const std::vector<uint8_t>& bytes);

    // The stream of the last import (made by OpenSourceStream), or null.
    refhost::RecordingStream* ImportStream() const;

    // Releases the reader, destroys the instance and lists every imbalance left in
    // allocator, services, callback, receptor and streams. Empty when all is well.
    std::vector<std::string> Finish();

    refhost::Allocator allocator;
    refhost::Services services;
    refhost::Callback callback{&services};
    std::unique_ptr<refhost::Plugin> plugin;
    std::unique_ptr<refhost::Instance> instance;
    HostRef<IVosReader> reader;
    refhost::Receptor receptor;
    refhost::ImportSource source;
    std::unique_ptr<refhost::MemoryStream> probeStream;
    refhost::Trace trace;
};

// Writes the problems one per line, for a failure message.
std::string JoinProblems(const std::vector<std::string>& problems);
