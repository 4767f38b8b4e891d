#pragma once

// PNG files read back with libpng, for the tests that check what a program
// wrote.

#include <cstdint>
#include <string>
#include <vector>

namespace testpng {

struct Image {
    bool read = false; // false: no file, or not a PNG libpng could read
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;
    int colourType = -1;        // PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB, ...
    std::vector<uint8_t> bytes; // the rows one after another, as the file holds them
    size_t rowBytes = 0;
};

Image Read(const std::string& path);

// What the header says, as "800 x 600, 8-bit RGB" (or "16-bit grey", "8-bit
// RGBA", ...), or "not read" for an image that was not: one comparison that
// shows the whole header when it fails.
std::string Describe(const Image& image);

// An 8-bit RGB image as 0xFFRRGGBB words, top row first; empty for any other.
std::vector<uint32_t> RgbPixels(const Image& image);
// A 16-bit image's samples (stored big-endian), in order; empty for any other.
std::vector<uint16_t> Samples16(const Image& image);

} // namespace testpng
