#pragma once

// Shared by the OpenGL back-end tests: a GL engine on a headless Mesa window,
// scripted message boxes, a frame counter that stands still, and small
// terrains and cameras.

#include "backends/opengl/GLEngine.h"
#include "engine/ComposedEngine.h"
#include "engine/FrameCounter.h"
#include "math/Matrix4.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Headless.h"
#include "platform/ScriptedDialogs.h"
#include "platform/Window.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace gltest {

// One picture pixel split into channels.
struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

inline Rgb PixelAt(const platform::Picture& picture, int x, int y)
{
    const uint32_t p = picture.pixels[size_t(y) * size_t(picture.width) + size_t(x)];
    return {int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
}

inline bool Near(Rgb a, Rgb b, int tolerance = 2)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// A heightmap of `level`: (4^level + 1)^2 samples, all `height`.
inline std::vector<float> FlatHeights(int level, float height)
{
    const size_t n = (size_t(1) << (2 * level)) + 1;
    return std::vector<float>(n * n, height);
}

// A round hill of `peak` in the middle of the 40 x 40 square on ground `base`.
inline std::vector<float> HillHeights(int level, float base, float peak, float radius)
{
    const int s = 1 << (2 * level);
    const int n = s + 1;
    const double spacing = 40.0 / (s - 1);
    std::vector<float> heights(size_t(n) * size_t(n));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const double dx = j * spacing - 20.0;
            const double dz = i * spacing - 20.0;
            const double d = std::sqrt(dx * dx + dz * dz) / radius;
            const double h =
                d < 1.0 ? base + (peak - base) * (0.5 + 0.5 * std::cos(d * M_PI)) : base;
            heights[size_t(i) * size_t(n) + size_t(j)] = float(h);
        }
    }
    return heights;
}

// The camera's view matrix as the viewer builds it: translation to the eye,
// then the yaw-pitch-roll rotation (positive pitch looks up, yaw 0 looks
// along +z, yaw -pi/2 along +x).
inline Matrix4 CameraView(Vec3 camera, float yaw, float pitch)
{
    const Matrix4 t = Matrix4::Translation(-camera.x, -camera.z, -camera.y);
    const Matrix4 r = Matrix4::RotationYawPitchRoll(yaw, float(pitch * std::cos(yaw)),
                                                    float(pitch * std::sin(yaw)));
    return Multiply(t, r);
}

// Where a world point lands in an 800 x 600 picture (top row 0).
inline bool ProjectToPicture(const Engine& engine, Vec3 world, int* x, int* y)
{
    const Matrix4 viewProjection = Multiply(engine.viewMatrix, engine.projectionMatrix);
    const float* m = viewProjection.data();
    const double w =
        world.x * double(m[3]) + world.y * double(m[7]) + world.z * double(m[11]) + double(m[15]);
    if (w <= 0.0)
        return false;
    const Vec3 clip = TransformCoord(world, viewProjection);
    *x = int((clip.x + 1.0) * 400.0);
    *y = int((1.0 - clip.y) * 300.0);
    return *x >= 0 && *x < 800 && *y >= 0 && *y < 600;
}

} // namespace gltest
