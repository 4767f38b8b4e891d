#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One hinted monochrome glyph, laid out for glBitmap: `bits` holds `height`
// rows of (width + 7) / 8 bytes, bottom row first, leftmost pixel in the most
// significant bit. The bitmap's lower-left corner lies `originX` pixels left
// of and `originY` pixels below the raster position (originY is the depth of
// the glyph under the baseline); the raster position then moves `advanceX`.
struct Glyph {
    int width = 0;
    int height = 0;
    float originX = 0;
    float originY = 0;
    float advanceX = 0;
    std::vector<uint8_t> bits;
};

// One anti-aliased glyph: `coverage` is width x height bytes (0 to 255), top
// row first; its top-left pixel lies `left` pixels right of the pen and `top`
// pixels above the baseline; the pen then moves `advance` pixels.
struct CoverageGlyph {
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    int advance = 0;
    std::vector<uint8_t> coverage;
};

// Line metrics of a face at one size, in whole pixels.
struct FontMetrics {
    int ascent = 0;     // baseline below the top of a line
    int descent = 0;    // bottom of a line below the baseline
    int lineHeight = 0; // from one line's top to the next
};

// The two faces the program draws with.
enum class FontFace {
    Sans,     // what Fontconfig gives for "Arial" (Liberation Sans on Debian)
    SansBold, // the bold of the same family, for the "Processing" notice
};

// The file Fontconfig resolves for the face, or "" when there is none.
std::string FontFile(FontFace face);

// Characters first .. first + count - 1 of "Arial" at a character height of
// 12 pixels (the em square: a Windows font height of -12), hinted and
// monochrome. Empty when the font cannot be loaded; characters the face lacks
// come back empty (no bits) with the advance of its missing-glyph box.
std::vector<Glyph> LoadGlyphs(int first, int count);

// The same characters anti-aliased (8-bit coverage) at `pixelHeight`.
std::vector<CoverageGlyph> LoadCoverageGlyphs(int first, int count, int pixelHeight = 12,
                                              FontFace face = FontFace::Sans);

// Monochrome glyphs as coverage 0 or 255, for text drawn without smoothing.
std::vector<CoverageGlyph> LoadMonochromeGlyphs(int first, int count, int pixelHeight,
                                                FontFace face);

// Ascent, descent and line height of the face at `pixelHeight`; all 0 when the
// font cannot be loaded.
FontMetrics GetFontMetrics(int pixelHeight, FontFace face = FontFace::Sans);

} // namespace platform
