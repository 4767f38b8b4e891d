#pragma once

// Rules of the scene that both back ends draw the same way: the pictures'
// resources, where the bubbles start and how they rise, how the cloud layers
// drift and what a cloud texel is, and the stride and shader text of each
// vertex-shader mode. Speeds are per drawn frame.

#include "engine/Types.h"

#include <bit>
#include <cstdint>

// Bitmap resources of the two pictures.
inline constexpr int kSunBitmap = 101;    // 128 x 128, on pure red
inline constexpr int kBubbleBitmap = 112; // 16 x 16, on black

// ---------------------------------------------------------------- bubbles

// Screen point (pixels, y down) where every bubble starts and starts again: a
// 16 x 16 bubble centred on 800 x 600.
inline constexpr float kBubbleStartX = 392.0f;
inline constexpr float kBubbleStartY = 292.0f;

// One frame of a drawn bubble: every period + 2 frames it rises by `step`
// pixels, swaying along one sine period (`sinTable`) every 20 moves, and past
// the top of the screen it starts again from the start point. A bubble that
// was never dealt (step 0) keeps the centre line.
void MoveBubble(Bubble& bubble, const float (&sinTable)[kBubbleCount]);

// ---------------------------------------------------------------- clouds

inline constexpr int kCloudLayers = 5;
// Texture-coordinate offsets of the layers at program start.
inline constexpr float kCloudLayerStartOffsets[kCloudLayers] = {0.3f, 0.2f, 0.6f, 0.1f, 0.8f};
// Per-frame drift of each layer, by its exact bits: 0.01, 0.005, 0.00375,
// 0.003, 0.004 (the third and fifth are not the nearest floats to those
// decimals).
inline constexpr float kCloudLayerSpeeds[kCloudLayers] = {
    std::bit_cast<float>(0x3C23D70Au), std::bit_cast<float>(0x3BA3D70Au),
    std::bit_cast<float>(0x3B75C290u), std::bit_cast<float>(0x3B449BA6u),
    std::bit_cast<float>(0x3B83126Eu)};
// Past this offset a layer is drawn at 0 and goes on from there.
inline constexpr float kCloudOffsetLimit = 12.0f;
// The texture repeats this many times across the cloud plane.
inline constexpr float kCloudRepeats = 8.0f;

// The offset a layer is drawn at; an offset past the limit is reset to 0.
float CloudLayerOffset(float& offset);
// After a cloud pass: every layer moves on by its speed.
void AdvanceCloudLayers(float (&offsets)[kCloudLayers]);

// The cloud texel of a height: grey 128 + |trunc(64 h)| at alpha 0xCC below
// 200, transparent white from 200 on. The three colour channels being equal,
// the word is both an A8R8G8B8 texel and RGBA bytes in memory order. Every
// float has a texel: NaN and heights too large for an integer are
// transparent white.
uint32_t CloudTexel(float height);

// ---------------------------------------------------------------- shader modes

// A vertex-shader mode: the bytes of each terrain vertex it keeps and the
// VertexShader resource of its program.
struct ShaderMode {
    int method;
    int stride;
    int resource;
};

inline constexpr ShaderMode kShaderModes[] = {
    {kHeightColour, 24, 129},
    {kDistanceColour, 12, 128},
    {kWaving, 28, 130},
};

// The mode of render method `method`, or null for a method that is not one.
const ShaderMode* FindShaderMode(int method);
