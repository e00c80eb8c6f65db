// Loading the plug-in and calling its entry points as a host does.
#include "refhost/plugin.h"

#include <cstring>

#include "refhost/allocator.h"

namespace refhost {
namespace {

// Resolves a plug-in's five entry points into typed function pointers and wraps them in a Plugin
// that owns the module handle. Load succeeds with all five or returns null, while FromEntryPoints
// takes ready pointers and leaves the module null, which is how the destructor tells the two cases
// apart. Form and ClassInfo then call through those pointers, the latter copying the table out of
// its block before freeing it.
template <class Fn>
Fn AsFunction(void* symbol) {
    // Object-to-function pointer conversion, done bytewise to stay within the standard.
    Fn fn = nullptr;
    static_assert(sizeof(fn) == sizeof(symbol), "function and object pointers differ");
    std::memcpy(&fn, &symbol, sizeof(fn));
    return fn;
}

}  // namespace

std::unique_ptr<Plugin> Plugin::Load(const std::string& path, std::string* error) {
    std::string message;
    void* module = loader::OpenModule(path, &message);
    if (!module) {
        if (error) *error = "cannot load " + path + ": " + message;
        return nullptr;
    }
    void* symbols[5] = {};
    for (int i = 0; i < 5; ++i) {
        symbols[i] = loader::FindSymbol(module, kEntryPointNames[i]);
        if (!symbols[i]) {
            if (error) *error = path + " does not export " + kEntryPointNames[i];
            // No Plugin exists yet whose destructor could close the module, so this path closes it
            // itself.
            loader::CloseModule(module);
            return nullptr;
        }
    }
    std::unique_ptr<Plugin> plugin(new Plugin());
    plugin->module = module;
    // The indices follow the order of kEntryPointNames. Each symbol is a bare void*, so a swapped
    // pair would still compile and call the wrong function.
    plugin->entries.getClassForm = AsFunction<VosGetClassFormFn>(symbols[0]);
    plugin->entries.getClassInfo = AsFunction<VosGetClassInfoFn>(symbols[1]);
    plugin->entries.getInterface = AsFunction<VosGetInterfaceFn>(symbols[2]);
    plugin->entries.getClassObject = AsFunction<VosGetClassObjectFn>(symbols[3]);
    plugin->entries.canUnloadNow = AsFunction<VosCanUnloadNowFn>(symbols[4]);
    return plugin;
}

std::unique_ptr<Plugin> Plugin::FromEntryPoints(const EntryPoints& from) {
    std::unique_ptr<Plugin> plugin(new Plugin());
    plugin->entries = from;
    return plugin;
}

Plugin::~Plugin() {
    // The entry point lives inside the module, so it has to be asked before the module is closed.
    if (module && entries.canUnloadNow() == kVosResult_Ok) loader::CloseModule(module);
}

VosResult Plugin::Form(const VosGUID* clsid, ClassForm* form) const {
    return entries.getClassForm(clsid, &form->instanceSize, &form->create, &form->destroy);
}

std::vector<ClassInfoRecord> Plugin::ClassInfo(Allocator& allocator,
                                               VosResult* result,
                                               std::vector<uint8_t>* blockBytes) const {
    std::vector<ClassInfoRecord> records;
    ClassInfoRecord* table = nullptr;
    const VosResult r = entries.getClassInfo(&allocator, &table);
    if (result) *result = r;
    if (r != kVosResult_Ok || !table) return records;
    const uint32_t blockSize = allocator.BlockSize(table);
    if (blockBytes) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(table);
        blockBytes->assign(bytes, bytes + blockSize);
    }
    // Copy up to the terminating record, never past the block.
    const size_t capacity = blockSize / sizeof(ClassInfoRecord);
    // The division rounds down, so a trailing partial record is not read, and a table without a
    // terminator ends with the block.
    for (size_t i = 0; i < capacity; ++i) {
        records.push_back(table[i]);
        if (SameID(table[i].classID, kVosNullID)) break;
    }
    allocator.Free(table);
    return records;
}

}  // namespace refhost
