#pragma once

// The table the build generates from resources/resources.txt; only
// Resources.cpp and the generated file use it.

#include "platform/Resources.h"

#include <cstddef>
#include <cstdint>

namespace platform::embedded {

struct Entry {
    ResourceType type;
    int id;           // the number, or -1 for a resource known by name only
    const char* name; // the name, or "" for a numbered resource
    const uint8_t* data;
    size_t size;
};

extern const Entry kEntries[];
extern const size_t kEntryCount;

} // namespace platform::embedded
