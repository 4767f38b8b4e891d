#include "platform/Fonts.h"

#include <gtest/gtest.h>

namespace {

int Bits(const platform::Glyph& glyph, int row)
{
    const size_t rowBytes = size_t(glyph.width + 7) / 8;
    int count = 0;
    for (size_t i = 0; i < rowBytes; ++i)
        count += __builtin_popcount(glyph.bits[size_t(row) * rowBytes + i]);
    return count;
}

TEST(FontsTest, ArialResolvesToLiberationSans)
{
    EXPECT_NE(platform::FontFile(platform::FontFace::Sans).find("LiberationSans-Regular"),
              std::string::npos)
        << platform::FontFile(platform::FontFace::Sans);
    EXPECT_NE(platform::FontFile(platform::FontFace::SansBold).find("LiberationSans-Bold"),
              std::string::npos);
}

TEST(FontsTest, TwelvePixelMetrics)
{
    const platform::FontMetrics metrics = platform::GetFontMetrics(12);
    // A 12-pixel em of an Arial-metric face: 11 above the baseline, 3 below.
    EXPECT_EQ(metrics.ascent, 11);
    EXPECT_EQ(metrics.descent, 3);
    EXPECT_GE(metrics.lineHeight, 13);
    EXPECT_LE(metrics.lineHeight, 15);
    EXPECT_EQ(platform::GetFontMetrics(0).ascent, 0);
}

TEST(FontsTest, MonochromeGlyphsForBitmapListsAreBottomRowFirst)
{
    const std::vector<platform::Glyph> glyphs = platform::LoadGlyphs(32, 96);
    ASSERT_EQ(glyphs.size(), 96u);
    const platform::Glyph& space = glyphs[0];
    for (uint8_t bits : space.bits)
        EXPECT_EQ(bits, 0);
    EXPECT_EQ(space.advanceX, 3.0f);

    // 'T': the bar is the top row, stored last; the stem alone is the first row.
    const platform::Glyph& t = glyphs['T' - 32];
    ASSERT_GE(t.height, 8);
    EXPECT_EQ(t.bits.size(), size_t(t.height) * size_t((t.width + 7) / 8));
    EXPECT_GE(Bits(t, t.height - 1), 5);
    EXPECT_LE(Bits(t, 0), 2);
    EXPECT_EQ(t.originY, 0.0f); // sits on the baseline
    EXPECT_GT(t.advanceX, 5.0f);

    // 'g' descends below the baseline; '1' and 'A' are cap height.
    EXPECT_GE(glyphs['g' - 32].originY, 2.0f);
    EXPECT_EQ(glyphs['A' - 32].height, glyphs['1' - 32].height);
    // Digits share one advance, as in Arial.
    for (char c = '0'; c <= '9'; ++c)
        EXPECT_EQ(glyphs[size_t(c - 32)].advanceX, glyphs['0' - 32].advanceX) << c;
    // Character 127 has no glyph in the face: its box of the missing glyph, or nothing.
    EXPECT_GT(glyphs[95].advanceX, 0.0f);
}

TEST(FontsTest, AntiAliasedAndMonochromeCoverage)
{
    const auto smooth = platform::LoadCoverageGlyphs('O', 1, 12);
    const auto sharp = platform::LoadMonochromeGlyphs('O', 1, 12, platform::FontFace::Sans);
    ASSERT_EQ(smooth.size(), 1u);
    ASSERT_EQ(sharp.size(), 1u);
    int partial = 0;
    for (uint8_t c : smooth[0].coverage)
        partial += c > 0 && c < 255;
    EXPECT_GT(partial, 4);
    for (uint8_t c : sharp[0].coverage)
        EXPECT_TRUE(c == 0 || c == 255);
    EXPECT_EQ(smooth[0].coverage.size(), size_t(smooth[0].width * smooth[0].height));
    EXPECT_GE(smooth[0].top, 8);
    EXPECT_LE(smooth[0].top, 10);
    EXPECT_GE(smooth[0].advance, 8);

    const auto bold = platform::LoadMonochromeGlyphs('P', 1, 16, platform::FontFace::SansBold);
    ASSERT_EQ(bold.size(), 1u);
    EXPECT_GE(bold[0].height, 11);
}

TEST(FontsTest, BadRangesGiveNothing)
{
    EXPECT_TRUE(platform::LoadGlyphs(32, 0).empty());
    EXPECT_TRUE(platform::LoadGlyphs(-1, 5).empty());
    EXPECT_TRUE(platform::LoadCoverageGlyphs(32, 96, 0).empty());
    EXPECT_TRUE(platform::LoadCoverageGlyphs(32, 96, -12).empty());
}

} // namespace
