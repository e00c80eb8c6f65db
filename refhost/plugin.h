// The plug-in as the host sees it: its five entry points, loaded from the built module by
// name or taken from in-process functions, plus helpers that call them the way a host does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/vos_interfaces.h"

namespace refhost {

class Allocator;

struct EntryPoints {
    VosGetClassFormFn getClassForm = nullptr;
    VosGetClassInfoFn getClassInfo = nullptr;
    VosGetInterfaceFn getInterface = nullptr;
    VosGetClassObjectFn getClassObject = nullptr;
    VosCanUnloadNowFn canUnloadNow = nullptr;
};

inline constexpr const char* kEntryPointNames[5] = {"DllGetClassForm", "DllGetClassInfo",
                                                    "DllGetInterface", "DllGetClassObject",
                                                    "DllCanUnloadNow"};

struct ClassForm {
    uint32_t instanceSize = 0;
    VosInstanceFn create = nullptr;
    VosInstanceFn destroy = nullptr;
};

class Plugin {
public:
    // Loads the module and looks the five entry points up by name. Null (with *error
    // set) when the module does not load or lacks one of them.
    static std::unique_ptr<Plugin> Load(const std::string& path, std::string* error);
    static std::unique_ptr<Plugin> FromEntryPoints(const EntryPoints& entries);
    // Unloads a loaded module, but only when DllCanUnloadNow allows it (a module with
    // live objects stays loaded, as a host would leave it).
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const EntryPoints& Entries() const { return entries; }
    bool IsLoaded() const { return module != nullptr; }  // false for in-process plug-ins

    // --- the entry points, called as they are -----------------------------------------
    VosResult GetClassForm(const VosGUID* clsid,
                           uint32_t* instanceSize,
                           VosInstanceFn* create,
                           VosInstanceFn* destroy) const {
        return entries.getClassForm(clsid, instanceSize, create, destroy);
    }
    VosResult GetClassInfo(IVosAllocator* allocator, ClassInfoRecord** table) const {
        return entries.getClassInfo(allocator, table);
    }
    VosResult GetInterface(void* instance,
                           const VosGUID* clsid,
                           const VosGUID* iid,
                           void** out) const {
        return entries.getInterface(instance, clsid, iid, out);
    }
    VosResult GetClassObject(const VosGUID* clsid, const VosGUID* iid, void** out) const {
        return entries.getClassObject(clsid, iid, out);
    }
    VosResult CanUnloadNow() const { return entries.canUnloadNow(); }

    // --- helpers ------------------------------------------------------------------
    VosResult Form(const VosGUID* clsid, ClassForm* form) const;
    // Asks for the class-info table and copies its records, the terminating one
    // included, then frees the block with the same allocator, as a host does. The
    // table's raw bytes (the whole block) go to *blockBytes when it is given.
    std::vector<ClassInfoRecord> ClassInfo(Allocator& allocator,
                                           VosResult* result = nullptr,
                                           std::vector<uint8_t>* blockBytes = nullptr) const;

private:
    Plugin() = default;

    EntryPoints entries;
    void* module = nullptr;
};

namespace loader {
// Platform module loading and file opening (loader_posix.cpp, loader_win32.cpp). Paths
// are UTF-8 on every system; Windows gets them as UTF-16, whatever its code page.
void* OpenModule(const std::string& path, std::string* error);
void* FindSymbol(void* module, const char* name);
void CloseModule(void* module);
std::FILE* OpenFile(const std::string& path, const char* mode);
}  // namespace loader

}  // namespace refhost
