// A shared, ordered event list. Allocator and Instance append to it when one is attached,
// so a test can see the order of frees and instance references across objects.
#pragma once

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

}  // namespace refhost
