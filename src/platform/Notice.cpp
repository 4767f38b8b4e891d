/*
 * Draws one line of text into an 800 x 600 picture by thresholding glyph coverage, without
 * blending. The text is walked twice with the same glyph lookup: the first pass sums the advances
 * so that the line can be centred, the second sets pixels and moves the pen. Glyphs and metrics
 * are loaded once and shared by later calls.
 */
#include "platform/Notice.h"

#include "platform/Fonts.h"

namespace platform {

void DrawNotice(Picture& picture, std::string_view text)
{
    constexpr int kWidth = 800;
    constexpr int kHeight = 600;
    // The pixel count is checked too, because the writes below index by kWidth and kHeight alone.
    if (picture.width != kWidth || picture.height != kHeight ||
        picture.pixels.size() != size_t(kWidth) * kHeight) {
        picture.width = kWidth;
        picture.height = kHeight;
        picture.pixels.assign(size_t(kWidth) * kHeight, 0xFF000000u);
    }

    // Loaded on first use and kept: the notice is drawn before every long task.
    static const std::vector<CoverageGlyph> glyphs =
        LoadMonochromeGlyphs(32, 96, kNoticePixelHeight, FontFace::SansBold);
    static const FontMetrics metrics = GetFontMetrics(kNoticePixelHeight, FontFace::SansBold);
    if (glyphs.empty())
        return;

    auto glyphOf = [&](char c) -> const CoverageGlyph* {
        // The unsigned cast keeps bytes above 127 from turning negative. 'A' (65) gives index 33;
        // a character outside the loaded range is skipped and takes no width.
        const int index = int(static_cast<unsigned char>(c)) - 32;
        return index >= 0 && index < int(glyphs.size()) ? &glyphs[size_t(index)] : nullptr;
    };
    int width = 0;
    for (char c : text) {
        if (const CoverageGlyph* glyph = glyphOf(c))
            width += glyph->advance;
    }
    int penX = (kWidth - width) / 2;
    const int baseline = kNoticeTop + metrics.ascent;
    for (char c : text) {
        const CoverageGlyph* glyph = glyphOf(c);
        if (!glyph)
            continue;
        for (int y = 0; y < glyph->height; ++y) {
            const int py = baseline - glyph->top + y;
            if (py < 0 || py >= kHeight)
                continue;
            for (int x = 0; x < glyph->width; ++x) {
                const int px = penX + glyph->left + x;
                if (px < 0 || px >= kWidth)
                    continue;
                if (glyph->coverage[size_t(y) * size_t(glyph->width) + size_t(x)] >= 128)
                    picture.pixels[size_t(py) * kWidth + size_t(px)] = kNoticeColour;
            }
        }
        penX += glyph->advance;
    }
}

} // namespace platform
