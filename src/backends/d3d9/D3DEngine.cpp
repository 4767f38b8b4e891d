#include "backends/d3d9/D3DEngine.h"

#include "engine/FrameCounter.h"
#include "engine/Parallel.h"
#include "engine/Scene.h"
#include "platform/Dialogs.h"
#include "platform/Window.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

D3DPRESENT_PARAMETERS D3DEngine::presentParams = {};
float D3DEngine::cloudLayerOffsets[kCloudLayers] = {
    kCloudLayerStartOffsets[0], kCloudLayerStartOffsets[1], kCloudLayerStartOffsets[2],
    kCloudLayerStartOffsets[3], kCloudLayerStartOffsets[4]};

namespace {

constexpr DWORD kTexturedFvf = D3DFVF_XYZ | D3DFVF_TEX1;                    // 0x102
constexpr DWORD kColouredFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE; // 0x052

// SetRenderState takes a DWORD, and float states such as the fog distances expect the float's bits
// in it: 1.0f goes in as 0x3F800000, not as 1.
constexpr DWORD FloatBits(float value)
{
    return std::bit_cast<DWORD>(value);
}

// One vertex of the cloud and sun quads (0x102: position, then u, v).
struct TexturedVertex {
    float x, y, z;
    float u, v;
};
// The size is passed as the stride and the fields must follow the order Direct3D lays down for the
// format: three floats and two floats, 5 x 4 = 20 bytes.
static_assert(sizeof(TexturedVertex) == 20);

// One vertex of the water surface and the underwater box (0x052).
struct ColouredVertex {
    float x, y, z;
    float nx, ny, nz;
    D3DCOLOR colour;
};
// Six floats and a 4-byte colour: 6 x 4 + 4 = 28 bytes.
static_assert(sizeof(ColouredVertex) == 28);

// The cloud plane at height 4.5 from -40 to 80 in strip order; the texture
// coordinates are rewritten for every layer.
TexturedVertex cloudQuad[4] = {
    {80.0f, 4.5f, 80.0f, 0.0f, 0.0f},
    {-40.0f, 4.5f, 80.0f, 0.0f, 0.0f},
    {80.0f, 4.5f, -40.0f, 0.0f, 0.0f},
    {-40.0f, 4.5f, -40.0f, 0.0f, 0.0f},
};

constexpr D3DCOLOR kWaterColour = 0x990000FF; // 60 % opaque blue

// The sea at the water level over the whole 40 x 40 terrain square.
const ColouredVertex waterQuad[4] = {
    {0.0f, -1.2f, 0.0f, 0.0f, 1.0f, 0.0f, kWaterColour},
    {0.0f, -1.2f, 40.0f, 0.0f, 1.0f, 0.0f, kWaterColour},
    {40.0f, -1.2f, 0.0f, 0.0f, 1.0f, 0.0f, kWaterColour},
    {40.0f, -1.2f, 40.0f, 0.0f, 1.0f, 0.0f, kWaterColour},
};

// The water surface seen from below and four walls from -100 to 100 around
// the terrain square: under water everything is seen through the tint. The
// colour is the current tint, written before each draw.
ColouredVertex waterBox[14] = {
    {0.0f, -1.2f, 0.0f, 0.0f, 1.0f, 0.0f, 0},     {40.0f, -1.2f, 0.0f, 0.0f, 1.0f, 0.0f, 0},
    {0.0f, -1.2f, 40.0f, 0.0f, 1.0f, 0.0f, 0},    {40.0f, -1.2f, 40.0f, 0.0f, 1.0f, 0.0f, 0},
    {40.0f, -100.0f, 40.0f, 0.0f, 1.0f, 0.0f, 0}, {40.0f, 100.0f, 40.0f, 0.0f, 1.0f, 0.0f, 0},
    {40.0f, -100.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0},  {40.0f, 100.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0},
    {0.0f, -100.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0},   {0.0f, 100.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0},
    {0.0f, -100.0f, 40.0f, 0.0f, 1.0f, 0.0f, 0},  {0.0f, 100.0f, 40.0f, 0.0f, 1.0f, 0.0f, 0},
    {40.0f, -100.0f, 40.0f, 0.0f, 1.0f, 0.0f, 0}, {40.0f, 100.0f, 40.0f, 0.0f, 1.0f, 0.0f, 0},
};

// Takes the pointer by reference and sets it to null, so a second release of the same variable
// does nothing. Shutdown and Init rely on this.
template <class T>
void ReleaseAndClear(T*& object)
{
    if (object) {
        object->Release();
        object = nullptr;
    }
}

} // namespace

thread_local D3DEngine::HelperFill D3DEngine::helperFill;

// Shutdown keeps this object for the next Init, so it is released here.
D3DEngine::~D3DEngine()
{
    ReleaseAndClear(direct3d);
}

// Derives the vertex format from the vertex size: 12 bytes hold a position, 24 add a normal and 28
// add a colour. Buffers and drawing use the result together with vertexStride, so the two have to
// agree.
DWORD D3DEngine::FvfForStride(int stride)
{
    DWORD format = D3DFVF_XYZ;
    if (stride > 12)
        format |= D3DFVF_NORMAL;
    if (stride > 24)
        format |= D3DFVF_DIFFUSE;
    return format;
}

// Returns false so that a caller can report and give up in one statement.
bool D3DEngine::Fail(const char* message)
{
    platform::MessageBoxes().ShowMessage(message, "Error");
    return false;
}

// ---------------------------------------------------------------- setup and teardown

bool D3DEngine::Init(WindowHandle window)
{
    // A running engine is shut down first, so that nothing it holds leaks.
    if (device)
        Shutdown();
    fvf = FvfForStride(vertexStride);
    deviceThread = std::this_thread::get_id();
    layoutDirty = 1;
    underwater = 0;
    this->window = window;

    if (presentParams.BackBufferWidth == 0 || !direct3d) {
        ReleaseAndClear(direct3d);
        direct3d = Direct3DCreate9(32);
        if (!direct3d)
            return Fail("Cannot Init DX Instance");
        D3DDISPLAYMODE mode = {};
        if (FAILED(direct3d->GetAdapterDisplayMode(0, &mode)))
            return Fail("Cannot Get Display Adapter");
        presentParams = {};
        presentParams.BackBufferWidth = 800;
        presentParams.BackBufferHeight = 600;
        presentParams.BackBufferFormat = mode.Format;
        presentParams.BackBufferCount = 1;
        presentParams.MultiSampleType = D3DMULTISAMPLE_NONE;
        presentParams.MultiSampleQuality = 0;
        presentParams.SwapEffect = D3DSWAPEFFECT_FLIP;
        presentParams.hDeviceWindow = window;
        presentParams.EnableAutoDepthStencil = TRUE;
        presentParams.AutoDepthStencilFormat = D3DFMT_D16;
        presentParams.Flags = D3DPRESENTFLAG_VIDEO;
        presentParams.FullScreen_RefreshRateInHz = 0;
        presentParams.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    }
    presentParams.Windowed = fullscreen ? FALSE : TRUE;

    // Hardware vertex processing first, then software, then the reference
    // rasterizer; the first that works is taken without a word.
    const struct {
        D3DDEVTYPE type;
        DWORD behaviour;
    } attempts[] = {
        {D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING},
        {D3DDEVTYPE_HAL, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        {D3DDEVTYPE_REF, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
    };
    for (const auto& attempt : attempts) {
        IDirect3DDevice9* created = nullptr;
        if (SUCCEEDED(direct3d->CreateDevice(0, attempt.type, window, attempt.behaviour,
                                             &presentParams, &created)) &&
            created) {
            device = created;
            break;
        }
    }
    if (!device)
        return Fail("Cannot Create DX Device");

    // The state every frame relies on; everything else keeps the device
    // defaults (cull CCW, point sampling, texture x vertex colour, no material).
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    device->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGSTART, FloatBits(1.0f));
    device->SetRenderState(D3DRS_FOGEND, FloatBits(30.0f));
    device->SetRenderState(D3DRS_FOGCOLOR, 0x00FFFFFF);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
    device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
    device->SetRenderState(D3DRS_AMBIENT, 0x00555555);
    device->LightEnable(0, TRUE);
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    device->SetFVF(fvf);
    // The device starts lit; an engine made with the light off must not draw
    // lit terrain before the first toggle.
    device->SetRenderState(D3DRS_LIGHTING, lightOn ? TRUE : FALSE);

    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, 0.7853982f, 1.3333334f, 0.001f, 200.0f);
    static_assert(sizeof(projection) == sizeof(projectionMatrix));
    std::memcpy(projectionMatrix.data(), &projection, sizeof(projectionMatrix));
    device->SetTransform(D3DTS_PROJECTION, &projection);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    device->SetTransform(D3DTS_WORLD, &identity);

    D3DXCreateTextureFromResourceExA(device, nullptr, MAKEINTRESOURCEA(kSunBitmap), D3DX_DEFAULT,
                                     D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                     D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0xFFFF0000, nullptr,
                                     nullptr, &sunTexture);
    D3DXCreateTextureFromResourceExA(device, nullptr, MAKEINTRESOURCEA(kBubbleBitmap), D3DX_DEFAULT,
                                     D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                     D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0xFF000000, nullptr,
                                     nullptr, &bubbleTexture);
    D3DXCreateSprite(device, &sprite);

    D3DXFONT_DESCA desc = {};
    desc.Height = -12;
    std::strcpy(desc.FaceName, "Arial");
    D3DXCreateFontIndirectA(device, &desc, &font);
    if (font)
        font->OnResetDevice();

    return InitMethod();
}

void D3DEngine::ReleaseAllMeshes()
{
    for (IDirect3DVertexBuffer9*& buffer : meshes)
        ReleaseAndClear(buffer);
    meshes.clear();
    writeCursor = nullptr;
    writeEnd = nullptr;
    writeStride = 0;
}

// Keeps the Direct3D object, the present parameters and the light, fog and cloud switches, so that
// Init can start again with the same settings. ReleaseMethod goes first, while the device and the
// mesh table still exist.
void D3DEngine::Shutdown()
{
    ReleaseMethod();
    // The resources may be released after the device, because in Direct3D 9 they hold references
    // of their own to it.
    ReleaseAndClear(device);
    ReleaseAndClear(sunTexture);
    ReleaseAndClear(bubbleTexture);
    ReleaseAndClear(sprite);
    ReleaseAndClear(cloudTexture);
    if (patches) {
        const int count = patchesPerSide * patchesPerSide;
        for (int i = 0; i < count; ++i) {
            // Clearing the table entry as well as the handle keeps ReleaseAllMeshes below from
            // releasing the same buffer twice.
            if (MeshBuffer(patches[i].patchMesh))
                ReleaseAndClear(meshes[patches[i].patchMesh - 1]);
            patches[i].patchMesh = 0;
        }
        patches.reset();
    }
    ReleaseAndClear(font);
    // Whatever the render method left behind dies with the device, so that a
    // later Init starts from an empty mesh table.
    ReleaseAndClear(occlusionQuery);
    ReleaseAllMeshes();
}

// Makes a new device instead of resetting the old one, so the meshes, the patches and the cloud
// texture are gone afterwards. The return value is that of Init.
bool D3DEngine::ToggleFullScreen(WindowHandle window)
{
    Shutdown();
    fullscreen = fullscreen ? 0 : 1;
    return Init(window);
}

// ---------------------------------------------------------------- frame

void D3DEngine::RenderFrame()
{
    if (!device)
        return;
    // White matches the fog colour, so distant terrain fades into the background; under water the
    // background is blue.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
                  underwater ? 0xFF0000FF : 0xFFFFFFFF, 1.0f, 0);
    device->BeginScene();
    // Sky before terrain: the sun neither tests nor writes depth, so the terrain drawn later
    // covers it where they overlap.
    if (cloudsOn)
        DrawClouds();
    if (lightOn)
        DrawSun();

    // Clouds and sun leave their texture, vertex format and blending behind and switch lighting
    // off, so the terrain's states are put back here.
    device->SetTexture(0, nullptr);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetFVF(fvf);
    if (lightOn)
        device->SetRenderState(D3DRS_LIGHTING, TRUE);
    if (fogOn)
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);

    DrawTerrain();

    // Water has to come after the terrain that shows through it. Blending stays on into the next
    // frame for the clouds and the sun, until the terrain's step turns it off.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    // In whatever vertex format the terrain left: the smaller ones read only
    // the leading position (and normal) of each 28-byte vertex.
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, waterQuad, sizeof(ColouredVertex));

    if (underwater)
        DrawUnderwater();
    DrawFpsText();

    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
    if (frameCounter)
        frameCounter->CountFrame();
}

void D3DEngine::DrawClouds()
{
    device->SetTexture(0, cloudTexture);
    if (fogOn)
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_RANGEFOGENABLE, FALSE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetFVF(kTexturedFvf);
    for (float& offset : cloudLayerOffsets) {
        const float o = CloudLayerOffset(offset);
        const float o8 = float(double(o) + kCloudRepeats);
        cloudQuad[0].u = o;
        cloudQuad[0].v = o;
        cloudQuad[1].u = o;
        cloudQuad[1].v = o8;
        cloudQuad[2].u = o8;
        cloudQuad[2].v = o;
        cloudQuad[3].u = o8;
        cloudQuad[3].v = o8;
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, cloudQuad, sizeof(TexturedVertex));
    }
    AdvanceCloudLayers(cloudLayerOffsets);
}

void D3DEngine::DrawSun()
{
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetFVF(kTexturedFvf);

    // The camera's right and up axes from the view matrix, three units long:
    // a 6 x 6 billboard facing the camera.
    const auto& v = viewMatrix.m;
    // Vectors are rows here, so the camera's axes in world coordinates are the columns of the view
    // matrix: the first is right, the second up.
    const double r[3] = {3.0 * v[0][0], 3.0 * v[1][0], 3.0 * v[2][0]};
    const double u[3] = {3.0 * v[0][1], 3.0 * v[1][1], 3.0 * v[2][1]};
    const double s[3] = {sunPosition.x, sunPosition.y, sunPosition.z};
    // Moves from the sun's centre by whole axes: (-1, 1) is three units left and three up. Texture
    // v grows downwards, so the upper corners get v = 0.
    auto corner = [&](double side, double up, float tu, float tv) {
        return TexturedVertex{float(s[0] + side * r[0] + up * u[0]),
                              float(s[1] + side * r[1] + up * u[1]),
                              float(s[2] + side * r[2] + up * u[2]), tu, tv};
    };
    const TexturedVertex quad[4] = {corner(-1, 1, 0, 0), corner(1, 1, 1, 0), corner(-1, -1, 0, 1),
                                    corner(1, -1, 1, 1)};
    device->SetTexture(0, sunTexture);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TexturedVertex));
    // From now on depth is compared as w; the near plane at 0.001 leaves
    // little z precision for the distant terrain.
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW);
}

void D3DEngine::DrawUnderwater()
{
    for (ColouredVertex& vertex : waterBox)
        vertex.colour = underwaterTint;
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 12, waterBox, sizeof(ColouredVertex));

    if (!sprite)
        return;
    sprite->Begin(D3DXSPRITE_BILLBOARD);
    for (Bubble& bubble : bubbles) {
        const D3DXVECTOR3 position = {bubble.x, bubble.y, bubble.amplitude};
        sprite->Draw(bubbleTexture, nullptr, nullptr, &position, 0xFFFFFFFF);
        MoveBubble(bubble, sinTable);
    }
    sprite->End();
}

void D3DEngine::DrawFpsText()
{
    if (!font || !frameCounter)
        return;
    const char* text = frameCounter->GetText(0);
    RECT rect = {0, 0, 100, 100};
    // Opaque red text in the top left corner, clipped to the 100 x 100 rectangle.
    font->DrawTextA(nullptr, text, int(std::strlen(text)), &rect, 0, 0xFFFF0000);
}

void D3DEngine::ShowProcessing()
{
    if (!device || !window)
        return;
    window->ShowNotice("Processing");
    // The slow work that follows draws nothing: the device's frame scratch
    // makes room for the terrain's arrays.
    device9::ReleaseScratch(device);
}

// ---------------------------------------------------------------- light, toggles, settings

D3DLIGHT9 D3DEngine::SunLight(const Vec3& sunOffset)
{
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    // Points from the sun to (20, 0, 20), the middle of the terrain square. At angle 0 the offset
    // is about (61.57, 5, 5), so the direction is (-41.57, -5, 15).
    light.Direction = {float(20.0 - sunOffset.x), float(-double(sunOffset.y)),
                       float(20.0 - sunOffset.z)};
    return light;
}

void D3DEngine::SetLightAngle(int degrees, const Vec3& camera)
{
    if (!device)
        return;
    // pi / 180 as a float; 40 x sqrt(2) and the rest of the arithmetic in double.
    const double a = double(degrees) * double(0.017453292f);
    const double radius = 40.0 * std::sqrt(2.0);
    // A circle of radius 56.57 around (5, 5) in x and z, at the constant height 5.
    sunOffset = {float(radius * std::cos(a) + 5.0), 5.0f, float(radius * std::sin(a) + 5.0)};
    // The picture is placed relative to the camera, while the light's direction depends on the
    // angle alone.
    sunPosition = {float(double(sunOffset.x) + camera.x), sunOffset.y,
                   float(double(sunOffset.z) + camera.y)};
    const D3DLIGHT9 light = SunLight(sunOffset);
    device->SetLight(0, &light);
    UpdateView(camera);
}

// Kinds other than the three known ones are ignored.
void D3DEngine::SetTransform(int kind, const Matrix4& matrix)
{
    if (!device)
        return;
    D3DTRANSFORMSTATETYPE type;
    switch (kind) {
    case kViewTransform:
        type = D3DTS_VIEW;
        break;
    case kWorldTransform:
        type = D3DTS_WORLD;
        break;
    case kProjectionTransform:
        type = D3DTS_PROJECTION;
        break;
    default:
        return;
    }
    D3DMATRIX m;
    // The copy relies on both types holding 16 floats in the same order; the size is what can be
    // checked here.
    static_assert(sizeof(m) == sizeof(matrix));
    std::memcpy(&m, matrix.data(), sizeof(m));
    device->SetTransform(type, &m);
}

void D3DEngine::ToggleLight()
{
    if (!device)
        return;
    lightOn = lightOn ? 0 : 1;
    device->SetRenderState(D3DRS_LIGHTING, lightOn ? TRUE : FALSE);
}

// Keeps no flag of its own: the device's fill mode is the state, so a new device starts solid
// again.
void D3DEngine::ToggleWireframe()
{
    if (!device)
        return;
    DWORD mode = D3DFILL_SOLID;
    device->GetRenderState(D3DRS_FILLMODE, &mode);
    // D3DFILL_WIREFRAME is 2 and D3DFILL_SOLID is 3, so flipping the lowest bit changes one into
    // the other.
    device->SetRenderState(D3DRS_FILLMODE, mode ^ 1u);
}

void D3DEngine::ToggleClouds(int level, const float* heights)
{
    if (!device)
        return;
    cloudsOn = cloudsOn ? 0 : 1;
    // Put up before the texture is built, which visits every texel: over a million at level 5.
    ShowProcessing();
    if (cloudsOn)
        BuildCloudTexture(level, heights);
    else
        ReleaseAndClear(cloudTexture);
}

void D3DEngine::ToggleFog()
{
    if (!device)
        return;
    // Changing the flag is enough: RenderFrame turns fog off before the water and turns it on
    // again only if the flag is set.
    fogOn = fogOn ? 0 : 1;
}

EngineSettings* D3DEngine::GetSettings(EngineSettings* out)
{
    if (!out)
        return out;
    // This default stands if there is no device, so wireframe is then reported as 0.
    DWORD mode = D3DFILL_SOLID;
    if (device)
        device->GetRenderState(D3DRS_FILLMODE, &mode);
    out->patchesPerSide = uint16_t(patchesPerSide);
    out->fullscreen = fullscreen;
    out->light = lightOn;
    out->clouds = cloudsOn;
    out->fog = fogOn;
    out->wireframe = (mode & 1u) ? 0 : 1;
    out->api = kDirect3D;
    return out;
}

void D3DEngine::BuildCloudTexture(int level, const float* heights)
{
    if (!device)
        return;
    if (level < 0 || level > 5 || !heights) {
        platform::MessageBoxes().ShowMessage("Cannot build the cloud texture: bad heightmap",
                                             "Error");
        return;
    }
    const UINT side = 1u << (2 * level);
    D3DSURFACE_DESC desc = {};
    if (cloudTexture && (FAILED(cloudTexture->GetLevelDesc(0, &desc)) || desc.Width != side))
        ReleaseAndClear(cloudTexture);
    if (!cloudTexture)
        D3DXCreateTexture(device, side, side, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                          &cloudTexture);
    if (!cloudTexture)
        return;
    D3DLOCKED_RECT locked = {};
    if (FAILED(cloudTexture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD)) || !locked.pBits)
        return;
    auto* bytes = static_cast<uint8_t*>(locked.pBits);
    // Each texel depends only on its height: rows in blocks on several threads.
    ForEachBlock(int(side), 64, [&](int first, int end) {
        for (int r = first; r < end; ++r) {
            auto* row = reinterpret_cast<uint32_t*>(bytes + size_t(locked.Pitch) * size_t(r));
            for (UINT c = 0; c < side; ++c)
                row[c] = CloudTexel(heights[size_t(r) * (side + 1) + c]);
        }
    });
    cloudTexture->UnlockRect(0);
}

// ---------------------------------------------------------------- meshes, queries, shaders

IDirect3DVertexBuffer9* D3DEngine::MeshBuffer(MeshHandle handle) const
{
    // A handle is the table index plus one, which leaves 0 free for "no mesh". A released entry is
    // null in the table, so callers test the result and not the handle.
    if (handle == 0 || handle > meshes.size())
        return nullptr;
    return meshes[handle - 1];
}

namespace {

// A vertex of a stride without a copy of its own in EmitVertex.
[[gnu::noinline]] void CopyVertexBytes(uint8_t* to, const TerrainVertex& vertex, size_t stride)
{
    std::memcpy(to, &vertex, stride);
}

} // namespace

void D3DEngine::EmitVertex(const TerrainVertex& vertex, float* minHeight, float* maxHeight)
{
    const float y = vertex.position.y;
    if (minHeight && *minHeight > y)
        *minHeight = y;
    if (maxHeight && *maxHeight < y)
        *maxHeight = y;

    // A level-5 terrain is two million calls: one look at the thread's fill,
    // the stride fixed at BeginMesh, and a copy of a known size is a few
    // moves (the copy last, so that the one of another size is a tail call).
    HelperFill& helper = helperFill;
    const bool onHelper = helper.engine == this;
    uint8_t*& cursor = onHelper ? helper.cursor : writeCursor;
    const size_t stride = onHelper ? helper.stride : writeStride;
    if (stride == 0 || size_t((onHelper ? helper.end : writeEnd) - cursor) < stride)
        return;
    uint8_t* const to = cursor;
    cursor = to + stride;
    switch (stride) {
    case sizeof(TerrainVertex):
        std::memcpy(to, &vertex, sizeof(TerrainVertex));
        return;
    case 2 * sizeof(Vec3):
        std::memcpy(to, &vertex, 2 * sizeof(Vec3));
        return;
    case sizeof(Vec3):
        std::memcpy(to, &vertex, sizeof(Vec3));
        return;
    default:
        CopyVertexBytes(to, vertex, stride);
        return;
    }
}

int D3DEngine::MeshOp(int command, MeshHandle handle, int count, int extra)
{
    if (!device)
        return 0;
    switch (command) {
    case CreateMesh: {
        if (count <= 0 || vertexStride <= 0 ||
            uint64_t(vertexStride) * uint64_t(count) > 0xFFFFFFFFu)
            return 0;
        IDirect3DVertexBuffer9* buffer = nullptr;
        if (FAILED(device->CreateVertexBuffer(UINT(vertexStride) * UINT(count), D3DUSAGE_WRITEONLY,
                                              fvf, D3DPOOL_MANAGED, &buffer, nullptr)) ||
            !buffer)
            return 0;
        for (size_t i = 0; i < meshes.size(); ++i) {
            if (!meshes[i]) {
                meshes[i] = buffer;
                return int(i + 1);
            }
        }
        meshes.push_back(buffer);
        return int(meshes.size());
    }
    case ReleaseMesh:
        if (MeshBuffer(handle))
            ReleaseAndClear(meshes[handle - 1]);
        return 0;
    case BeginMesh: {
        // The record's cursor is the device thread's; a concurrent fill on
        // another thread has a cursor of that thread's own.
        const bool helper = std::this_thread::get_id() != deviceThread;
        uint8_t*& cursor = helper ? helperFill.cursor : writeCursor;
        uint8_t*& end = helper ? helperFill.end : writeEnd;
        size_t& stride = helper ? helperFill.stride : writeStride;
        if (helper)
            helperFill.engine = this;
        cursor = nullptr;
        end = nullptr;
        stride = 0;
        IDirect3DVertexBuffer9* buffer = MeshBuffer(handle);
        if (!buffer)
            return 0;
        void* data = nullptr;
        D3DVERTEXBUFFER_DESC desc = {};
        if (FAILED(buffer->GetDesc(&desc)) || FAILED(buffer->Lock(0, 0, &data, 0)) || !data)
            return 0;
        cursor = static_cast<uint8_t*>(data);
        end = cursor + desc.Size;
        // The bytes of each vertex the buffer keeps; 0 (nothing copied) for a
        // stride no TerrainVertex can fill.
        stride = vertexStride > 0 && size_t(vertexStride) <= sizeof(TerrainVertex)
                     ? size_t(vertexStride)
                     : 0;
        // A 32-bit result cannot carry the pointer; non-zero says the mesh is open.
        return 1;
    }
    case EndMesh:
        if (IDirect3DVertexBuffer9* buffer = MeshBuffer(handle)) {
            buffer->Unlock();
            buffer->PreLoad();
        }
        if (helperFill.engine == this) {
            helperFill = HelperFill{};
        } else {
            writeCursor = nullptr;
            writeEnd = nullptr;
            writeStride = 0;
        }
        return 0;
    case ConcurrentFills:
        // Locks of different buffers may come from several threads at once.
        return 1;
    case DrawMesh:
        if (IDirect3DVertexBuffer9* buffer = MeshBuffer(handle)) {
            device->SetStreamSource(0, buffer, 0, UINT(vertexStride));
            device->DrawPrimitive(
                extra == kTriangleStrip ? D3DPT_TRIANGLESTRIP : D3DPT_TRIANGLELIST, 0, UINT(count));
        }
        return 0;
    default: // ReserveMeshes and unknown commands
        return 0;
    }
}

// With the masks off, drawing still runs the depth test but changes neither picture nor depth,
// which suits boxes drawn just to be counted. 0xF stands for the red, green, blue and alpha
// channels.
void D3DEngine::SetWriteMasks(bool on)
{
    if (!device)
        return;
    device->SetRenderState(D3DRS_ZWRITEENABLE, on ? TRUE : FALSE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, on ? 0xFu : 0u);
}

// The order for a box is BeginQuery, draw it, EndQuery, QueryResult. There is a single query
// object, so a result has to be read before the next box begins.
bool D3DEngine::OcclusionQuery(int command)
{
    if (command == ReleaseQueries) {
        // Needs no device: the query and the boxes are released if they exist.
        if (!occlusionQuery)
            return true;
        ReleaseAndClear(occlusionQuery);
        if (patches) {
            const int count = patchesPerSide * patchesPerSide;
            for (int i = 0; i < count; ++i) {
                if (MeshBuffer(patches[i].boxMesh))
                    ReleaseAndClear(meshes[patches[i].boxMesh - 1]);
                patches[i].boxMesh = 0;
            }
        }
        return true;
    }
    if (!device)
        return false;
    switch (command) {
    case CreateQuery:
        if (occlusionQuery)
            return true;
        if (FAILED(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &occlusionQuery)) ||
            !occlusionQuery) {
            occlusionQuery = nullptr;
            return Fail("Cannot Create Query Device, Not Supported By Graphics Card");
        }
        return true;
    case BeginQuery:
        // Culling is off while a box is tested: seen from inside, all its
        // faces are back faces.
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        if (occlusionQuery)
            occlusionQuery->Issue(D3DISSUE_BEGIN);
        return true;
    case EndQuery:
        if (occlusionQuery)
            occlusionQuery->Issue(D3DISSUE_END);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        return true;
    case QueryResult: {
        if (!occlusionQuery)
            return false;
        DWORD samples = 0;
        HRESULT result;
        // Waits until the graphics card has finished counting; S_FALSE means not yet. The flush
        // flag sends off commands still in the queue, without which the wait might not end.
        do
            result = occlusionQuery->GetData(&samples, sizeof(samples), D3DGETDATA_FLUSH);
        while (result == S_FALSE);
        // A failed read (a lost device) counts as visible, so the terrain stays whole.
        if (FAILED(result))
            return true;
        // One sample that passes the depth test makes the box visible.
        return samples > 0;
    }
    default:
        return true;
    }
}

// The meaning of a, b and c depends on the command; they are integers wide enough for a pointer.
// For the create commands a is the address of the description and b that of the pointer that
// receives the object, which the caller then owns and gives back through ReleaseShader.
intptr_t D3DEngine::ShaderOp(int command, intptr_t a, intptr_t b, intptr_t c)
{
    if (command == ReleaseShader) {
        // Needs no device: releases whichever of the two objects exists.
        if (auto* declaration = reinterpret_cast<IDirect3DVertexDeclaration9*>(a))
            declaration->Release();
        if (auto* shader = reinterpret_cast<IDirect3DVertexShader9*>(b))
            shader->Release();
        return 1;
    }
    if (!device)
        return 0;
    switch (command) {
    case CreateDeclaration:
        if (!a || !b)
            return 0;
        return SUCCEEDED(device->CreateVertexDeclaration(
                   reinterpret_cast<const D3DVERTEXELEMENT9*>(a),
                   reinterpret_cast<IDirect3DVertexDeclaration9**>(b)))
                   ? 1
                   : 0;
    case CreateShader:
        if (!a || !b)
            return 0;
        return SUCCEEDED(device->CreateVertexShader(reinterpret_cast<const DWORD*>(a),
                                                    reinterpret_cast<IDirect3DVertexShader9**>(b)))
                   ? 1
                   : 0;
    case SetConstants:
        // The first register, the values and the number of registers, each of four floats: a count
        // of 4 reads 16 floats, one matrix.
        if (b && c > 0)
            device->SetVertexShaderConstantF(UINT(a), reinterpret_cast<const float*>(b), UINT(c));
        return 1;
    case BindShader:
        device->SetVertexDeclaration(reinterpret_cast<IDirect3DVertexDeclaration9*>(a));
        device->SetVertexShader(reinterpret_cast<IDirect3DVertexShader9*>(b));
        return 1;
    case UnbindShader:
        // Without a shader the fixed pipeline works again, and SetFVF replaces the shader's vertex
        // declaration. RenderFrame sets the engine's own format before the next terrain.
        device->SetVertexShader(nullptr);
        device->SetFVF(kColouredFvf);
        return 1;
    default:
        return 1;
    }
}
