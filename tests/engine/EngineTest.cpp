/*
 * Checks the state an engine has straight after construction, the settings it takes over, and the
 * mapping from height to colour. The first four tests each build their own OrderRecordingEngine
 * and read its fields directly; its list of calls, where checked, has to stay empty. Random state
 * and the frame counter are reached through static functions and not through the engine, so the
 * bubble test fixes the seed before it constructs one. The colour cases need no engine object:
 * each value in the table runs as a separate test against the static HeightColour.
 */
#include "engine/FrameCounter.h"
#include "engine/OrderRecordingEngine.h"
#include "engine/Seed.h"
#include "math/Random.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>

namespace {

TEST(EngineRecordTest, StartsWithTheDocumentedValues)
{
    OrderRecordingEngine engine;
    EXPECT_EQ(engine.layoutDirty, 0);
    EXPECT_EQ(engine.waveSize, 0.005f);
    EXPECT_EQ(engine.patches, nullptr);
    // Compares addresses: the engine has to point at the shared counter, not at one with equal
    // contents.
    EXPECT_EQ(engine.frameCounter, &FrameCounter::Instance());
    EXPECT_EQ(engine.window, nullptr);
    EXPECT_EQ(engine.patchesPerSide, 0);
    EXPECT_EQ(engine.lightOn, 1);
    EXPECT_EQ(engine.cloudsOn, 1);
    EXPECT_EQ(engine.fogOn, 1);
    EXPECT_EQ(engine.fullscreen, 0);
    EXPECT_EQ(engine.underwater, 0);
    EXPECT_EQ(engine.underwaterTint, 0u);
    EXPECT_EQ(engine.viewMatrix, Matrix4{});
    EXPECT_EQ(engine.vertices, nullptr);
    EXPECT_EQ(engine.vertexStride, 28);
    EXPECT_TRUE(engine.calls.empty()); // construction calls neither half
}

TEST(EngineRecordTest, SinTableUsesTheFloatPi)
{
    OrderRecordingEngine engine;
    // Entry i is sin(i x pi / 10), steps of 18 degrees: entry 1 is sin 18 = 0.309017, entry 5 the
    // peak, entry 15 the trough. The peaks can be compared exactly because sine is flat there and
    // the error of the float pi rounds away.
    EXPECT_EQ(engine.sinTable[0], 0.0f);
    EXPECT_EQ(engine.sinTable[5], 1.0f);
    EXPECT_EQ(engine.sinTable[15], -1.0f);
    EXPECT_NEAR(engine.sinTable[1], 0.309017, 1e-6);
    EXPECT_NEAR(engine.sinTable[19], -0.309017, 1e-6);
    // sin(3.1415927) with the float pi, which lies just above pi; the double pi
    // would give about 1.2e-16 here.
    EXPECT_FLOAT_EQ(engine.sinTable[10], -8.742278e-8f);
}

TEST(EngineRecordTest, BubblesTakeThreeDrawsEachFromTheClockSeed)
{
    const uint32_t seed = 0x1234ABCDu;
    // Has to come before the engine, whose constructor already makes the draws.
    const ScopedSeedOverride guard(seed);
    OrderRecordingEngine engine;

    uint32_t state = seed;
    // Repeats the generator step by step: the state wraps modulo 2^32 and bits 16 to 30 give a
    // value from 0 to 32767.
    const auto draw = [&state] {
        state = state * 214013u + 2531011u;
        return int((state >> 16) & 0x7FFF);
    };
    for (int k = 0; k < kBubbleCount; ++k) {
        SCOPED_TRACE(k);
        const Bubble& bubble = engine.bubbles[k];
        // The three draws stay separate statements because their order decides which field gets
        // which value.
        const int amplitude = draw();
        const int step = draw();
        const int period = draw();
        EXPECT_EQ(bubble.x, 392.0f);
        EXPECT_EQ(bubble.y, 292.0f);
        // Ranges from 0 to 60: the largest draw gives 32767 / 16383.5 x 30 = 60. The division is
        // done in double and narrowed last, which the exact comparison relies on.
        EXPECT_EQ(bubble.amplitude, float(amplitude / 16383.5 * 30.0));
        EXPECT_EQ(bubble.step, step % 6 + 3);
        EXPECT_EQ(bubble.period, period % 4);
        // Starts lower by the bubble's index, so it can be negative: period 2 in bubble 5 gives
        // -3.
        EXPECT_EQ(bubble.counter, period % 4 - k);
    }
    // Also catches a surplus draw after the last bubble, which no field would show.
    EXPECT_EQ(Random::State(), state); // exactly 60 draws
}

TEST(EngineRecordTest, ApplySettingsCopiesFlagsButNotWireframeOrApi)
{
    OrderRecordingEngine engine;
    EngineSettings settings;
    // This and the four flags below differ from the constructed values, so a copy that did nothing
    // would fail.
    settings.patchesPerSide = 0xFFFF;
    settings.fullscreen = 1;
    settings.light = 0;
    settings.clouds = 0;
    settings.fog = 0;
    settings.wireframe = 1;
    settings.api = kDirect3D;
    engine.ApplySettings(settings);
    EXPECT_EQ(engine.patchesPerSide, 65535); // zero-extended, not -1
    EXPECT_EQ(engine.fullscreen, 1);
    EXPECT_EQ(engine.lightOn, 0);
    EXPECT_EQ(engine.cloudsOn, 0);
    EXPECT_EQ(engine.fogOn, 0);
    EXPECT_TRUE(engine.calls.empty());

    // The same engine takes the opposite flags, which shows that they are set as well as cleared.
    settings.patchesPerSide = 32;
    settings.fullscreen = 0;
    settings.light = settings.clouds = settings.fog = 1;
    engine.ApplySettings(settings);
    EXPECT_EQ(engine.patchesPerSide, 32);
    EXPECT_EQ(engine.fullscreen, 0);
    EXPECT_EQ(engine.lightOn, 1);
    EXPECT_EQ(engine.cloudsOn, 1);
    EXPECT_EQ(engine.fogOn, 1);
}

// A height and the exact colour expected for it, laid out as 0x00RRGGBB.
struct ColourCase {
    float height;
    uint32_t colour;
};

class HeightColourTest : public testing::TestWithParam<ColourCase> {};

TEST_P(HeightColourTest, MatchesTheBand)
{
    EXPECT_EQ(Engine::HeightColour(GetParam().height), GetParam().colour)
        << "height " << GetParam().height;
}

// The nextafter heights are the floats right beside a limit and pin the side it belongs to: 1.2 is
// still brown, 0 and -1.2 are green. Fractions are cut off, not rounded: -2.2 gives 128 + 55.5 =
// 183.5, stored as 183. The 1e30 heights need the limit applied before the conversion to an
// integer, which is undefined for values out of range.
INSTANTIATE_TEST_SUITE_P(Bands, HeightColourTest,
                         testing::Values(
                             // rock and snow: grey 128 + (h - 1.2) x 55.5, limited to 255
                             ColourCase{2.4f, 0x00C2C2C2}, // 128 + 66
                             ColourCase{4.0f, 0x00FFFFFF}, ColourCase{1e30f, 0x00FFFFFF},
                             ColourCase{std::nextafter(1.2f, 2.0f), 0x00808080},
                             // brown: red 90 + h x 44.5, green 60 + h x 44.5
                             ColourCase{1.2f, 0x008F7100}, // 143, 113
                             ColourCase{0.5f, 0x00705200}, // 90 + 22, 60 + 22
                             ColourCase{std::nextafter(0.0f, 1.0f), 0x005A3C00},
                             // green 128 - 44.5 h
                             ColourCase{0.0f, 0x00008000}, ColourCase{-0.6f, 0x00009A00}, // 154.7
                             ColourCase{-1.2f, 0x0000B500},                               // 181
                             // water: blue 128 + (h + 1.2) x -55.5, limited to 255
                             ColourCase{std::nextafter(-1.2f, -2.0f), 0x00000080},
                             ColourCase{-2.2f, 0x000000B7}, // 183
                             ColourCase{-3.6f, 0x000000FF}, ColourCase{-1e30f, 0x000000FF},
                             // not a number: black rather than an undefined conversion
                             ColourCase{std::nanf(""), 0x00000000}));

} // namespace
