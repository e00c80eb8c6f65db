// The real 32-bit DLL as a host on Windows meets it: loaded with LoadLibrary, reached only
// through GetProcAddress and interface tables. The host side here is written from the
// binary contract alone (byte offsets, __stdcall function tables), not from the plug-in's
// headers, so a layout or calling-convention slip on either side shows up.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host/vos_records.h"

// What only a 32-bit target shows: pointer-sized words are 4 bytes.
static_assert(sizeof(void*) == 4, "this test runs on 32-bit Windows");
// CreateInstance builds the header as six 4-byte words, which gives these 24 bytes: word 2 lands
// at byte 8 and word 3 at byte 12. If the record changed, these asserts would stop the build
// before the hand-made words could disagree with it.
static_assert(sizeof(VosInstanceHeader) == 24, "instance header is 24 bytes");
static_assert(offsetof(VosInstanceHeader, callback) == 8, "callback at 8");
static_assert(offsetof(VosInstanceHeader, allocator) == 12, "allocator at 12");
static_assert(offsetof(StreamSpec, ref) == 4 && sizeof(StreamSpec) == 8, "StreamSpec layout");
static_assert(sizeof(PixelFormat) == 2088 && offsetof(PixelFormat, colors) == 40,
              "PixelFormat layout");

// Calls a __stdcall function with `count` 32-bit arguments and reports how far the stack
// pointer moved across the call: 0 when the callee removed exactly its arguments. The
// stack pointer is put back in any case so a mismatch fails the test instead of crashing.
extern "C" int32_t CallStdcallMeasured(const void* fn,
                                       const uint32_t* args,
                                       int32_t count,
                                       uint32_t* result);
// The function itself is cdecl: 8(%ebp) is fn, 12 the arguments, 16 the count, 20 the result
// pointer. Arguments are pushed from last to first, so args[0] ends on top, where a __stdcall
// callee finds its first parameter. EDI keeps the stack pointer from before the pushes and
// survives the call because callees must preserve it. A callee that left three arguments behind
// would give -12. ESP must come back from EDI before the pops, or they would restore the wrong
// registers.
asm(R"(
    .text
    .globl _CallStdcallMeasured
_CallStdcallMeasured:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl %esp, %edi
1:
    testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:
    call *8(%ebp)
    movl 20(%ebp), %ecx
    movl %eax, (%ecx)
    movl %esp, %eax
    subl %edi, %eax
    movl %edi, %esp
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
)");

namespace {

// Signed, so the failure codes below, which have the top bit set, are negative. CallSlot and
// CallStdcallMeasured deliver raw unsigned words, which the tests cast back to this type before
// comparing them with a named code.
typedef int32_t Result;

constexpr Result kOk = 0;
constexpr Result kErrNoInterface = static_cast<Result>(0x80040004u);
constexpr Result kErrNotFound = static_cast<Result>(0x80040005u);
constexpr Result kErrInUse = static_cast<Result>(0x80040003u);
constexpr Result kErrCancelled = static_cast<Result>(0x80045208u);

// The fields take 4 + 2 + 2 + 8 = 16 bytes with no padding, which is why whole identifiers can be
// compared and copied with memcmp and memcpy.
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// Expected at the start of each class information record. The entry points are called both with
// this identifier and with a null class, and the tests expect success either way from
// DllGetClassForm and DllGetInterface.
constexpr Guid kClassId = {
    0x4AE4FFFF, 0x703F, 0x11CF, {0xA1, 0xBA, 0x00, 0xAA, 0x00, 0x60, 0xCA, 0xA5}};
constexpr Guid kAgent = {
    0x0FA45856, 0x33C1, 0x11CF, {0xB9, 0x6E, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
constexpr Guid kWriter = {
    0xB8B0D2C4, 0x7356, 0x11CF, {0x89, 0x5C, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
constexpr Guid kReceptorPixels = {
    0xBCC00E6A, 0xB303, 0x11CF, {0x94, 0x32, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
constexpr Guid kReader = {
    0x573C95EA, 0x8C6B, 0x11CF, {0x8B, 0x95, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
constexpr Guid kRegister = {
    0xAC3E7803, 0x0002, 0x8FE5, {0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
// Expected in the first class information record, at the offset where the five records after it
// carry an interface identifier.
constexpr Guid kClassEntryMarker = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The one class the host callback can create; the interface identifier passed with it then chooses
// between the dictionary and the stream services.
constexpr Guid kServicesClass = {
    0xF3C0E046, 0x33C0, 0x11CF, {0xB9, 0x6E, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
constexpr Guid kDictServices = {
    0x45F459C4, 0x4B54, 0x11CF, {0x92, 0x44, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
constexpr Guid kStreamServices = {
    0x2253DDA6, 0xCA88, 0x11CF, {0xAD, 0x29, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};

// InstanceQueryInterface accepts just these identifiers, and the reference counting test creates
// one object for each entry. Adding an entry also means changing that test's array of five, its
// loop bound and its expected totals.
const Guid* const kInterfaces[] = {&kAgent, &kWriter, &kReceptorPixels, &kReader, &kRegister};

// A null first argument counts as different instead of being read; the second is a reference and
// must be a real identifier.
bool Same(const Guid* a, const Guid& b) {
    return a != nullptr && std::memcmp(a, &b, sizeof(Guid)) == 0;
}

// Copies the pointer itself, not what it points to, into one 32-bit argument word. This loses
// nothing only because pointers are 4 bytes here, as asserted at the top.
uint32_t Word(const void* p) {
    uint32_t value;
    std::memcpy(&value, &p, sizeof(value));
    return value;
}

// The detour through void (*)() is the conversion GCC accepts without its function type cast
// warning. A null result of GetProcAddress stays null, so callers can still test for an entry
// point that was not found.
template <class Fn>
Fn AsFunction(FARPROC proc) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

// With __stdcall the callee removes the arguments, so the parameter count in each of these types
// is part of the contract: four 32-bit parameters mean the callee pops 16 bytes. Direct calls
// through these types are not measured; only calls through CallStdcallMeasured are.
typedef Result(__stdcall* GetClassFormFn)(const Guid*, uint32_t*, void**, void**);
typedef Result(__stdcall* GetClassInfoFn)(void*, uint8_t**);
typedef Result(__stdcall* GetInterfaceFn)(void*, const Guid*, const Guid*, void**);
typedef Result(__stdcall* GetClassObjectFn)(const Guid*, const Guid*, void**);
typedef Result(__stdcall* CanUnloadNowFn)();
typedef Result(__stdcall* InstanceFn)(void*);

// Kept in alphabetical order because a PE export name table is sorted by name, and the export test
// compares the two lists element by element.
const char* const kEntryNames[] = {"DllCanUnloadNow", "DllGetClassForm", "DllGetClassInfo",
                                   "DllGetClassObject", "DllGetInterface"};

// The DLL, loaded once for the whole program, as the host loads it.
HMODULE Plugin() {
    // The first call loads the DLL and the handle is never freed, so module state carries over
    // from one test to the next. A failed load is also remembered as null, which is why the tests
    // assert on the result before using it.
    static HMODULE module = LoadLibraryA(TARGA_PLUGIN_PATH);
    return module;
}

// Two reads: the first word of the object is the table address, and the entry lies 4 * slot bytes
// into that table. Slot 3 is therefore read at byte 12.
const void* Slot(void* object, int slot) {
    const void* const* table = *static_cast<const void* const* const*>(object);
    return table[slot];
}

// ---- A host written from the binary contract: objects are a table pointer and data. ----

// Every host object starts with its table pointer, then a reference count.
struct HostObject {
    // Must stay the first member, since callers find the table by reading the first word of the
    // object. MemoryStream keeps its HostObject first for the same reason, so one pointer serves
    // as both.
    const void* const* table;
    // Just a number for the tests to check: reaching 0 frees nothing, because these objects are
    // globals or members of the fixture.
    int32_t refs;
};

// What the plug-in did to the host during one test. Additions and releases are counted apart, so a
// test can check both the number of calls and their balance. specKind starts at -1 so that a kind
// really passed on, such as 2, differs from no call at all.
struct HostLog {
    int32_t allocs = 0;
    int32_t frees = 0;
    int32_t instanceAddRefs = 0;
    int32_t instanceReleases = 0;
    int32_t unexpectedSlots = 0;
    int32_t createInstanceCalls = 0;
    Guid lastClass = {};
    Guid lastInterface = {};
    int32_t specKind = -1;
    uint32_t specRef = 0;
    void* resourceModule = nullptr;
    void* endResourceModule = nullptr;
    intptr_t endCookie = 0;
    int32_t streamOpens = 0;
    int32_t streamCloses = 0;
};

// The table functions receive only their own object, so they reach the current test's log through
// this global. It is set in SetUp and cleared at the end of TearDown; a host function that logs
// must not run outside that span.
HostLog* gLog = nullptr;

uint32_t __stdcall ObjAddRef(void* self) {
    return static_cast<uint32_t>(++static_cast<HostObject*>(self)->refs);
}
uint32_t __stdcall ObjRelease(void* self) {
    return static_cast<uint32_t>(--static_cast<HostObject*>(self)->refs);
}
// The host objects offer no second interface. The output is cleared first so that a caller which
// ignores the result does not go on with a stale pointer.
Result __stdcall ObjQueryInterface(void*, const Guid*, void** out) {
    if (out != nullptr) *out = nullptr;
    return kErrNoInterface;
}
// Slots the plug-in never names: a call is recorded as a fault.
Result __stdcall Unexpected(void*) {
    ++gLog->unexpectedSlots;
    return kErrNotFound;
}

// Allocator: slot 3 Alloc(bytes), 4 Free(block).
void* __stdcall AllocatorAlloc(void*, uint32_t bytes) {
    // malloc(0) may return null, which a caller could not tell from running out of memory, so an
    // empty request gets one byte. The block is not cleared.
    ++gLog->allocs;
    return std::malloc(bytes == 0 ? 1 : bytes);
}
Result __stdcall AllocatorFree(void*, void* block) {
    ++gLog->frees;
    std::free(block);
    return kOk;
}
const void* const kAllocatorTable[] = {
    reinterpret_cast<const void*>(&ObjQueryInterface), reinterpret_cast<const void*>(&ObjAddRef),
    reinterpret_cast<const void*>(&ObjRelease), reinterpret_cast<const void*>(&AllocatorAlloc),
    reinterpret_cast<const void*>(&AllocatorFree)};

// A read-only memory stream over an 18-byte Targa header.
struct MemoryStream {
    HostObject base;
    const uint8_t* data;
    int32_t size;
    int32_t position;
};
Result __stdcall StreamOpen(void*, int32_t, int32_t) {
    ++gLog->streamOpens;
    return kOk;
}
Result __stdcall StreamClose(void*) {
    ++gLog->streamCloses;
    return kOk;
}
// Copies the smaller of the request and what is left: at position 16 of 18, a request for 512
// bytes yields 2. A negative remainder is raised to 0, since converting it to size_t would make a
// huge copy length. A short read still returns kOk, so the caller has to look at the count in
// done.
Result __stdcall StreamRead(void* self, void* buffer, int32_t count, int32_t* done) {
    MemoryStream* s = static_cast<MemoryStream*>(self);
    int32_t n = s->size - s->position;
    if (count < n) n = count;
    if (n < 0) n = 0;
    std::memcpy(buffer, s->data + s->position, static_cast<size_t>(n));
    s->position += n;
    if (done != nullptr) *done = n;
    return kOk;
}
Result __stdcall StreamWrite(void*, const void*, int32_t, int32_t* done) {
    if (done != nullptr) *done = 0;
    return kErrNotFound;
}
Result __stdcall StreamGetPosition(void* self, int32_t* position) {
    *position = static_cast<MemoryStream*>(self)->position;
    return kOk;
}
Result __stdcall StreamSetPosition(void* self, int32_t position) {
    static_cast<MemoryStream*>(self)->position = position;
    return kOk;
}
Result __stdcall StreamGetEnd(void* self, int32_t* length) {
    *length = static_cast<MemoryStream*>(self)->size;
    return kOk;
}
Result __stdcall StreamFlush(void*) {
    return kOk;
}
// The position in this array is the slot number the plug-in calls, so the order is the contract: 3
// Open, 4 Close, 5 Read, 7 Write, 8 and 9 get and set the position, 10 the end, 11 Flush. Slot 6
// is filled so that the later entries keep their places.
const void* const kStreamTable[] = {reinterpret_cast<const void*>(&ObjQueryInterface),
                                    reinterpret_cast<const void*>(&ObjAddRef),
                                    reinterpret_cast<const void*>(&ObjRelease),
                                    reinterpret_cast<const void*>(&StreamOpen),
                                    reinterpret_cast<const void*>(&StreamClose),
                                    reinterpret_cast<const void*>(&StreamRead),
                                    reinterpret_cast<const void*>(&Unexpected),
                                    reinterpret_cast<const void*>(&StreamWrite),
                                    reinterpret_cast<const void*>(&StreamGetPosition),
                                    reinterpret_cast<const void*>(&StreamSetPosition),
                                    reinterpret_cast<const void*>(&StreamGetEnd),
                                    reinterpret_cast<const void*>(&StreamFlush)};

// An uncompressed true-colour header: type 2 at byte 2, width 4 at byte 12, height 3 at byte 14
// and 24 bits at byte 16. No pixel bytes follow, so this stream can answer questions about the
// header but cannot supply a row.
const uint8_t kTargaHeader[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 3, 0, 24, 0};
MemoryStream gStream = {{kStreamTable, 0}, kTargaHeader, 18, 0};

// Stream services: slot 10 StreamFromSpec(spec, out) reads the StreamSpec record by byte offset.
Result __stdcall ServicesStreamFromSpec(void*, const void* spec, void** out) {
    const uint8_t* bytes = static_cast<const uint8_t*>(spec);
    std::memcpy(&gLog->specKind, bytes, 4);
    std::memcpy(&gLog->specRef, bytes + 4, 4);
    // The stream is one shared global, so each opening rewinds it and sets its count to exactly
    // the one reference handed to the caller. After a probe that releases it, the count must be 0
    // again.
    gStream.position = 0;
    gStream.base.refs = 1;
    *out = &gStream;
    return kOk;
}
// The seven Unexpected entries fill slots 3 to 9 and keep StreamFromSpec at slot 10. Removing one
// would shift it to another slot.
const void* const kStreamServicesTable[] = {
    reinterpret_cast<const void*>(&ObjQueryInterface),
    reinterpret_cast<const void*>(&ObjAddRef),
    reinterpret_cast<const void*>(&ObjRelease),
    reinterpret_cast<const void*>(&Unexpected),
    reinterpret_cast<const void*>(&Unexpected),
    reinterpret_cast<const void*>(&Unexpected),
    reinterpret_cast<const void*>(&Unexpected),
    reinterpret_cast<const void*>(&Unexpected),
    reinterpret_cast<const void*>(&Unexpected),
    reinterpret_cast<const void*>(&Unexpected),  // 9 OpenSourceStream: not used here
    reinterpret_cast<const void*>(&ServicesStreamFromSpec)};
HostObject gStreamServices = {kStreamServicesTable, 0};

// A dictionary that takes every Put, and the dictionary services that make it.
Result __stdcall DictGet(void*, int32_t, void*, int32_t, const char*) {
    // Put stores nothing, so a lookup fails even for a key that was just put.
    return kErrNotFound;
}
Result __stdcall DictPut(void*, int32_t, const void*, int32_t, const char*) {
    return kOk;
}
const void* const kDictTable[] = {reinterpret_cast<const void*>(&ObjQueryInterface),
                                  reinterpret_cast<const void*>(&ObjAddRef),
                                  reinterpret_cast<const void*>(&ObjRelease),
                                  reinterpret_cast<const void*>(&Unexpected),
                                  reinterpret_cast<const void*>(&Unexpected),
                                  reinterpret_cast<const void*>(&DictGet),
                                  reinterpret_cast<const void*>(&DictPut)};
HostObject gDict = {kDictTable, 0};

Result __stdcall DictServicesNewDict(void*, void** out) {
    // No new object is made: each call hands out the same global dictionary with one more
    // reference, which the caller must release.
    ++gDict.refs;
    *out = &gDict;
    return kOk;
}
const void* const kDictServicesTable[] = {reinterpret_cast<const void*>(&ObjQueryInterface),
                                          reinterpret_cast<const void*>(&ObjAddRef),
                                          reinterpret_cast<const void*>(&ObjRelease),
                                          reinterpret_cast<const void*>(&DictServicesNewDict)};
HostObject gDictServices = {kDictServicesTable, 0};

// Callback: 3 CreateInstance(clsid, iid, out), 5 BeginResourceUse(module, cookie) returning
// the handle for the dialog, 6 EndResourceUse(module, cookie).
Result __stdcall CallbackCreateInstance(void*, const Guid* clsid, const Guid* iid, void** out) {
    // The request is logged before it is judged, so a test also sees a class or interface that was
    // refused. An unknown class and an unknown interface of the right class give different errors.
    // Each success adds a reference to the services object, and the probe test checks that it was
    // given back.
    ++gLog->createInstanceCalls;
    std::memcpy(&gLog->lastClass, clsid, sizeof(Guid));
    std::memcpy(&gLog->lastInterface, iid, sizeof(Guid));
    if (!Same(clsid, kServicesClass)) return kErrNotFound;
    if (Same(iid, kStreamServices)) {
        ++gStreamServices.refs;
        *out = &gStreamServices;
        return kOk;
    }
    if (Same(iid, kDictServices)) {
        ++gDictServices.refs;
        *out = &gDictServices;
        return kOk;
    }
    return kErrNoInterface;
}
// The cookie is an arbitrary mark that EndResourceUse must receive again. Returning a null handle
// lets the options test take the cancel path without opening a window that someone would have to
// close.
void* __stdcall CallbackBeginResourceUse(void*, void* module, intptr_t* cookie) {
    gLog->resourceModule = module;
    *cookie = 0x5A5A;
    return nullptr;  // no resource module: the dialog cannot be created
}
Result __stdcall CallbackEndResourceUse(void*, void* module, intptr_t cookie) {
    gLog->endResourceModule = module;
    gLog->endCookie = cookie;
    return kOk;
}
const void* const kCallbackTable[] = {reinterpret_cast<const void*>(&ObjQueryInterface),
                                      reinterpret_cast<const void*>(&ObjAddRef),
                                      reinterpret_cast<const void*>(&ObjRelease),
                                      reinterpret_cast<const void*>(&CallbackCreateInstance),
                                      reinterpret_cast<const void*>(&Unexpected),
                                      reinterpret_cast<const void*>(&CallbackBeginResourceUse),
                                      reinterpret_cast<const void*>(&CallbackEndResourceUse)};

// The instance's own IVosUnknown: the record itself is the object. QueryInterface hands
// out the module's interface objects through DllGetInterface, as the host does.
Result __stdcall InstanceQueryInterface(void* self, const Guid* iid, void** out) {
    // The record is passed on as the instance, so the new object belongs to it, and the result
    // comes straight from the DLL. An identifier outside the list is refused here and never
    // reaches the plug-in. The entry point is looked up again because this free function has no
    // access to the fixture's pointers.
    for (const Guid* known : kInterfaces) {
        if (Same(iid, *known)) {
            GetInterfaceFn getInterface =
                AsFunction<GetInterfaceFn>(GetProcAddress(Plugin(), "DllGetInterface"));
            return getInterface(self, nullptr, iid, out);
        }
    }
    return kErrNoInterface;
}
// Returns the references still held, additions minus releases. The count starts at 0, not 1,
// because the fixture owns the record and frees it itself whatever this number says.
uint32_t __stdcall InstanceAddRef(void*) {
    return static_cast<uint32_t>(++gLog->instanceAddRefs - gLog->instanceReleases);
}
uint32_t __stdcall InstanceRelease(void*) {
    return static_cast<uint32_t>(gLog->instanceAddRefs - ++gLog->instanceReleases);
}
const void* const kInstanceTable[] = {reinterpret_cast<const void*>(&InstanceQueryInterface),
                                      reinterpret_cast<const void*>(&InstanceAddRef),
                                      reinterpret_cast<const void*>(&InstanceRelease)};

// Plays the host for one test. GoogleTest builds a new fixture for each test, so the log and the
// two host objects in it start fresh, while the DLL and the global services are shared. Creating
// an instance is a separate step because the class information test needs none.
class Win32HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        gLog = &log_;
        // A fatal failure in SetUp skips the test body, but TearDown still runs. That is why
        // TearDown checks instance_ before it calls destroy_.
        ASSERT_NE(Plugin(), nullptr) << "LoadLibrary(" << TARGA_PLUGIN_PATH << ") failed";
        getClassForm_ = AsFunction<GetClassFormFn>(GetProcAddress(Plugin(), "DllGetClassForm"));
        getClassInfo_ = AsFunction<GetClassInfoFn>(GetProcAddress(Plugin(), "DllGetClassInfo"));
        getInterface_ = AsFunction<GetInterfaceFn>(GetProcAddress(Plugin(), "DllGetInterface"));
        canUnloadNow_ = AsFunction<CanUnloadNowFn>(GetProcAddress(Plugin(), "DllCanUnloadNow"));
        ASSERT_TRUE(getClassForm_ && getClassInfo_ && getInterface_ && canUnloadNow_);
        // These objects are globals, so counts left by an earlier test would otherwise upset the
        // balance checks of this one.
        gStreamServices.refs = 0;
        gDictServices.refs = 0;
        gDict.refs = 0;
        gStream.base.refs = 0;
    }

    void TearDown() override {
        // The order matters: the plug-in's destroy function needs the record in place and may call
        // back into the host, so the memory is freed after it and the log is detached last. The
        // host frees the record because the host allocated it.
        if (instance_ != nullptr) {
            destroy_(instance_);
            std::free(instance_);
        }
        gLog = nullptr;
    }

    // Allocates and fills an instance record as the host does: uncleared memory, the table
    // pointer at 0, the callback at byte 8, the allocator at byte 12.
    void CreateInstance() {
        // The DLL reports the record size and the functions that initialise and tear it down; the
        // host supplies the memory. A failed ASSERT leaves only this helper and not the test that
        // called it, so each caller checks instance_ afterwards.
        void* create = nullptr;
        void* destroy = nullptr;
        ASSERT_EQ(getClassForm_(nullptr, &instanceSize_, &create, &destroy), kOk);
        // The 24-byte header is copied into the record below, so a smaller size must stop here.
        ASSERT_GE(instanceSize_, 24u);
        uint8_t* record = static_cast<uint8_t*>(std::malloc(instanceSize_));
        ASSERT_NE(record, nullptr);
        // Fills the record with a non-zero pattern, so a field that the plug-in wrongly expects to
        // be zero shows up as 0xCDCDCDCD.
        std::memset(record, 0xCD, instanceSize_);
        // Index times four gives the offset: table at 0, callback at 8, allocator at 12. Words 1,
        // 4 and 5 are null; the bytes after the header keep the pattern for the plug-in's create
        // function to deal with.
        const void* words[6] = {kInstanceTable, nullptr, &callback_, &allocator_, nullptr, nullptr};
        std::memcpy(record, words, sizeof(words));
        uint32_t result = 1;
        const uint32_t args[] = {Word(record)};
        const int32_t moved = CallStdcallMeasured(create, args, 1, &result);
        // Until instance_ is set nobody else owns the record, and the asserts below return at once
        // on failure, so it has to be freed before them.
        if (moved != 0 || static_cast<Result>(result) != kOk) std::free(record);
        ASSERT_EQ(moved, 0);
        ASSERT_EQ(static_cast<Result>(result), kOk);
        instance_ = record;
        destroy_ = reinterpret_cast<InstanceFn>(destroy);
    }

    // Calls slot `slot` of a plug-in object with the given arguments after the object.
    uint32_t CallSlot(void* object, int slot, std::vector<uint32_t> args) {
        // The object is the first parameter of each table function, so it goes in front. The
        // vector is taken by value, which leaves the caller's arguments unchanged.
        args.insert(args.begin(), Word(object));
        uint32_t result = 0;
        const int32_t moved = CallStdcallMeasured(Slot(object, slot), args.data(),
                                                  static_cast<int32_t>(args.size()), &result);
        // An EXPECT, because GoogleTest's ASSERT macros need a function that returns void. The
        // test goes on after a mismatch, which is possible because the stack pointer has already
        // been restored.
        EXPECT_EQ(moved, 0) << "slot " << slot << " left the stack unbalanced";
        return result;
    }

    HostLog log_;
    HostObject callback_ = {kCallbackTable, 1};
    HostObject allocator_ = {kAllocatorTable, 1};
    GetClassFormFn getClassForm_ = nullptr;
    GetClassInfoFn getClassInfo_ = nullptr;
    GetInterfaceFn getInterface_ = nullptr;
    CanUnloadNowFn canUnloadNow_ = nullptr;
    InstanceFn destroy_ = nullptr;
    uint32_t instanceSize_ = 0;
    uint8_t* instance_ = nullptr;
};

// ---- The module image ----

struct ModuleImage {
    // A module handle is the address at which the loader mapped the image, so a relative virtual
    // address from the headers can simply be added to it, with no translation through the section
    // table.
    const uint8_t* base;
    const IMAGE_NT_HEADERS32* nt;

    explicit ModuleImage(HMODULE module) : base(reinterpret_cast<const uint8_t*>(module)) {
        const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    }
    const IMAGE_DATA_DIRECTORY& Directory(int index) const {
        return nt->OptionalHeader.DataDirectory[index];
    }
    template <class T>
    const T* At(DWORD rva) const {
        return reinterpret_cast<const T*>(base + rva);
    }
};

TEST(Win32Module, IsA32BitDll) {
    ASSERT_NE(Plugin(), nullptr);
    ModuleImage image(Plugin());
    EXPECT_EQ(image.nt->Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
    EXPECT_EQ(image.nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_NE(image.nt->FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
}

TEST(Win32Module, ExportsExactlyTheFiveEntryPointsUndecorated) {
    ASSERT_NE(Plugin(), nullptr);
    ModuleImage image(Plugin());
    const IMAGE_DATA_DIRECTORY& dir = image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    const IMAGE_EXPORT_DIRECTORY* exports = image.At<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
    // NumberOfFunctions also counts exports without a name, so checking both numbers rules out an
    // extra one reachable by ordinal alone. The name count is an ASSERT because the loop below
    // reads that many entries.
    EXPECT_EQ(exports->NumberOfFunctions, 5u);
    ASSERT_EQ(exports->NumberOfNames, 5u);
    const DWORD* names = image.At<DWORD>(exports->AddressOfNames);
    std::vector<std::string> found;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) found.push_back(image.At<char>(names[i]));
    EXPECT_EQ(found, std::vector<std::string>(std::begin(kEntryNames), std::end(kEntryNames)));

    for (const char* name : kEntryNames) {
        EXPECT_NE(GetProcAddress(Plugin(), name), nullptr) << name;
    }
    // A __stdcall function with four 4-byte parameters is decorated as _name@16 in 32-bit code.
    // The host asks for the plain name, so neither decorated form may be exported.
    EXPECT_EQ(GetProcAddress(Plugin(), "DllGetClassForm@16"), nullptr);
    EXPECT_EQ(GetProcAddress(Plugin(), "_DllGetClassForm@16"), nullptr);
    EXPECT_EQ(GetProcAddress(Plugin(), "DllMain"), nullptr);
}

TEST(Win32Module, ImportsOnlySystemDlls) {
    ASSERT_NE(Plugin(), nullptr);
    ModuleImage image(Plugin());
    const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll",   "user32.dll",
                                          "gdi32.dll",    "advapi32.dll", "ntdll.dll",
                                          "comctl32.dll", "shell32.dll",  "ole32.dll"};
    const IMAGE_DATA_DIRECTORY& dir = image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    std::vector<std::string> imported;
    // The import table has no count; it ends with a descriptor whose fields are zero.
    for (const IMAGE_IMPORT_DESCRIPTOR* d = image.At<IMAGE_IMPORT_DESCRIPTOR>(dir.VirtualAddress);
         d->Name != 0; ++d) {
        std::string name = image.At<char>(d->Name);
        // Windows ignores case in DLL names and import tables spell them in different ways, so
        // KERNEL32.dll must compare equal to kernel32.dll.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        imported.push_back(name);
        EXPECT_EQ(system.count(name), 1u) << "imports " << name;
    }
    EXPECT_FALSE(imported.empty());
    // Delay-loaded DLLs are listed in a directory of their own that the loop above does not visit,
    // so one could otherwise slip past the check.
    EXPECT_EQ(image.Directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).VirtualAddress, 0u);
}

TEST(Win32Module, VersionResourceNamesTheProduct) {
    ASSERT_NE(Plugin(), nullptr);
    char path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(Plugin(), path, MAX_PATH), 0u);
    // Loaded at run time so that the test program need not link against the version library.
    HMODULE version = LoadLibraryA("version.dll");
    ASSERT_NE(version, nullptr);
    typedef DWORD(WINAPI * SizeFn)(LPCSTR, LPDWORD);
    typedef BOOL(WINAPI * InfoFn)(LPCSTR, DWORD, DWORD, LPVOID);
    typedef BOOL(WINAPI * QueryFn)(LPCVOID, LPCSTR, LPVOID*, PUINT);
    SizeFn getSize = AsFunction<SizeFn>(GetProcAddress(version, "GetFileVersionInfoSizeA"));
    InfoFn getInfo = AsFunction<InfoFn>(GetProcAddress(version, "GetFileVersionInfoA"));
    QueryFn query = AsFunction<QueryFn>(GetProcAddress(version, "VerQueryValueA"));
    ASSERT_TRUE(getSize && getInfo && query);
    DWORD ignored = 0;
    const DWORD size = getSize(path, &ignored);
    ASSERT_GT(size, 0u);
    // VerQueryValue returns pointers into this block instead of copies, so the block must outlive
    // each value read from it.
    std::vector<char> block(size);
    ASSERT_TRUE(getInfo(path, 0, size, block.data()));
    for (const char* key : {"FileDescription", "ProductName"}) {
        // Strings are filed under a block named by language and code page in hexadecimal, so a
        // resource built for another pair makes the query fail.
        const std::string query_path = std::string("\\StringFileInfo\\040904B0\\") + key;
        void* value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(query(block.data(), query_path.c_str(), &value, &length)) << key;
        EXPECT_STREQ(static_cast<const char*>(value), "Targa Import Export") << key;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(query(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    FreeLibrary(version);
}

// ---- The entry points and interface objects through the raw host ----

TEST_F(Win32HostTest, ClassInfoRecordsAre40BytesWithInterfaceIdAt20) {
    uint8_t* table = nullptr;
    const int32_t allocsBefore = log_.allocs;
    ASSERT_EQ(getClassInfo_(&allocator_, &table), kOk);
    ASSERT_NE(table, nullptr);
    // The whole table must come as one allocation, which the caller then frees with a single call
    // at the end of the test.
    EXPECT_EQ(log_.allocs, allocsBefore + 1);
    const Guid* expected[] = {&kClassEntryMarker, &kAgent,  &kWriter,
                              &kReceptorPixels,   &kReader, &kRegister};
    for (int i = 0; i < 6; ++i) {
        // Record layout: class identifier at 0, version at 16, interface identifier at 20, flags
        // at 36. The flags end at 40, where the next record begins.
        const uint8_t* record = table + 40 * i;
        EXPECT_EQ(std::memcmp(record, &kClassId, 16), 0) << "record " << i;
        uint32_t version = 0;
        uint32_t flags = 0;
        std::memcpy(&version, record + 16, 4);
        std::memcpy(&flags, record + 36, 4);
        EXPECT_EQ(version, 0x0A0103C0u) << "record " << i;
        EXPECT_EQ(std::memcmp(record + 20, expected[i], 16), 0) << "record " << i;
        EXPECT_EQ(flags, 1u) << "record " << i;
    }
    const uint8_t zero[16] = {};
    // Six records end at byte 240. The table is closed by a record whose class identifier, at 240,
    // and interface identifier, at 240 + 20 = 260, are zero.
    EXPECT_EQ(std::memcmp(table + 240, zero, 16), 0);
    EXPECT_EQ(std::memcmp(table + 260, zero, 16), 0);
    AllocatorFree(&allocator_, table);
}

TEST_F(Win32HostTest, FiveInterfacesComeFromTheAllocatorAt12AndBalanceEveryCount) {
    CreateInstance();
    ASSERT_NE(instance_, nullptr);
    const int32_t allocsBefore = log_.allocs;
    void* objects[5] = {};
    for (int i = 0; i < 5; ++i) {
        uint32_t result = 1;
        const uint32_t args[] = {Word(instance_), 0, Word(kInterfaces[i]), Word(&objects[i])};
        ASSERT_EQ(
            CallStdcallMeasured(reinterpret_cast<const void*>(getInterface_), args, 4, &result), 0);
        ASSERT_EQ(static_cast<Result>(result), kOk) << "interface " << i;
        ASSERT_NE(objects[i], nullptr);
    }
    // Each object came from the host allocator in the header, and holds two references.
    EXPECT_EQ(log_.allocs, allocsBefore + 5);
    // Five objects with two references each make 10. Creating one of them with a single reference
    // would already show here.
    EXPECT_EQ(log_.instanceAddRefs - log_.instanceReleases, 10);
    EXPECT_EQ(canUnloadNow_(), kErrInUse);

    for (void* object : objects) {
        // An answer of 2 shows that a new object starts with a count of 1. The instance total is
        // still 10 afterwards, so these calls change only the object's own count.
        EXPECT_EQ(CallSlot(object, 1, {}), 2u);  // AddRef
        EXPECT_EQ(CallSlot(object, 2, {}), 1u);  // Release
    }
    EXPECT_EQ(log_.instanceAddRefs - log_.instanceReleases, 10);
    // This release takes each count from 1 to 0, and with it the object must return its memory and
    // both of its references to the instance.
    for (void* object : objects) EXPECT_EQ(CallSlot(object, 2, {}), 0u);

    EXPECT_EQ(log_.frees, 5);
    EXPECT_EQ(log_.instanceAddRefs, log_.instanceReleases);
    // The instance still exists at this point, as TearDown destroys it later, so it is the living
    // interface objects that keep the DLL in use.
    EXPECT_EQ(canUnloadNow_(), kOk);
    EXPECT_EQ(log_.unexpectedSlots, 0);
}

// A slot declared with the wrong convention or argument count moves the stack pointer;
// CallSlot checks that every call leaves it where it was, many times over.
TEST_F(Win32HostTest, StdcallAcrossTheBoundaryKeepsTheStackBalanced) {
    CreateInstance();
    ASSERT_NE(instance_, nullptr);
    const void* getClassObject = reinterpret_cast<const void*>(
        AsFunction<GetClassObjectFn>(GetProcAddress(Plugin(), "DllGetClassObject")));
    ASSERT_NE(getClassObject, nullptr);
    // Each round releases what it created, so a leak in a single call grows fiftyfold before the
    // balance checks after the loop.
    for (int round = 0; round < 50; ++round) {
        void* writer = nullptr;
        void* reader = nullptr;
        uint32_t result = 1;
        const uint32_t writerArgs[] = {Word(instance_), Word(&kClassId), Word(&kWriter),
                                       Word(&writer)};
        ASSERT_EQ(CallStdcallMeasured(reinterpret_cast<const void*>(getInterface_), writerArgs, 4,
                                      &result),
                  0);
        ASSERT_EQ(static_cast<Result>(result), kOk);
        const uint32_t readerArgs[] = {Word(instance_), 0, Word(&kReader), Word(&reader)};
        ASSERT_EQ(CallStdcallMeasured(reinterpret_cast<const void*>(getInterface_), readerArgs, 4,
                                      &result),
                  0);
        ASSERT_EQ(static_cast<Result>(result), kOk);

        void* out = nullptr;
        const uint32_t objectArgs[] = {Word(&kClassId), Word(&kWriter), Word(&out)};
        EXPECT_EQ(CallStdcallMeasured(getClassObject, objectArgs, 3, &result), 0);
        // The tested contract is that this entry point refuses even the plug-in's own class and
        // interface. The call still has to remove its three arguments.
        EXPECT_EQ(static_cast<Result>(result), kErrNotFound);
        uint32_t size = 0;
        void* create = nullptr;
        void* destroy = nullptr;
        const uint32_t formArgs[] = {Word(&kClassId), Word(&size), Word(&create), Word(&destroy)};
        EXPECT_EQ(
            CallStdcallMeasured(reinterpret_cast<const void*>(getClassForm_), formArgs, 4, &result),
            0);
        EXPECT_EQ(static_cast<Result>(result), kOk);

        int32_t count = 0;
        Guid id = {};
        int32_t null = -1;
        EXPECT_EQ(CallSlot(writer, 3, {Word(&count)}), 0u);  // CountReceptors
        EXPECT_EQ(count, 1);
        EXPECT_EQ(CallSlot(writer, 4, {0, Word(&id)}), 0u);  // GetReceptorID
        EXPECT_TRUE(Same(&id, kReceptorPixels));
        EXPECT_EQ(CallSlot(writer, 10, {Word(&null)}), 0u);                // GetNullValue
        EXPECT_EQ(CallSlot(reader, 3, {Word(&count)}), 0u);                // CountReceptors
        EXPECT_EQ(CallSlot(reader, 5, {Word(&gStream)}), 0u);              // SetImportSource
        EXPECT_EQ(CallSlot(reader, 11, {Word(&null)}), 0u);                // GetNullValue
        EXPECT_EQ(CallSlot(reader, 12, {1, 2, 3}), 0u);                    // three values
        EXPECT_EQ(CallSlot(reader, 13, {4}), 0u);                          // one value
        EXPECT_EQ(CallSlot(reader, 9, {0, Word(&out)}), 0u);               // EditOptions
        EXPECT_EQ(CallSlot(writer, 0, {Word(&kWriter), Word(&out)}), 0u);  // QueryInterface
        ASSERT_NE(out, nullptr);
        // A result of 0 while the writer is still held shows that QueryInterface returned a
        // separate object with its own count, not the writer with one more reference. The writer's
        // own release two lines on must therefore also return 0.
        EXPECT_EQ(CallSlot(out, 2, {}), 0u);  // its Release
        EXPECT_EQ(CallSlot(reader, 2, {}), 0u);
        EXPECT_EQ(CallSlot(writer, 2, {}), 0u);
    }
    EXPECT_EQ(log_.instanceAddRefs, log_.instanceReleases);
    EXPECT_EQ(log_.allocs, log_.frees);
    EXPECT_EQ(canUnloadNow_(), kOk);
}

// The probe reaches the host through the callback at byte 8 of the header and hands the
// StreamSpec on unchanged: kind at 0, the reference at 4.
TEST_F(Win32HostTest, ProbeUsesTheCallbackAt8AndPassesTheStreamSpec) {
    CreateInstance();
    ASSERT_NE(instance_, nullptr);
    void* reader = nullptr;
    ASSERT_EQ(getInterface_(instance_, nullptr, &kReader, &reader), kOk);
    int marker = 0;
    StreamSpec spec = {};
    const int32_t kind = 2;
    const void* ref = &marker;
    // The record is put together from raw bytes, not through its members, so the offsets come from
    // the contract and not from the header file.
    uint8_t raw[8];
    std::memcpy(raw, &kind, 4);
    std::memcpy(raw + 4, &ref, 4);
    std::memcpy(&spec, raw, sizeof(raw));

    EXPECT_EQ(static_cast<Result>(CallSlot(reader, 10, {Word(&spec), 0})), kOk);  // Probe
    EXPECT_EQ(log_.createInstanceCalls, 1);
    EXPECT_TRUE(Same(&log_.lastClass, kServicesClass));
    EXPECT_TRUE(Same(&log_.lastInterface, kStreamServices));
    EXPECT_EQ(log_.specKind, 2);
    // The host only notes the reference and never follows it, so the address of a local variable
    // is enough to show that the word arrived unchanged.
    EXPECT_EQ(log_.specRef, Word(&marker));
    EXPECT_EQ(log_.streamOpens, 1);
    EXPECT_EQ(log_.streamCloses, 1);
    // The stream was handed over with one reference and the services object gained one when it was
    // created; both must be given back before Probe returns.
    EXPECT_EQ(gStream.base.refs, 0);
    EXPECT_EQ(gStreamServices.refs, 0);
    EXPECT_EQ(CallSlot(reader, 2, {}), 0u);
    EXPECT_EQ(log_.unexpectedSlots, 0);
}

// The options dialog asks the host for the module's resources with the handle the module
// stored at its entry notification: the very handle LoadLibrary returned.
TEST_F(Win32HostTest, EditOptionsHandsTheHostTheModuleHandle) {
    CreateInstance();
    ASSERT_NE(instance_, nullptr);
    void* writer = nullptr;
    ASSERT_EQ(getInterface_(instance_, nullptr, &kWriter, &writer), kOk);
    void* dict = &gDict;
    // Stands for the reference the caller already holds on the dictionary it passes in.
    gDict.refs = 1;
    // BeginResourceUse returns no module, so the dialog cannot be created: a cancel.
    EXPECT_EQ(static_cast<Result>(CallSlot(writer, 9, {0, Word(&dict)})), kErrCancelled);
    EXPECT_EQ(log_.resourceModule, static_cast<void*>(Plugin()));
    // The end call must name the same module and return the cookie from the begin call, even
    // though no dialog appeared.
    EXPECT_EQ(log_.endResourceModule, static_cast<void*>(Plugin()));
    EXPECT_EQ(log_.endCookie, 0x5A5A);
    // A cancelled dialog must leave the caller's dictionary pointer as it was, not cleared or
    // replaced.
    EXPECT_EQ(dict, static_cast<void*>(&gDict));
    EXPECT_EQ(gDictServices.refs, 0);
    EXPECT_EQ(CallSlot(writer, 2, {}), 0u);
}

}  // namespace
