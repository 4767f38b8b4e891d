// Device objects: creation and its failure paths, full screen, presentation,
// reference counting and the default state.

#include "DeviceTestSupport.h"
#include "platform/Headless.h"

using namespace device9test;

namespace {

// Checks a Direct3D 9 implementation through its interfaces: creating the parent object and
// devices, full screen, presenting, reference counts, default state, locks and refused draws. The
// plain and parameterised tests make their own parent object with Direct3DCreate9(32), and where
// they need a device they describe it with Params; the TEST_F cases lean on the DeviceTest
// fixture. Failures are provoked through hooks in device9::testing, state that lives outside any
// one device, so the Failures guard has to reset it before later code runs. Objects are released
// by hand, and several tests check the count that Release returns, so the order of the releases is
// part of what is tested.
D3DPRESENT_PARAMETERS Params(HWND window, bool windowed)
{
    // Zeroing first gives the members not assigned below their neutral meaning, such as no
    // multisampling and the default refresh rate.
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 800;
    pp.BackBufferHeight = 600;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_FLIP;
    pp.hDeviceWindow = window;
    pp.Windowed = windowed ? TRUE : FALSE;
    // The depth buffer made here is what Clear with D3DCLEAR_ZBUFFER works on. It also decides a
    // default: D3DRS_ZENABLE starts as D3DZB_TRUE only when an automatic depth buffer is asked
    // for, which the default-state test relies on.
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    pp.Flags = D3DPRESENTFLAG_VIDEO;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return pp;
}

// Scope guard for the failure mask. Because the destructor runs on every way out, an ASSERT that
// returns early cannot leave a failure switched on for the next test. It sets 0, not the mask that
// was there before, so guards must not be nested: the end of an inner one would also switch off
// the outer one.
class Failures {
public:
    explicit Failures(uint32_t mask) { device9::testing::SetFailures(mask); }
    ~Failures() { device9::testing::SetFailures(0); }
};

TEST(DeviceObjectsTest, CreatesOnlyForItsSdkVersion)
{
    EXPECT_EQ(Direct3DCreate9(31), nullptr);
    IDirect3D9* d3d = Direct3DCreate9(32);
    ASSERT_NE(d3d, nullptr);
    D3DDISPLAYMODE mode = {};
    // The mode is read before any device or window exists, so it describes the adapter itself. Its
    // size and format match the back buffer that Params asks for.
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), S_OK);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(mode.Width, 800u);
    EXPECT_EQ(mode.Height, 600u);
    // A count of 0 shows that the mode query kept no reference to the parent object.
    EXPECT_EQ(d3d->Release(), 0u);
}

TEST(DeviceObjectsTest, AcceptsHalAndReferenceWithEitherVertexProcessing)
{
    IDirect3D9* d3d = Direct3DCreate9(32);
    D3DPRESENT_PARAMETERS pp = Params(nullptr, true);
    const std::pair<D3DDEVTYPE, DWORD> kinds[] = {
        {D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING},
        {D3DDEVTYPE_HAL, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        {D3DDEVTYPE_REF, D3DCREATE_SOFTWARE_VERTEXPROCESSING}};
    for (auto [type, flags] : kinds) {
        IDirect3DDevice9* device = nullptr;
        ASSERT_EQ(d3d->CreateDevice(0, type, nullptr, flags, &pp, &device), S_OK);
        // Each device must be gone before the next is created; a count other than 0 would mean
        // that creation left an extra reference behind.
        EXPECT_EQ(device->Release(), 0u);
    }
    IDirect3DDevice9* device = nullptr;
    // Flags of 0 name no kind of vertex processing. Direct3D needs one of software, hardware or
    // mixed, so the call is refused although the same parameters worked in the loop.
    EXPECT_TRUE(FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &device)));
    EXPECT_EQ(device, nullptr);
    d3d->Release();
}

// One failure mask and whether each of the three attempts should still succeed under it. The flags
// stand in the same order as the attempts in the test.
struct FailureCase {
    uint32_t mask;
    bool halHardware, halSoftware, reference;
};

class DeviceFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DeviceFailureTest, TestHookFailsTheChosenAttempts)
{
    const FailureCase c = GetParam();
    // Starts with nothing failing and, more to the point, puts the mask back to 0 when the test
    // ends, so one parameter's failures do not reach the next.
    Failures failing(0);
    device9::testing::FailCreateDevice(c.mask);
    IDirect3D9* d3d = Direct3DCreate9(32);
    D3DPRESENT_PARAMETERS pp = Params(nullptr, true);
    const struct {
        D3DDEVTYPE type;
        DWORD flags;
        bool expected;
    } attempts[] = {{D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING, c.halHardware},
                    {D3DDEVTYPE_HAL, D3DCREATE_SOFTWARE_VERTEXPROCESSING, c.halSoftware},
                    {D3DDEVTYPE_REF, D3DCREATE_SOFTWARE_VERTEXPROCESSING, c.reference}};
    for (const auto& a : attempts) {
        IDirect3DDevice9* device = nullptr;
        // The pointer is fresh and null on each pass, so a device left over from an earlier
        // attempt cannot satisfy the check on this one.
        const HRESULT hr = d3d->CreateDevice(0, a.type, nullptr, a.flags, &pp, &device);
        EXPECT_EQ(SUCCEEDED(hr), a.expected);
        // Result code and pointer must agree: success comes with a device, failure leaves the
        // pointer null.
        EXPECT_EQ(device != nullptr, a.expected);
        if (device)
            device->Release();
    }
    d3d->Release();
}

// The masks are bit flags and can be joined. With both HAL bits set the expected results are
// false, false, true, so only the reference device is left; kFailCreateDevice alone stops all
// three.
INSTANTIATE_TEST_SUITE_P(
    Masks, DeviceFailureTest,
    ::testing::Values(FailureCase{0, true, true, true},
                      FailureCase{device9::testing::kFailHalHardware, false, true, true},
                      FailureCase{device9::testing::kFailHalHardware |
                                      device9::testing::kFailHalSoftware,
                                  false, false, true},
                      FailureCase{device9::testing::kFailCreateDevice, false, false, false}));

TEST(DeviceObjectsTest, OtherFailureHooks)
{
    {
        // The braces end the guard before the next Direct3DCreate9 call, which has to succeed for
        // the rest of the test.
        Failures failing(device9::testing::kFailDirect3DCreate);
        EXPECT_EQ(Direct3DCreate9(32), nullptr);
    }
    IDirect3D9* d3d = Direct3DCreate9(32);
    {
        Failures failing(device9::testing::kFailDisplayMode);
        D3DDISPLAYMODE mode;
        EXPECT_TRUE(FAILED(d3d->GetAdapterDisplayMode(0, &mode)));
    }
    D3DPRESENT_PARAMETERS pp = Params(nullptr, true);
    IDirect3DDevice9* device = nullptr;
    // Created while no failure is set, so the refusals below can only come from the hooks switched
    // on afterwards. It also means the hooks must be looked up at each call, not remembered from
    // device creation.
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                &pp, &device),
              S_OK);
    {
        Failures failing(device9::testing::kFailOcclusionQuery |
                         device9::testing::kFailVertexBuffer | device9::testing::kFailTexture);
        IDirect3DQuery9* query = nullptr;
        // A null result pointer is Direct3D's way of asking whether a query type is supported
        // without creating one. The hook must fail this question as well as the real creation, or
        // a caller would be told that queries work and then not get one.
        EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, nullptr), D3DERR_NOTAVAILABLE);
        EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3DERR_NOTAVAILABLE);
        IDirect3DVertexBuffer9* buffer = nullptr;
        EXPECT_TRUE(FAILED(device->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, D3DFVF_XYZ,
                                                      D3DPOOL_MANAGED, &buffer, nullptr)));
        EXPECT_EQ(buffer, nullptr);
        IDirect3DTexture9* texture = nullptr;
        EXPECT_TRUE(FAILED(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                 &texture, nullptr)));
    }
    // The same device answers S_OK once the guard is gone, so the earlier refusal left no lasting
    // mark on it.
    EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, nullptr), S_OK);
    device->Release();
    d3d->Release();
}

TEST(DeviceObjectsTest, FullScreenTakesTheWindowModeAndLeavesWithTheLastReference)
{
    auto window = platform::MakeHeadlessWindow();
    IDirect3D9* d3d = Direct3DCreate9(32);
    D3DPRESENT_PARAMETERS pp = Params(window.get(), false);

    // First the refusal: a window that cannot go full screen must make device creation fail as a
    // whole, with no device returned and the window still windowed.
    window->SetFullScreenAvailable(false);
    IDirect3DDevice9* device = nullptr;
    EXPECT_TRUE(FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window.get(),
                                         D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device)));
    EXPECT_EQ(device, nullptr);
    EXPECT_FALSE(window->State().fullScreen);

    window->SetFullScreenAvailable(true);
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window.get(),
                                D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              S_OK);
    EXPECT_TRUE(window->State().fullScreen);
    IDirect3DVertexBuffer9* buffer = nullptr;
    // The buffer is here for the reference it holds on its device; its contents are never used.
    ASSERT_EQ(device->CreateVertexBuffer(36, D3DUSAGE_WRITEONLY, D3DFVF_XYZ, D3DPOOL_MANAGED,
                                         &buffer, nullptr),
              S_OK);
    device->Release(); // the buffer still holds the device
    EXPECT_TRUE(window->State().fullScreen);
    // Freeing the buffer drops the last reference to the device, and only then does the window
    // leave full screen. Leaving on the device's first Release would fail the check just above.
    buffer->Release();
    EXPECT_FALSE(window->State().fullScreen);
    d3d->Release();
}

TEST(DeviceObjectsTest, PresentShowsTheBackBufferInTheWindow)
{
    auto window = platform::MakeHeadlessWindow();
    IDirect3D9* d3d = Direct3DCreate9(32);
    D3DPRESENT_PARAMETERS pp = Params(window.get(), true);
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window.get(),
                                D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              S_OK);
    // The clear colour is what pixels outside the triangle must show later. This is a new device
    // with default states, not the fixture's.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699u, 1.0f, 0);
    EXPECT_EQ(device->BeginScene(), S_OK);
    // Scenes do not nest: a second BeginScene before EndScene is refused, and the first scene
    // stays open, as the successful EndScene below shows.
    EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetFVF(kScreenFvf);
    // Right, then down and left: the corners run clockwise on screen. The order matters because
    // this device still has the default D3DCULL_CCW, which would drop the triangle if two corners
    // were swapped.
    const ScreenVertex tri[3] = {{10, 10, 0.5f, 1, 0xFFFF0000u},
                                 {20, 10, 0.5f, 1, 0xFFFF0000u},
                                 {10, 20, 0.5f, 1, 0xFFFF0000u}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(ScreenVertex));
    EXPECT_EQ(device->EndScene(), S_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
    const platform::Picture picture = window->Capture();
    ASSERT_EQ(picture.width, 800);
    ASSERT_EQ(picture.height, 600);
    // Rows are 800 pixels long, so pixel (x, y) is at y * 800 + x. The slanted edge is x + y = 30;
    // (12, 12) gives 24 and is inside, while (400, 300) lies far outside and keeps the clear
    // colour. The mask ignores the top byte.
    EXPECT_EQ(picture.pixels[12 * 800 + 12] & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(picture.pixels[300 * 800 + 400] & 0xFFFFFFu, 0x336699u);
    device->Release();
    d3d->Release();
}

TEST(DeviceObjectsTest, ChildrenKeepTheDeviceAlive)
{
    IDirect3D9* d3d = Direct3DCreate9(32);
    D3DPRESENT_PARAMETERS pp = Params(nullptr, true);
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                &pp, &device),
              S_OK);
    EXPECT_EQ(device9::testing::RefCount(device), 1u);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        S_OK);
    IDirect3DQuery9* query = nullptr;
    ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), S_OK);
    // One reference from the creator and one from each child: 1 + texture + query = 3.
    EXPECT_EQ(device9::testing::RefCount(device), 3u);
    // Binding takes no reference, so a bound texture does not keep itself alive.
    device->SetTexture(0, texture);
    EXPECT_EQ(device9::testing::RefCount(texture), 1u);
    IDirect3DBaseTexture9* bound = nullptr;
    // Unlike binding, GetTexture hands out a counted pointer, taking the texture from 1 to 2, so
    // the caller owes a Release.
    device->GetTexture(0, &bound);
    EXPECT_EQ(bound, texture);
    EXPECT_EQ(device9::testing::RefCount(texture), 2u);
    bound->Release();
    IDirect3DDevice9* owner = nullptr;
    // GetDevice counts too: the device goes from 3 to 4 here and back to 3 with owner->Release().
    // Without that release the counts below would be off by one and the device would never be
    // freed.
    texture->GetDevice(&owner);
    EXPECT_EQ(owner, device);
    owner->Release();

    // Gives up the creator's reference, 3 to 2. The device pointer must not be used after the
    // children are gone; each child's Release returns its own count, while the device behind them
    // goes 2, 1, 0.
    EXPECT_EQ(device->Release(), 2u);
    EXPECT_EQ(query->Release(), 0u);
    EXPECT_EQ(texture->Release(), 0u); // the device goes with it
    // Reaching 0 shows that the destroyed device left no reference on its parent.
    EXPECT_EQ(d3d->Release(), 0u);
}

TEST_F(DeviceTest, DefaultStatesAreDirect3DDefaults)
{
    // A fresh device, not the fixture's adjusted one.
    IDirect3DDevice9* fresh = nullptr;
    D3DPRESENT_PARAMETERS pp = Params(nullptr, true);
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                &pp, &fresh),
              S_OK);
    // Render states are all DWORDs, so the fog distances are stored as the bit pattern of a float:
    // 1.0f is 0x3F800000, not the integer 1.
    const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {
        {D3DRS_ZENABLE, D3DZB_TRUE},
        {D3DRS_ZWRITEENABLE, TRUE},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_CULLMODE, D3DCULL_CCW},
        {D3DRS_FILLMODE, D3DFILL_SOLID},
        {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
        {D3DRS_LIGHTING, TRUE},
        {D3DRS_ALPHABLENDENABLE, FALSE},
        {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_DESTBLEND, D3DBLEND_ZERO},
        {D3DRS_FOGENABLE, FALSE},
        {D3DRS_FOGVERTEXMODE, D3DFOG_NONE},
        {D3DRS_FOGTABLEMODE, D3DFOG_NONE},
        {D3DRS_FOGSTART, FloatBits(0.0f)},
        {D3DRS_FOGEND, FloatBits(1.0f)},
        {D3DRS_FOGCOLOR, 0},
        {D3DRS_RANGEFOGENABLE, FALSE},
        {D3DRS_AMBIENT, 0},
        {D3DRS_COLORVERTEX, TRUE},
        {D3DRS_NORMALIZENORMALS, FALSE},
        {D3DRS_SPECULARENABLE, FALSE},
        {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
        {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
        {D3DRS_COLORWRITEENABLE, 0xF},
        {D3DRS_ALPHATESTENABLE, FALSE},
        {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD},
        {D3DRS_CLIPPING, TRUE},
    };
    for (auto [s, v] : states) {
        // This start value matches none of the expected ones, so a call that returns S_OK without
        // writing a value is caught.
        DWORD value = 12345;
        ASSERT_EQ(fresh->GetRenderState(s, &value), S_OK);
        EXPECT_EQ(value, v) << "state " << s;
    }
    DWORD value = 0;
    fresh->GetSamplerState(0, D3DSAMP_ADDRESSU, &value);
    EXPECT_EQ(value, DWORD(D3DTADDRESS_WRAP));
    fresh->GetSamplerState(0, D3DSAMP_MAGFILTER, &value);
    EXPECT_EQ(value, DWORD(D3DTEXF_POINT));
    fresh->GetTextureStageState(0, D3DTSS_COLOROP, &value);
    EXPECT_EQ(value, DWORD(D3DTOP_MODULATE));
    fresh->GetTextureStageState(0, D3DTSS_ALPHAOP, &value);
    EXPECT_EQ(value, DWORD(D3DTOP_SELECTARG1));
    // Stage 0 modulates but stage 1 is disabled. Texture stages run in order up to the first
    // disabled one, so by default only stage 0 takes part.
    fresh->GetTextureStageState(1, D3DTSS_COLOROP, &value);
    EXPECT_EQ(value, DWORD(D3DTOP_DISABLE));
    D3DVIEWPORT9 vp = {};
    fresh->GetViewport(&vp);
    // No viewport was set, so it must cover the whole 800 by 600 back buffer by itself.
    EXPECT_EQ(vp.Width, 800u);
    EXPECT_EQ(vp.Height, 600u);
    EXPECT_EQ(vp.MaxZ, 1.0f);
    D3DMATRIX m;
    fresh->GetTransform(D3DTS_WORLD, &m);
    EXPECT_EQ(m._11, 1.0f);
    EXPECT_EQ(m._12, 0.0f);
    // A state number outside the known range must be refused, not used to look up a value.
    EXPECT_EQ(fresh->GetRenderState(D3DRENDERSTATETYPE(5000), &value), D3DERR_INVALIDCALL);
    fresh->Release();
}

TEST_F(DeviceTest, SetFvfAndDeclarationShareOneSlot)
{
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), S_OK);
    device->SetFVF(0x052);
    device->SetVertexDeclaration(declaration);
    // Starts at 1 so that the expected 0 proves GetFVF wrote it: setting a declaration clears the
    // vertex format code.
    DWORD fvf = 1;
    device->GetFVF(&fvf);
    EXPECT_EQ(fvf, 0u);
    device->SetFVF(0x052);
    // Starts as the old declaration, so a null result can only come from the call. Here SetFVF
    // pushes the declaration out, the reverse of the step above.
    IDirect3DVertexDeclaration9* current = declaration;
    device->GetVertexDeclaration(&current);
    EXPECT_EQ(current, nullptr);
    device->GetFVF(&fvf);
    EXPECT_EQ(fvf, 0x052u);
    declaration->Release();
}

TEST_F(DeviceTest, VertexBufferLocksKeepContents)
{
    IDirect3DVertexBuffer9* buffer = nullptr;
    // Three vertices of 28 bytes make 84, exactly one triangle; the range checks further down
    // depend on this size.
    ASSERT_EQ(device->CreateVertexBuffer(28 * 3, D3DUSAGE_WRITEONLY, 0x052, D3DPOOL_MANAGED,
                                         &buffer, nullptr),
              S_OK);
    D3DVERTEXBUFFER_DESC desc = {};
    buffer->GetDesc(&desc);
    EXPECT_EQ(desc.Size, 84u);
    EXPECT_EQ(desc.FVF, 0x052u);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    void* data = nullptr;
    // Offset 0 and size 0 together lock the whole buffer.
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), S_OK);
    static_cast<uint8_t*>(data)[5] = 42;
    EXPECT_EQ(buffer->Lock(0, 0, &data, 0), D3DERR_INVALIDCALL); // already locked
    // Drawing from a locked buffer fails.
    device->SetStreamSource(0, buffer, 0, 28);
    device->SetFVF(0x052);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    buffer->Unlock();
    // PreLoad sits between the two locks so that the byte written earlier must survive it, even in
    // a buffer created as write-only.
    buffer->PreLoad();
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), S_OK);
    EXPECT_EQ(static_cast<uint8_t*>(data)[5], 42);
    buffer->Unlock();
    // Past the end of the buffer.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3DERR_INVALIDCALL);
    // One triangle from vertex 0 needs 3 * 28 = 84 bytes and just fits. The refused call above
    // started at vertex 1 and would have read up to byte 112.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), S_OK);
    // A DrawPrimitiveUP call leaves stream 0 empty: a later DrawPrimitive
    // has nothing to read until the stream is set again.
    const uint8_t up[28 * 3] = {};
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, up, 28), S_OK);
    // Both pointer and numbers start non-empty, so the null found below was really written by
    // GetStreamSource.
    IDirect3DVertexBuffer9* bound = buffer;
    UINT offset = 1, stride = 1;
    ASSERT_EQ(device->GetStreamSource(0, &bound, &offset, &stride), S_OK);
    EXPECT_EQ(bound, nullptr);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    // Setting the stream alone is enough to draw again; the vertex format set earlier is still in
    // force.
    device->SetStreamSource(0, buffer, 0, 28);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), S_OK);
    buffer->Release();
}

TEST_F(DeviceTest, TextureLockRectAcceptsDiscardAndKeepsTexels)
{
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        device->CreateTexture(16, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        S_OK);
    D3DSURFACE_DESC desc = {};
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), S_OK);
    EXPECT_EQ(desc.Width, 16u);
    EXPECT_EQ(desc.Height, 8u);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    // The texture was created with one level, so 0 is the only valid index.
    EXPECT_EQ(texture->GetLevelDesc(1, &desc), D3DERR_INVALIDCALL);
    D3DLOCKED_RECT locked = {};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD), S_OK);
    // 16 texels of 4 bytes give rows of 64 bytes with no padding. Index 17 below is therefore the
    // second texel of the second row: 17 = 1 * 16 + 1.
    EXPECT_EQ(locked.Pitch, 64);
    static_cast<uint32_t*>(locked.pBits)[17] = 0xCC808080u;
    texture->UnlockRect(0);
    // Direct3D lets a discarding lock lose the old contents, but this device is held to keeping
    // them: the texel written under the first lock must be read back under the second.
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD), S_OK);
    EXPECT_EQ(static_cast<uint32_t*>(locked.pBits)[17], 0xCC808080u);
    texture->UnlockRect(0);
    texture->Release();
}

} // namespace

namespace {

TEST_F(DeviceTest, ImpossibleDrawsAreRefused)
{
    // Nine floats are 36 bytes, three positions of 12 bytes each, so a stride of 12 is valid until
    // the vertex format grows. The huge count below asks for 3 * 0x7FFFFFFF vertices, which no
    // longer fits in 32 bits.
    const float tri[9] = {};
    device->SetFVF(D3DFVF_XYZ);
    // A primitive count no buffer can hold, an unknown type, a stride that
    // is not a whole number of words, no data.
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 0x7FFFFFFFu, tri, 12),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPRIMITIVETYPE(0), 1, tri, 12), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, 13), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, nullptr, 12), D3DERR_INVALIDCALL);
    // A stride smaller than the vertex format.
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // Position and colour take 12 + 4 = 16 bytes, so with a stride of 12 each vertex would run
    // into the next.
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, 12), D3DERR_INVALIDCALL);
    // No stream source.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    EXPECT_TRUE(Covered().empty());
}

} // namespace
