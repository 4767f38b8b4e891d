/*
 * Encodes pictures as PNG onto a stdio stream that the caller opened and still has to close.
 * WritePicturePng turns the pixel words into RGB bytes with a table of row pointers and passes
 * them to WritePng, which drives libpng. A libpng failure goes through PngError, which stores the
 * message and jumps back into WritePng to free the structures and return false.
 */
#include "platform/PngFile.h"

#include <png.h>
#include <vector>

namespace platform {
namespace {

// libpng reports errors through a longjmp; the message is kept for the caller.
void PngError(png_structp png, png_const_charp message)
{
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    *error = std::string("PNG: ") + message;
    // libpng requires that an error handler does not return.
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

} // namespace

// Only plain values live across the setjmp: everything that needs cleaning
// up is made by the caller before libpng starts.
bool WritePng(FILE* out, int width, int height, int bitDepth, int colourType,
              const uint8_t* const* rows, std::string* error)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, PngError, PngWarning);
    if (!png) {
        *error = "PNG: out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        *error = "PNG: out of memory";
        return false;
    }
    // Zero on the direct call; a jump from PngError arrives here with a nonzero value and *error
    // already filled in.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), bitDepth, colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool WritePicturePng(FILE* out, const Picture& picture, std::string* error)
{
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() != size_t(picture.width) * size_t(picture.height)) {
        *error = "there is no picture to write";
        return false;
    }
    // Sized once, as the row pointers below point into it.
    std::vector<png_byte> pixels(picture.pixels.size() * 3);
    for (size_t k = 0; k < picture.pixels.size(); ++k) {
        const uint32_t argb = picture.pixels[k];
        // The shifts make the byte order independent of the machine: 0xFF102030 gives 0x10, 0x20,
        // 0x30.
        pixels[3 * k] = png_byte(argb >> 16);
        pixels[3 * k + 1] = png_byte(argb >> 8);
        pixels[3 * k + 2] = png_byte(argb);
    }
    std::vector<const uint8_t*> rows(size_t(picture.height));
    for (int r = 0; r < picture.height; ++r)
        rows[size_t(r)] = &pixels[size_t(r) * size_t(picture.width) * 3];
    return WritePng(out, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, rows.data(), error);
}

} // namespace platform
