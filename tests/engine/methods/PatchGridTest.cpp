/*
 * Checks how the terrain is cut into a square grid of patches, each a triangle strip over 33 by 33
 * vertices with a bounding box for culling. A test normally calls Init on an engine with a
 * recording back end and then builds a level, which uses up the engine's vertex array and fills
 * one mesh per patch. The checks read the patch records, the recorded meshes and the call log,
 * often from a mark taken just before the step under test. Helper-made vertices carry their grid
 * index as colour, so a strip can be turned back into rows and columns.
 */
#include "engine/methods/PatchGrid.h"

#include "MethodTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <utility>
#include <vector>

namespace {

// (row, column) of a vertex made by MakeVertices for `level`.
std::pair<int, int> GridPosition(const TerrainVertex& v, int level)
{
    // The colour is a row-major index over side + 1 vertices per row. At level 3 that is 65, so
    // colour 2177 gives row 33 and column 32.
    const int n = SideOf(level) + 1;
    return {int(v.colour) / n, int(v.colour) % n};
}

// Keeps strip order and repeats, so callers can check single positions. The handle must name a
// mesh whose vertices were kept, not just counted.
std::vector<std::pair<int, int>> StripOf(const CallRecordingBackend& backend, MeshHandle handle,
                                         int level)
{
    std::vector<std::pair<int, int>> strip;
    for (const TerrainVertex& v : backend.Mesh(handle)->vertices)
        strip.push_back(GridPosition(v, level));
    return strip;
}

struct GridCase {
    int level;
    int patchesPerSide;
};

class PatchGridSizeTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(PatchGridSizeTest, MakesOneStripMeshOf2081VerticesPerPatch)
{
    const GridCase grid = GetParam();
    QuadTreeEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    // Must be set before the build. At level 5 the 1024 patches emit 1024 * 2081 = 2,130,944
    // vertices, and the checks below need only the counts.
    engine.keepVertices = grid.level < 5; // 2 million vertices are only counted
    BuildLevel(engine, grid.level);

    const int count = grid.patchesPerSide * grid.patchesPerSide;
    EXPECT_EQ(engine.patchesPerSide, grid.patchesPerSide);
    EXPECT_EQ(engine.layoutDirty, 0);
    EXPECT_FALSE(engine.vertices) << "the vertex array is consumed";
    // One reservation covers the whole grid, which is what lets record k hold handle first + k
    // below.
    EXPECT_EQ(engine.CountCalls("ReserveMeshes 0 " + std::to_string(count) + " 0"), 1);
    EXPECT_EQ(engine.meshes.size(), size_t(count));
    EXPECT_EQ(engine.strayVertices, 0);
    for (int k = 0; k < count; ++k) {
        const TerrainPatch& patch = engine.patches[k];
        EXPECT_EQ(patch.patchMesh, MeshHandle(1 + k)) << "reserved first + k";
        EXPECT_EQ(patch.boxMesh, 0u);
        const RecordedMesh* mesh = engine.Mesh(patch.patchMesh);
        ASSERT_NE(mesh, nullptr);
        // Capacity and emitted count must agree: 66 vertices for the first pair of rows, then 65
        // for each of the other 31, is 66 + 2015 = 2081.
        EXPECT_EQ(mesh->capacity, 2081);
        EXPECT_EQ(mesh->emitted, 2081);
        EXPECT_EQ(mesh->primitive, kTriangleStrip);
        EXPECT_TRUE(mesh->ended);
    }
}

// A patch is 32 cells wide, so sides of 64, 256 and 1024 cells give 2, 8 and 32 patches.
INSTANTIATE_TEST_SUITE_P(Levels, PatchGridSizeTest,
                         ::testing::Values(GridCase{3, 2}, GridCase{4, 8}, GridCase{5, 32}),
                         [](const auto& info) {
                             return "Level" + std::to_string(info.param.level);
                         });

// Compares sets, because a strip visits inner rows twice: its 2081 vertices reduce to 33 * 33 =
// 1089 distinct positions.
TEST(PatchGridTest, EachPatchHoldsItsOwn33By33BlockAndTheLastOnesEndOnTheLastRowAndColumn)
{
    QuadTreeEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 3);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            // Both upper bounds are inclusive, since neighbours share their border vertices. Patch
            // (1, 0) takes rows 0 to 32 and columns 32 to 64, and patch (0, 0) also holds column
            // 32.
            std::set<std::pair<int, int>> expected;
            for (int r = 32 * j; r <= 32 * j + 32; ++r)
                for (int c = 32 * i; c <= 32 * i + 32; ++c)
                    expected.insert({r, c});
            const auto strip = StripOf(engine, engine.patches[j * 2 + i].patchMesh, 3);
            const std::set<std::pair<int, int>> got(strip.begin(), strip.end());
            EXPECT_EQ(got, expected) << "patch " << i << ", " << j;
        }
}

// The strip snakes: one pair of rows runs left to right, the next right to left. Between pairs a
// single extra vertex steps down the column just reached, so no jump back across the patch is
// needed.
TEST(PatchGridTest, StripRunsRowPairsWithTurnVertices)
{
    QuadTreeEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 3);
    // Patch (1, 1): rows and columns 32 to 64.
    const auto strip = StripOf(engine, engine.patches[3].patchMesh, 3);
    ASSERT_EQ(strip.size(), 2081u);
    using P = std::pair<int, int>;
    // Counting row pairs from 0, the turn into pair p sits at index 65p + 1: 66 for p = 1, 131 for
    // p = 2 and 2016 for p = 31. The samples cover both directions, both kinds of turn and the two
    // ends of the strip.
    const std::vector<std::pair<size_t, P>> expected = {
        {0, {32, 32}},    {1, {33, 32}},    {2, {32, 33}},
        {3, {33, 33}},    {4, {32, 34}},    {5, {33, 34}},
        {64, {32, 64}},   {65, {33, 64}},   {66, {34, 64}}, // turn down the last column
        {67, {33, 63}},   {68, {34, 63}},   {129, {33, 32}},
        {130, {34, 32}},  {131, {35, 32}}, // turn down the first column
        {132, {34, 33}},  {133, {35, 33}},  {2015, {63, 64}},
        {2016, {64, 64}}, // the last pair's turn
        {2017, {63, 63}}, {2018, {64, 63}}, {2079, {63, 32}},
        {2080, {64, 32}}, // no final turn
    };
    for (const auto& [index, position] : expected)
        EXPECT_EQ(strip[index], position) << "strip vertex " << index;
}

// Signed doubled area of a triangle seen from above (x, z).
double Area(Vec3 a, Vec3 b, Vec3 c)
{
    // Widened to double before subtracting. Three points with the same x give exactly 0, which the
    // caller's comparison with 0.0 relies on.
    return (double(b.x) - a.x) * (double(c.z) - a.z) - (double(b.z) - a.z) * (double(c.x) - a.x);
}

// Walks the strip as a renderer would, sorting its 2081 - 2 = 2079 triangles into real ones and
// the zero-area ones made by turns. A turn shifts the strip's parity just as the direction
// reverses, which keeps the winding the same on every row pair.
TEST(PatchGridTest, StripCoversEveryGridTriangleOnceWithOneWinding)
{
    QuadTreeEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 3);
    const std::vector<TerrainVertex>& strip = engine.Mesh(engine.patches[0].patchMesh)->vertices;
    ASSERT_EQ(strip.size(), 2081u);

    int degenerate = 0;
    int positive = 0;
    int negative = 0;
    std::set<std::vector<uint32_t>> triangles;
    for (size_t k = 0; k + 2 < strip.size(); ++k) {
        // Every other strip triangle is walked backwards.
        const TerrainVertex& a = strip[k];
        // Swapping the last two corners of odd triangles undoes the strip's alternating order, so
        // the sign of the area shows the true winding.
        const TerrainVertex& b = k % 2 ? strip[k + 2] : strip[k + 1];
        const TerrainVertex& c = k % 2 ? strip[k + 1] : strip[k + 2];
        const double area = Area(a.position, b.position, c.position);
        if (area == 0.0) {
            ++degenerate;
            // Only a turn may collapse a triangle, and its corners then lie one below the other:
            // vertices 64, 65 and 66 are rows 32 to 34 of one column in patch (1, 1).
            EXPECT_TRUE(a.position.x == b.position.x && b.position.x == c.position.x)
                << "zero-area triangle " << k << " lies on one grid column";
            continue;
        }
        (area > 0 ? positive : negative)++;
        // Colours identify grid vertices, and sorting them makes the key independent of the corner
        // a triangle starts from, so a repeat is caught in any order.
        std::vector<uint32_t> corners = {a.colour, b.colour, c.colour};
        std::sort(corners.begin(), corners.end());
        EXPECT_TRUE(triangles.insert(corners).second) << "triangle " << k << " repeats";
    }
    // One flat triangle per turn between 32 row pairs gives 31. The remaining 2048 are two for
    // each of the 32 * 32 cells.
    EXPECT_EQ(degenerate, 31);
    EXPECT_EQ(triangles.size(), 2048u);
    // Either sign will do, but a mix would make back-face culling drop part of the patch.
    EXPECT_TRUE(positive == 0 || negative == 0) << positive << " vs " << negative;
}

TEST(PatchGridTest, RebuildAtTheSameLevelRefillsTheMeshesAndKeepsEveryHandle)
{
    QuadTreeEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 4);
    std::vector<MeshHandle> handles;
    for (int k = 0; k < 64; ++k)
        handles.push_back(engine.patches[k].patchMesh);

    // Calls logged before this point belong to the first build, which does reserve meshes, so they
    // must stay out of the search below.
    const size_t mark = engine.calls.size();
    BuildLevel(engine, 4, [](int r, int c) { return 0.01f * float(r + c); });
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(engine.patches[k].patchMesh, handles[k]);
    for (const std::string& call : engine.Log(mark, kOpMeshOp)) {
        // With a start position of 0, rfind tests only for a prefix; npos means the call does not
        // begin with that name.
        EXPECT_EQ(call.rfind("ReserveMeshes", 0), std::string::npos) << call;
        EXPECT_EQ(call.rfind("CreateMesh", 0), std::string::npos) << call;
        EXPECT_EQ(call.rfind("ReleaseMesh", 0), std::string::npos) << call;
    }
    EXPECT_TRUE(engine.released.empty());
    // The emitted count covers the latest fill only: after two fills it is still 2081, not 4162.
    EXPECT_EQ(engine.Mesh(handles[63])->fills, 2);
    EXPECT_EQ(engine.Mesh(handles[63])->emitted, 2081);
    // The refill carries the new heights: the far corner of the last patch is 0.01 * 512.
    EXPECT_FLOAT_EQ(engine.patches[63].box.corners[7].y, 0.01f * 512);
}

TEST(PatchGridTest, RebuildAfterALevelChangeReleasesEveryOldMeshFirst)
{
    QuadTreeEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 4);
    std::set<MeshHandle> old;
    for (int k = 0; k < 64; ++k)
        old.insert(engine.patches[k].patchMesh);

    engine.layoutDirty = 1;
    const size_t mark = engine.calls.size();
    BuildLevel(engine, 3);
    const std::vector<std::string> log = engine.Log(mark, kOpMeshOp);
    // 64 releases and one reservation are the least this rebuild can log. The check also guards
    // the indexing up to log[64].
    ASSERT_GE(log.size(), 65u);
    for (size_t k = 0; k < 64; ++k)
        EXPECT_EQ(log[k].rfind("ReleaseMesh ", 0), 0u) << log[k];
    EXPECT_EQ(log[64], "ReserveMeshes 0 4 0");
    // Compared as sets, so the order of release is free, but every old handle has to be there.
    EXPECT_EQ(std::set<MeshHandle>(engine.released.begin(), engine.released.end()), old);
    EXPECT_EQ(engine.patchesPerSide, 2);
    EXPECT_EQ(engine.meshes.size(), 4u);
    // Handles are not reused: the first grid took 1 to 64, so the next reservation starts at 65.
    EXPECT_EQ(engine.patches[0].patchMesh, 65u);
}

TEST(PatchGridTest, ASetLayoutFlagRemakesTheGridAtTheSameLevel)
{
    QuadTreeEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 3);
    ASSERT_TRUE(engine.Init(nullptr)); // a new device: old handles mean nothing
    BuildLevel(engine, 3);
    // The recorder keeps counting across Init, so the first grid's handles are 1 to 4 and the new
    // grid starts at 5.
    EXPECT_EQ(engine.released, (std::vector<MeshHandle>{1, 2, 3, 4}));
    EXPECT_EQ(engine.patches[0].patchMesh, 5u);
}

TEST(PatchGridTest, AGridOfAnotherLevelIsRemadeEvenWithoutTheLayoutFlag)
{
    QuadTreeEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 3);
    // Shows that the flag cannot be what triggers the remake; the build has to notice the change
    // of size itself.
    ASSERT_EQ(engine.layoutDirty, 0);
    BuildLevel(engine, 4); // refilling 4 records with 64 patches would overrun them
    EXPECT_EQ(engine.patchesPerSide, 8);
    EXPECT_EQ(engine.released.size(), 4u);
    EXPECT_EQ(engine.meshes.size(), 64u);
    EXPECT_EQ(engine.strayVertices, 0);
}

TEST(PatchGridTest, BuildWithoutInitMakesTheGrid)
{
    QuadTreeEngine engine; // layoutDirty is 0 and there is no grid yet
    BuildLevel(engine, 3);
    EXPECT_EQ(engine.patchesPerSide, 2);
    EXPECT_EQ(engine.meshes.size(), 4u);
}

struct BadInput {
    int level;
    // Whether a vertex array is supplied; without one the engine's pointer is still null from the
    // earlier build.
    bool vertices;
    const char* message;
};

class PatchGridBadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(PatchGridBadInputTest, ShowsOneMessageAndLeavesTheGridAlone)
{
    const BadInput input = GetParam();
    // Declared before the engine, so it is destroyed after it and still there for any message the
    // engine shows.
    platform::ScriptedDialogs dialogs{platform::ScriptedDialogs::Installed{}};
    QuadTreeEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 3);
    // The valid level 3 build above leaves a grid that the rejected call could damage; only calls
    // after it count.
    const size_t mark = engine.calls.size();
    if (input.vertices)
        engine.vertices = MakeVertices(3, FlatZero);
    EXPECT_FALSE(BuildPatchGrid(engine, input.level));
    // A refused build uses up the array too, so the caller cannot retry with the same vertices.
    EXPECT_FALSE(engine.vertices);
    EXPECT_TRUE(engine.Log(mark).empty());
    EXPECT_EQ(engine.patchesPerSide, 2);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, input.message);
    EXPECT_EQ(dialogs.shown[0].caption, "Error");
}

// The last case has a valid level, so that only the missing vertices can cause its message.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatchGridBadInputTest,
    ::testing::Values(
        BadInput{2, true, "Cannot build the terrain patches: level 2 is not 3, 4 or 5"},
        BadInput{6, true, "Cannot build the terrain patches: level 6 is not 3, 4 or 5"},
        BadInput{4, false, "Cannot build the terrain patches: no vertices"}));

TEST(PatchGridTest, BoxSpansThePatchAndTheHeightsItsVerticesReach)
{
    QuadTreeEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    const auto height = [](int r, int c) { return 0.01f * float(r) - 0.02f * float(c); };
    BuildLevel(engine, 3, height);

    // Patch (1, 0): columns 32 to 64, rows 0 to 32, shared border included.
    const Hull& box = engine.patches[1].box;
    // Repeats the rounding of the box code step by step, because the corners are compared exactly.
    // One cell is 40 / 63 wide, so a patch spans about 20.317.
    const float size = float(32 * double(float(40.0 / 63)));
    // Heights rise with the row and fall with the column, so the lowest vertex is at row 0, column
    // 64 (-1.28) and the highest at row 32, column 32 (-0.32).
    const float low = height(0, 64);
    const float high = height(32, 32);
    const float x1 = float(double(size) + size);
    // The bits of the corner number choose the far x, the high y and the far z. Corner 5 is binary
    // 101: far x, low y, far z.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(box.corners[i].x, (i & 1) ? x1 : size) << i;
        EXPECT_EQ(box.corners[i].y, (i & 2) ? high : low) << i;
        EXPECT_EQ(box.corners[i].z, (i & 4) ? size : 0.0f) << i;
    }

    // Unit inward normals: near +z, far -z, left +x, right -x, top -y, bottom +y.
    const float expected[6][4] = {
        {0, 0, 1, 0},   {0, 0, -1, size}, {1, 0, 0, -size},
        {-1, 0, 0, x1}, {0, -1, 0, high}, {0, 1, 0, -low},
    };
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(box.planes[k].a, expected[k][0]) << "plane " << k;
        EXPECT_EQ(box.planes[k].b, expected[k][1]) << "plane " << k;
        EXPECT_EQ(box.planes[k].c, expected[k][2]) << "plane " << k;
        EXPECT_FLOAT_EQ(box.planes[k].d, expected[k][3]) << "plane " << k;
    }
    // Works on a copy, so the planes stored by the build can be compared with those derived from
    // the corners.
    Hull rebuilt = box;
    BuildHullPlanes(rebuilt);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(rebuilt.planes[k].d, box.planes[k].d) << "the three-point rule, plane " << k;
}

// With no height, the corners of a side face fall on one line, and three points on a line define
// no normal. The side planes must still come out as unit axis normals, or culling would have
// nothing to test against.
TEST(PatchGridTest, FlatPatchKeepsAZeroHeightBoxWithAxisSidePlanes)
{
    QuadTreeEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 3, [](int, int) { return 0.5f; });
    const Hull& box = engine.patches[0].box;
    for (const Vec3& corner : box.corners)
        EXPECT_EQ(corner.y, 0.5f);
    const float normals[6][3] = {{0, 0, 1},  {0, 0, -1}, {1, 0, 0},
                                 {-1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(box.planes[k].a, normals[k][0]) << "plane " << k;
        EXPECT_EQ(box.planes[k].b, normals[k][1]) << "plane " << k;
        EXPECT_EQ(box.planes[k].c, normals[k][2]) << "plane " << k;
    }
    // Every corner lies on every plane or inside it.
    for (int k = 0; k < 6; ++k)
        for (const Vec3& corner : box.corners)
            EXPECT_GE(PlaneDotCoord(box.planes[k], corner), 0.0) << "plane " << k;
}

TEST(PatchGridTest, FlatPatchIsVisibleWhereTheFrustumSeesOnlyItsInside)
{
    QuadTreeEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 3, [](int, int) { return 0.5f; });
    const Hull& box = engine.patches[0].box;

    // One unit above the middle of patch (0, 0), looking down: the view meets
    // the patch in a small area and none of the patch's corners is in view.
    engine.SetCamera({10.0f, 10.0f, 1.5f}, ViewFrom(10.0f, 10.0f, 1.5f, 0.0f, 1.5f));
    // Proves the setup: with every corner out of view, a test that only looks for a corner inside
    // the frustum would wrongly reject this patch.
    for (const Vec3& corner : box.corners) {
        bool inside = true;
        for (const Plane& plane : engine.frustum.planes)
            inside = inside && PlaneDotCoord(plane, corner) >= 0.0;
        ASSERT_FALSE(inside) << "the test needs every corner out of view";
    }
    EXPECT_TRUE(engine.IsBoxVisible(box));
    EXPECT_FALSE(engine.IsBoxVisible(engine.patches[3].box)) << "patch (1, 1) is out of view";

    // Looking up from the same place the patch is behind the camera.
    engine.SetCamera({10.0f, 10.0f, 1.5f}, ViewFrom(10.0f, 10.0f, 1.5f, 0.0f, -1.5f));
    EXPECT_FALSE(engine.IsBoxVisible(box));
}

TEST(PatchGridTest, TerrainMeshBuildHandsItsVerticesToThePatches)
{
    QuadTreeEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    const int n = SideOf(3) + 1;
    // Row-major, 65 * 65 = 4225 heights at level 3. Dividing by 32 is exact in binary, so the
    // checks below can compare for equality.
    std::vector<float> heights(size_t(n) * n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            heights[size_t(r) * n + c] = float(r - c) / 32.0f;
    engine.cloudsOn = 0;
    engine.BuildTerrainMesh(3, heights.data());
    EXPECT_FALSE(engine.vertices);
    ASSERT_EQ(engine.patchesPerSide, 2);
    // Patch (0, 1): rows 32 to 64, columns 0 to 32; heights 0 to 2.
    EXPECT_EQ(engine.patches[2].box.corners[0].y, 0.0f);
    // Corner 2 has the high y, reached at row 64, column 0: 64 / 32 = 2. The low 0 comes from row
    // 32, column 32.
    EXPECT_EQ(engine.patches[2].box.corners[2].y, 2.0f);
    // The strip starts at the patch's first row and column, here (32, 0), whose height is 32 / 32
    // = 1.
    EXPECT_EQ(engine.Mesh(engine.patches[2].patchMesh)->vertices[0].position.y, 1.0f);
}

} // namespace
