/*
 * Loads a PNG into memory through libpng and turns it into forms that tests can compare. Read
 * fills an Image with the samples unconverted, and the other functions work from that Image alone,
 * checking its `read` flag first. A failed read therefore ends as "not read" or an empty vector.
 */
#include "PngRead.h"

#include <cstdio>
#include <png.h>

namespace testpng {

Image Read(const std::string& path)
{
    Image image;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return image;
    // With no handlers given, libpng uses its own, which jump back to the setjmp below on an
    // error.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Only `image` (not a local of this frame's registers) changes after setjmp.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, in);
        // The identity transform keeps palette indices and 16-bit byte order as stored, which
        // Samples16 relies on.
        png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        image.width = png_get_image_width(png, info);
        image.height = png_get_image_height(png, info);
        image.bitDepth = png_get_bit_depth(png, info);
        image.colourType = png_get_color_type(png, info);
        image.rowBytes = png_get_rowbytes(png, info);
        png_bytepp rows = png_get_rows(png, info);
        // The rows belong to libpng and go with the read struct, so they are copied out first.
        image.bytes.reserve(image.rowBytes * image.height);
        for (uint32_t y = 0; y < image.height; ++y)
            image.bytes.insert(image.bytes.end(), rows[y], rows[y] + image.rowBytes);
        // Set last, so an error part way leaves it false even if the sizes are already filled in.
        image.read = true;
    }
    // Reached after success and after an error alike, so the struct and the file are released
    // either way.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
    return image;
}

std::string Describe(const Image& image)
{
    if (!image.read)
        return "not read";
    std::string colours;
    switch (image.colourType) {
    case PNG_COLOR_TYPE_GRAY:
        colours = "grey";
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        colours = "grey and alpha";
        break;
    case PNG_COLOR_TYPE_RGB:
        colours = "RGB";
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        colours = "RGBA";
        break;
    case PNG_COLOR_TYPE_PALETTE:
        colours = "palette";
        break;
    default:
        colours = "colour type " + std::to_string(image.colourType);
        break;
    }
    return std::to_string(image.width) + " x " + std::to_string(image.height) + ", " +
           std::to_string(image.bitDepth) + "-bit " + colours;
}

std::vector<uint32_t> RgbPixels(const Image& image)
{
    std::vector<uint32_t> pixels;
    if (!image.read || image.bitDepth != 8 || image.colourType != PNG_COLOR_TYPE_RGB)
        return pixels;
    pixels.reserve(size_t(image.width) * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = &image.bytes[y * image.rowBytes];
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = row + 3 * x;
            // Bytes 12 34 56 (hex) become 0xFF123456.
            pixels.push_back(0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    }
    return pixels;
}

// Channels stay interleaved, so a 16-bit RGB image gives three entries per pixel. Bytes 12 34
// (hex) become 0x1234 on any host.
std::vector<uint16_t> Samples16(const Image& image)
{
    std::vector<uint16_t> samples;
    if (!image.read || image.bitDepth != 16)
        return samples;
    samples.reserve(image.bytes.size() / 2);
    for (size_t k = 0; k + 1 < image.bytes.size(); k += 2)
        samples.push_back(uint16_t(image.bytes[k] << 8 | image.bytes[k + 1]));
    return samples;
}

} // namespace testpng
