/*
 * Finds the font file through Fontconfig and renders ranges of characters with FreeType, as packed
 * bits for glBitmap or as one byte per pixel. Each loader checks the range, opens a Face for the
 * length of the call and copies every glyph out of FreeType's slot before rendering the next. A
 * font that fails to open gives an empty result, while a single failed character gives an empty
 * glyph, so entry i still belongs to character first + i. Only the file names are kept between
 * calls.
 */
#include "platform/Fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstring>

namespace platform {
namespace {

std::string ResolveFile(const char* family, bool bold)
{
    if (!FcInit())
        return {};
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // FcFontMatch expects a pattern already completed by both substitutions; the configured
    // aliases, which may replace Arial by another family, take effect here.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string file;
    FcChar8* path = nullptr;
    // The path belongs to the match, so it is copied into a string before the match is destroyed.
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
        file = reinterpret_cast<const char*>(path);
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

// One FreeType face at one pixel size; closes itself.
class Face {
public:
    // Failures do not throw: they leave the face null, which operator bool reports. Callers must
    // test that before using Render, Slot or Get.
    Face(FontFace which, int pixelHeight)
    {
        const std::string file = FontFile(which);
        if (file.empty() || pixelHeight <= 0 || pixelHeight > 1000) {
            std::fprintf(stderr, "No font for \"Arial\" at %d pixels\n", pixelHeight);
            return;
        }
        if (FT_Init_FreeType(&library) != 0) {
            library = nullptr;
            return;
        }
        if (FT_New_Face(library, file.c_str(), 0, &face) != 0 ||
            FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelHeight)) != 0) {
            std::fprintf(stderr, "Cannot load the font %s\n", file.c_str());
            // The file may have opened and only the size been refused. The face is closed and set
            // to null so that the destructor does not close it again; the library is left to the
            // destructor.
            if (face)
                FT_Done_Face(face);
            face = nullptr;
        }
    }
    ~Face()
    {
        // The face must go first, since FT_Done_FreeType also destroys the faces that belong to
        // the library.
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
    // A copy would close the same FreeType handles twice.
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    explicit operator bool() const { return face != nullptr; }

    // Renders `c` into the glyph slot; false when FreeType fails.
    bool Render(int c, bool monochrome)
    {
        // The index is 0 for a character the face lacks; glyph 0 is then loaded like any other, so
        // this alone is not a failure.
        const FT_UInt index = FT_Get_Char_Index(face, FT_ULong(c));
        // Monochrome output needs both flags: one picks hinting suited to black and white, the
        // other makes the renderer produce one bit per pixel.
        const FT_Int32 flags =
            FT_LOAD_RENDER | (monochrome ? FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME : 0);
        return FT_Load_Glyph(face, index, flags) == 0;
    }
    FT_GlyphSlot Slot() const { return face->glyph; }
    FT_Face Get() const { return face; }

private:
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

bool ValidRange(int first, int count)
{
    // Subtracting count from the limit avoids the overflow that first + count could cause. The
    // earlier tests have by then limited count to 1 to 65536.
    return first >= 0 && count > 0 && count <= 0x10000 && first <= 0x10FFFF - count;
}

// Coverage of the rendered slot, top row first; mono bitmaps become 0 or 255.
CoverageGlyph CoverageOf(FT_GlyphSlot slot)
{
    CoverageGlyph glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    glyph.width = int(bitmap.width);
    glyph.height = int(bitmap.rows);
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    // FreeType gives the advance in 64ths of a pixel: 448 >> 6 is 7 pixels.
    glyph.advance = int(slot->advance.x >> 6);
    glyph.coverage.assign(size_t(glyph.width) * size_t(glyph.height), 0);
    for (int y = 0; y < glyph.height; ++y) {
        // The pitch is the distance in bytes between rows; it can exceed the width through padding
        // and is signed, hence the signed product.
        const uint8_t* row = bitmap.buffer + ptrdiff_t(y) * bitmap.pitch;
        uint8_t* out = glyph.coverage.data() + size_t(y) * size_t(glyph.width);
        for (int x = 0; x < glyph.width; ++x) {
            // Eight pixels share a byte, leftmost in the top bit: pixel 10 is in byte 1 under the
            // mask 0x80 >> 2 = 0x20.
            if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
                out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            else
                out[x] = row[x];
        }
    }
    return glyph;
}

std::vector<CoverageGlyph> LoadCoverage(int first, int count, int pixelHeight, FontFace which,
                                        bool monochrome)
{
    if (!ValidRange(first, count))
        return {};
    Face face(which, pixelHeight);
    if (!face)
        return {};
    std::vector<CoverageGlyph> glyphs;
    glyphs.reserve(size_t(count));
    for (int c = first; c < first + count; ++c)
        glyphs.push_back(face.Render(c, monochrome) ? CoverageOf(face.Slot()) : CoverageGlyph{});
    return glyphs;
}

} // namespace

std::string FontFile(FontFace face)
{
    // Resolved once per face; Fontconfig's answer does not change during a run.
    static const std::string regular = ResolveFile("Arial", false);
    // Both files are looked up on the first call, whichever face it asks for, and an empty answer
    // is kept as well, not retried.
    static const std::string bold = ResolveFile("Arial", true);
    return face == FontFace::SansBold ? bold : regular;
}

std::vector<Glyph> LoadGlyphs(int first, int count)
{
    if (!ValidRange(first, count))
        return {};
    Face face(FontFace::Sans, 12);
    if (!face)
        return {};
    std::vector<Glyph> glyphs;
    glyphs.reserve(size_t(count));
    for (int c = first; c < first + count; ++c) {
        Glyph glyph;
        if (face.Render(c, true)) {
            const FT_GlyphSlot slot = face.Slot();
            const FT_Bitmap& bitmap = slot->bitmap;
            glyph.width = int(bitmap.width);
            glyph.height = int(bitmap.rows);
            // The sign flips because FreeType counts to the right of the pen and originX to the
            // left.
            glyph.originX = float(-slot->bitmap_left);
            // A bitmap 9 rows high whose top is 7 above the baseline reaches 2 pixels below it.
            glyph.originY = float(glyph.height - slot->bitmap_top);
            glyph.advanceX = float(slot->advance.x >> 6);
            // Rows are rounded up to whole bytes: 9 pixels take 2.
            const size_t rowBytes = size_t(glyph.width + 7) / 8;
            glyph.bits.assign(rowBytes * size_t(glyph.height), 0);
            // FreeType gives the top row first; glBitmap wants the bottom row first.
            for (int y = 0; y < glyph.height; ++y) {
                const uint8_t* row = bitmap.buffer + ptrdiff_t(y) * bitmap.pitch;
                // Copies only the bytes that hold pixels, so padding in FreeType's rows does not
                // reach the packed result.
                std::memcpy(glyph.bits.data() + size_t(glyph.height - 1 - y) * rowBytes, row,
                            rowBytes);
            }
        }
        glyphs.push_back(std::move(glyph));
    }
    return glyphs;
}

std::vector<CoverageGlyph> LoadCoverageGlyphs(int first, int count, int pixelHeight, FontFace face)
{
    return LoadCoverage(first, count, pixelHeight, face, false);
}

std::vector<CoverageGlyph> LoadMonochromeGlyphs(int first, int count, int pixelHeight,
                                                FontFace face)
{
    return LoadCoverage(first, count, pixelHeight, face, true);
}

FontMetrics GetFontMetrics(int pixelHeight, FontFace which)
{
    Face face(which, pixelHeight);
    if (!face)
        return {};
    const FT_Size_Metrics& metrics = face.Get()->size->metrics;
    FontMetrics result;
    // Adding 63 before the shift rounds up to a whole pixel, so nothing is cut off: 720 / 64 =
    // 11.25 becomes 12. The descender is negative below the baseline and is negated first.
    result.ascent = int((metrics.ascender + 63) >> 6);
    result.descent = int((-metrics.descender + 63) >> 6);
    result.lineHeight = int((metrics.height + 63) >> 6);
    return result;
}

} // namespace platform
