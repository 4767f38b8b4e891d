#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

// Files under resources/, embedded into the executables at build time.
enum class ResourceType { Bitmap, Icon, VertexShader, Dialog };

// The bytes of a resource, or an empty span when there is none. Bitmaps are a
// 40-byte bitmap header followed by 24-bit blue-green-red pixels, bottom row
// first; shader texts and the dialog template are plain text.
std::span<const uint8_t> FindResource(ResourceType type, int id);
std::span<const uint8_t> FindResource(ResourceType type, std::string_view name);

namespace testing {
// Makes FindResource(type, id) return `bytes` instead of the embedded
// resource, for tests of what a broken resource does; the caller keeps the
// bytes alive. ClearResourceOverrides returns to the embedded resources.
void OverrideResource(ResourceType type, int id, std::span<const uint8_t> bytes);
void ClearResourceOverrides();
} // namespace testing

} // namespace platform
