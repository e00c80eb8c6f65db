// The host architecture's interfaces, as tables of operations in slot order. Each struct
// holds pure virtual slots only (no data, no virtual destructor), so slot N is entry N of
// the table the object's first word points to. Placeholders keep later slots in place.
#pragma once

#include <cstdint>

#include "host/vos_records.h"
#include "host/vos_types.h"

// Fixes the table layouts through which host and plug-in call each other: a struct's own slots
// follow the three it inherits from IVosUnknown. A plug-in reaches the host through IVosCallback,
// whose CreateInstance yields service objects, and those in turn yield streams and dictionaries.
// On import a reader pushes pixel rows into a receptor; on export a writer takes a reader as its
// source and receives rows through a receptor of its own. The structs hold no state, so what they
// fix is declaration order: moving, adding or removing a slot redirects calls made through every
// later one.
struct IVosUnknown {
    virtual VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) = 0;  // 0
    virtual uint32_t VOS_CALL AddRef() = 0;                                         // 1
    // Ends an object's use in place of `delete`: with no virtual destructor here, deleting through
    // an interface pointer would be undefined. HostRef clears its own pointer before it calls
    // this.
    virtual uint32_t VOS_CALL Release() = 0;                                        // 2
};

struct IVosCallback : IVosUnknown {
    // The type behind `out` is known only from `iid`, so the two must agree; the compiler cannot
    // check it. CreateHostService passes one class ID for all services and lets `iid` pick among
    // them. After a failure, whatever is in `*out` must not be released.
    virtual VosResult VOS_CALL CreateInstance(const VosGUID* clsid,
                                              const VosGUID* iid,
                                              void** out) = 0;  // 3
    virtual VosResult VOS_CALL Reserved4() = 0;                 // 4
    // Returns the handle that holds the module's dialog resource, not a result code.
    virtual VosModule VOS_CALL BeginResourceUse(VosModule module, intptr_t* cookie) = 0;  // 5
    // Takes the cookie that BeginResourceUse stored, so the caller has to keep module and cookie
    // until it is done with the resource, on error paths too.
    virtual VosResult VOS_CALL EndResourceUse(VosModule module, intptr_t cookie) = 0;     // 6
};

struct IVosAllocator : IVosUnknown {
    // The count is unsigned: a size computed as -1 arrives as 4294967295, so sizes need a range
    // check before the call.
    virtual void* VOS_CALL Alloc(uint32_t bytes) = 0;  // 3: null when it fails
    virtual VosResult VOS_CALL Free(void* block) = 0;  // 4
};

inline constexpr int32_t kVosStreamMode_Read = 0;
inline constexpr int32_t kVosStreamMode_Write = 1;

// Being open and being referenced are separate states: a stream needs Close for a successful Open
// as well as Release for its reference.
struct IVosStream : IVosUnknown {
    virtual VosResult VOS_CALL Open(int32_t mode, int32_t flags) = 0;                        // 3
    virtual VosResult VOS_CALL Close() = 0;                                                  // 4
    // Success does not mean that all bytes came: asked for 12 with 8 left, a stream may return
    // success and set `done` to 8. ReadExact turns that into kVosErr_BadParam.
    virtual VosResult VOS_CALL Read(void* buffer, int32_t count, int32_t* done) = 0;         // 5
    // Without this placeholder Write would move from slot 7 to 6, and its callers would reach the
    // wrong entry.
    virtual VosResult VOS_CALL Reserved6() = 0;                                              // 6
    virtual VosResult VOS_CALL Write(const void* buffer, int32_t count, int32_t* done) = 0;  // 7
    virtual VosResult VOS_CALL GetPosition(int32_t* position) = 0;                           // 8
    virtual VosResult VOS_CALL SetPosition(int32_t position) = 0;                            // 9
    // Length and position are both signed 32-bit, so check the position before subtracting: 100 -
    // (-2147483648) is 2147483748, which overflows int32_t.
    virtual VosResult VOS_CALL GetEnd(int32_t* length) = 0;                                  // 10
    virtual VosResult VOS_CALL Flush() = 0;                                                  // 11
};

struct IVosDict : IVosUnknown {
    virtual VosResult VOS_CALL Reserved3() = 0;  // 3
    virtual VosResult VOS_CALL Reserved4() = 0;  // 4
    // The buffer is untyped, so `type`, `size` and the variable behind `buffer` have to be kept in
    // step by hand.
    virtual VosResult VOS_CALL Get(int32_t type,
                                   void* buffer,
                                   int32_t size,
                                   const char* key) = 0;  // 5
    virtual VosResult VOS_CALL Put(int32_t type,
                                   const void* value,
                                   int32_t size,
                                   const char* key) = 0;  // 6
};

// Don't put the entry from AddRegistryEntry in a HostRef: its destructor would release a reference
// that the caller does not own.
struct IVosRegistryCache : IVosUnknown {
    virtual VosResult VOS_CALL Reserved3() = 0;  // 3
    virtual VosResult VOS_CALL Reserved4() = 0;  // 4
    virtual VosResult VOS_CALL Reserved5() = 0;  // 5
    virtual VosResult VOS_CALL Reserved6() = 0;  // 6
    // The entry dictionary stays with the cache: the caller does not release it.
    virtual VosResult VOS_CALL AddRegistryEntry(IVosDict* moduleDict,
                                                const VosGUID* clsid,
                                                const VosGUID* iid,
                                                IVosDict** entry) = 0;  // 7
};

struct IVosDictServices : IVosUnknown {
    virtual VosResult VOS_CALL NewDict(IVosDict** out) = 0;  // 3
};

struct IVosStreamServices : IVosUnknown {
    virtual VosResult VOS_CALL Reserved3() = 0;  // 3
    virtual VosResult VOS_CALL Reserved4() = 0;  // 4
    virtual VosResult VOS_CALL Reserved5() = 0;  // 5
    virtual VosResult VOS_CALL Reserved6() = 0;  // 6
    virtual VosResult VOS_CALL Reserved7() = 0;  // 7
    virtual VosResult VOS_CALL Reserved8() = 0;  // 8
    // `importSource` is the opaque pointer a reader gets in SetImportSource. The stream's Open is
    // a call of its own that can fail, and the stream must still be released then.
    virtual VosResult VOS_CALL OpenSourceStream(void* importSource,
                                                const StreamAccess* access,
                                                IVosStream** out) = 0;                        // 9
    virtual VosResult VOS_CALL StreamFromSpec(const StreamSpec* spec, IVosStream** out) = 0;  // 10
    virtual VosResult VOS_CALL Reserved11() = 0;                                              // 11
    virtual VosResult VOS_CALL Reserved12() = 0;                                              // 12
    virtual VosResult VOS_CALL Reserved13() = 0;                                              // 13
    // Fills `buffer` (of `size` bytes) with the zero-terminated path of a file spec.
    virtual VosResult VOS_CALL SpecToPath(void* specRef, int32_t size, char* buffer) = 0;  // 14
};

struct IVosFormatServices : IVosUnknown {
    virtual VosResult VOS_CALL FormatFromName(const char* name, uint16_t* format) = 0;  // 3
};

struct IVosReceptor : IVosUnknown {
    virtual VosResult VOS_CALL Reserved3(int32_t value) = 0;  // 3
    virtual VosResult VOS_CALL Reserved4(int32_t value) = 0;  // 4
};

// An image runs through ChooseFormat, BeginImage, PutRow for its rows, then EndImage. An image 640
// wide and 480 high is passed as {480, 640}. Since the choice overwrites the first element of each
// list, the caller must read its answer there and not reuse the lists as the original offer.
struct IVosReceptorPixels : IVosReceptor {
    // `size` points at two values: height, then width. The chooser writes its choice into
    // the first element of `kinds` and of `orders`.
    virtual VosResult VOS_CALL ChooseFormat(int32_t kindCount,
                                            int32_t* kinds,
                                            int32_t unusedA,
                                            int32_t* size,
                                            int32_t unusedB,
                                            int32_t orderCount,
                                            int32_t* orders) = 0;                           // 5
    virtual VosResult VOS_CALL BeginImage(PixelFormat* format) = 0;                         // 6
    // The row number and byte count come from the caller, so a receptor has to check both against
    // the image it was promised before it indexes or copies.
    virtual VosResult VOS_CALL PutRow(int32_t row, const void* pixels, int32_t bytes) = 0;  // 7
    virtual VosResult VOS_CALL EndImage() = 0;                                              // 8
};

// Adds no slots, so its table has the same layout as IVosUnknown's; it exists as a distinct type.
struct IVosAgent : IVosUnknown {};

struct IVosReader : IVosUnknown {
    virtual VosResult VOS_CALL CountReceptors(int32_t* count) = 0;                 // 3
    virtual VosResult VOS_CALL GetReceptorID(int32_t index, VosGUID* out) = 0;     // 4
    virtual VosResult VOS_CALL SetImportSource(void* source) = 0;                  // 5
    // Options are an untyped pointer here but an IVosDict in IVosWriter, so option handling cannot
    // be shared as it stands.
    virtual VosResult VOS_CALL SetOptions(void* options) = 0;                      // 6
    virtual VosResult VOS_CALL GetOptions(void** out) = 0;                         // 7
    virtual VosResult VOS_CALL GetDefaultOptions(void** out) = 0;                  // 8
    virtual VosResult VOS_CALL EditOptions(int32_t unused, void** options) = 0;    // 9
    virtual VosResult VOS_CALL Probe(const StreamSpec* spec, int32_t unused) = 0;  // 10
    virtual VosResult VOS_CALL GetNullValue(int32_t* out) = 0;                     // 11
    virtual VosResult VOS_CALL Reserved12(int32_t a, int32_t b, int32_t c) = 0;    // 12
    virtual VosResult VOS_CALL Reserved13(int32_t a) = 0;                          // 13
    // The reader drives the receptor from inside this call. A receptor may call back into the same
    // reader, so its state must be consistent before each outgoing call.
    virtual VosResult VOS_CALL PushImage(IVosReceptorPixels* receptor,
                                         const VosGUID* receptorIID) = 0;  // 14
};

// Resembles IVosReader but is not interchangeable with it: GetNullValue is slot 10 here and 11
// there, so a writer treated as a reader would run GetNullValue when Probe was meant.
struct IVosWriter : IVosUnknown {
    virtual VosResult VOS_CALL CountReceptors(int32_t* count) = 0;                     // 3
    virtual VosResult VOS_CALL GetReceptorID(int32_t index, VosGUID* out) = 0;         // 4
    // Reverses the import roles: the source's PushImage is handed the writer's receptor, and the
    // rows flow into the codec.
    virtual VosResult VOS_CALL SetExportSource(IVosReader* source) = 0;                // 5
    virtual VosResult VOS_CALL SetOptions(IVosDict* options) = 0;                      // 6
    virtual VosResult VOS_CALL GetOptions(IVosDict** out) = 0;                         // 7
    virtual VosResult VOS_CALL GetDefaultOptions(IVosDict** out) = 0;                  // 8
    virtual VosResult VOS_CALL EditOptions(VosWindow parent, IVosDict** options) = 0;  // 9
    virtual VosResult VOS_CALL GetNullValue(int32_t* out) = 0;                         // 10
    virtual VosResult VOS_CALL WriteToFile(const StreamSpec* spec) = 0;                // 11
    virtual VosResult VOS_CALL WriteToStream(IVosStream* stream) = 0;                  // 12
};

// Supplies the cache and module dictionary that AddRegistryEntry needs.
struct IVosRegister : IVosUnknown {
    virtual VosResult VOS_CALL Register(IVosRegistryCache* cache, IVosDict* moduleDict) = 0;  // 3
};

// The five exported entry points.
extern "C" {
// Yields the instance size with the matching create and destroy functions, which belong together
// for one class ID.
typedef VosResult(VOS_CALL* VosGetClassFormFn)(const VosGUID* clsid,
                                               uint32_t* instanceSize,
                                               VosInstanceFn* create,
                                               VosInstanceFn* destroy);
typedef VosResult(VOS_CALL* VosGetClassInfoFn)(IVosAllocator* allocator, ClassInfoRecord** table);
// Works on an existing instance, whereas VosGetClassObjectFn takes none and starts from the class
// ID alone.
typedef VosResult(VOS_CALL* VosGetInterfaceFn)(void* instance,
                                               const VosGUID* clsid,
                                               const VosGUID* iid,
                                               void** out);
typedef VosResult(VOS_CALL* VosGetClassObjectFn)(const VosGUID* clsid,
                                                 const VosGUID* iid,
                                                 void** out);
// Takes no arguments, so the answer can rest only on state kept for the whole module.
typedef VosResult(VOS_CALL* VosCanUnloadNowFn)(void);
}
