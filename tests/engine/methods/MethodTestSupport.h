#pragma once

#include "engine/ComposedEngine.h"
#include "engine/methods/OcclusionMethod.h"
#include "engine/methods/QuadTreeMethod.h"
#include "platform/ScriptedDialogs.h"
#include "support/CallRecordingBackend.h"

#include <functional>
#include <memory>

using QuadTreeEngine = ComposedEngine<CallRecordingBackend, QuadTreeMethod>;
using OcclusionEngine = ComposedEngine<CallRecordingBackend, OcclusionMethod>;

inline int SideOf(int level)
{
    return 1 << (2 * level);
}

// A terrain vertex array of `level` laid out as the terrain mesh lays it out
// (x along columns, z along rows, spacing 40 / (side - 1)), with the given
// heights. Each vertex's colour holds its own index r * (side + 1) + c, so that
// a stored strip can be read back as grid positions.
inline std::unique_ptr<TerrainVertex[]> MakeVertices(int level,
                                                     const std::function<float(int, int)>& height)
{
    const int side = SideOf(level);
    const int n = side + 1;
    const float spacing = float(40.0 / (side - 1));
    auto vertices = std::make_unique<TerrainVertex[]>(size_t(n) * n);
    double z = 0.0;
    for (int r = 0; r < n; ++r) {
        double x = 0.0;
        for (int c = 0; c < n; ++c) {
            TerrainVertex& v = vertices[size_t(r) * n + c];
            v.position = {float(x), height(r, c), float(z)};
            v.normal = {0.0f, 1.0f, 0.0f};
            v.colour = uint32_t(r * n + c);
            x += spacing;
        }
        z += spacing;
    }
    return vertices;
}

inline float FlatZero(int, int)
{
    return 0.0f;
}

// Hands the engine a vertex array and builds the patches of `level`.
inline void BuildLevel(Engine& engine, int level,
                       const std::function<float(int, int)>& height = FlatZero)
{
    engine.vertices = MakeVertices(level, height);
    engine.BuildPatches(level);
}

// A camera at ground (x, y) and eye height h, turned by yaw about y and then
// pitched (positive looks down), as a view matrix.
inline Matrix4 ViewFrom(float x, float y, float h, float yaw, float pitch)
{
    const Matrix4 world =
        Multiply(Matrix4::RotationYawPitchRoll(yaw, pitch, 0.0f), Matrix4::Translation(x, h, y));
    return Inverse(world);
}
