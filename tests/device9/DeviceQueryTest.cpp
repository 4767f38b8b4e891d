// Occlusion queries count exactly the samples that pass the depth test.

#include "DeviceTestSupport.h"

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

} // namespace
