// A shared, ordered event list. Allocator and Instance append to it when one is attached,
// so a test can see the order of frees and instance references across objects.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace refhost {

class Trace {
public:
    void Add(std::string event) { events.push_back(std::move(event)); }
    const std::vector<std::string>& Events() const { return events; }
    void Clear() { events.clear(); }

private:
    std::vector<std::string> events;
};

// The call log of an object whose recording layer is on. Reading the log of an object that
// does not record stops the program: the test would see no calls whatever the plug-in did.
template <typename CallLog>
const CallLog& Recorded(bool recording, const CallLog& log, const char* what) {
    if (!recording) {
        std::fprintf(stderr, "%s read without RecordCalls(true)\n", what);
        std::abort();
    }
    return log;
}

}  // namespace refhost
