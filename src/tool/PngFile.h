#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace tool {

// Writes a PNG of `height` rows to `out`: `rows[r]` points at row r in PNG's
// byte order (big-endian for 16-bit samples). `colourType` is a libpng colour
// type (PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB). A libpng failure is reported
// on standard error under `command` and gives false.
bool WritePng(FILE* out, int width, int height, int bitDepth, int colourType,
              const uint8_t* const* rows, std::string_view command);

} // namespace tool
