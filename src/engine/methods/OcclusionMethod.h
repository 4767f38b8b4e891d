#pragma once

#include "engine/Engine.h"

#include <vector>

// One cell of the ring-sorted patch list.
struct RingEntry {
    int patch; // record index j * n + i in `patches`
    int ring;  // Chebyshev distance, in patches, from the camera's patch
};

// The "Quad Tree + Occl&usion" render method. Patches are visited from the
// camera's patch outwards in square rings; the boxes of one ring are drawn
// invisibly (colour and depth writes off) under occlusion queries against the
// terrain of all nearer rings, and only the patches whose box showed a sample
// are drawn, after every query of the ring has been answered.
class OcclusionMethod : public virtual Engine {
public:
    // The back end's CreateQuery (it shows the message when queries are missing).
    bool InitMethod() override; // 19
    // Draws nothing until an UpdateView has sorted the current grid.
    void DrawTerrain() override; // 20
    // The shared patch grid, then one 36-vertex box mesh per patch.
    void BuildPatches(int level) override; // 21
    // Re-sorts every patch by its ring around the camera (ground x, ground y).
    void UpdateView(const Vec3& camera) override; // 22
    // The back end's ReleaseQueries, which also frees every box mesh.
    void ReleaseMethod() override; // 23

    // The list built by the last UpdateView: rings ascending, and among equal
    // rings the patch with the higher column first, then the higher row.
    const std::vector<RingEntry>& Rings() const { return rings; }

private:
    void CloseBatch();

    std::vector<RingEntry> rings;
    int ringsSide = 0;          // patchesPerSide when `rings` was built
    std::vector<int> batch;     // patches waiting to be drawn; storage kept across frames
    std::vector<int> ringStart; // UpdateView's counting sort; storage kept across calls
};
