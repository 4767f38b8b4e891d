/*
 * Builds terrain meshes through the recording engine and compares vertex positions, colours and
 * normals with values worked out by hand or by a second, plain implementation. Tests enter through
 * Build, which clears the call log, runs BuildTerrainMesh and returns the vertex array that
 * BuildPatches received; the refusal test calls the engine directly because no array is expected
 * there. Vertices are indexed row by row, i * n + j, with n the vertex count per side. The
 * returned pointer refers to memory held by the fixture's engine, so it must not be used after the
 * next Build.
 */
#include "engine/OrderRecordingEngine.h"
#include "platform/Dialogs.h"
#include "platform/ScriptedDialogs.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Vertices per side, one more than the cells per side: level 3 gives 64 + 1 = 65, level 4 gives
// 257 and level 5 gives 1025.
int Side(int level)
{
    return (1 << (2 * level)) + 1;
}

std::vector<float> Heightmap(int level, float value)
{
    // The cast comes first so that the product is formed in size_t; level 5 already needs 1025 *
    // 1025 = 1050625 samples.
    return std::vector<float>(size_t(Side(level)) * Side(level), value);
}

class MeshTest : public testing::Test {
protected:
    // Builds the mesh and returns what BuildPatches was handed.
    const TerrainVertex* Build(int level, const std::vector<float>& heights)
    {
        // Without this a second Build in one test would still see the calls of the first in the
        // log.
        engine.calls.clear();
        engine.BuildTerrainMesh(level, heights.data());
        return engine.builtVertices.get();
    }

    OrderRecordingEngine engine;
};

TEST_F(MeshTest, FlatGroundIsGreenWithUpwardNormals)
{
    const int level = 3, n = Side(level);
    const std::vector<float> heights = Heightmap(level, 0.0f);
    const TerrainVertex* mesh = Build(level, heights);
    ASSERT_NE(mesh, nullptr);
    for (int k = 0; k < n * n; ++k) {
        ASSERT_EQ(mesh[k].normal, (Vec3{0.0f, 1.0f, 0.0f})) << "vertex " << k;
        ASSERT_EQ(mesh[k].colour, 0x00008000u) << "vertex " << k;
        ASSERT_EQ(mesh[k].position.y, 0.0f);
    }
}

TEST_F(MeshTest, HandsTheArrayToBuildPatchesThenBuildsClouds)
{
    const std::vector<float> heights = Heightmap(3, 0.5f);
    Build(3, heights);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"BuildPatches 3", "BuildCloudTexture 3"}));
    EXPECT_EQ(engine.vertices, nullptr); // taken over by the method
    EXPECT_EQ(engine.builtLevel, 3);
    EXPECT_EQ(engine.cloudHeights, heights.data());

    // With clouds off the log must end after BuildPatches. Build has cleared the earlier entries,
    // so the comparison covers this run alone.
    engine.cloudsOn = 0;
    Build(4, Heightmap(4, 0.5f));
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"BuildPatches 4"}));
}

TEST_F(MeshTest, VerticesFollowTheHeightmapRowMajor)
{
    const int level = 3, n = Side(level);
    std::vector<float> heights(size_t(n) * n);
    // The pattern repeats every 7 samples while a row holds 65, so each row starts 2 steps further
    // on than the one above. A mesh with rows and columns swapped would therefore show up: sample
    // 1 is -1.1, sample 65 is -0.6.
    for (int k = 0; k < n * n; ++k)
        heights[k] = float(k % 7) * 0.5f - 1.6f;
    const TerrainVertex* mesh = Build(level, heights);
    for (int k = 0; k < n * n; ++k) {
        ASSERT_EQ(mesh[k].position.y, heights[k]);
        ASSERT_EQ(mesh[k].colour, Engine::HeightColour(heights[k]));
    }
    // Row i, column j lies at (j c, h, i c) with c = 40 / 63.
    EXPECT_EQ(mesh[0].position, (Vec3{0.0f, heights[0], 0.0f}));
    EXPECT_FLOAT_EQ(mesh[5].position.x, 5 * 40.0f / 63);
    EXPECT_EQ(mesh[5].position.z, 0.0f);
    EXPECT_EQ(mesh[3 * n].position.x, 0.0f);
    EXPECT_FLOAT_EQ(mesh[3 * n].position.z, 3 * 40.0f / 63);
    // The spacing divides 40 by 63 although a row has 64 cells, so the last column lies at about
    // 40.635, past 40.
    EXPECT_FLOAT_EQ(mesh[n - 1].position.x, 64 * 40.0f / 63);
}

TEST_F(MeshTest, LevelFiveSpansSlightlyMoreThanForty)
{
    const int level = 5, n = Side(level);
    const TerrainVertex* mesh = Build(level, Heightmap(level, 0.0f));
    // The spacing is the float 40/1023 summed in double: the last vertex lies
    // at 1024 x that float. A float running sum would end near 40.039066.
    const float spacing = float(40.0 / 1023);
    const float last = float(1024.0 * spacing);
    EXPECT_FLOAT_EQ(last, 40.0391006f);
    // Exact equality is justified: a float has 24 significant bits and adding it 1024 times needs
    // at most 10 more, which a double holds without rounding. The running sum thus equals the
    // product, and both round to the same float.
    EXPECT_EQ(mesh[n - 1].position.x, last);
    EXPECT_EQ(mesh[size_t(n - 1) * n].position.z, last);
    EXPECT_EQ(mesh[size_t(n) * n - 1].position, (Vec3{last, 0.0f, last}));
    EXPECT_EQ(mesh[1].position.x, spacing);
    EXPECT_EQ(mesh[size_t(n) * n - 1].normal, (Vec3{0.0f, 1.0f, 0.0f}));
}

TEST_F(MeshTest, PlanarSlopeGivesItsNormalEverywhere)
{
    // y = 0.25 j + 0.1 i: in world units the slope is 0.25 / c along x and 0.1 / c along z.
    const int level = 3, n = Side(level);
    std::vector<float> heights(size_t(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            heights[size_t(i) * n + j] = 0.25f * j + 0.1f * i;
    const TerrainVertex* mesh = Build(level, heights);
    // Rounded to float first, as the mesh spacing is. With c about 0.635, gx is 0.394, gz is
    // 0.1575 and length is 1.086, so the expected normal is about (-0.3625, 0.921, -0.145).
    const double c = float(40.0 / 63);
    const double gx = 0.25 / c, gz = 0.1 / c, length = std::sqrt(gx * gx + 1 + gz * gz);
    // Covers the four corners, two edge vertices and two inner ones. A corner gathers one or two
    // triangles and an inner vertex six, so a missing border case or an unnormalised sum would
    // differ here.
    for (int k : {0, 1, n - 1, n, n + 1, 20 * n + 33, n * n - 1, n * n - n}) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(mesh[k].normal.x, -gx / length, 2e-4);
        EXPECT_NEAR(mesh[k].normal.y, 1 / length, 2e-4);
        EXPECT_NEAR(mesh[k].normal.z, -gz / length, 2e-4);
    }
}

TEST_F(MeshTest, VertexNormalsGatherTheTrianglesAroundTheVertex)
{
    // One raised sample on flat ground. The cells are split along the diagonal
    // from (i, j + 1) to (i + 1, j), so (10, 10) shares triangles with (9, 11)
    // and (11, 9) but none with (9, 9) and (11, 11).
    const int level = 3, n = Side(level);
    std::vector<float> heights = Heightmap(level, 0.0f);
    heights[size_t(10) * n + 10] = 1.0f;
    const TerrainVertex* mesh = Build(level, heights);
    const auto normal = [&](int i, int j) { return mesh[size_t(i) * n + j].normal; };

    // Six triangles meet at the bump and lie opposite each other in pairs, so their sideways parts
    // cancel and the sum points straight up.
    EXPECT_NEAR(normal(10, 10).x, 0.0f, 1e-6);
    EXPECT_NEAR(normal(10, 10).z, 0.0f, 1e-6);
    EXPECT_NEAR(normal(10, 10).y, 1.0f, 1e-6);
    EXPECT_GT(normal(10, 11).x, 0.1f); // the neighbours lean away from the bump
    EXPECT_LT(normal(10, 9).x, -0.1f);
    EXPECT_GT(normal(11, 10).z, 0.1f);
    EXPECT_LT(normal(9, 10).z, -0.1f);
    EXPECT_GT(normal(9, 11).x, 0.01f);
    EXPECT_LT(normal(9, 11).z, -0.01f);
    EXPECT_LT(normal(11, 9).x, -0.01f);
    EXPECT_GT(normal(11, 9).z, 0.01f);
    EXPECT_EQ(normal(9, 9), (Vec3{0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(normal(11, 11), (Vec3{0.0f, 1.0f, 0.0f}));
}

TEST_F(MeshTest, SubmergedCellsGiveNoNormal)
{
    const int level = 3, n = Side(level);
    // Exactly at the surface counts as under it.
    for (float depth : {-1.2f, -2.0f}) {
        SCOPED_TRACE(depth);
        std::vector<float> heights = Heightmap(level, depth);
        // One dry sample is the corner of four cells, (9, 9), (9, 10), (10, 9) and (10, 10). A
        // cell is skipped when its four corners are all at or below -1.2, so these four keep their
        // face normals.
        heights[size_t(10) * n + 10] = 0.0f;
        const TerrainVertex* mesh = Build(level, heights);
        const auto normal = [&](int i, int j) { return mesh[size_t(i) * n + j].normal; };
        // Only the four cells around (10, 10) reach above the water.
        EXPECT_GT(normal(10, 10).y, 0.0f);
        // The triangle at (9, 9) is itself under water, because the raised sample is the opposite
        // corner of that cell. It still counts, since the depth check is made per cell and not per
        // triangle.
        EXPECT_GT(normal(9, 9).y, 0.0f);   // in cell (9, 9)
        EXPECT_GT(normal(11, 11).y, 0.0f); // in cell (10, 10)
        // No face contributes here, so the sum is zero and has to stay exactly zero through
        // normalising instead of turning into NaN.
        EXPECT_EQ(normal(12, 12), Vec3{});
        EXPECT_EQ(normal(8, 10), Vec3{});
        EXPECT_EQ(normal(0, 0), Vec3{});
        EXPECT_EQ(normal(n - 1, n - 1), Vec3{});
        EXPECT_EQ(mesh[0].colour, Engine::HeightColour(depth));
    }
}

TEST_F(MeshTest, RefusesLevelsWithoutPatchesAndMissingHeights)
{
    platform::ScriptedDialogs dialogs;
    platform::SetMessageBoxes(&dialogs);
    // Holds 17 * 17 samples, far fewer than level 6 would need, so the level has to be refused
    // before any height is read.
    const std::vector<float> heights = Heightmap(2, 0.0f);
    engine.BuildTerrainMesh(2, heights.data());
    engine.BuildTerrainMesh(6, heights.data());
    // Level 4 is valid, which leaves the null pointer as the sole reason for refusal.
    engine.BuildTerrainMesh(4, nullptr);
    // The dialogs object is local, so it is detached before it goes out of scope.
    platform::SetMessageBoxes(nullptr);
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(engine.vertices, nullptr);
    EXPECT_EQ(dialogs.Texts(),
              (std::vector<std::string>{"Cannot build the terrain mesh: level 2 is not 3, 4 or 5",
                                        "Cannot build the terrain mesh: level 6 is not 3, 4 or 5",
                                        "Cannot build the terrain mesh: no heightmap"}));
    for (const platform::ShownBox& box : dialogs.shown)
        EXPECT_EQ(box.caption, "Error");
}

} // namespace

namespace {

// The mesh exactly as described, in its plainest form: a full array of face
// normals, then every vertex normal summed from it in the documented order.
std::vector<TerrainVertex> PlainMesh(int level, const std::vector<float>& heights)
{
    // Here s counts cells and n counts vertices per side. Face arrays are indexed with s and
    // vertex arrays with n; mixing them shifts each row after the first.
    const int s = 1 << (2 * level), n = s + 1;
    const float c = float(40.0 / (s - 1));
    std::vector<TerrainVertex> mesh(size_t(n) * n);
    double z = 0.0;
    for (int i = 0; i < n; ++i, z += c) {
        double x = 0.0;
        for (int j = 0; j < n; ++j, x += c) {
            const float h = heights[size_t(i) * n + j];
            mesh[size_t(i) * n + j] = {{float(x), h, float(z)}, {}, Engine::HeightColour(h)};
        }
    }
    std::vector<Vec3> a(size_t(s) * s), b(size_t(s) * s);
    const auto at = [&](int i, int j) { return mesh[size_t(i) * n + j].position; };
    for (int i = 0; i < s; ++i)
        for (int j = 0; j < s; ++j) {
            const Vec3 v00 = at(i, j), v01 = at(i, j + 1), v10 = at(i + 1, j),
                       v11 = at(i + 1, j + 1);
            // Skipped cells keep the zero normals the arrays start with, so the sums below can add
            // them without a check.
            if (v00.y <= -1.2f && v01.y <= -1.2f && v10.y <= -1.2f && v11.y <= -1.2f)
                continue;
            // The operand order makes the normal point up: on flat ground the edges are (0, 0, -c)
            // and (-c, 0, 0), whose cross product is (0, c * c, 0). Normalising each face gives
            // large and small triangles equal weight.
            a[size_t(i) * s + j] = Normalize(Cross(v00 - v10, v00 - v01));
            b[size_t(i) * s + j] = Normalize(Cross(v11 - v01, v11 - v10));
        }
    for (int i = 0; i <= s; ++i)
        for (int j = 0; j <= s; ++j) {
            Vec3 sum;
            // The vertex is v00 of this cell, which belongs to triangle a alone. Float addition
            // depends on order, so these four steps must keep their sequence for the bitwise
            // comparison to hold.
            if (i < s && j < s)
                sum = sum + a[size_t(i) * s + j];
            // As v01 of the cell to its left, and as v10 of the cell in the previous row below,
            // the vertex lies on the diagonal and so takes both triangles.
            if (i < s && j > 0)
                sum = sum + a[size_t(i) * s + j - 1] + b[size_t(i) * s + j - 1];
            if (i > 0 && j < s)
                sum = sum + a[size_t(i - 1) * s + j] + b[size_t(i - 1) * s + j];
            if (i > 0 && j > 0)
                sum = sum + b[size_t(i - 1) * s + j - 1];
            mesh[size_t(i) * n + j].normal = Normalize(sum);
        }
    return mesh;
}

TEST_F(MeshTest, MatchesThePlainFormBitForBit)
{
    // Rough ground across every band, with flat submerged stretches.
    const int level = 4, n = Side(level);
    std::vector<float> heights(size_t(n) * n);
    uint32_t state = 5;
    // The fixed start value makes the ground repeatable, and the unsigned product wraps by
    // definition. Heights fall in [-3.6, 2.4) before the clamp: the first state is 1022226848,
    // which gives about -2.17 and is raised to -2.
    for (float& h : heights) {
        state = state * 1664525u + 1013904223u;
        h = float((state >> 8) / double(1 << 24) * 6.0 - 3.6);
        if (h < -2.0f)
            h = -2.0f;
    }
    const TerrainVertex* mesh = Build(level, heights);
    const std::vector<TerrainVertex> expected = PlainMesh(level, heights);
    int zeroNormals = 0;
    for (int k = 0; k < n * n; ++k) {
        ASSERT_EQ(mesh[k].position, expected[k].position) << "vertex " << k;
        ASSERT_EQ(mesh[k].normal, expected[k].normal) << "vertex " << k;
        ASSERT_EQ(mesh[k].colour, expected[k].colour) << "vertex " << k;
        // The comparison binds tighter than +=, so this adds 1 for each vertex whose surrounding
        // cells were all skipped.
        zeroNormals += mesh[k].normal == Vec3{};
    }
    EXPECT_GT(zeroNormals, 10); // the sample has vertices under deep water
}

} // namespace
