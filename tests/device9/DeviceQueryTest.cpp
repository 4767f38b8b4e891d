// Occlusion queries count exactly the samples that pass the depth test.

#include "DeviceTestSupport.h"
#include "device9/paths/Paths.h"
#include "support/ProcessState.h"

#include <functional>
#include <ostream>
#include <string>

using namespace device9test;

namespace {

std::vector<ScreenVertex> Rect(float x0, float y0, float x1, float y1, float z, D3DCOLOR c)
{
    return {{x0, y0, z, 1, c}, {x1, y0, z, 1, c}, {x0, y1, z, 1, c},
            {x1, y0, z, 1, c}, {x1, y1, z, 1, c}, {x0, y1, z, 1, c}};
}

class DeviceQueryTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), S_OK);
        // The occluder: a wall over [0, 100) x [0, 100) at depth 0.2.
        DrawScreen(Rect(0, 0, 100, 100, 0.2f, 0xFF00FF00u));
    }
    void TearDown() override
    {
        if (query)
            query->Release();
        DeviceTest::TearDown();
    }

    // Draws the proxy with depth and colour writes off, as a visibility
    // test does, and returns its count.
    DWORD Count(const std::vector<ScreenVertex>& proxy)
    {
        device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
        query->Issue(D3DISSUE_BEGIN);
        DrawScreen(proxy);
        query->Issue(D3DISSUE_END);
        DWORD count = 0xDEADBEEF;
        HRESULT hr;
        while ((hr = query->GetData(&count, sizeof count, D3DGETDATA_FLUSH)) == S_FALSE) {
        }
        EXPECT_EQ(hr, S_OK);
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        return count;
    }

    IDirect3DQuery9* query = nullptr;
};

TEST_F(DeviceQueryTest, CountsHiddenPartlyVisibleAndVisibleBoxes)
{
    EXPECT_EQ(Count(Rect(10, 10, 20, 20, 0.5f, 0xFFFF0000u)), 0u);     // behind the wall
    EXPECT_EQ(Count(Rect(90, 10, 110, 20, 0.5f, 0xFFFF0000u)), 100u);  // 10 x 10 past its edge
    EXPECT_EQ(Count(Rect(200, 10, 210, 30, 0.5f, 0xFFFF0000u)), 200u); // in the open
    EXPECT_EQ(Count(Rect(10, 10, 20, 20, 0.1f, 0xFFFF0000u)), 100u);   // in front of the wall
    // Across many tiles: the wall's 100 x 100 hidden, the rest of 300 x 300 counted.
    EXPECT_EQ(Count(Rect(0, 0, 300, 300, 0.5f, 0xFFFF0000u)), 300u * 300u - 100u * 100u);
    // The proxies changed neither buffer.
    EXPECT_EQ(Pixel(95, 15), 0x00FF00u);
    EXPECT_EQ(Pixel(150, 150), 0u);
    EXPECT_FLOAT_EQ(Depth(150, 150), 1.0f);
}

TEST_F(DeviceQueryTest, DepthFailingAndCulledPixelsAddNothing)
{
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    // Counter-clockwise on screen: culled.
    const std::vector<ScreenVertex> ccw = {
        {200, 10, 0.5f, 1, 0}, {200, 30, 0.5f, 1, 0}, {220, 10, 0.5f, 1, 0}};
    EXPECT_EQ(Count(ccw), 0u);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    EXPECT_EQ(Count(ccw), 210u); // 20 + 19 + ... + 1
}

TEST_F(DeviceQueryTest, QueryAfterMoreDrawingSeesTheLaterOccluders)
{
    // Drawing after a query's result is read, then a second query: the
    // second sees the new occluder, and the picture stays complete.
    EXPECT_EQ(Count(Rect(200, 10, 210, 30, 0.5f, 0xFFFF0000u)), 200u);
    DrawScreen(Rect(150, 0, 250, 100, 0.3f, 0xFF0000FFu));
    EXPECT_EQ(Count(Rect(200, 10, 210, 30, 0.5f, 0xFFFF0000u)), 0u);
    EXPECT_EQ(Pixel(50, 50), 0x00FF00u);
    EXPECT_EQ(Pixel(200, 50), 0x0000FFu);
}

TEST_F(DeviceQueryTest, NewBeginRestartsTheCount)
{
    query->Issue(D3DISSUE_BEGIN);
    DrawScreen(Rect(200, 10, 210, 30, 0.5f, 0xFFFF0000u));
    query->Issue(D3DISSUE_BEGIN);
    query->Issue(D3DISSUE_END);
    DWORD count = 1;
    EXPECT_EQ(query->GetData(&count, sizeof count, D3DGETDATA_FLUSH), S_OK);
    EXPECT_EQ(count, 0u);
}

// ---------------------------------------------------------------- the order of work

// A scene of occluders and queries whose counts are known, drawn with each
// thread count and with every path or none: queries read while the tiles
// they need are still pending, after clears, across many tiles, read late
// or in reverse, with writing draws inside, and overlapping.
class QueryOrder : public DeviceTest {
public:
    using DeviceTest::Depth;
    using DeviceTest::device;
    using DeviceTest::Pixel;

    void Begin(int q) { queries[q]->Issue(D3DISSUE_BEGIN); }
    void End(int q) { queries[q]->Issue(D3DISSUE_END); }
    // The count of query q, read as the methods read it.
    DWORD Read(int q)
    {
        DWORD count = 0xDEADBEEF;
        HRESULT hr;
        while ((hr = queries[q]->GetData(&count, sizeof count, D3DGETDATA_FLUSH)) == S_FALSE) {
        }
        return hr == S_OK ? count : 0xFFFFFFFFu;
    }
    void Writes(bool on)
    {
        device->SetRenderState(D3DRS_ZWRITEENABLE, on ? TRUE : FALSE);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, on ? 0xFu : 0u);
    }
    void Occluder(float x0, float y0, float x1, float y1, float z)
    {
        DrawScreen(Rect(x0, y0, x1, y1, z, 0xFF0000FFu));
    }
    // An occluder whose depth runs from zLeft at x0 to zRight at x1.
    void SlopedOccluder(float x0, float y0, float x1, float y1, float zLeft, float zRight)
    {
        const D3DCOLOR c = 0xFF0000FFu;
        DrawScreen({{x0, y0, zLeft, 1, c},
                    {x1, y0, zRight, 1, c},
                    {x0, y1, zLeft, 1, c},
                    {x1, y0, zRight, 1, c},
                    {x1, y1, zRight, 1, c},
                    {x0, y1, zLeft, 1, c}});
    }
    // A proxy with writes off, left with them on.
    void Proxy(float x0, float y0, float x1, float y1, float z)
    {
        Writes(false);
        DrawScreen(Rect(x0, y0, x1, y1, z, 0xFFFF0000u));
        Writes(true);
    }
    void Box(int q, float x0, float y0, float x1, float y1, float z)
    {
        Begin(q);
        Proxy(x0, y0, x1, y1, z);
        End(q);
    }

    void Open()
    {
        DeviceTest::SetUp();
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        for (IDirect3DQuery9*& q : queries)
            ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q), S_OK);
    }
    void Close()
    {
        for (IDirect3DQuery9*& q : queries)
            if (q) {
                q->Release();
                q = nullptr;
            }
        DeviceTest::TearDown();
        device = nullptr;
        d3d = nullptr;
    }
    void SetUp() override {}
    void TearDown() override {}
    void TestBody() override {}

    IDirect3DQuery9* queries[2] = {};
};

struct OrderCase {
    const char* name;
    std::function<std::vector<DWORD>(QueryOrder&)> run;
    std::vector<DWORD> counts;
};

void PrintTo(const OrderCase& c, std::ostream* out)
{
    *out << c.name;
}

const OrderCase kOrderCases[] = {
    // Boxes across a slope, where the depth bounds decide no strip: the
    // pixel centres right of x = 200 pass (the slope is 0.5 there, the
    // nearest centres 1/800 away), over many tiles, across strip and tile
    // borders, and a box small enough for its triangles' cover masks.
    {"BoxesAcrossASlope",
     [](QueryOrder& s) {
         s.SlopedOccluder(0, 0, 400, 300, 0.0f, 1.0f);
         s.Box(0, 100, 0, 300, 50, 0.5f);
         const DWORD a = s.Read(0);
         s.Box(0, 150, 20, 250, 90, 0.5f);
         const DWORD b = s.Read(0);
         s.Box(1, 198, 100, 202, 102, 0.5f);
         return std::vector<DWORD>{a, b, s.Read(1)};
     },
     {100 * 50, 50 * 70, 2 * 2}},
    // Occluders over many tiles (enough work to bring every tile up to date
    // on all threads) and over a few, still pending when the boxes are read.
    {"PendingOccluders",
     [](QueryOrder& s) {
         s.Occluder(0, 0, 400, 300, 0.3f);
         s.Box(0, 350, 250, 450, 350, 0.5f);
         const DWORD a = s.Read(0);
         s.Occluder(500, 400, 520, 420, 0.2f);
         s.Box(0, 500, 400, 540, 420, 0.5f);
         return std::vector<DWORD>{a, s.Read(0)};
     },
     {100 * 100 - 50 * 50, 40 * 20 - 20 * 20}},
    // A depth clear of the whole target, then of a rectangle to 0.
    {"AfterClears",
     [](QueryOrder& s) {
         s.Occluder(0, 0, 400, 300, 0.3f);
         s.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
         s.Box(0, 0, 0, 300, 300, 0.5f);
         const DWORD a = s.Read(0);
         const D3DRECT corner = {0, 0, 64, 64};
         s.device->Clear(1, &corner, D3DCLEAR_ZBUFFER, 0, 0.0f, 0);
         s.Box(0, 0, 0, 128, 128, 0.5f);
         return std::vector<DWORD>{a, s.Read(0)};
     },
     {300 * 300, 128 * 128 - 64 * 64}},
    // Boxes over the whole target, behind and before an occluder.
    {"AcrossTiles",
     [](QueryOrder& s) {
         s.Occluder(0, 0, 100, 100, 0.2f);
         s.Box(0, 0, 0, 800, 600, 0.5f);
         const DWORD a = s.Read(0);
         s.Box(0, 0, 0, 800, 600, 0.1f);
         return std::vector<DWORD>{a, s.Read(0)};
     },
     {800 * 600 - 100 * 100, 800 * 600}},
    // A query holding a writing draw counts it and sees its depth after.
    {"WritingDrawInside",
     [](QueryOrder& s) {
         s.Begin(0);
         s.Proxy(250, 250, 270, 270, 0.6f);
         s.Occluder(200, 200, 300, 300, 0.4f);
         s.End(0);
         const DWORD a = s.Read(0);
         s.Box(0, 200, 200, 300, 300, 0.5f);
         return std::vector<DWORD>{a, s.Read(0)};
     },
     {20 * 20 + 100 * 100, 0}},
    // Two queries read in the reverse of their order, the first over tiles
    // the second's read brought up to date and over tiles of its own.
    {"ReadInReverse",
     [](QueryOrder& s) {
         s.Occluder(0, 0, 400, 300, 0.3f);
         s.Box(0, 350, 250, 450, 350, 0.5f);
         s.Box(1, 380, 0, 420, 400, 0.5f);
         const DWORD b = s.Read(1);
         const DWORD a = s.Read(0);
         // Read again once every tile is done: the same counts.
         s.Occluder(0, 0, 800, 500, 0.1f);
         s.device->Present(nullptr, nullptr, nullptr, nullptr);
         return std::vector<DWORD>{a, b, s.Read(0), s.Read(1)};
     },
     {100 * 100 - 50 * 50, 40 * 400 - 20 * 300, 100 * 100 - 50 * 50, 40 * 400 - 20 * 300}},
    // An occluder drawn after END, before the read, hides nothing of it.
    {"OccluderAfterEnd",
     [](QueryOrder& s) {
         s.Box(0, 100, 100, 200, 200, 0.5f);
         s.Occluder(0, 0, 400, 300, 0.3f);
         const DWORD a = s.Read(0);
         s.Box(1, 100, 100, 200, 200, 0.5f);
         return std::vector<DWORD>{a, s.Read(1)};
     },
     {100 * 100, 0}},
    // BEGIN of a second query ends the first; each counts its own.
    {"BeginWhileAnotherCounts",
     [](QueryOrder& s) {
         s.Begin(0);
         s.Proxy(500, 100, 510, 110, 0.5f);
         s.Begin(1);
         s.Proxy(500, 100, 530, 110, 0.5f);
         s.End(1);
         return std::vector<DWORD>{s.Read(0), s.Read(1)};
     },
     {10 * 10, 30 * 10}},
    // Read before END: refused, then the count once ended.
    {"ReadBeforeEnd",
     [](QueryOrder& s) {
         s.Begin(0);
         s.Proxy(500, 100, 510, 110, 0.5f);
         DWORD early = 0;
         const HRESULT hr = s.queries[0]->GetData(&early, sizeof early, D3DGETDATA_FLUSH);
         s.End(0);
         return std::vector<DWORD>{DWORD(hr == D3DERR_INVALIDCALL), s.Read(0)};
     },
     {1, 10 * 10}},
};

class QueryOrderTest : public ::testing::TestWithParam<OrderCase> {
protected:
    const ProcessStateGuard process; // the worker threads put back
};

TEST_P(QueryOrderTest, CountsAreExactAtEveryThreadCountWithAndWithoutThePaths)
{
    const OrderCase& c = GetParam();
    for (const int threads : {1, 2, 3, 8})
        for (const uint32_t paths : {device9::kAllPaths, device9::kNoPaths}) {
            SCOPED_TRACE(std::to_string(threads) +
                         (paths ? " threads, every path" : " threads, no path"));
            device9::SetWorkerThreads(threads);
            device9::PathGuard guard(paths);
            QueryOrder scene;
            scene.Open();
            ASSERT_NE(scene.device, nullptr);
            EXPECT_EQ(c.run(scene), c.counts);
            // The proxies wrote nothing: the background where no occluder lies.
            EXPECT_EQ(scene.Pixel(790, 590), 0u);
            EXPECT_FLOAT_EQ(scene.Depth(790, 590), 1.0f);
            scene.Close();
        }
}

INSTANTIATE_TEST_SUITE_P(Table, QueryOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
