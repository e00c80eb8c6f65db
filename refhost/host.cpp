// The bundled reference host and its balance check.
#include "refhost/host.h"

#include <cstdlib>

namespace refhost {
namespace {

// Adds up to two lines for one object: references still held, and releases beyond the count. A
// caller passes 0 for a figure it does not want judged here, and that half then adds nothing.
void CheckRefs(std::vector<std::string>* problems,
               const std::string& what,
               uint32_t refCount,
               int overReleases) {
    if (refCount != 0) {
        problems->push_back(what + " holds " + std::to_string(refCount) + " reference(s)");
    }
    if (overReleases != 0) {
        problems->push_back(what + " released " + std::to_string(overReleases) +
                            " time(s) more than referenced");
    }
}

}  // namespace

std::string DefaultPluginPath() {
    // A variable set to an empty string counts as unset and falls through to the compiled-in path;
    // a build without REFHOST_DEFAULT_PLUGIN then yields an empty path.
    if (const char* fromEnv = std::getenv("TARGA_PLUGIN_PATH")) {
        if (*fromEnv) return fromEnv;
    }
#ifdef REFHOST_DEFAULT_PLUGIN
    return REFHOST_DEFAULT_PLUGIN;
#else
    return std::string();
#endif
}

Host::Host(const std::string& pluginPath) {
    // Assigned in the body, not in the initialiser list: loadError is declared after plugin, so it
    // is not yet constructed while plugin is being initialised, and Load is given its address.
    plugin = Plugin::Load(pluginPath.empty() ? DefaultPluginPath() : pluginPath, &loadError);
}

Host::Host(const EntryPoints& inProcess) : plugin(Plugin::FromEntryPoints(inProcess)) {}

// Members go in reverse order of declaration, so plugin is destroyed while the registry cache,
// callback, services and allocator still exist.
Host::~Host() = default;

// The instance keeps references to this host's plugin, callback and allocator, so it must be
// destroyed before the host. Without a module the answer is null with kVosErr_NotFound.
std::unique_ptr<Instance> Host::NewInstance(VosResult* result) {
    if (!plugin) {
        if (result) *result = kVosErr_NotFound;
        return nullptr;
    }
    return Instance::Create(*plugin, callback, allocator, result);
}

std::vector<std::string> Host::Problems() const {
    std::vector<std::string> problems;
    if (allocator.LiveBlocks() != 0) {
        problems.push_back(std::to_string(allocator.LiveBlocks()) + " block(s) of " +
                           std::to_string(allocator.LiveBytes()) + " bytes not freed");
    }
    if (allocator.BadFrees() != 0) {
        problems.push_back(std::to_string(allocator.BadFrees()) + " free(s) of unknown blocks");
    }
    CheckRefs(&problems, "allocator", allocator.RefCount(), allocator.OverReleases());
    CheckRefs(&problems, "callback", callback.RefCount(), callback.OverReleases());
    // The three service interfaces share one over-release counter, so each passes 0 here and the
    // total is reported once below.
    CheckRefs(&problems, "dictionary services", services.DictServicesRefs(), 0);
    CheckRefs(&problems, "stream services", services.StreamServicesRefs(), 0);
    CheckRefs(&problems, "format services", services.FormatServicesRefs(), 0);
    if (services.OverReleases() != 0) {
        problems.push_back("services released " + std::to_string(services.OverReleases()) +
                           " time(s) more than referenced");
    }
    for (size_t i = 0; i < services.Streams().size(); ++i) {
        const RecordingStream& s = *services.Streams()[i];
        CheckRefs(&problems, "stream " + std::to_string(i), s.RefCount(), s.OverReleases());
    }
    for (const auto& entry : services.RegisteredStreams()) {
        CheckRefs(&problems, "registered stream", entry.second->RefCount(),
                  entry.second->OverReleases());
    }
    // Dictionaries from NewDict belong to their receiver, which may keep them; only
    // over-releases are faults here.
    for (size_t i = 0; i < services.Dicts().size(); ++i) {
        CheckRefs(&problems, "dictionary " + std::to_string(i), 0,
                  services.Dicts()[i]->OverReleases());
    }
    CheckRefs(&problems, "registry cache", registry.RefCount(), registry.OverReleases());
    for (size_t i = 0; i < registry.Entries().size(); ++i) {
        const Dict& d = *registry.Entries()[i].dict;
        CheckRefs(&problems, "registry entry " + std::to_string(i), d.RefCount(), d.OverReleases());
    }
    // Equal counts are not enough: 2 begun and 2 ended with 1 mismatched is still reported.
    if (callback.BeginCount() != callback.EndCount() || callback.MismatchedEnds() != 0) {
        problems.push_back("resource brackets: " + std::to_string(callback.BeginCount()) +
                           " begun, " + std::to_string(callback.EndCount()) + " ended, " +
                           std::to_string(callback.MismatchedEnds()) + " mismatched");
    }
    // plugin is null when loading failed; the checks above work without it.
    if (plugin && plugin->CanUnloadNow() != kVosResult_Ok) {
        problems.push_back("the module still has live interface objects");
    }
    return problems;
}

// Works before and after Destroy. A destroyed instance has no record, so HeaderIntact returns true
// and the header check tells something only while the record lives; the reference count is then
// the one Destroy saved just before calling the module's destroy function.
std::vector<std::string> InstanceProblems(const Instance& instance) {
    std::vector<std::string> problems;
    if (!instance.HeaderIntact()) problems.push_back("instance header words changed");
    const uint32_t refs = instance.Destroyed() ? instance.RefCountAtDestroy() : instance.RefCount();
    if (refs != 0) {
        problems.push_back("instance holds " + std::to_string(refs) + " reference(s)");
    }
    if (instance.OverReleases() != 0) {
        problems.push_back("instance released " + std::to_string(instance.OverReleases()) +
                           " time(s) more than referenced");
    }
    return problems;
}

}  // namespace refhost
