#include "engine/methods/PatchGrid.h"

#include "engine/Parallel.h"
#include "platform/Dialogs.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Appends the strip of one patch, whose top-left vertex is row r0, column c0
// of the vertex array (`rowLength` vertices per row), q quads per side.
//
// Rows are taken in pairs: along the upper pair forward, then one turn vertex
// down the last column, back along the lower pair, and one turn vertex down
// the first column into the next pair. Each turn vertex makes one zero-area
// triangle (its three vertices share a grid column) and shifts the strip's
// parity by one, so the backward runs keep the winding of the forward runs.
void EmitPatchStrip(Engine& engine, const TerrainVertex* vertices, int rowLength, int r0, int c0,
                    int q, float* minHeight, float* maxHeight)
{
    const auto emit = [&](int r, int c) {
        engine.EmitVertex(vertices[size_t(r) * rowLength + c], minHeight, maxHeight);
    };
    emit(r0, c0);
    emit(r0 + 1, c0);
    for (int r = r0; r < r0 + q; r += 2) {
        for (int c = c0 + 1; c <= c0 + q; ++c) {
            emit(r, c);
            emit(r + 1, c);
        }
        emit(r + 2, c0 + q);
        for (int c = c0 + q - 1; c >= c0; --c) {
            emit(r + 1, c);
            emit(r + 2, c);
        }
        if (r + 2 != r0 + q)
            emit(r + 3, c0);
    }
}

void ReleaseIfPresent(Engine& engine, MeshHandle handle)
{
    if (handle != 0)
        engine.MeshOp(ReleaseMesh, handle, 1, 0);
}

// Plane with a unit axis `normal` through `point`, as the three-point rule
// gives it for a box of positive height.
Plane AxisPlane(Vec3 normal, Vec3 point)
{
    return {normal.x, normal.y, normal.z, float(-Dot(normal, point))};
}

bool Undefined(const Plane& plane)
{
    return plane.a == 0.0f && plane.b == 0.0f && plane.c == 0.0f;
}

} // namespace

int PatchesPerSide(int level)
{
    // 2 x 4^(level - 3): 2, 8, 32.
    return 2 << (2 * (level - 3));
}

void SetPatchBox(TerrainPatch& patch, float x0, float z0, float size, float minHeight,
                 float maxHeight)
{
    const float x1 = float(double(x0) + size);
    const float z1 = float(double(z0) + size);
    Hull& box = patch.box;
    for (int i = 0; i < 8; ++i)
        box.corners[i] = {(i & 1) ? x1 : x0, (i & 2) ? maxHeight : minHeight, (i & 4) ? z1 : z0};
    BuildHullPlanes(box);

    // Near, far, left and right of a zero-height box: each face is a line, so
    // its cross product is zero. Use the planes a box of any height has.
    const Vec3 axisNormals[4] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}};
    for (int k = 0; k < 4; ++k)
        if (Undefined(box.planes[k]))
            box.planes[k] = AxisPlane(axisNormals[k], box.corners[kHullPlaneCorners[k][0]]);
}

bool BuildPatchGrid(Engine& engine, int level)
{
    if (level < 3 || level > 5 || !engine.vertices) {
        engine.vertices.reset();
        platform::MessageBoxes().ShowMessage(
            level < 3 || level > 5 ? "Cannot build the terrain patches: level " +
                                         std::to_string(level) + " is not 3, 4 or 5"
                                   : std::string("Cannot build the terrain patches: no vertices"),
            "Error");
        return false;
    }

    const int n = PatchesPerSide(level);
    const int count = n * n;
    // A clean grid is refilled only when it was made for this level; anything
    // else (a missing grid, or one of another size) is made anew.
    if (engine.layoutDirty || !engine.patches || engine.patchesPerSide != n) {
        if (engine.patches) {
            const int oldCount = engine.patchesPerSide * engine.patchesPerSide;
            for (int k = 0; k < oldCount; ++k) {
                ReleaseIfPresent(engine, engine.patches[k].patchMesh);
                ReleaseIfPresent(engine, engine.patches[k].boxMesh);
            }
            engine.patches.reset();
        }
        engine.layoutDirty = 0;
        engine.patchesPerSide = n;
        engine.patches = std::make_unique<TerrainPatch[]>(size_t(count));
        const int first = engine.MeshOp(ReserveMeshes, 0, count, 0);
        for (int k = 0; k < count; ++k)
            engine.patches[k].patchMesh =
                MeshHandle(engine.MeshOp(CreateMesh, 0, kPatchStripVertices, first + k));
    }

    const int side = 1 << (2 * level);
    const int q = side / n;
    const float spacing = float(40.0 / (side - 1));
    const float size = float(q * double(spacing));
    const TerrainVertex* vertices = engine.vertices.get();

    // The patch corners are running sums of the patch size, as one pass
    // along a row (and down the rows) makes them.
    std::vector<float> corners(static_cast<size_t>(n));
    for (int i = 1; i < n; ++i)
        corners[size_t(i)] = float(double(corners[size_t(i - 1)]) + size);
    const auto fill = [&](int first, int end) {
        for (int k = first; k < end; ++k) {
            const int i = k % n, j = k / n;
            TerrainPatch& patch = engine.patches[k];
            float minHeight = 1000.0f;
            float maxHeight = -1000.0f;
            engine.MeshOp(BeginMesh, patch.patchMesh, 0, kTriangleStrip);
            EmitPatchStrip(engine, vertices, side + 1, j * q, i * q, q, &minHeight, &maxHeight);
            engine.MeshOp(EndMesh, patch.patchMesh, 0, 0);
            SetPatchBox(patch, corners[size_t(i)], corners[size_t(j)], size, minHeight, maxHeight);
        }
    };
    // Each patch is filled from the vertices alone, so a back end that takes
    // fills from several threads gets the same meshes and boxes.
    if (engine.MeshOp(ConcurrentFills, 0, 0, 0) != 0)
        ForEachBlock(count, 16, fill);
    else
        fill(0, count);

    engine.vertices.reset();
    return true;
}

void DrawVisiblePatches(Engine& engine)
{
    engine.patchesDrawn = 0;
    if (!engine.patches)
        return;
    const int count = engine.patchesPerSide * engine.patchesPerSide;
    for (int k = 0; k < count; ++k)
        if (engine.IsBoxVisible(engine.patches[k].box)) {
            engine.MeshOp(DrawMesh, engine.patches[k].patchMesh, kPatchStripTriangles,
                          kTriangleStrip);
            ++engine.patchesDrawn;
        }
}
