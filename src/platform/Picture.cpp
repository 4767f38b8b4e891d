/*
 * Copies a frame of 32-bit pixels into a Picture, in one pass or in row bands that the given
 * runner hands out.
 */
#include "platform/Window.h"

#include <cstddef>
#include <cstdio>

namespace platform {

bool CopySoftwarePicture(Picture& picture, const uint32_t* pixels, int width, int height, int pitch,
                         const RowBands& bands)
{
    // The pitch counts pixels, not bytes, and may exceed the width.
    if (!pixels || width <= 0 || height <= 0 || pitch < width || width > 16384 || height > 16384) {
        std::fprintf(stderr, "PresentSoftware: bad picture %d x %d, pitch %d\n", width, height,
                     pitch);
        return false;
    }
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(size_t(width) * size_t(height));
    // Taken after the resize, which may move the storage.
    uint32_t* const to = picture.pixels.data();
    const auto copy = [=](int first, int end) {
        for (int y = first; y < end; ++y) {
            const uint32_t* row = pixels + ptrdiff_t(y) * pitch;
            uint32_t* out = to + ptrdiff_t(y) * width;
            // Alpha is forced to opaque: 0x00123456 becomes 0xFF123456.
            for (int x = 0; x < width; ++x)
                out[x] = row[x] | 0xFF000000u;
        }
    };
    if (bands)
        bands(height, copy);
    else
        copy(0, height);
    return true;
}

} // namespace platform
