/*
 * Advances bubbles and cloud layers in state the caller owns, and turns heights into cloud texels
 * and method numbers into shader modes.
 */
#include "engine/Scene.h"

#include <cmath>

void MoveBubble(Bubble& bubble, const float (&sinTable)[kBubbleCount])
{
    const int32_t previous = bubble.counter;
    bubble.counter = previous + 1;
    // The counter runs from 0 to period + 1 between moves, so a period of 3 moves the bubble on
    // every fifth call.
    if (previous <= bubble.period)
        return;
    bubble.counter = 0;
    bubble.y = float(double(bubble.y) - bubble.step);
    if (!(bubble.y > -8.0f)) {
        bubble.x = kBubbleStartX;
        bubble.y = kBubbleStartY;
        return;
    }
    int k = 0;
    if (bubble.step != 0)
        k = ((292 - int(bubble.y)) / bubble.step) % kBubbleCount;
    // A y above 292 can leave a negative remainder, which would index before the table.
    if (k < 0)
        k += kBubbleCount;
    bubble.x = float(double(bubble.amplitude) * sinTable[k] + kBubbleStartX);
}

float CloudLayerOffset(float& offset)
{
    if (offset > kCloudOffsetLimit)
        offset = 0.0f;
    return offset;
}

void AdvanceCloudLayers(float (&offsets)[kCloudLayers])
{
    for (int i = 0; i < kCloudLayers; ++i)
        offsets[i] = float(double(offsets[i]) + kCloudLayerSpeeds[i]);
}

uint32_t CloudTexel(float height)
{
    // In double, so that no height (however large, or NaN) overflows an integer.
    const double v = std::fabs(std::trunc(double(height) * 64.0)) + 128.0;
    // Height 0.5 gives 32 + 128 = 160, hence 0xCCA0A0A0; magnitudes from 1.125 up, and NaN, fail
    // this test.
    if (v < 200.0) {
        const uint32_t grey = uint32_t(v);
        return 0xCC000000u | grey << 16 | grey << 8 | grey;
    }
    return 0x00FFFFFFu;
}

const ShaderMode* FindShaderMode(int method)
{
    for (const ShaderMode& mode : kShaderModes)
        if (mode.method == method)
            return &mode;
    return nullptr;
}
