#pragma once

// Shared by the back-end tests: picture pixels, small terrains, the viewer's
// camera matrix and the projection of world points into the 800 x 600 picture.

#include "engine/Engine.h"
#include "math/Matrix4.h"
#include "platform/Window.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace testscene {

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

// How a back end places pixel centres: Direct3D 9 samples pixel (i, j) at the
// integer point (i, j), OpenGL at (i + 0.5, j + 0.5).
enum class PixelCentres { kInteger, kHalf };

// Where a world point lands in an 800 x 600 picture (top row 0).
inline bool ProjectToPicture(const Engine& engine, Vec3 world, int* x, int* y, PixelCentres centres)
{
    const Matrix4 viewProjection = Multiply(engine.viewMatrix, engine.projectionMatrix);
    const float* m = viewProjection.data();
    const double w =
        world.x * double(m[3]) + world.y * double(m[7]) + world.z * double(m[11]) + double(m[15]);
    if (w <= 0.0)
        return false;
    const Vec3 clip = TransformCoord(world, viewProjection);
    const double px = (clip.x + 1.0) * 400.0, py = (1.0 - clip.y) * 300.0;
    if (centres == PixelCentres::kInteger) {
        *x = int(std::lround(px));
        *y = int(std::lround(py));
    } else {
        *x = int(px);
        *y = int(py);
    }
    return *x >= 0 && *x < 800 && *y >= 0 && *y < 600;
}

} // namespace testscene
