#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tool {

// Writes a PNG of `height` rows to `out`: `rows[r]` points at row r in PNG's
// byte order (big-endian for 16-bit samples). `colourType` is a libpng colour
// type (PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB). A libpng failure gives false
// with libpng's message in *error; the caller reports it (a failed write is
// better told by the output, which knows why).
bool WritePng(FILE* out, int width, int height, int bitDepth, int colourType,
              const uint8_t* const* rows, std::string* error);

} // namespace tool
