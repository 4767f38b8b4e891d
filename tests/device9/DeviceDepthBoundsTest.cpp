// Triangles that the per-tile depth bounds show hidden are left out without
// rasterising them: the counts, pictures and depth buffers must be exactly
// those of rasterising every triangle.

#include "DevicePathTest.h"
#include "device9/bin/DepthBounds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace device9test;

namespace {

struct Result {
    std::vector<DWORD> counts;
    std::vector<uint32_t> colour;
    std::vector<uint32_t> depth; // bit patterns
    bool operator==(const Result&) const = default;
};

class DepthBoundsTest : public DevicePathTest {
protected:
    void SetUp() override
    {
        DevicePathTest::SetUp();
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), S_OK);
    }
    void TearDown() override
    {
        if (query)
            query->Release();
        DevicePathTest::TearDown();
    }

    // Allows the rejection, or every path but it.
    void SetRejection(bool on)
    {
        paths.Set(on ? device9::kAllPaths
                     : device9::kAllPaths & ~device9::Bit(device9::Path::DepthRejection));
    }

    // Draws with colour and depth writes off inside a query, as the
    // occlusion method draws its boxes, and returns the count.
    template <typename Vertex>
    DWORD Query(const std::vector<Vertex>& v, DWORD fvf, DWORD zFunc = D3DCMP_LESSEQUAL)
    {
        device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
        device->SetRenderState(D3DRS_ZFUNC, zFunc);
        query->Issue(D3DISSUE_BEGIN);
        device->SetFVF(fvf);
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(v.size() / 3), v.data(), sizeof(Vertex));
        query->Issue(D3DISSUE_END);
        DWORD count = 0xDEADBEEF;
        EXPECT_EQ(query->GetData(&count, sizeof count, D3DGETDATA_FLUSH), S_OK);
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        return count;
    }

    Result Read()
    {
        Result r;
        int pitch = 0;
        const uint32_t* c = device9::testing::BackBuffer(device, &pitch);
        r.colour.assign(c, c + size_t(pitch) * 600);
        const float* z = device9::testing::DepthBuffer(device, &pitch);
        r.depth.resize(size_t(pitch) * 600);
        for (size_t i = 0; i < r.depth.size(); ++i)
            r.depth[i] = FloatBits(z[i]);
        return r;
    }

    // A perspective scene of occluders, boxes around the camera and far
    // away (some through the near plane), partial depth clears and depth
    // writes that raise stored values, with a query per box.
    Result RandomScene(uint32_t seed, DWORD zEnable)
    {
        std::mt19937 rng(seed);
        auto uniform = [&rng](float lo, float hi) {
            return std::uniform_real_distribution<float>(lo, hi)(rng);
        };
        auto chance = [&rng](int percent) { return int(rng() % 100) < percent; };
        Clear(0xFF102030u);
        const D3DMATRIX projection = Perspective(0.9f, 4.0f / 3.0f, 0.5f, 80.0f);
        const D3DMATRIX identity = Identity();
        device->SetTransform(D3DTS_PROJECTION, &projection);
        device->SetTransform(D3DTS_VIEW, &identity);
        device->SetTransform(D3DTS_WORLD, &identity);
        device->SetRenderState(D3DRS_ZENABLE, zEnable);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        Result r;
        for (int step = 0; step < 60; ++step) {
            const int kind = int(rng() % 10);
            if (kind < 3) {
                // Occluders: large and small triangles, mostly LESSEQUAL.
                std::vector<ColourVertex> v;
                const int n = 1 + int(rng() % 12);
                const float size = chance(50) ? 12.0f : 2.0f;
                for (int i = 0; i < n; ++i) {
                    const float cx = uniform(-15, 15), cy = uniform(-10, 10), cz = uniform(2, 50);
                    const D3DCOLOR c = 0xFF000000u | (rng() & 0xFFFFFFu);
                    for (int k = 0; k < 3; ++k)
                        v.push_back({cx + uniform(-size, size), cy + uniform(-size, size),
                                     cz + uniform(-size, size) * 0.5f, c});
                }
                const DWORD funcs[] = {D3DCMP_LESSEQUAL, D3DCMP_LESSEQUAL, D3DCMP_LESSEQUAL,
                                       D3DCMP_LESS,      D3DCMP_GREATER,   D3DCMP_ALWAYS};
                device->SetRenderState(D3DRS_ZFUNC, funcs[rng() % 6]);
                device->SetRenderState(D3DRS_COLORWRITEENABLE, chance(80) ? 0xFu : 0u);
                device->SetFVF(kColourFvf);
                device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(n), v.data(),
                                        sizeof(ColourVertex));
                device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
                device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
            } else if (kind == 3) {
                // A depth clear of part of the target, across tiles.
                const LONG x = LONG(rng() % 700), y = LONG(rng() % 500);
                const D3DRECT rect{x, y, x + 1 + LONG(rng() % 200), y + 1 + LONG(rng() % 200)};
                device->Clear(1, &rect, D3DCLEAR_ZBUFFER, 0, chance(50) ? 1.0f : uniform(0, 1), 0);
            } else {
                // A box, from one that holds the camera to small far ones.
                const float cz = uniform(-1, 60);
                const float cx = uniform(-0.8f, 0.8f) * (cz + 2),
                            cy = uniform(-0.6f, 0.6f) * (cz + 2);
                const float sx = uniform(0.2f, 6), sy = uniform(0.2f, 6), sz = uniform(0.2f, 6);
                r.counts.push_back(Query(Box(cx, cy, cz, sx, sy, sz), kColourFvf,
                                         chance(80) ? D3DCMP_LESSEQUAL : D3DCMP_LESS));
            }
        }
        const Result pictures = Read();
        r.colour = pictures.colour;
        r.depth = pictures.depth;
        return r;
    }

    static std::vector<ColourVertex> Box(float cx, float cy, float cz, float sx, float sy, float sz)
    {
        static const int faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 4, 5},
                                        {2, 3, 6, 7}, {0, 2, 4, 6}, {1, 3, 5, 7}};
        std::vector<ColourVertex> v;
        auto corner = [&](int i) {
            return ColourVertex{cx + (i & 1 ? sx : -sx), cy + (i & 2 ? sy : -sy),
                                cz + (i & 4 ? sz : -sz), 0xFF000000u};
        };
        for (const auto& f : faces) {
            for (int i : {f[0], f[1], f[2], f[3], f[2], f[1]})
                v.push_back(corner(i));
        }
        return v;
    }

    IDirect3DQuery9* query = nullptr;
};

std::vector<ScreenVertex> Rect(float x0, float y0, float x1, float y1, float z)
{
    const D3DCOLOR c = 0xFF00FF00u;
    return {{x0, y0, z, 1, c}, {x1, y0, z, 1, c}, {x0, y1, z, 1, c},
            {x1, y0, z, 1, c}, {x1, y1, z, 1, c}, {x0, y1, z, 1, c}};
}

TEST_F(DepthBoundsTest, RandomScenesCountAndDrawAsWithoutRejection)
{
    for (const DWORD zEnable : {DWORD(D3DZB_TRUE), DWORD(D3DZB_USEW)}) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << "zEnable " << zEnable << " seed " << seed);
            device9::SetWorkerThreads(1);
            SetRejection(false);
            const Result reference = RandomScene(seed, zEnable);
            SetRejection(true);
            const PathTally tally;
            const Result one = RandomScene(seed, zEnable);
            const uint64_t rejected = tally.Rose(device9::Path::DepthRejection);
            device9::SetWorkerThreads(3);
            const Result three = RandomScene(seed, zEnable);
            EXPECT_EQ(one.counts, reference.counts);
            EXPECT_TRUE(one.colour == reference.colour);
            EXPECT_TRUE(one.depth == reference.depth);
            EXPECT_TRUE(three == reference);
            // The scenes exercise the rejection, and hide some boxes but not all.
            EXPECT_GT(rejected, 0u);
            EXPECT_GT(std::count(reference.counts.begin(), reference.counts.end(), 0u), 0);
            EXPECT_GT(std::count_if(reference.counts.begin(), reference.counts.end(),
                                    [](DWORD n) { return n > 0; }),
                      0);
        }
    }
}

// The bounds of a triangle's depth over rectangles against the depth of
// every pixel centre inside it, computed as the rasterisers compute it, for
// z planes and for the w-buffer (depth = sat(w * wScale)).
TEST(TriangleDepthTest, BoundsHoldAtEveryPixelInside)
{
    std::mt19937 rng(5);
    auto uniform = [&rng](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    int checked = 0;
    for (int n = 0; n < 3000; ++n) {
        const bool useW = n % 2 == 1;
        const float size = std::pow(10.0f, uniform(0, 2.3f));
        const float cx = uniform(0, 200), cy = uniform(0, 200);
        float vx[3], vy[3], value[3];
        for (int k = 0; k < 3; ++k) {
            vx[k] = cx + uniform(-size, size);
            vy[k] = cy + uniform(-size, size);
            // 1 / w of w in [0.5, 300] (some past the far plane at 200), or z.
            value[k] = useW ? 1.0f / uniform(0.5f, 300.0f) : uniform(-0.1f, 1.1f);
        }
        device9::Triangle t;
        for (int k = 0; k < 3; ++k) {
            t.x[k] = int32_t(std::lround(vx[k] * device9::kSubPixel));
            t.y[k] = int32_t(std::lround(vy[k] * device9::kSubPixel));
        }
        const int64_t area = int64_t(t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) -
                             int64_t(t.y[1] - t.y[0]) * (t.x[2] - t.x[0]);
        if (area == 0)
            continue;
        if (area < 0) {
            std::swap(t.x[1], t.x[2]);
            std::swap(t.y[1], t.y[2]);
            std::swap(value[1], value[2]);
        }
        t.minX = int16_t(std::floor(std::min({vx[0], vx[1], vx[2]})));
        t.minY = int16_t(std::floor(std::min({vy[0], vy[1], vy[2]})));
        t.maxX = int16_t(std::ceil(std::max({vx[0], vx[1], vx[2]})));
        t.maxY = int16_t(std::ceil(std::max({vy[0], vy[1], vy[2]})));
        t.line = 0;
        t.cover = 0;
        // The plane through the three vertex values, relative to the bounds'
        // top left, in float as setup makes it.
        const double x0 = t.x[0] / 256.0 - t.minX, y0 = t.y[0] / 256.0 - t.minY;
        const double x1 = t.x[1] / 256.0 - t.minX, y1 = t.y[1] / 256.0 - t.minY;
        const double x2 = t.x[2] / 256.0 - t.minX, y2 = t.y[2] / 256.0 - t.minY;
        const double det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
        const double dx =
            ((value[1] - value[0]) * (y2 - y0) - (value[2] - value[0]) * (y1 - y0)) / det;
        const double dy =
            ((value[2] - value[0]) * (x1 - x0) - (value[1] - value[0]) * (x2 - x0)) / det;
        const device9::Plane plane{float(value[0] - dx * x0 - dy * y0), float(dx), float(dy)};
        t.z = plane;
        t.pc[0] = plane.c;
        t.pdx[0] = plane.dx;
        t.pdy[0] = plane.dy;
        device9::PixelState ps;
        ps.useW = useW;
        ps.wScale = 1.0f / 200.0f;
        const device9::TriangleDepth bounds(t, ps);
        // A random rectangle inside the bounds.
        std::uniform_int_distribution<int> px(t.minX, t.maxX), py(t.minY, t.maxY);
        int rx0 = px(rng), rx1 = px(rng), ry0 = py(rng), ry1 = py(rng);
        if (rx0 > rx1)
            std::swap(rx0, rx1);
        if (ry0 > ry1)
            std::swap(ry0, ry1);
        const float lowest = bounds.Lowest(rx0, ry0, rx1, ry1);
        const float highest = bounds.Highest(rx0, ry0, rx1, ry1);
        for (int y = ry0; y <= ry1; ++y)
            for (int x = rx0; x <= rx1; ++x) {
                bool inside = true;
                for (int e = 0; e < 3; ++e) {
                    const int a = (e + 1) % 3, b = (e + 2) % 3;
                    const int64_t edge = int64_t(t.x[b] - t.x[a]) * ((int64_t(y) << 8) - t.y[a]) -
                                         int64_t(t.y[b] - t.y[a]) * ((int64_t(x) << 8) - t.x[a]);
                    inside = inside && edge >= 0;
                }
                if (!inside)
                    continue;
                const float fx = float(x - t.minX), fy = float(y - t.minY);
                const float v = plane.c + plane.dx * fx + plane.dy * fy;
                float depth = v;
                if (useW) {
                    const float q = (1.0f / v) * ps.wScale;
                    depth = q < 0.0f ? 0.0f : (q > 1.0f ? 1.0f : q);
                }
                ASSERT_LE(lowest, depth) << "triangle " << n << " at " << x << ", " << y;
                ASSERT_GE(highest, depth) << "triangle " << n << " at " << x << ", " << y;
                ++checked;
            }
        // The bounds are close: z planes that are not steep (the margin for
        // rounding grows with the terms' sizes) within a thousandth of the
        // vertices' range.
        if (!useW && std::fabs(dx) < 0.01 && std::fabs(dy) < 0.01) {
            EXPECT_GE(lowest, *std::min_element(value, value + 3) - 1e-3f) << "triangle " << n;
            EXPECT_LE(highest, *std::max_element(value, value + 3) + 1e-3f) << "triangle " << n;
        }
    }
    EXPECT_GT(checked, 100000);
}

// Single triangles of every size and shape (slivers, ones with vertices on
// pixel centres, where the top-left rule decides), each drawn inside its own
// query over a background with some nearer and some farther occluders:
// hidden, partly hidden and open ones count as without the bounds.
TEST_F(DepthBoundsTest, RandomTrianglesCountTheirCoveredPixels)
{
    std::mt19937 rng(77);
    auto uniform = [&rng](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    std::vector<std::vector<ScreenVertex>> proxies;
    for (int i = 0; i < 400; ++i) {
        const float size = std::pow(10.0f, uniform(-0.5f, 2.5f));
        const float cx = uniform(0, 800), cy = uniform(0, 600), z = uniform(0, 1);
        const bool onCentres = i % 3 == 0; // integer or half-integer positions
        std::vector<ScreenVertex> v;
        for (int k = 0; k < 3; ++k) {
            float x = cx + uniform(-size, size),
                  y = cy + (i % 5 == 0 ? 0.3f * k : 1.0f) * uniform(-size, size);
            if (onCentres) {
                x = std::round(x * 2) / 2;
                y = std::round(y * 2) / 2;
            }
            v.push_back({x, y, z + uniform(-0.2f, 0.2f), 1, 0});
        }
        proxies.push_back(v);
    }
    std::vector<DWORD> counts[2];
    for (const bool rejection : {false, true}) {
        SetRejection(rejection);
        const PathTally tally;
        Clear(0xFF000000u);
        DrawScreen(Rect(100, 50, 500, 400, 0.5f));
        DrawScreen({{300, 200, 0.1f, 1, 0}, {790, 250, 0.9f, 1, 0}, {400, 590, 0.4f, 1, 0}});
        for (const auto& v : proxies)
            counts[rejection].push_back(Query(v, kScreenFvf));
        EXPECT_EQ(tally.Rose(device9::Path::DepthRejection) > 0, rejection);
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_GT(std::count(counts[0].begin(), counts[0].end(), 0u), 40);
    EXPECT_GT(std::count_if(counts[0].begin(), counts[0].end(), [](DWORD n) { return n > 0; }),
              100);
}

// Clears of rectangles that share rows of tiles with tiles they miss change
// their rectangles only (the fills of the tiles beside them once ran
// backwards over the buffers).
TEST_F(DepthBoundsTest, ClearsOfPartOfTheTargetStayInTheirRectangles)
{
    Clear(0xFF000000u, 0.25f);
    const D3DRECT rects[] = {{700, 10, 790, 20}, {5, 590, 40, 600}};
    device->Clear(2, rects, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF112233u, 0.75f, 0);
    const Result r = Read();
    size_t changed = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) {
            const bool inside =
                (x >= 700 && x < 790 && y >= 10 && y < 20) || (x >= 5 && x < 40 && y >= 590);
            const size_t at = size_t(y) * 800 + x;
            EXPECT_EQ(r.colour[at] & 0xFFFFFFu, inside ? 0x112233u : 0u) << x << ", " << y;
            EXPECT_EQ(r.depth[at], FloatBits(inside ? 0.75f : 0.25f)) << x << ", " << y;
            changed += inside;
        }
    EXPECT_EQ(changed, 90u * 10u + 35u * 10u);
}

// A wall over [0, 96) x [0, 96) at depth 0.5 (three tiles across, one
// partly covered row of tiles below it), then a proxy over [8, 88)^2 tested
// at depths at, just behind and just in front of the wall.
TEST_F(DepthBoundsTest, ProxiesAtTheWallsDepthCountExactly)
{
    const float at = 0.5f, behind = std::nextafter(at, 1.0f), front = std::nextafter(at, 0.0f);
    struct Case {
        float z;
        DWORD func;
        DWORD expected;
    } cases[] = {
        {at, D3DCMP_LESSEQUAL, 80 * 80}, {at, D3DCMP_LESS, 0},        {behind, D3DCMP_LESSEQUAL, 0},
        {front, D3DCMP_LESS, 80 * 80},   {0.9f, D3DCMP_LESSEQUAL, 0},
    };
    for (const bool rejection : {true, false}) {
        SetRejection(rejection);
        const PathTally tally;
        Clear(0xFF000000u);
        DrawScreen(Rect(0, 0, 96, 90, at));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "z " << c.z << " func " << c.func << " rejection " << rejection);
            EXPECT_EQ(Query(Rect(8, 8, 88, 88, c.z), kScreenFvf, c.func), c.expected);
        }
        // Below the wall's last row, the same tiles are open.
        EXPECT_EQ(Query(Rect(8, 80, 88, 100, 0.9f), kScreenFvf), 80u * 10u);
        EXPECT_EQ(tally.Rose(device9::Path::DepthRejection) > 0, rejection);
    }
}

// Stored depth raised after the bounds were taken: a partial clear, a
// GREATER and an ALWAYS write (the latter storing NaN, which no depth passes).
TEST_F(DepthBoundsTest, RaisedDepthMakesHiddenProxiesVisibleAgain)
{
    for (const bool rejection : {true, false}) {
        SCOPED_TRACE(testing::Message() << "rejection " << rejection);
        SetRejection(rejection);
        const PathTally tally;
        Clear(0xFF000000u);
        DrawScreen(Rect(0, 0, 200, 200, 0.2f));
        EXPECT_EQ(Query(Rect(10, 10, 190, 190, 0.6f), kScreenFvf), 0u);
        // A clear of [40, 50) x [40, 60) back to 1.
        const D3DRECT rect{40, 40, 50, 60};
        device->Clear(1, &rect, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        EXPECT_EQ(Query(Rect(10, 10, 190, 190, 0.6f), kScreenFvf), 200u);
        // A GREATER write of 0.8 over [100, 110) x [100, 103).
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
        DrawScreen(Rect(100, 100, 110, 103, 0.8f));
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        EXPECT_EQ(Query(Rect(10, 10, 190, 190, 0.6f), kScreenFvf), 230u);
        // An ALWAYS write of NaN over the cleared part: hidden again.
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
        DrawScreen(Rect(40, 40, 50, 60, std::numeric_limits<float>::quiet_NaN()));
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        EXPECT_EQ(Query(Rect(10, 10, 190, 190, 0.6f), kScreenFvf), 30u);
        // A NaN proxy passes nowhere; one in front of everything everywhere
        // but on the NaN.
        EXPECT_EQ(
            Query(Rect(10, 10, 190, 190, std::numeric_limits<float>::quiet_NaN()), kScreenFvf), 0u);
        EXPECT_EQ(Query(Rect(10, 10, 190, 190, 0.1f), kScreenFvf), 180u * 180u - 200u);
        EXPECT_EQ(tally.Rose(device9::Path::DepthRejection) > 0, rejection);
    }
}

// With the w-buffer, depth is the clamped w / far: boxes that reach behind
// the camera (clipped at the near plane) or past the far plane.
TEST_F(DepthBoundsTest, WBufferBoxesThroughTheNearAndFarPlanes)
{
    const D3DMATRIX projection = Perspective(0.9f, 4.0f / 3.0f, 0.5f, 80.0f);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    std::vector<DWORD> counts[2];
    for (const bool rejection : {true, false}) {
        SetRejection(rejection);
        const PathTally tally;
        Clear(0xFF000000u);
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW);
        // A wall at w = 10 across the view.
        const std::vector<ColourVertex> wall = {
            {-20, -20, 10, 0xFFFFFFFFu}, {20, -20, 10, 0xFFFFFFFFu}, {-20, 20, 10, 0xFFFFFFFFu},
            {20, -20, 10, 0xFFFFFFFFu},  {20, 20, 10, 0xFFFFFFFFu},  {-20, 20, 10, 0xFFFFFFFFu}};
        device->SetFVF(kColourFvf);
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, wall.data(), sizeof(ColourVertex));
        auto& c = counts[rejection];
        c.push_back(Query(Box(0, 0, 0, 1, 1, 1), kColourFvf));       // holds the camera
        c.push_back(Query(Box(0, 0, 10, 2, 2, 0.001f), kColourFvf)); // at the wall
        c.push_back(Query(Box(0, 0, 30, 3, 3, 3), kColourFvf));      // behind it
        c.push_back(Query(Box(0, 0, 100, 50, 50, 30), kColourFvf));  // past the far plane
        c.push_back(Query(Box(0, 0, 5, 1, 1, 5.2f), kColourFvf));    // through the wall
        // Screen-space vertices at w = 100, past the far plane: their depth
        // is clamped to the cleared far depth, in a corner cleared again.
        // The equal depth passes LESSEQUAL, not LESS.
        const D3DRECT corner{700, 0, 800, 100};
        device->Clear(1, &corner, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        std::vector<ScreenVertex> far = Rect(710, 10, 790, 90, 0.5f);
        for (ScreenVertex& v : far)
            v.rhw = 0.01f;
        c.push_back(Query(far, kScreenFvf));
        c.push_back(Query(far, kScreenFvf, D3DCMP_LESS));
        EXPECT_EQ(tally.Rose(device9::Path::DepthRejection) > 0, rejection);
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_GT(counts[1][0], 0u);
    EXPECT_GT(counts[1][1], 0u);
    EXPECT_EQ(counts[1][2], 0u);
    EXPECT_EQ(counts[1][3], 0u);
    EXPECT_GT(counts[1][4], 0u);
    EXPECT_EQ(counts[1][5], 80u * 80u);
    EXPECT_EQ(counts[1][6], 0u);
}

} // namespace
