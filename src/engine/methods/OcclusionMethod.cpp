#include "engine/methods/OcclusionMethod.h"

#include "engine/methods/PatchGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Corners of each box face (a, b, c, d), drawn as triangles (a, b, c) and (d, c, b).
constexpr int kBoxFaces[6][4] = {
    {0, 4, 2, 6}, // low x
    {1, 3, 5, 7}, // high x
    {0, 1, 4, 5}, // bottom
    {2, 6, 3, 7}, // top
    {0, 2, 1, 3}, // low z
    {4, 5, 6, 7}, // high z
};

constexpr uint32_t kBoxColour = 0xFF000000; // opaque black; the boxes are never seen

// The patch column (or row) holding ground coordinate `v` of a grid of n
// patches per side over 0..40. The camera is held to 0..40, so this is 0..n,
// where n lies just beyond the last patch; anything outside (or not a number)
// is taken to the nearer end.
int PatchCell(int n, float v)
{
    const double cell = std::trunc(n * double(v) / 40.0);
    if (!(cell > 0.0))
        return 0;
    if (cell > n)
        return n;
    return int(cell);
}

} // namespace

bool OcclusionMethod::InitMethod()
{
    return OcclusionQuery(CreateQuery);
}

void OcclusionMethod::ReleaseMethod()
{
    OcclusionQuery(ReleaseQueries);
}

void OcclusionMethod::BuildPatches(int level)
{
    if (!BuildPatchGrid(*this, level))
        return;

    const int count = patchesPerSide * patchesPerSide;
    // A refilled grid still holds the boxes of the last build.
    for (int k = 0; k < count; ++k) {
        if (patches[k].boxMesh != 0)
            MeshOp(ReleaseMesh, patches[k].boxMesh, 1, 0);
        patches[k].boxMesh = 0;
    }

    const int first = MeshOp(ReserveMeshes, 0, count, 0);
    for (int k = 0; k < count; ++k) {
        TerrainPatch& patch = patches[k];
        patch.boxMesh = MeshHandle(MeshOp(CreateMesh, 0, kBoxMeshVertices, first + k));
        MeshOp(BeginMesh, patch.boxMesh, 0, kTriangleList);
        float minHeight = 1000.0f;
        float maxHeight = -1000.0f;
        for (const auto& face : kBoxFaces) {
            const int order[6] = {face[0], face[1], face[2], face[3], face[2], face[1]};
            for (int corner : order)
                EmitVertex({patch.box.corners[corner], {}, kBoxColour}, &minHeight, &maxHeight);
        }
        MeshOp(EndMesh, patch.boxMesh, 0, 0);
    }

    // Enough room for every patch, so that no frame allocates.
    batch.reserve(size_t(count));
}

void OcclusionMethod::UpdateView(const Vec3& camera)
{
    rings.clear();
    ringsSide = 0;
    const int n = patchesPerSide;
    if (!patches || n <= 0)
        return;
    const int cx = PatchCell(n, camera.x);
    const int cy = PatchCell(n, camera.y);
    const auto ringOf = [&](int i, int j) { return std::max(std::abs(cx - i), std::abs(cy - j)); };

    // The order is that of a list into which the patches are inserted with
    // column i as the outer loop and row j as the inner one, each just before
    // the first cell whose ring is greater than or equal to its own. Such an
    // insertion puts the new cell after every cell of a smaller ring and
    // before every cell of its own ring or a greater one, so the list stays
    // sorted by ring and each new cell goes in front of all earlier cells of
    // its ring: the final order is by ring, then by insertion index t = i * n
    // + j descending. A counting sort over the rings (0..n, as cx and cy lie in
    // 0..n) that visits t downward and fills each ring's block from its start
    // gives exactly that order, in O(n^2).
    ringStart.assign(size_t(n) + 2, 0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            ++ringStart[ringOf(i, j) + 1];
    for (int r = 1; r <= n + 1; ++r)
        ringStart[r] += ringStart[r - 1];
    rings.resize(size_t(n) * n);
    for (int t = n * n - 1; t >= 0; --t) {
        const int i = t / n;
        const int j = t % n;
        const int ring = ringOf(i, j);
        rings[ringStart[ring]++] = {j * n + i, ring};
    }
    ringsSide = n;
}

void OcclusionMethod::CloseBatch()
{
    SetWriteMasks(true);
    for (int k : batch)
        MeshOp(DrawMesh, patches[k].patchMesh, kPatchStripTriangles, kTriangleStrip);
    patchesDrawn += int32_t(batch.size());
    SetWriteMasks(false);
    batch.clear();
}

void OcclusionMethod::DrawTerrain()
{
    patchesDrawn = 0;
    // A list sorted for another grid (or none yet) would name the wrong patches.
    if (rings.empty() || !patches || ringsSide != patchesPerSide)
        return;

    // The nearest patch, normally the one under the camera, is drawn untested.
    MeshOp(DrawMesh, patches[rings[0].patch].patchMesh, kPatchStripTriangles, kTriangleStrip);
    patchesDrawn = 1;

    // Each ring's boxes are tested against the terrain of the nearer rings,
    // already in the depth buffer; the batch of a ring is drawn once all its
    // queries are answered. The counter starts at 1 whatever the first ring is.
    SetWriteMasks(false);
    int counter = 1;
    batch.clear();
    for (size_t e = 1; e < rings.size(); ++e) {
        const RingEntry& cell = rings[e];
        if (cell.ring > counter) {
            CloseBatch();
            ++counter;
        }
        const TerrainPatch& patch = patches[cell.patch];
        if (!IsBoxVisible(patch.box))
            continue;
        OcclusionQuery(BeginQuery);
        MeshOp(DrawMesh, patch.boxMesh, kBoxMeshTriangles, kTriangleList);
        OcclusionQuery(EndQuery);
        if (OcclusionQuery(QueryResult))
            batch.push_back(cell.patch);
    }
    CloseBatch();
    SetWriteMasks(true);
}
