// The plug-in's entry points linked into the program itself, for hosts that drive the
// plug-in in-process instead of loading the shared library (tests, fuzz targets,
// benchmarks).
#pragma once

#include <memory>

#include "module/entry_points.h"
#include "refhost/plugin.h"

inline refhost::EntryPoints InProcessEntryPoints() {
    return {ModuleGetClassForm, ModuleGetClassInfo, ModuleGetInterface, ModuleGetClassObject,
            ModuleCanUnloadNow};
}

inline std::unique_ptr<refhost::Plugin> InProcessPlugin() {
    return refhost::Plugin::FromEntryPoints(InProcessEntryPoints());
}
