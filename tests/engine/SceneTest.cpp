/*
 * Pins the arithmetic of the cloud layers, cloud texels and bubbles, and the shader mode lookup,
 * by calling the functions directly. Expected floats are either exact or computed by the same
 * operations, so the tests compare with EXPECT_EQ instead of a tolerance. The bubble tests share a
 * fixture whose table holds multiples of 1/64 in place of real sines.
 */
#include "engine/Scene.h"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(SceneTest, CloudLayerSpeedsKeepTheirExactBits)
{
    const uint32_t bits[kCloudLayers] = {0x3C23D70A, 0x3BA3D70A, 0x3B75C290, 0x3B449BA6,
                                         0x3B83126E};
    for (int i = 0; i < kCloudLayers; ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(kCloudLayerSpeeds[i]), bits[i]) << "layer " << i;
}

TEST(SceneTest, CloudLayersDriftAndStartAgainPastTwelve)
{
    float offsets[kCloudLayers] = {0.3f, 12.0f, 12.01f, -1.0f, 0.0f};
    EXPECT_EQ(CloudLayerOffset(offsets[1]), 12.0f); // 12 itself is kept
    // The reset is written back to the array, so the advance below leaves this layer at its bare
    // speed.
    EXPECT_EQ(CloudLayerOffset(offsets[2]), 0.0f);
    EXPECT_EQ(offsets[2], 0.0f);
    EXPECT_EQ(CloudLayerOffset(offsets[3]), -1.0f);
    AdvanceCloudLayers(offsets);
    EXPECT_EQ(offsets[0], 0.3f + std::bit_cast<float>(0x3C23D70Au));
    // Advancing does not wrap: the offset now lies past 12 until CloudLayerOffset is next called
    // on it.
    EXPECT_EQ(offsets[1], 12.0f + std::bit_cast<float>(0x3BA3D70Au));
    EXPECT_EQ(offsets[2], std::bit_cast<float>(0x3B75C290u));
    EXPECT_EQ(offsets[4], std::bit_cast<float>(0x3B83126Eu));
}

// Grey 128 + |trunc(64 h)| below 200, transparent white from there on, for
// every float: NaN, infinities and heights past any integer included.
TEST(SceneTest, CloudTexelOfEveryHeight)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // 1.109375 * 64 is 71, giving 199 or 0xC7, the last grey; 1.125 * 64 is 72, giving 200, the
    // first white. 1.12 truncates from 71.68 to 71 and stays grey.
    const struct {
        float height;
        uint32_t texel;
    } cases[] = {
        {0.0f, 0xCC808080},   {-0.0f, 0xCC808080},         {0.01f, 0xCC808080},
        {-0.01f, 0xCC808080}, {0.5f, 0xCCA0A0A0},          {-0.5f, 0xCCA0A0A0},
        {0.99f, 0xCCBFBFBF},  {1.109375f, 0xCCC7C7C7},     {-1.109375f, 0xCCC7C7C7},
        {1.12f, 0xCCC7C7C7},  {1.125f, 0x00FFFFFF},        {-1.125f, 0x00FFFFFF},
        {100.0f, 0x00FFFFFF}, {4e7f, 0x00FFFFFF},          {-4e7f, 0x00FFFFFF},
        {1e30f, 0x00FFFFFF},  {-1e30f, 0x00FFFFFF},        {kInf, 0x00FFFFFF},
        {-kInf, 0x00FFFFFF},  {std::nanf(""), 0x00FFFFFF}, {-std::nanf(""), 0x00FFFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CloudTexel(c.height), c.texel) << c.height;
}

class BubbleTest : public testing::Test {
protected:
    BubbleTest()
    {
        // With a sway of 32, entry k shifts x by k / 2 from 392, so x alone tells which entry was
        // read.
        for (int k = 0; k < kBubbleCount; ++k)
            sinTable[k] = float(k) / 64.0f; // exact, so that every x below is exact
    }
    float sinTable[kBubbleCount];
};

// A bubble moves in the frame after its counter passed its period: here
// period 1, so frames 1 and 2 only count and frame 3 moves.
TEST_F(BubbleTest, WaitsForItsPeriodThenRisesAndSways)
{
    Bubble bubble = {392.0f, 292.0f, 32.0f, 4, 1, 0};
    MoveBubble(bubble, sinTable);
    MoveBubble(bubble, sinTable);
    EXPECT_EQ(bubble.y, 292.0f);
    EXPECT_EQ(bubble.counter, 2);
    MoveBubble(bubble, sinTable);
    EXPECT_EQ(bubble.counter, 0);
    EXPECT_EQ(bubble.y, 288.0f);
    // (292 - 288) / 4 = entry 1: 32 * 1/64 + 392.
    EXPECT_EQ(bubble.x, 392.5f);
}

TEST_F(BubbleTest, SwayEntryFollowsTheRiseAndWrapsEveryTwentyMoves)
{
    // For y 200 and step 3 the bubble moves to 197, a rise of 95; 95 / 3 truncates to 31, and 31 %
    // 20 picks entry 11. A step of 0 has no quotient, so entry 0 is expected.
    const struct {
        float y;
        int step;
        float x; // after one move
    } cases[] = {
        {292.0f, 3, 392.0f + 32.0f * 1 / 64},  // rise 3: entry 1
        {200.0f, 3, 392.0f + 32.0f * 11 / 64}, // rise 95: entry 31 % 20
        {-4.0f, 3, 392.0f + 32.0f * 19 / 64},  // rise 299: entry 99 % 20
        {300.5f, 8, 392.0f},                   // y 292.5: rise 0, entry 0
        {310.0f, 8, 392.0f + 32.0f * 19 / 64}, // rise -10 below the start: entry -1 + 20
        {290.0f, 0, 392.0f},                   // never dealt: entry 0, the centre line
    };
    for (const auto& c : cases) {
        // Period 0 with counter 1 is already due, so a single call moves the bubble. Starting x at
        // 0 shows that x is set from the centre line, not added to.
        Bubble bubble = {0.0f, c.y, 32.0f, c.step, 0, 1};
        MoveBubble(bubble, sinTable);
        EXPECT_EQ(bubble.x, c.x) << c.y << " step " << c.step;
    }
}

TEST_F(BubbleTest, StartsAgainPastTheTopOfTheScreen)
{
    // NaN fails every ordered comparison, so this case requires that a lost position also restarts
    // instead of staying NaN for good.
    for (float y : {-4.0f, -10.0f, std::nanf("")}) { // y - 4 at or past -8
        Bubble bubble = {100.0f, y, 32.0f, 4, 0, 1};
        MoveBubble(bubble, sinTable);
        EXPECT_EQ(bubble.x, kBubbleStartX) << y;
        EXPECT_EQ(bubble.y, kBubbleStartY) << y;
        EXPECT_EQ(bubble.counter, 0);
    }
    Bubble above = {100.0f, -3.5f, 32.0f, 4, 0, 1};
    MoveBubble(above, sinTable);
    EXPECT_EQ(above.y, -7.5f); // still on screen
}

TEST(SceneTest, ShaderModesAndTheirResources)
{
    ASSERT_NE(FindShaderMode(kHeightColour), nullptr);
    EXPECT_EQ(FindShaderMode(kHeightColour)->stride, 24);
    EXPECT_EQ(FindShaderMode(kHeightColour)->resource, 129);
    EXPECT_EQ(FindShaderMode(kDistanceColour)->stride, 12);
    EXPECT_EQ(FindShaderMode(kDistanceColour)->resource, 128);
    EXPECT_EQ(FindShaderMode(kWaving)->stride, 28);
    EXPECT_EQ(FindShaderMode(kWaving)->resource, 130);
    // Values with no shader mode, negative and large ones included, give null rather than a wrong
    // entry.
    for (int method : {int(kQuadTree), int(kOcclusion), int(kRayTracing), int(kKeepMethod), -1, 99})
        EXPECT_EQ(FindShaderMode(method), nullptr) << method;
}

} // namespace
