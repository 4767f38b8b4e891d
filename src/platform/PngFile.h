#pragma once

#include "platform/Window.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// Writes a PNG of `height` rows to `out` through libpng: `rows[r]` points at
// row r in PNG's byte order (big-endian for 16-bit samples). `colourType` is
// a libpng colour type (PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB). False with
// *error set to libpng's one-line reason.
bool WritePng(FILE* out, int width, int height, int bitDepth, int colourType,
              const uint8_t* const* rows, std::string* error);

// A picture of 0xAARRGGBB words as an 8-bit RGB PNG (alpha dropped).
bool WritePicturePng(FILE* out, const Picture& picture, std::string* error);

} // namespace platform
