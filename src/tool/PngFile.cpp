#include "tool/PngFile.h"

#include "tool/ToolOptions.h"

#include <png.h>
#include <string>

namespace tool {
namespace {

struct ErrorContext {
    std::string_view command;
};

// libpng reports errors through a longjmp; the message goes to standard error.
void PngError(png_structp png, png_const_charp message)
{
    const auto* context = static_cast<const ErrorContext*>(png_get_error_ptr(png));
    ReportError(context->command, std::string("PNG: ") + message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

} // namespace

// Only plain values live across the setjmp: everything that needs cleaning
// up is made by the caller before libpng starts.
bool WritePng(FILE* out, int width, int height, int bitDepth, int colourType,
              const uint8_t* const* rows, std::string_view command)
{
    ErrorContext context{command};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, PngError, PngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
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

} // namespace tool
