// A whole host in one object: allocator, services, callback, registry cache and the
// plug-in (the built module by default), with instances made on request and a balance
// check for a test's TearDown.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "refhost/allocator.h"
#include "refhost/callback.h"
#include "refhost/instance.h"
#include "refhost/plugin.h"
#include "refhost/registry.h"
#include "refhost/services.h"

namespace refhost {

// TARGA_PLUGIN_PATH from the environment when set, else the module this build made.
std::string DefaultPluginPath();

class Host {
public:
    // Loads the module at `pluginPath` (empty: DefaultPluginPath()). When loading fails,
    // Loaded() is false and LoadError() says why.
    explicit Host(const std::string& pluginPath = std::string());
    explicit Host(const EntryPoints& inProcess);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool Loaded() const { return plugin != nullptr; }
    const std::string& LoadError() const { return loadError; }

    // A new codec instance over this host's callback and allocator; null (with *result)
    // when it cannot be made.
    std::unique_ptr<Instance> NewInstance(VosResult* result = nullptr);

    // Imbalances left behind: live blocks, bad frees, references not back to zero,
    // over-releases, open resource brackets, live objects in the module. Empty when all
    // is well. Call it after the test's instances and interface pointers are gone.
    std::vector<std::string> Problems() const;

    // The recording layer of the allocator, the services and the callback (and of the
    // streams the services make): off by default, switched on by tests that look at the
    // calls made.
    void RecordCalls(bool on) {
        allocator.RecordCalls(on);
        services.RecordCalls(on);
        callback.RecordCalls(on);
    }

    Allocator allocator;
    Services services;
    Callback callback{&services};
    RegistryCache registry;
    std::unique_ptr<Plugin> plugin;

private:
    std::string loadError;
};

// Problems of one instance: header words changed by the module, references the module
// left on it when it was destroyed, over-releases.
std::vector<std::string> InstanceProblems(const Instance& instance);

}  // namespace refhost
