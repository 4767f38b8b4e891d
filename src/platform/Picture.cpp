/*
 * Copies a caller's frame into a tightly packed Picture, forcing the top byte of each pixel to FF.
 * Bad arguments are reported and leave the picture untouched.
 */
#include "platform/Window.h"

#include <cstddef>
#include <cstdio>

namespace platform {

bool CopySoftwarePicture(Picture& picture, const uint32_t* pixels, int width, int height, int pitch)
{
    if (!pixels || width <= 0 || height <= 0 || pitch < width || width > 16384 || height > 16384) {
        std::fprintf(stderr, "PresentSoftware: bad picture %d x %d, pitch %d\n", width, height,
                     pitch);
        return false;
    }
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        // pitch counts pixels, not bytes: with width 800 and pitch 1024, row 2 is read from pixel
        // 2048 and written at 1600.
        const uint32_t* row = pixels + ptrdiff_t(y) * pitch;
        uint32_t* out = picture.pixels.data() + ptrdiff_t(y) * width;
        for (int x = 0; x < width; ++x)
            out[x] = row[x] | 0xFF000000u;
    }
    return true;
}

} // namespace platform
