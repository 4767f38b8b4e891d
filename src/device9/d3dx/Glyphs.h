#pragma once

#include "platform/Fonts.h"

#include <vector>

namespace d3dx {

// The printable characters 32 to 127 of the platform's anti-aliased "Arial"
// at one character height.
struct GlyphSet {
    static constexpr int kFirst = 32;
    static constexpr int kCount = 96;
    int ascent = 0;     // baseline below the top of a line
    int lineHeight = 0; // from one line's top to the next
    std::vector<platform::CoverageGlyph> glyphs;

    // The glyph of `c`, or null outside 32..127.
    const platform::CoverageGlyph* Find(unsigned char c) const
    {
        const size_t index = size_t(c) - kFirst;
        return (c >= kFirst && index < glyphs.size()) ? &glyphs[index] : nullptr;
    }
};

// The glyphs at a character height of `pixelHeight`, loaded once per height
// and kept for the run; null when the platform has no such font.
const GlyphSet* ArialGlyphs(int pixelHeight);

} // namespace d3dx
