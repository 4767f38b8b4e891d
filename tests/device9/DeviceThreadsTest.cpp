// Pictures do not depend on the number of rasteriser threads.

#include "DeviceTestSupport.h"
#include "platform/Headless.h"
#include "platform/Window.h"
#include "support/ProcessState.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

using namespace device9test;

namespace {

class DeviceThreadsTest : public DeviceTest {
protected:
    ProcessStateGuard processState; // the thread count put back after the device goes

    // Overlapping blended, depth-tested and fogged triangles of every size,
    // from sub-pixel slivers to screen-wide ones, in a perspective view.
    // With `counts`, each batch is first tested by an occlusion query of a
    // few of its triangles drawn without writes, as the occlusion method
    // tests its boxes, and the counts are appended.
    std::vector<uint32_t> Render(std::vector<DWORD>* counts = nullptr)
    {
        Draw(counts);
        int pitch = 0;
        const uint32_t* p = device9::testing::BackBuffer(device, &pitch);
        return std::vector<uint32_t>(p, p + size_t(pitch) * 600);
    }

    void Draw(std::vector<DWORD>* counts = nullptr)
    {
        Clear(0xFF202020u);
        const D3DMATRIX projection = Perspective(0.7853982f, 4.0f / 3.0f, 0.001f, 200.0f);
        device->SetTransform(D3DTS_PROJECTION, &projection);
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW);
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        device->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
        device->SetRenderState(D3DRS_FOGSTART, FloatBits(1.0f));
        device->SetRenderState(D3DRS_FOGEND, FloatBits(30.0f));
        device->SetRenderState(D3DRS_FOGCOLOR, 0x00FFFFFF);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetFVF(kColourFvf);
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 214013u + 2531011u;
            return float((seed >> 16) & 0x7FFF) / 32767.0f;
        };
        for (int batch = 0; batch < 40; ++batch) {
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, batch % 3 == 0);
            device->SetRenderState(D3DRS_FILLMODE,
                                   batch % 7 == 3 ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
            std::vector<ColourVertex> v;
            const float size = batch % 4 == 0 ? 20.0f : (batch % 4 == 1 ? 0.05f : 1.0f);
            for (int i = 0; i < 300; ++i) {
                const float cx = next() * 40 - 20, cy = next() * 30 - 15, cz = next() * 40 + 0.5f;
                const D3DCOLOR c = uint32_t(next() * 255) << 24 | uint32_t(next() * 0xFFFFFF);
                for (int k = 0; k < 3; ++k)
                    v.push_back({cx + (next() - 0.5f) * size, cy + (next() - 0.5f) * size,
                                 cz + (next() - 0.5f) * size, c});
            }
            if (counts) {
                device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
                device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
                query->Issue(D3DISSUE_BEGIN);
                device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 20, v.data(), sizeof(ColourVertex));
                query->Issue(D3DISSUE_END);
                DWORD count = 0;
                EXPECT_EQ(query->GetData(&count, sizeof count, D3DGETDATA_FLUSH), S_OK);
                counts->push_back(count);
                device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
                device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
            }
            device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(v.size() / 3), v.data(),
                                    sizeof(ColourVertex));
        }
    }

    IDirect3DQuery9* query = nullptr;
};

TEST_F(DeviceThreadsTest, SameBytesForOneTwoAndManyThreads)
{
    device9::SetWorkerThreads(1);
    const std::vector<uint32_t> one = Render();
    device9::SetWorkerThreads(2);
    const std::vector<uint32_t> two = Render();
    device9::SetWorkerThreads(7);
    const std::vector<uint32_t> seven = Render();
    // The runs of tiles are cut by their times in the frame before.
    const std::vector<uint32_t> sevenAgain = Render();
    device9::SetWorkerThreads(0);
    const std::vector<uint32_t> all = Render();
    EXPECT_TRUE(one == two);
    EXPECT_TRUE(one == seven);
    EXPECT_TRUE(one == sevenAgain);
    EXPECT_TRUE(one == all);
    // The scene is not trivially empty.
    size_t drawn = 0;
    for (uint32_t p : one)
        drawn += (p & 0xFFFFFF) != 0x202020;
    EXPECT_GT(drawn, 100000u);
}

// The record arenas given back between frames are taken again by the next
// frame, and kept while draws are queued: the pictures stay the same.
TEST_F(DeviceThreadsTest, ReleasedScratchLeavesEveryPictureAsItWas)
{
    for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        device9::SetWorkerThreads(threads);
        const std::vector<uint32_t> kept = Render();
        device9::ReleaseScratch(device);
        EXPECT_TRUE(Render() == kept);
        Draw();
        device9::ReleaseScratch(device); // draws queued: nothing goes
        int pitch = 0;
        const uint32_t* p = device9::testing::BackBuffer(device, &pitch);
        EXPECT_TRUE(std::vector<uint32_t>(p, p + size_t(pitch) * 600) == kept);
        device9::ReleaseScratch(nullptr); // no device: nothing to do
    }
}

// A window that copies nothing itself: it keeps the pixels it is given.
class KeepingWindow final : public platform::Window {
public:
    std::vector<uint32_t> kept;

    void SetPopupStyle(bool) override {}
    void MoveToOrigin() override {}
    bool EnterFullScreenMode() override { return false; }
    void LeaveFullScreenMode() override {}
    void ShowCursor(bool) override {}
    void ShowAndFocus() override {}
    std::unique_ptr<platform::GlContext> CreateGlContext(platform::GlContextError*) override
    {
        return nullptr;
    }
    void PresentSoftware(const uint32_t* pixels, int width, int height, int pitch) override
    {
        kept.clear();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                kept.push_back(pixels[size_t(y) * size_t(pitch) + size_t(x)] | 0xFF000000u);
    }
    void ShowNotice(std::string_view) override {}
    platform::Picture Capture() override { return {}; }
    bool PumpEvents(const std::function<void()>&) override { return true; }
    bool WaitEvents(const std::function<void()>&, int) override { return true; }
};

// Present copies each band of rows as soon as its tiles are drawn: the
// window shows the finished picture at every thread count, also when it
// copies nothing itself and when nothing was drawn since the last Present.
TEST_F(DeviceThreadsTest, PresentShowsTheFinishedPictureForAnyThreadCount)
{
    device9::SetWorkerThreads(1);
    std::vector<uint32_t> expected = Render();
    for (uint32_t& p : expected)
        p |= 0xFF000000u;
    auto window = platform::MakeHeadlessWindow();
    KeepingWindow keeping;
    // The back buffer made another picture in between, so that a copy made
    // before the drawing ends shows.
    const auto drawAfresh = [&] {
        Clear(0xFF0000FFu);
        ASSERT_EQ(Pixel(0, 0), 0x0000FFu);
        Draw();
    };
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        device9::SetWorkerThreads(threads);
        drawAfresh();
        ASSERT_EQ(device->Present(nullptr, nullptr, window.get(), nullptr), S_OK);
        EXPECT_TRUE(window->Capture().pixels == expected);
        drawAfresh();
        ASSERT_EQ(device->Present(nullptr, nullptr, &keeping, nullptr), S_OK);
        EXPECT_TRUE(keeping.kept == expected);
        const std::vector<uint32_t> black(expected.size(), 0u);
        window->PresentSoftware(black.data(), 800, 600, 800);
        ASSERT_EQ(device->Present(nullptr, nullptr, window.get(), nullptr), S_OK);
        EXPECT_TRUE(window->Capture().pixels == expected);
    }
}

TEST_F(DeviceThreadsTest, QueriesBetweenDrawsCountAndDrawAlikeForAnyThreadCount)
{
    // Render uses the query without a null check, so a failed creation has to end the test here.
    ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), S_OK);
    std::vector<DWORD> counts[3];
    std::vector<uint32_t> pictures[3];
    const int threads[3] = {1, 2, 7};
    for (int i = 0; i < 3; ++i) {
        device9::SetWorkerThreads(threads[i]);
        pictures[i] = Render(&counts[i]);
    }
    // The query is released before TearDown releases the device. The last Render below takes no
    // counts and so never touches it; it still runs on 7 threads, and is compared with the
    // one-thread picture that had queries.
    query->Release();
    query = nullptr;
    EXPECT_TRUE(pictures[0] == pictures[1]);
    EXPECT_TRUE(pictures[0] == pictures[2]);
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_EQ(counts[0], counts[2]);
    // Some tests find their triangles hidden, others find them in view.
    ASSERT_EQ(counts[0].size(), 40u);
    EXPECT_GT(std::count(counts[0].begin(), counts[0].end(), 0u), 0);
    EXPECT_GT(std::count_if(counts[0].begin(), counts[0].end(), [](DWORD n) { return n > 0; }), 0);
    // Without the queries the picture is the same.
    EXPECT_TRUE(pictures[0] == Render());
}

} // namespace
