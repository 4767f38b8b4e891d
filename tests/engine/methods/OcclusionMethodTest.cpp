/*
 * Checks how the occlusion method sorts patches around the camera, which boxes it queries and what
 * it then draws, by comparing the backend's call log with expected runs of calls. Control follows
 * one path: a grid is built, by hand or through BuildPatches, then UpdateView or SetCamera sorts
 * it into Rings(), and DrawTerrain walks that list. It draws the first patch unqueried, then takes
 * ring after ring, querying the visible boxes before drawing those that passed. A list sorted for
 * another grid size draws nothing, so the view must be updated after a level change.
 */
#include "MethodTestSupport.h"
#include "engine/methods/PatchGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <list>
#include <string>
#include <vector>

namespace {

// An n x n grid made by hand, patch meshes 100 + k and box meshes 200 + k,
// under a frustum that holds all of it, so that only the ring order and the
// scripted queries decide what is drawn.
void MakeHandGrid(OcclusionEngine& engine, int n)
{
    // No Init and no mesh building happens here, so the log starts empty and tests can compare it
    // from its first entry.
    engine.patchesPerSide = n;
    engine.patches = std::make_unique<TerrainPatch[]>(size_t(n) * n);
    const float size = 40.0f / float(n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            TerrainPatch& patch = engine.patches[j * n + i];
            SetPatchBox(patch, float(i) * size, float(j) * size, size, 0.0f, 1.0f);
            // The two handle ranges stay apart up to 100 patches. The 32 x 32 grids exceed that
            // and are used for ring order alone, where no handle is looked at.
            patch.patchMesh = MeshHandle(100 + j * n + i);
            patch.boxMesh = MeshHandle(200 + j * n + i);
        }
    // Bits 0, 1 and 2 of the index choose the sign of x, y and z: corner 5 is (100, -100, 100).
    // The planes are derived from these corners, so they must be filled in before BuildHullPlanes.
    for (int i = 0; i < 8; ++i)
        engine.frustum.corners[i] = {(i & 1) ? 100.0f : -100.0f, (i & 2) ? 100.0f : -100.0f,
                                     (i & 4) ? 100.0f : -100.0f};
    BuildHullPlanes(engine.frustum);
}

// The order of a linked list into which every patch is inserted, column i
// outer and row j inner, just before the first cell whose ring is at least its own.
std::vector<RingEntry> InsertionOrder(int n, float x, float y)
{
    // Truncation picks the column: with n = 8, x = 17.5 gives 3.5 and so 3. At x = 40 the result
    // is n itself, one past the last column, and it is deliberately left unclamped.
    const int cx = int(n * double(x) / 40.0);
    const int cy = int(n * double(y) / 40.0);
    std::list<RingEntry> list;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // The larger of the two distances makes a ring a square frame around the camera cell,
            // with diagonal neighbours in ring 1.
            const int ring = std::max(std::abs(cx - i), std::abs(cy - j));
            // Stopping at the first equal ring puts a newcomer ahead of its equals, so within a
            // ring the last inserted patch comes first. For n = 2 and the camera at (0, 0) the
            // order is 0, 3, 1, 2.
            const auto at = std::find_if(list.begin(), list.end(),
                                         [&](const RingEntry& e) { return e.ring >= ring; });
            list.insert(at, {j * n + i, ring});
        }
    return {list.begin(), list.end()};
}

std::vector<int> PatchesOf(const std::vector<RingEntry>& rings)
{
    std::vector<int> patches;
    for (const RingEntry& e : rings)
        patches.push_back(e.patch);
    return patches;
}

std::vector<std::string> Query(MeshHandle box)
{
    // One box query as it appears in the log. The 12 matches the box's 36 vertices taken as
    // triangles, and the result is read before the next query begins.
    return {"BeginQuery", "DrawMesh " + std::to_string(box) + " 12 0", "EndQuery", "QueryResult"};
}

std::string Draw(MeshHandle patch)
{
    // The trailing numbers differ from those of a box draw, so a patch draw cannot be mistaken for
    // a query in the log.
    return "DrawMesh " + std::to_string(patch) + " 2079 1";
}

// Joins runs of calls into one expected log.
std::vector<std::string> Calls(std::initializer_list<std::vector<std::string>> runs)
{
    std::vector<std::string> all;
    for (const auto& run : runs)
        all.insert(all.end(), run.begin(), run.end());
    return all;
}

struct RingCase {
    int n;
    float x;
    float y;
};

class RingOrderTest : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingOrderTest, MatchesTheInsertionIntoASortedList)
{
    const RingCase c = GetParam();
    OcclusionEngine engine;
    MakeHandGrid(engine, c.n);
    engine.UpdateView({c.x, c.y, 1.0f});
    const std::vector<RingEntry> expected = InsertionOrder(c.n, c.x, c.y);
    // A fatal check, because the loop below indexes Rings() up to the expected size.
    ASSERT_EQ(engine.Rings().size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(engine.Rings()[k].patch, expected[k].patch) << "cell " << k;
        EXPECT_EQ(engine.Rings()[k].ring, expected[k].ring) << "cell " << k;
    }
}

// Covers corners, edges and inner points. On the 32 grid, x = 39.99 still falls in column 31,
// while x = 40 gives 32 and leaves no ring 0.
INSTANTIATE_TEST_SUITE_P(Cameras, RingOrderTest,
                         ::testing::Values(RingCase{2, 0.0f, 0.0f}, RingCase{2, 40.0f, 40.0f},
                                           RingCase{3, 20.0f, 20.0f}, RingCase{8, 17.5f, 22.5f},
                                           RingCase{8, 40.0f, 3.0f}, RingCase{8, 3.0f, 40.0f},
                                           RingCase{32, 13.7f, 29.1f}, RingCase{32, 39.99f, 0.01f},
                                           RingCase{32, 40.0f, 40.0f}),
                         [](const auto& info) {
                             // Test names may not contain a dot, so coordinates are written in
                             // hundredths: the case {8, 17.5, 22.5} becomes Grid8X1750Y2250.
                             const RingCase& c = info.param;
                             return "Grid" + std::to_string(c.n) + "X" +
                                    std::to_string(int(c.x * 100)) + "Y" +
                                    std::to_string(int(c.y * 100));
                         });

TEST(OcclusionMethodTest, CameraPatchComesFirstThenRingOneColumnByColumnFromTheHighEnd)
{
    OcclusionEngine engine;
    MakeHandGrid(engine, 8);
    engine.UpdateView({17.5f, 22.5f, 1.0f}); // patch (3, 4)
    const auto k = [](int i, int j) { return j * 8 + i; };
    const std::vector<int> expected = {k(3, 4), k(4, 5), k(4, 4), k(4, 3), k(3, 5),
                                       k(3, 3), k(2, 5), k(2, 4), k(2, 3)};
    const std::vector<int> all = PatchesOf(engine.Rings());
    // The camera's patch and its eight neighbours; the camera is far enough from the border for
    // ring 1 to be complete.
    const std::vector<int> first(all.begin(), all.begin() + 9);
    EXPECT_EQ(first, expected);
    EXPECT_EQ(engine.Rings()[0].ring, 0);
    EXPECT_EQ(engine.Rings()[8].ring, 1);
    EXPECT_EQ(engine.Rings()[9].ring, 2);
}

TEST(OcclusionMethodTest, CameraOnTheFarEdgeHasNoRingZero)
{
    OcclusionEngine engine;
    MakeHandGrid(engine, 8);
    engine.UpdateView({40.0f, 22.5f, 1.0f}); // cx = 8, just beyond the last column
    // Column 7 is at distance 1, and the camera row is 4, so rows 5, 4 and 3 form the whole of
    // ring 1, highest row first. The fourth entry already belongs to ring 2.
    EXPECT_EQ(engine.Rings()[0].patch, 5 * 8 + 7);
    EXPECT_EQ(engine.Rings()[0].ring, 1);
    EXPECT_EQ(engine.Rings()[1].patch, 4 * 8 + 7);
    EXPECT_EQ(engine.Rings()[2].patch, 3 * 8 + 7);
    EXPECT_EQ(engine.Rings()[3].ring, 2);
}

TEST(OcclusionMethodTest, CameraOutsideTheGroundSquareIsTakenToTheNearerEdge)
{
    OcclusionEngine engine;
    MakeHandGrid(engine, 8);
    // Converting NaN or 1e30 to int is undefined in C++, so such cameras have to be brought into
    // range before the conversion.
    const float nan = std::nanf("");
    const struct {
        Vec3 camera;
        int first;
    } cases[] = {
        {{-3.0f, 22.5f, 1.0f}, 4 * 8 + 0}, // cx 0
        {{nan, nan, 1.0f}, 0},             // cx = cy = 0
        {{1e30f, 22.5f, 1.0f}, 5 * 8 + 7}, // cx = n, as at x = 40
    };
    for (const auto& c : cases) {
        engine.UpdateView(c.camera);
        ASSERT_EQ(engine.Rings().size(), 64u);
        EXPECT_EQ(engine.Rings()[0].patch, c.first) << c.camera.x;
    }
}

TEST(OcclusionMethodTest, UpdateViewWithoutAGridLeavesTheListEmpty)
{
    OcclusionEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    engine.UpdateView({20.0f, 20.0f, 1.0f});
    EXPECT_TRUE(engine.Rings().empty());
    // Init has already logged its own calls; the mark leaves them out, so an empty log here means
    // that not even the write masks were touched.
    const size_t mark = engine.calls.size();
    engine.DrawTerrain();
    EXPECT_TRUE(engine.Log(mark).empty());
}

TEST(OcclusionMethodTest, DrawTerrainBatchesEachRingAfterItsQueries)
{
    OcclusionEngine engine;
    MakeHandGrid(engine, 3);
    SetPatchBox(engine.patches[7], 1000.0f, 1000.0f, 1.0f, 0.0f, 1.0f); // out of view: no query
    engine.UpdateView({0.0f, 0.0f, 1.0f});
    // Ring 1: patches 4, 1, 3; ring 2: patches 8, 5, 2, (7), 6.
    engine.queryAnswers = {true, false, true, false, true, true, true};
    // Seven answers serve seven queries, in ring order: 4 yes, 1 no, 3 yes, then 8 no, 5, 2 and 6
    // yes. Patch 0 is drawn without a query and patch 7 is out of view, so neither uses one up.
    engine.DrawTerrain();
    // Masks are off while boxes are drawn and on for each batch of patches. The last batch turns
    // them off like the others, which is why a separate closing call turns them on again.
    EXPECT_EQ(engine.Log(),
              Calls({{Draw(100), "SetWriteMasks 0"},
                     Query(204),
                     Query(201),
                     Query(203),
                     {"SetWriteMasks 1", Draw(104), Draw(103), "SetWriteMasks 0"},
                     Query(208),
                     Query(205),
                     Query(202),
                     Query(206),
                     {"SetWriteMasks 1", Draw(105), Draw(102), Draw(106), "SetWriteMasks 0"},
                     {"SetWriteMasks 1"}}));
    // A leftover answer would mean that a box expected to be queried was skipped.
    EXPECT_TRUE(engine.queryAnswers.empty());
}

TEST(OcclusionMethodTest, FromTheFarEdgeTheNearestPatchIsDrawnAndTheRestOfRingOneIsTheFirstBatch)
{
    OcclusionEngine engine;
    MakeHandGrid(engine, 3);
    engine.UpdateView({40.0f, 0.0f, 1.0f}); // cx = 3, cy = 0
    // Ring 1: patches 5, 2; ring 2: 8, 7, 4, 1; ring 3: 6, 3, 0.
    engine.DrawTerrain();
    // Being first in the list is what exempts patch 5 from its query, not being in ring 0, which
    // is empty here. Patch 2 shares its ring and is queried as usual.
    EXPECT_EQ(
        engine.Log(),
        Calls({{Draw(105), "SetWriteMasks 0"},
               Query(202),
               {"SetWriteMasks 1", Draw(102), "SetWriteMasks 0"},
               Query(208),
               Query(207),
               Query(204),
               Query(201),
               {"SetWriteMasks 1", Draw(108), Draw(107), Draw(104), Draw(101), "SetWriteMasks 0"},
               Query(206),
               Query(203),
               Query(200),
               {"SetWriteMasks 1", Draw(106), Draw(103), Draw(100), "SetWriteMasks 0"},
               {"SetWriteMasks 1"}}));
}

TEST(OcclusionMethodTest, APatchWhoseQueryFailsIsNotDrawn)
{
    OcclusionEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 4);
    // Comes after the build because it also sorts the list for the present grid. Patches are 5
    // wide at this level, so (22, 0.5) lies in column 4, row 0.
    engine.SetCamera({22.0f, 0.5f, 1.0f}, ViewFrom(22.0f, 0.5f, 1.0f, 0.0f, 0.1f));
    const TerrainPatch& hidden = engine.patches[2 * 8 + 4]; // (4, 2), straight ahead
    // Out of view the box would not be queried at all, and the test would say nothing about failed
    // queries.
    ASSERT_TRUE(engine.IsBoxVisible(hidden.box));
    engine.answerQuery = [&](MeshHandle box) { return box != hidden.boxMesh; };

    const size_t mark = engine.calls.size();
    engine.DrawTerrain();
    const std::vector<std::string> log = engine.Log(mark);
    const auto count = [&](const std::string& call) {
        return std::count(log.begin(), log.end(), call);
    };
    EXPECT_EQ(count("DrawMesh " + std::to_string(hidden.boxMesh) + " 12 0"), 1);
    EXPECT_EQ(count(Draw(hidden.patchMesh)), 0);
    // Every other patch whose box was queried is drawn once.
    for (int k = 0; k < 64; ++k) {
        const TerrainPatch& patch = engine.patches[k];
        // The first patch is drawn without a query, so its two counts differ by design.
        if (&patch == &hidden || k == engine.Rings()[0].patch)
            continue;
        // Comparing counts also covers patches out of view, where both are 0.
        EXPECT_EQ(count(Draw(patch.patchMesh)),
                  count("DrawMesh " + std::to_string(patch.boxMesh) + " 12 0"))
            << "patch " << k;
    }
    EXPECT_EQ(log.front(), Draw(engine.patches[0 * 8 + 4].patchMesh)) << "the camera's patch";
}

TEST(OcclusionMethodTest, DrawTerrainDrawsNothingWithoutAListForTheCurrentGrid)
{
    OcclusionEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 3);
    size_t mark = engine.calls.size();
    engine.DrawTerrain(); // no UpdateView yet
    EXPECT_TRUE(engine.Log(mark).empty());

    engine.UpdateView({20.0f, 20.0f, 1.0f});
    // Set before a rebuild at another level. The test that rebuilds at the same level leaves it
    // alone and keeps its patch meshes.
    engine.layoutDirty = 1;
    BuildLevel(engine, 4); // 64 patches; the list still sorts the 4 of the old grid
    mark = engine.calls.size();
    engine.DrawTerrain();
    EXPECT_TRUE(engine.Log(mark).empty());

    // The same camera as before is enough: it is the grid that changed, and sorting again brings
    // the list to 64 entries.
    engine.UpdateView({20.0f, 20.0f, 1.0f});
    engine.DrawTerrain();
    EXPECT_FALSE(engine.Log(mark).empty());
}

TEST(OcclusionMethodTest, BuildsOne36VertexBoxMeshPerPatch)
{
    OcclusionEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    // Heights rise from 0 at the first vertex to (64 + 64) / 64 = 2 at the last, so the four boxes
    // differ and a box built from the wrong patch would be noticed.
    BuildLevel(engine, 3, [](int r, int c) { return float(r + c) / 64.0f; });
    // Patch meshes 1-4, then a second range for the boxes.
    EXPECT_EQ(engine.CountCalls("ReserveMeshes 0 4 0"), 2);
    // Six entries per face, two triangles each, over six faces. The numbers index box.corners, so
    // the order fixes both the faces and their winding.
    const int corners[36] = {0, 4, 2, 6, 2, 4, 1, 3, 5, 7, 5, 3, 0, 1, 4, 5, 4, 1,
                             2, 6, 3, 7, 3, 6, 0, 2, 1, 3, 1, 2, 4, 5, 6, 7, 6, 5};
    for (int k = 0; k < 4; ++k) {
        const TerrainPatch& patch = engine.patches[k];
        // The four patch meshes took handles 1 to 4, so box k gets 5 + k.
        EXPECT_EQ(patch.boxMesh, MeshHandle(5 + k));
        EXPECT_EQ(engine.CountCalls("CreateMesh 0 36 " + std::to_string(5 + k)), 1);
        const RecordedMesh* mesh = engine.Mesh(patch.boxMesh);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->primitive, kTriangleList);
        EXPECT_TRUE(mesh->ended);
        ASSERT_EQ(mesh->vertices.size(), 36u);
        for (int v = 0; v < 36; ++v) {
            const TerrainVertex& vertex = mesh->vertices[v];
            EXPECT_EQ(vertex.position, patch.box.corners[corners[v]]) << "vertex " << v;
            EXPECT_EQ(vertex.normal, Vec3{}) << "vertex " << v;
            EXPECT_EQ(vertex.colour, 0xFF000000u) << "vertex " << v;
        }
    }
    // The box mesh does not touch the patch's box.
    EXPECT_EQ(engine.patches[3].box.corners[7].y, 2.0f);
    EXPECT_EQ(engine.patches[0].box.corners[0].y, 0.0f);
}

TEST(OcclusionMethodTest, RebuildAtTheSameLevelRemakesTheBoxesAndKeepsThePatchMeshes)
{
    OcclusionEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 3);
    const size_t mark = engine.calls.size();
    BuildLevel(engine, 3);
    const std::vector<std::string> log = engine.Log(mark, kOpMeshOp);
    // The patch grid asks whether fills may run at once, then refills its 4 meshes.
    EXPECT_EQ(log[0], "ConcurrentFills 0 0 0");
    // Entry 0 is the question about concurrent fills and 1 to 8 belong to the refills. The next
    // five are the old boxes' releases and the reservation of the new range.
    const std::vector<std::string> releases(log.begin() + 9, log.begin() + 14);
    EXPECT_EQ(releases, (std::vector<std::string>{"ReleaseMesh 5 1 0", "ReleaseMesh 6 1 0",
                                                  "ReleaseMesh 7 1 0", "ReleaseMesh 8 1 0",
                                                  "ReserveMeshes 0 4 0"}));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(engine.patches[k].patchMesh, MeshHandle(1 + k));
        // Released handles are not handed out again: the new boxes continue at 9 although 5 to 8
        // are free.
        EXPECT_EQ(engine.patches[k].boxMesh, MeshHandle(9 + k));
    }
    EXPECT_EQ(engine.meshes.size(), 8u);
}

TEST(OcclusionMethodTest, LevelChangeReleasesEachPatchMeshAndBoxMeshFirst)
{
    OcclusionEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 3);
    engine.layoutDirty = 1;
    const size_t mark = engine.calls.size();
    BuildLevel(engine, 4);
    const std::vector<std::string> log = engine.Log(mark, kOpMeshOp);
    // Eight releases, patch mesh and box mesh by turns for each of the four old patches, must
    // precede the reservation for the new grid. They run while the old patches still hold their
    // handles.
    const std::vector<std::string> first(log.begin(), log.begin() + 9);
    EXPECT_EQ(first, (std::vector<std::string>{
                         "ReleaseMesh 1 1 0", "ReleaseMesh 5 1 0", "ReleaseMesh 2 1 0",
                         "ReleaseMesh 6 1 0", "ReleaseMesh 3 1 0", "ReleaseMesh 7 1 0",
                         "ReleaseMesh 4 1 0", "ReleaseMesh 8 1 0", "ReserveMeshes 0 64 0"}));
    // One patch mesh and one box mesh for each of 64 patches; anything above 128 would be a
    // leftover of the old grid.
    EXPECT_EQ(engine.meshes.size(), 128u);
    EXPECT_EQ(engine.CountCalls("ReleaseMesh 9 1 0"), 0) << "the new boxes are not released";
}

TEST(OcclusionMethodTest, InitIsTheQueryCheckAndReleaseFreesTheBoxes)
{
    OcclusionEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    EXPECT_EQ(engine.Log(), (std::vector<std::string>{"Init", "CreateQuery"}));
    BuildLevel(engine, 3);
    engine.ReleaseMethod();
    EXPECT_EQ(engine.calls.back().Text(), "ReleaseQueries");
    // Just the box meshes: handles 1 to 4 belong to the patch meshes, which this call leaves
    // alone.
    EXPECT_EQ(engine.released, (std::vector<MeshHandle>{5, 6, 7, 8}));
    // The handles are zeroed so that no patch goes on naming a mesh that has been released.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(engine.patches[k].boxMesh, 0u);
}

TEST(OcclusionMethodTest, InitFailsWhereQueriesAreMissing)
{
    // Declared before the engine, so it is destroyed after it and can still take messages while
    // the engine shuts down.
    platform::ScriptedDialogs dialogs{platform::ScriptedDialogs::Installed{}};
    OcclusionEngine engine;
    engine.queriesSupported = false;
    EXPECT_FALSE(engine.Init(nullptr));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Cannot Create Query Device, Not Supported By Graphics Card");
}

TEST(OcclusionMethodTest, FrameFromTheCameraDrawsItsPatchFirst)
{
    OcclusionEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    const int n = SideOf(3) + 1;
    std::vector<float> heights(size_t(n) * n, 0.25f);
    // Keeps cloud building out of a test that is about the terrain draw.
    engine.cloudsOn = 0;
    engine.BuildTerrainMesh(3, heights.data());
    // Over patch (1, 0), looking towards the other three.
    engine.SetCamera({30.0f, 5.0f, 1.0f}, ViewFrom(30.0f, 5.0f, 1.0f, -0.785f, 0.2f));
    // At level 3 the grid is 2 x 2 with patches 20 wide, so the camera at (30, 5) stands in column
    // 1, row 0, which is patch 1. Marking here drops the build calls from the log.
    const size_t mark = engine.calls.size();
    engine.RenderFrame();
    const std::vector<std::string> log = engine.Log(mark);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "RenderFrame");
    EXPECT_EQ(log[1], Draw(engine.patches[1].patchMesh));
    EXPECT_EQ(log[2], "SetWriteMasks 0");
    // The frame has to end with the write masks on, or later drawing would inherit the state used
    // for the queries.
    EXPECT_EQ(log.back(), "SetWriteMasks 1");
}

} // namespace
