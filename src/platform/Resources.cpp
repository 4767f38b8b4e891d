/*
 * Finds embedded resources by type and number or name, scanning the table from the start and
 * returning views of the stored bytes. Overrides sit in one shared list that the numbered lookup
 * searches first. A name such as "#101" is passed to the numbered lookup and so sees them too,
 * while a plain name goes straight to the table.
 */
#include "platform/Resources.h"

#include "platform/EmbeddedResources.h"

#include <vector>

namespace platform {

namespace {

struct Override {
    ResourceType type;
    int id;
    std::span<const uint8_t> bytes;
};

std::vector<Override>& Overrides()
{
    // Built on the first call, so it is ready even if used during static initialisation.
    static std::vector<Override> overrides;
    return overrides;
}

} // namespace

std::span<const uint8_t> FindResource(ResourceType type, int id)
{
    for (const Override& o : Overrides())
        if (o.type == type && o.id == id)
            return o.bytes;
    for (size_t i = 0; i < embedded::kEntryCount; ++i) {
        const embedded::Entry& entry = embedded::kEntries[i];
        if (entry.type == type && entry.id == id && entry.id >= 0)
            return {entry.data, entry.size};
    }
    return {};
}

std::span<const uint8_t> FindResource(ResourceType type, std::string_view name)
{
    // "#101" names the numbered resource 101, as resource names do elsewhere.
    if (name.size() > 1 && name[0] == '#') {
        int id = 0;
        for (char c : name.substr(1)) {
            // id is at most 100000 when it passes this test, so the next step gives at most
            // 1000009 and cannot overflow.
            if (c < '0' || c > '9' || id > 100000)
                return {};
            id = id * 10 + (c - '0');
        }
        return FindResource(type, id);
    }
    for (size_t i = 0; i < embedded::kEntryCount; ++i) {
        const embedded::Entry& entry = embedded::kEntries[i];
        if (entry.type == type && name == entry.name && !name.empty())
            return {entry.data, entry.size};
    }
    return {};
}

namespace testing {

void OverrideResource(ResourceType type, int id, std::span<const uint8_t> bytes)
{
    // Replacing in place keeps one override per type and number, so the first match is the current
    // one.
    for (Override& o : Overrides())
        if (o.type == type && o.id == id) {
            o.bytes = bytes;
            return;
        }
    Overrides().push_back({type, id, bytes});
}

void ClearResourceOverrides()
{
    Overrides().clear();
}

} // namespace testing

} // namespace platform
