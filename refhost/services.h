// The host's services class (CVosDaxServices): dictionaries, streams over import sources
// and StreamSpec records, paths of file StreamSpecs, and format identifiers. Each
// of its three interfaces is a member object with its own reference count. Plain by
// default: what it makes lives while referenced, and nothing is recorded, so a host that
// runs for a long batch stays in constant memory. A test switches recording on to keep
// every call and everything made for inspection afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/vos_interfaces.h"
#include "refhost/dict.h"
#include "refhost/faults.h"
#include "refhost/ref_count.h"
#include "refhost/stream.h"

namespace refhost {

// What refhost's import sources are (the plug-in only passes the pointer on): the bytes
// of a file in memory, the path of a real file, or a stream the caller owns.
struct ImportSource {
    bool isFile = false;
    std::vector<uint8_t> bytes;
    std::string path;
    IVosStream* stream = nullptr;  // when set, handed out itself (a reference added)

    static ImportSource FromBytes(std::vector<uint8_t> data) {
        ImportSource s;
        s.bytes = std::move(data);
        return s;
    }
    static ImportSource FromFile(std::string filePath) {
        ImportSource s;
        s.isFile = true;
        s.path = std::move(filePath);
        return s;
    }
    // Imports read `existing` in place: no copy of its bytes, and Services keeps nothing
    // (benchmarks import the same bytes many times).
    static ImportSource FromStream(IVosStream* existing) {
        ImportSource s;
        s.stream = existing;
        return s;
    }
};

// What the `ref` of a kind-2 (file) StreamSpec points at in refhost.
struct FileRef {
    std::string path;
};

// The identifier FormatFromName gives for "kVosCfFormat_TGA".
inline constexpr uint16_t kRefhostTargaFormat = 0x5447;
inline constexpr const char* kRefhostTargaFormatName = "kVosCfFormat_TGA";

class Services;

namespace detail {
class DictServicesObject final : public Counted<IVosDictServices> {
public:
    explicit DictServicesObject(Services* owner) : services(owner) {}
    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
    VosResult VOS_CALL NewDict(IVosDict** out) override;

private:
    Services* services;
};

class StreamServicesObject final : public Counted<IVosStreamServices> {
public:
    explicit StreamServicesObject(Services* owner) : services(owner) {}
    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
    VosResult VOS_CALL Reserved3() override { return Reserved(); }
    VosResult VOS_CALL Reserved4() override { return Reserved(); }
    VosResult VOS_CALL Reserved5() override { return Reserved(); }
    VosResult VOS_CALL Reserved6() override { return Reserved(); }
    VosResult VOS_CALL Reserved7() override { return Reserved(); }
    VosResult VOS_CALL Reserved8() override { return Reserved(); }
    VosResult VOS_CALL OpenSourceStream(void* importSource,
                                        const StreamAccess* access,
                                        IVosStream** out) override;
    VosResult VOS_CALL StreamFromSpec(const StreamSpec* spec, IVosStream** out) override;
    VosResult VOS_CALL Reserved11() override { return Reserved(); }
    VosResult VOS_CALL Reserved12() override { return Reserved(); }
    VosResult VOS_CALL Reserved13() override { return Reserved(); }
    VosResult VOS_CALL SpecToPath(void* specRef, int32_t size, char* buffer) override;

private:
    VosResult Reserved();
    Services* services;
};

class FormatServicesObject final : public Counted<IVosFormatServices> {
public:
    explicit FormatServicesObject(Services* owner) : services(owner) {}
    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
    VosResult VOS_CALL FormatFromName(const char* name, uint16_t* format) override;

private:
    Services* services;
};
}  // namespace detail

class Services {
public:
    Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // The three interfaces (borrowed pointers: no reference added).
    IVosDictServices* DictServices() { return &dictServices; }
    IVosStreamServices* StreamServices() { return &streamServices; }
    IVosFormatServices* FormatServices() { return &formatServices; }
    // Hands out the interface for `iid` with one reference, as CreateInstance does.
    VosResult Query(const VosGUID* iid, void** out);

    // Off (the default): no call is recorded, and a stream or dictionary is let go once
    // nothing references it (looked at when the next one of its kind is made). On: every
    // call below is recorded, everything made is kept, and the streams made log their
    // calls.
    void RecordCalls(bool on) { recording = on; }
    bool Recording() const { return recording; }

    // --- what happened (the lists: while recording) --------------------------------
    uint32_t DictServicesRefs() const { return dictServices.RefCount(); }
    uint32_t StreamServicesRefs() const { return streamServices.RefCount(); }
    uint32_t FormatServicesRefs() const { return formatServices.RefCount(); }
    int OverReleases() const;  // of the three services objects
    int ReservedCalls() const { return reservedCalls; }

    const std::vector<std::unique_ptr<Dict>>& Dicts() const { return dicts; }
    const std::vector<std::unique_ptr<RecordingStream>>& Streams() const { return streams; }
    // The stream made most recently (by OpenSourceStream or StreamFromSpec), or null.
    RecordingStream* LastStream() const { return streams.empty() ? nullptr : streams.back().get(); }

    struct SourceOpen {
        void* importSource;
        bool accessGiven;
        StreamAccess access;  // copy of the record the plug-in passed
        VosResult result;
        RecordingStream* stream;  // one Services made; null when the call failed or
                                  // handed out the caller's own stream
    };
    struct SpecCall {
        bool specGiven;
        int32_t kind;
        void* ref;
        VosResult result;
        IVosStream* stream;
    };
    struct PathCall {
        void* ref;
        int32_t size;
        VosResult result;
    };
    struct FormatCall {
        std::string name;
        VosResult result;
    };
    int NewDictCalls() const { return newDictCalls; }
    const std::vector<SourceOpen>& SourceOpens() const {
        return Recorded(recording, sourceOpens, "services SourceOpens()");
    }
    const std::vector<SpecCall>& SpecCalls() const {
        return Recorded(recording, specCalls, "services SpecCalls()");
    }
    const std::vector<PathCall>& PathCalls() const {
        return Recorded(recording, pathCalls, "services PathCalls()");
    }
    const std::vector<FormatCall>& FormatCalls() const {
        return Recorded(recording, formatCalls, "services FormatCalls()");
    }

    // StreamFromSpec with a spec of any kind but 2 whose `ref` is this pointer hands out
    // `stream` (owned by the test) with one reference added.
    void RegisterStream(void* ref, MemoryStream* stream) { registered[ref] = stream; }
    const std::map<void*, MemoryStream*>& RegisteredStreams() const { return registered; }

    // --- faults (calls count from 1; nth 0 = every call) ----------------------------
    // The creating calls leave `leftInOut` (null by default) in their out slot.
    void FailNewDict(int nth, VosResult code, void* leftInOut = nullptr) {
        newDictFaults.FailNth(nth, code, leftInOut);
    }
    void FailOpenSourceStream(int nth, VosResult code, void* leftInOut = nullptr) {
        openFaults.FailNth(nth, code, leftInOut);
    }
    void FailStreamFromSpec(int nth, VosResult code, void* leftInOut = nullptr) {
        specFaults.FailNth(nth, code, leftInOut);
    }
    void FailSpecToPath(int nth, VosResult code) { pathFaults.FailNth(nth, code); }
    void FailFormatFromName(int nth, VosResult code) { formatFaults.FailNth(nth, code); }
    // OpenSourceStream and StreamFromSpec report success and hand out no stream.
    void AnswerWithoutStreams(bool on) { noStreams = on; }
    void ClearFaults();
    // Called with every stream Services makes, before it is handed out (to plant faults).
    void OnStreamCreated(std::function<void(RecordingStream&)> hook) {
        onStreamCreated = std::move(hook);
    }
    // Called with every dictionary NewDict makes, before it is handed out.
    void OnDictCreated(std::function<void(Dict&)> hook) { onDictCreated = std::move(hook); }

private:
    friend class detail::DictServicesObject;
    friend class detail::StreamServicesObject;
    friend class detail::FormatServicesObject;

    VosResult NewDict(IVosDict** out);
    VosResult OpenSourceStream(void* importSource, const StreamAccess* access, IVosStream** out);
    VosResult StreamFromSpec(const StreamSpec* spec, IVosStream** out);
    VosResult SpecToPath(void* specRef, int32_t size, char* buffer);
    VosResult FormatFromName(const char* name, uint16_t* format);
    RecordingStream* Keep(std::unique_ptr<RecordingStream> stream);
    // Without recording: drops what is no longer referenced (and, for streams, closed).
    template <class T>
    void LetGoUnreferenced(std::vector<std::unique_ptr<T>>* made) const;

    detail::DictServicesObject dictServices;
    detail::StreamServicesObject streamServices;
    detail::FormatServicesObject formatServices;
    std::vector<std::unique_ptr<Dict>> dicts;
    std::vector<std::unique_ptr<RecordingStream>> streams;
    std::map<void*, MemoryStream*> registered;
    int newDictCalls = 0;
    int reservedCalls = 0;
    int openCalls = 0;
    int specCallCount = 0;
    int pathCallCount = 0;
    int formatCallCount = 0;
    bool recording = false;
    std::vector<SourceOpen> sourceOpens;
    std::vector<SpecCall> specCalls;
    std::vector<PathCall> pathCalls;
    std::vector<FormatCall> formatCalls;
    CallFaults newDictFaults;
    CallFaults openFaults;
    CallFaults specFaults;
    CallFaults pathFaults;
    CallFaults formatFaults;
    std::function<void(RecordingStream&)> onStreamCreated;
    std::function<void(Dict&)> onDictCreated;
    bool noStreams = false;
};

}  // namespace refhost
