#include "platform/DialogCanvas.h"

#include <SDL.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 120;
constexpr int kHeight = 24;
constexpr uint32_t kFace = 0xFFD4D0C8u;

// A label drawn by DrawLabel onto a software renderer, as the dialogs draw it,
// read back as 0xAARRGGBB words.
class DrawnLabel {
public:
    DrawnLabel(const std::string& text, float x, float y)
    {
        SDL_Surface* surface =
            SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
        SDL_Renderer* renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
        std::string error;
        auto canvas = platform::DialogCanvas::Create(&error);
        if (renderer && canvas && canvas->AttachRenderer(renderer, &error)) {
            ImDrawList* draw = canvas->BeginFrame(kWidth, kHeight, -1, -1, false);
            platform::DrawLabel(draw, ImVec2(x, y), text, platform::kDialogText);
            canvas->EndFrame();
            const auto* rows = static_cast<const uint8_t*>(surface->pixels);
            for (int row = 0; row < kHeight; ++row) {
                const auto* line = reinterpret_cast<const uint32_t*>(rows + row * surface->pitch);
                pixels.insert(pixels.end(), line, line + kWidth);
            }
        }
        canvas.reset();
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (surface)
            SDL_FreeSurface(surface);
    }

    bool Ink(int x, int y) const { return pixels[size_t(y) * kWidth + size_t(x)] != kFace; }
    // The columns with ink in rows [top, bottom).
    std::vector<bool> InkColumns(int top, int bottom) const
    {
        std::vector<bool> columns(kWidth, false);
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < kWidth; ++x)
                columns[size_t(x)] = columns[size_t(x)] || Ink(x, y);
        return columns;
    }
    // The last row with ink, and the first.
    int LastInkRow() const
    {
        for (int y = kHeight - 1; y >= 0; --y)
            for (int x = 0; x < kWidth; ++x)
                if (Ink(x, y))
                    return y;
        return -1;
    }

    std::vector<uint32_t> pixels;
};

// Runs of inked columns, [first, last] each.
std::vector<std::pair<int, int>> Runs(const std::vector<bool>& columns)
{
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < int(columns.size()); ++x) {
        if (!columns[size_t(x)])
            continue;
        if (!runs.empty() && runs.back().second == x - 1)
            runs.back().second = x;
        else
            runs.push_back({x, x});
    }
    return runs;
}

// Inside a word the letters stand evenly: no blank gap is more than one
// pixel wider than another, and every pixel is either text or face (hinted
// monochrome glyphs, copied whole, at any starting position).
TEST(DialogCanvasTest, WordsAreDrawnWithoutGapsAtAnyPosition)
{
    for (const char* word : {"Cancel", "Level", "Wireframe", "Example"}) {
        for (float x : {4.0f, 4.3f, 4.5f, 4.8f}) {
            SCOPED_TRACE(std::string(word) + " at " + std::to_string(x));
            const DrawnLabel label(word, x, 2.0f);
            ASSERT_FALSE(label.pixels.empty());
            const std::set<uint32_t> colours(label.pixels.begin(), label.pixels.end());
            EXPECT_EQ(colours, (std::set<uint32_t>{kFace, 0xFF000000u}));
            const auto runs = Runs(label.InkColumns(0, kHeight));
            ASSERT_GE(runs.size(), 2u);
            int narrowest = kWidth;
            int widest = 0;
            for (size_t i = 1; i < runs.size(); ++i) {
                const int gap = runs[i].first - runs[i - 1].second - 1;
                narrowest = std::min(narrowest, gap);
                widest = std::max(widest, gap);
            }
            EXPECT_LE(widest, narrowest + 1);
            EXPECT_LE(widest, 2);
        }
    }
}

// The mnemonic's underline lies under its letter: below the text, within
// the columns of that letter's ink.
TEST(DialogCanvasTest, MnemonicUnderlineSitsUnderItsLetter)
{
    struct Case {
        const char* text;
        const char* plain;
        bool lastLetter; // the letter is the word's last, else its first
    };
    for (const Case& c :
         {Case{"Leve&l", "Level", true}, Case{"&Cancel", "Cancel", false},
          Case{"Remak&e", "Remake", true}, Case{"&Wireframe", "Wireframe", false}}) {
        for (float x : {4.0f, 4.6f}) {
            SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(x));
            const DrawnLabel plain(c.plain, x, 2.0f);
            const DrawnLabel marked(c.text, x, 2.0f);
            const int textBottom = plain.LastInkRow();
            ASSERT_GT(textBottom, 0);
            // The same glyphs (none of these words reaches below its
            // baseline), and the underline as the only ink below them.
            for (int y = 0; y <= textBottom; ++y)
                for (int column = 0; column < kWidth; ++column)
                    ASSERT_EQ(plain.Ink(column, y), marked.Ink(column, y)) << column << "," << y;
            const int underline = marked.LastInkRow();
            ASSERT_GT(underline, textBottom);
            const auto lineRuns = Runs(marked.InkColumns(textBottom + 1, kHeight));
            ASSERT_EQ(lineRuns.size(), 1u);
            const auto letters = Runs(plain.InkColumns(0, textBottom + 1));
            const auto letter = c.lastLetter ? letters.back() : letters.front();
            EXPECT_GE(lineRuns[0].first, letter.first);
            EXPECT_LE(lineRuns[0].second, letter.second);
            EXPECT_GE(lineRuns[0].second - lineRuns[0].first + 1, 1);
        }
    }
}

// A canvas leaves the current ImGui context as it found it, also when it is
// destroyed: never one that is gone, in which ImGui would go on counting its
// allocations.
TEST(DialogCanvasTest, LeavesTheCurrentContextAsItFoundIt)
{
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
    std::string error;
    auto outer = platform::DialogCanvas::Create(&error);
    ASSERT_TRUE(outer) << error;
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    outer.reset();
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);

    ImGuiContext* other = ImGui::CreateContext();
    ImGui::SetCurrentContext(other);
    auto inner = platform::DialogCanvas::Create(&error);
    ASSERT_TRUE(inner) << error;
    EXPECT_EQ(ImGui::GetCurrentContext(), other);
    EXPECT_GT(inner->TextSize("Cancel").x, 0.0f);
    EXPECT_EQ(ImGui::GetCurrentContext(), other);
    inner.reset();
    EXPECT_EQ(ImGui::GetCurrentContext(), other);
    ImGui::DestroyContext(other);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

} // namespace
