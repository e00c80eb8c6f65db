// The host's services object and its three interfaces.
#include "refhost/services.h"

#include <algorithm>
#include <cstring>

namespace refhost {
namespace {

// Serves dictionary, stream, path and format requests for the plug-in. The three interface objects
// forward to the one Services that owns them, so QueryInterface on one can hand out another. A
// request takes its call number first, then has its arguments checked, then may be answered by a
// fault planted for that number, and otherwise does the work. Services owns what it makes while
// the plug-in holds counted references, and the next creation of the same kind drops unreferenced
// items unless recording is on. The IsOpen overloads let one sweep serve both kinds, with a
// dictionary counting as closed.
bool IsOpen(const Dict&) {
    return false;
}
bool IsOpen(const RecordingStream& stream) {
    return stream.IsOpen();
}

}  // namespace

namespace detail {

VosResult VOS_CALL DictServicesObject::QueryInterface(const VosGUID* iid, void** out) {
    return services->Query(iid, out);
}
VosResult VOS_CALL DictServicesObject::NewDict(IVosDict** out) {
    return services->NewDict(out);
}

VosResult VOS_CALL StreamServicesObject::QueryInterface(const VosGUID* iid, void** out) {
    return services->Query(iid, out);
}
VosResult StreamServicesObject::Reserved() {
    ++services->reservedCalls;
    return kVosErr_BadParam;
}
VosResult VOS_CALL StreamServicesObject::OpenSourceStream(void* importSource,
                                                          const StreamAccess* access,
                                                          IVosStream** out) {
    return services->OpenSourceStream(importSource, access, out);
}
VosResult VOS_CALL StreamServicesObject::StreamFromSpec(const StreamSpec* spec, IVosStream** out) {
    return services->StreamFromSpec(spec, out);
}
VosResult VOS_CALL StreamServicesObject::SpecToPath(void* specRef, int32_t size, char* buffer) {
    return services->SpecToPath(specRef, size, buffer);
}

VosResult VOS_CALL FormatServicesObject::QueryInterface(const VosGUID* iid, void** out) {
    return services->Query(iid, out);
}
VosResult VOS_CALL FormatServicesObject::FormatFromName(const char* name, uint16_t* format) {
    return services->FormatFromName(name, format);
}

}  // namespace detail

// The members get `this` before construction is complete, which works because their constructors
// just store it. The stored pointers stay right because Services cannot be copied.
Services::Services() : dictServices(this), streamServices(this), formatServices(this) {}

VosResult Services::Query(const VosGUID* iid, void** out) {
    if (!out) return kVosErr_BadParam;
    *out = nullptr;
    if (!iid) return kVosErr_BadParam;
    IVosUnknown* answer = nullptr;
    if (SameID(*iid, IID_IVosDictServices)) {
        answer = &dictServices;
    } else if (SameID(*iid, IID_IVosStreamServices)) {
        answer = &streamServices;
    } else if (SameID(*iid, IID_IVosFormatServices)) {
        answer = &formatServices;
    } else {
        return kVosErr_NoInterface;
    }
    // The reference goes to the member handed out, so each interface has its own balance.
    answer->AddRef();
    *out = answer;
    return kVosResult_Ok;
}

int Services::OverReleases() const {
    return dictServices.OverReleases() + streamServices.OverReleases() +
           formatServices.OverReleases();
}

VosResult Services::NewDict(IVosDict** out) {
    // The number is taken before the argument check, so a call with a null `out` uses one up:
    // FailNewDict(2, ...) then hits the call after it.
    const int callIndex = ++newDictCalls;
    if (!out) return kVosErr_BadParam;
    *out = nullptr;
    VosResult code = kVosResult_Ok;
    void* left = nullptr;
    if (newDictFaults.Hit(callIndex, &code, &left)) {
        *out = static_cast<IVosDict*>(left);
        return code;
    }
    // The sweep must come before the new dictionary joins the list: nothing references it until
    // AddRef below, so a later sweep would drop it.
    LetGoUnreferenced(&dicts);
    dicts.push_back(std::make_unique<Dict>());
    Dict* dict = dicts.back().get();
    // The hook sees the dictionary before it has a reference. It must not make another through
    // this Services while recording is off, as that sweep would drop this one.
    if (onDictCreated) onDictCreated(*dict);
    dict->AddRef();
    *out = dict;
    return kVosResult_Ok;
}

// Release deletes nothing, so an item at zero stays readable until the next creation. With A at 0
// references and B at 1, the next NewDict drops A, keeps B and appends the new one.
template <class T>
void Services::LetGoUnreferenced(std::vector<std::unique_ptr<T>>* made) const {
    if (recording) return;
    // An open stream stays: the plug-in left it open, which the balance check reports.
    made->erase(std::remove_if(
                    made->begin(), made->end(),
                    [](const std::unique_ptr<T>& m) { return m->RefCount() == 0 && !IsOpen(*m); }),
                made->end());
}

// Takes ownership and returns a borrowed pointer whose one added reference belongs to the plug-in.
// The recording setting is passed on here once, so a later RecordCalls does not reach streams
// already made.
RecordingStream* Services::Keep(std::unique_ptr<RecordingStream> stream) {
    LetGoUnreferenced(&streams);
    stream->RecordCalls(recording);
    streams.push_back(std::move(stream));
    RecordingStream* s = streams.back().get();
    if (onStreamCreated) onStreamCreated(*s);
    s->AddRef();
    return s;
}

VosResult Services::OpenSourceStream(void* importSource,
                                     const StreamAccess* access,
                                     IVosStream** out) {
    // Filled in as the call proceeds and stored at the end, so failed calls are recorded too.
    SourceOpen call{importSource, access != nullptr, StreamAccess{}, kVosResult_Ok, nullptr};
    if (access) call.access = *access;
    const int callIndex = ++openCalls;
    if (out) *out = nullptr;
    // Bad arguments win over noStreams, and noStreams wins over a planted fault.
    if (!out || !importSource || !access) {
        call.result = kVosErr_BadParam;
    } else if (noStreams) {
        // success without a stream
    } else if (void* left = nullptr; openFaults.Hit(callIndex, &call.result, &left)) {
        *out = static_cast<IVosStream*>(left);
    } else {
        const ImportSource* source = static_cast<const ImportSource*>(importSource);
        if (source->stream != nullptr) {
            source->stream->AddRef();
            *out = source->stream;
        } else if (source->isFile) {
            // The file is opened in FileStream::DoOpen, so a missing one shows up at Open as
            // kVosErr_NotFound, not here.
            call.stream = Keep(std::make_unique<FileStream>(source->path));
            *out = call.stream;
        } else {
            call.stream = Keep(std::make_unique<MemoryStream>(source->bytes));
            *out = call.stream;
        }
    }
    if (recording) sourceOpens.push_back(call);
    return call.result;
}

VosResult Services::StreamFromSpec(const StreamSpec* spec, IVosStream** out) {
    SpecCall call{spec != nullptr, spec ? spec->kind : 0, spec ? spec->ref : nullptr, kVosResult_Ok,
                  nullptr};
    const int callIndex = ++specCallCount;
    if (out) *out = nullptr;
    if (!out || !spec || !spec->ref) {
        call.result = kVosErr_BadParam;
    } else if (noStreams) {
        // success without a stream
    } else if (void* left = nullptr; specFaults.Hit(callIndex, &call.result, &left)) {
        *out = static_cast<IVosStream*>(left);
    } else {
        // For a file spec `ref` points at a FileRef; for other kinds it is just a lookup key and
        // is not dereferenced.
        if (spec->kind == kStreamSpecKind_File) {
            const FileRef* ref = static_cast<const FileRef*>(spec->ref);
            call.stream = Keep(std::make_unique<FileStream>(ref->path));
        } else {
            auto it = registered.find(spec->ref);
            if (it == registered.end()) {
                call.result = kVosErr_NotFound;
            } else {
                // The test owns a registered stream, so it gets a reference but bypasses Keep and
                // does not appear in Streams().
                it->second->AddRef();
                call.stream = it->second;
            }
        }
        *out = call.stream;
    }
    if (recording) specCalls.push_back(call);
    return call.result;
}

VosResult Services::SpecToPath(void* specRef, int32_t size, char* buffer) {
    PathCall call{specRef, size, kVosResult_Ok};
    const int callIndex = ++pathCallCount;
    if (!specRef || !buffer || size <= 0) {
        call.result = kVosErr_BadParam;
    } else if (!pathFaults.Hit(callIndex, &call.result)) {
        const std::string& path = static_cast<const FileRef*>(specRef)->path;
        // A path of 9 characters needs a size of 10; with 9 the call fails and the buffer is left
        // untouched.
        if (path.size() + 1 > static_cast<size_t>(size)) {
            call.result = kVosErr_BadParam;  // the path and its terminator do not fit
        } else {
            std::memcpy(buffer, path.c_str(), path.size() + 1);
        }
    }
    if (recording) pathCalls.push_back(call);
    return call.result;
}

VosResult Services::FormatFromName(const char* name, uint16_t* format) {
    // A null name is recorded as an empty string, since std::string cannot be built from null.
    FormatCall call{name ? name : "", kVosResult_Ok};
    const int callIndex = ++formatCallCount;
    if (!name || !format) {
        call.result = kVosErr_BadParam;
    } else if (!formatFaults.Hit(callIndex, &call.result)) {
        if (std::strcmp(name, kRefhostTargaFormatName) == 0) {
            *format = kRefhostTargaFormat;
        } else {
            call.result = kVosErr_NotFound;
        }
    }
    if (recording) formatCalls.push_back(call);
    return call.result;
}

// The call counters keep running: after three OpenSourceStream calls, the next one is still number
// 4 for a fault planted afterwards.
void Services::ClearFaults() {
    newDictFaults.Clear();
    openFaults.Clear();
    specFaults.Clear();
    pathFaults.Clear();
    formatFaults.Clear();
    noStreams = false;
    onStreamCreated = nullptr;
    onDictCreated = nullptr;
}

}  // namespace refhost
