// The D3DX subset on the real software device: the perspective matrix, the
// colour-key and row-order rules of bitmap textures, sprite placement and
// clipped, coloured text.

#include "device9/D3DX9.h"
#include "device9/Direct3D9.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A 24-bit bitmap resource: 40-byte header, then blue-green-red rows,
// bottom row first, each padded to 4 bytes. `rows` are 0x00RRGGBB, top first.
std::vector<uint8_t> MakeBitmap(const std::vector<std::vector<uint32_t>>& rows)
{
    // The first row sets the width for the whole picture, so there must be at least one row, and
    // each later row needs at least as many pixels as the first.
    const int height = int(rows.size());
    const int width = int(rows[0].size());
    // Rounds the row up to a multiple of 4 bytes: 3 pixels take 9 bytes and become 12, 2 pixels
    // take 6 and become 8, 4 pixels fill 12 exactly.
    const size_t rowBytes = (size_t(width) * 3 + 3) & ~size_t(3);
    // Starting from zeros leaves the row padding and the header fields not set below at 0, which
    // for the compression field means plain uncompressed pixels.
    std::vector<uint8_t> bytes(40 + rowBytes * height, 0);
    // Writes the low byte first, as the bitmap format wants, whatever the byte order of the host.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = uint8_t(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, uint32_t(width));
    put32(8, uint32_t(height));
    bytes[12] = 1;  // planes
    bytes[14] = 24; // bits per pixel
    for (int r = 0; r < height; ++r) {
        // Turns the row order over: with three rows of 12 bytes, row 0 starts at byte 40 + 24 = 64
        // and row 2 at byte 40.
        uint8_t* out = bytes.data() + 40 + rowBytes * size_t(height - 1 - r);
        for (int c = 0; c < width; ++c) {
            const uint32_t p = rows[r][c];
            // The top byte of the pixel is dropped, so alpha given in `rows` never reaches the
            // bitmap.
            out[3 * c + 0] = uint8_t(p);
            out[3 * c + 1] = uint8_t(p >> 8);
            out[3 * c + 2] = uint8_t(p >> 16);
        }
    }
    return bytes;
}

// A windowed device on no window: drawing and reading back need none.
class D3DXDeviceTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body but still runs TearDown, which is why both pointers
    // start as null and are checked there.
    void SetUp() override
    {
        direct3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(direct3d, nullptr);
        D3DPRESENT_PARAMETERS params = {};
        params.BackBufferWidth = 800;
        params.BackBufferHeight = 600;
        params.BackBufferFormat = D3DFMT_X8R8G8B8;
        params.BackBufferCount = 1;
        params.SwapEffect = D3DSWAPEFFECT_FLIP;
        params.Windowed = TRUE;
        // The tests clear with D3DCLEAR_ZBUFFER, and Direct3D refuses that flag on a device
        // without a depth buffer.
        params.EnableAutoDepthStencil = TRUE;
        params.AutoDepthStencilFormat = D3DFMT_D16;
        ASSERT_TRUE(SUCCEEDED(direct3d->CreateDevice(
            0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device)));
    }
    void TearDown() override
    {
        if (device)
            device->Release();
        if (direct3d)
            direct3d->Release();
    }

    // A managed texture of the 24-bit bitmap `rows`, black keyed out; null
    // (and a failure) when it cannot be made.
    IDirect3DTexture9* KeyedTexture(const std::vector<std::vector<uint32_t>>& rows)
    {
        IDirect3DTexture9* texture = nullptr;
        EXPECT_TRUE(SUCCEEDED(d3dx::CreateTextureFromBitmap(device, MakeBitmap(rows), 0xFF000000,
                                                            D3DPOOL_MANAGED, &texture)));
        return texture;
    }

    // The pitch counts pixels here, not bytes as in a locked rectangle. Coordinates are not
    // checked, so callers must stay inside 800 x 600. The unused top byte is masked off, so
    // results compare with plain 0xRRGGBB values.
    uint32_t Pixel(int x, int y)
    {
        int pitch = 0;
        const uint32_t* pixels = device9::testing::BackBuffer(device, &pitch);
        return pixels[size_t(y) * size_t(pitch) + size_t(x)] & 0x00FFFFFFu;
    }

    // Returns level 0 tightly packed, with texel (x, y) at y * Width + x. Rows are copied one at a
    // time because the locked pitch is in bytes and may be larger than the row; the texels must be
    // 4 bytes wide.
    std::vector<uint32_t> Texels(IDirect3DTexture9* texture)
    {
        D3DSURFACE_DESC desc = {};
        texture->GetLevelDesc(0, &desc);
        D3DLOCKED_RECT locked = {};
        EXPECT_TRUE(SUCCEEDED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)));
        std::vector<uint32_t> texels(size_t(desc.Width) * desc.Height);
        for (UINT r = 0; r < desc.Height; ++r)
            std::memcpy(&texels[size_t(r) * desc.Width],
                        static_cast<uint8_t*>(locked.pBits) + size_t(locked.Pitch) * r,
                        desc.Width * 4);
        texture->UnlockRect(0);
        return texels;
    }

    IDirect3D9* direct3d = nullptr;
    IDirect3DDevice9* device = nullptr;
};

TEST(D3DXMathTest, PerspectiveFovLHMatchesTheClosedForm)
{
    D3DXMATRIX m;
    // Any element the function fails to write keeps a huge value (about 3.4e38) instead of a zero
    // that might pass by luck.
    std::memset(&m, 0x7F, sizeof(m));
    ASSERT_EQ(D3DXMatrixPerspectiveFovLH(&m, 0.7853982f, 1.3333334f, 0.001f, 200.0f), &m);
    // The angle is a quarter of pi, so this is 1 / tan(0.3927), about 2.4142; divided by the
    // aspect ratio it gives about 1.8107 for _11.
    const double ys = 1.0 / std::tan(double(0.7853982f) / 2.0);
    EXPECT_FLOAT_EQ(m._22, float(ys));
    EXPECT_FLOAT_EQ(m._11, float(ys / 1.3333334f));
    // With _43 this maps the near plane to depth 0 and the far plane to 1: at z = 200 the sum is
    // 200, divided by w = 200. Widening 0.001f to double starts from the same rounded value the
    // function receives.
    EXPECT_FLOAT_EQ(m._33, float(200.0 / (200.0 - double(0.001f))));
    EXPECT_EQ(m._34, 1.0f);
    EXPECT_FLOAT_EQ(m._43, float(-double(0.001f) * 200.0 / (200.0 - double(0.001f))));
    for (float value :
         {m._12, m._13, m._14, m._21, m._23, m._24, m._31, m._32, m._41, m._42, m._44})
        EXPECT_EQ(value, 0.0f);
}

// The key is compared with the converted 0xFFRRGGBB pixel: only an exact
// match becomes transparent black; one step off in any channel stays opaque.
TEST(D3DXBitmapTest, ColourKeyMatchesExactlyWithAlpha)
{
    // The pixels are the key itself, then red one lower, green one higher and blue one higher.
    const std::vector<uint8_t> bytes = MakeBitmap({{0xFF0000, 0xFE0000, 0xFF0100, 0xFF0001}});
    d3dx::Image image;
    ASSERT_TRUE(d3dx::DecodeBitmap(bytes, 0xFFFF0000, &image));
    ASSERT_EQ(image.width, 4);
    ASSERT_EQ(image.height, 1);
    EXPECT_EQ(image.pixels[0], 0x00000000u);
    EXPECT_EQ(image.pixels[1], 0xFFFE0000u);
    EXPECT_EQ(image.pixels[2], 0xFFFF0100u);
    EXPECT_EQ(image.pixels[3], 0xFFFF0001u);

    // A key without alpha never matches a converted (opaque) pixel.
    ASSERT_TRUE(d3dx::DecodeBitmap(bytes, 0x00FF0000, &image));
    // The same image is decoded into again, so this also shows that the transparent pixel of the
    // first pass was overwritten.
    EXPECT_EQ(image.pixels[0], 0xFFFF0000u);
}

TEST(D3DXBitmapTest, RejectsWhatIsNotA24BitBitmap)
{
    // Two rows of 8 bytes after the header make 56 bytes, so the cuts below remove first all the
    // pixels and then half of the header.
    std::vector<uint8_t> bytes = MakeBitmap({{1, 2}, {3, 4}});
    d3dx::Image image;
    EXPECT_FALSE(d3dx::DecodeBitmap(std::span(bytes).first(40), 0, &image)); // no pixels
    EXPECT_FALSE(d3dx::DecodeBitmap(std::span(bytes).first(20), 0, &image)); // no header
    // The data is full length again, leaving the bit depth as the only reason to refuse it.
    bytes[14] = 8;                                                           // 8 bits per pixel
    EXPECT_FALSE(d3dx::DecodeBitmap(bytes, 0, &image));
    // All three refusals were given this one image, and none may leave a size in it.
    EXPECT_EQ(image.width, 0);
}

// Bitmap rows are stored bottom-up; texture row 0 is the image's top row.
TEST_F(D3DXDeviceTest, TextureRowZeroIsTheImageTop)
{
    IDirect3DTexture9* texture = KeyedTexture({
        {0x000001, 0x000002, 0x000003}, // top
        {0x000004, 0x000005, 0x000006},
        {0x000000, 0x000008, 0x000009}, // bottom; black is keyed out
    });
    ASSERT_NE(texture, nullptr);
    D3DSURFACE_DESC desc = {};
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 3u);
    EXPECT_EQ(desc.Height, 3u);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(Texels(texture),
              (std::vector<uint32_t>{0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005,
                                     0xFF000006, 0x00000000, 0xFF000008, 0xFF000009}));
    texture->Release();
}

TEST_F(D3DXDeviceTest, TexturesFromResourcesNeedAnExistingBitmap)
{
    // Starts as a non-null dummy that is never followed, so the null check below proves that the
    // failing call wrote to it.
    IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(1);
    EXPECT_TRUE(FAILED(D3DXCreateTextureFromResourceExA(
        device, nullptr, MAKEINTRESOURCEA(9999), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8,
        D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0, nullptr, nullptr, &texture)));
    EXPECT_EQ(texture, nullptr);
}

// The embedded bubble (bitmap 112, on black) by number and by "#112".
TEST_F(D3DXDeviceTest, TexturesFromEmbeddedBitmaps)
{
    for (LPCSTR name : {MAKEINTRESOURCEA(112), "#112"}) {
        IDirect3DTexture9* texture = nullptr;
        ASSERT_TRUE(SUCCEEDED(D3DXCreateTextureFromResourceExA(
            device, nullptr, name, D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8,
            D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0xFF000000, nullptr, nullptr,
            &texture)));
        D3DSURFACE_DESC desc = {};
        texture->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Width, 16u);
        EXPECT_EQ(desc.Height, 16u);
        EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
        const std::vector<uint32_t> texels = Texels(texture);
        EXPECT_EQ(texels.front(), 0u); // black corner keyed out
        // Counts fully opaque texels out of 256. Without this a picture keyed out completely would
        // pass the corner check.
        int opaque = 0;
        for (uint32_t texel : texels)
            opaque += texel >> 24 == 0xFF;
        EXPECT_GT(opaque, 16);
        texture->Release();
    }
}

// A 16 x 16 picture drawn at (x, y) puts texel (s, t) on pixel (x + s, y + t):
// transparent texels leave the background, nothing lands outside.
TEST_F(D3DXDeviceTest, SpritePlacesTexelsOnPixels)
{
    std::vector<std::vector<uint32_t>> rows(16, std::vector<uint32_t>(16, 0));
    for (int t = 0; t < 16; ++t)
        for (int s = 0; s < 16; ++s)
            if ((s + t) % 3 != 0)
                rows[t][s] = uint32_t(0x100000 * s + 0x1000 * t + 0x40);
    IDirect3DTexture9* texture = KeyedTexture(rows);
    ASSERT_NE(texture, nullptr);
    ID3DXSprite* sprite = nullptr;
    ASSERT_TRUE(SUCCEEDED(D3DXCreateSprite(device, &sprite)));

    const struct {
        int x, y;
    } places[] = {{392, 292}, {0, 0}, {784, 584}, {101, 37}};
    for (const auto& place : places) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF123456, 1.0f, 0);
        device->BeginScene();
        ASSERT_TRUE(SUCCEEDED(sprite->Begin(D3DXSPRITE_BILLBOARD)));
        const D3DXVECTOR3 position = {float(place.x), float(place.y), 45.0f};
        ASSERT_TRUE(SUCCEEDED(sprite->Draw(texture, nullptr, nullptr, &position, 0xFFFFFFFF)));
        ASSERT_TRUE(SUCCEEDED(sprite->End()));
        device->EndScene();
        for (int t = -1; t <= 16; ++t) {
            for (int s = -1; s <= 16; ++s) {
                const int x = place.x + s;
                const int y = place.y + t;
                if (x < 0 || y < 0 || x >= 800 || y >= 600)
                    continue;
                const bool inside = s >= 0 && s < 16 && t >= 0 && t < 16;
                const uint32_t expected = inside && rows[t][s] ? rows[t][s] : 0x123456u;
                ASSERT_EQ(Pixel(x, y), expected)
                    << "at (" << place.x << ", " << place.y << ") texel " << s << ", " << t;
            }
        }
    }
    sprite->Release();
    texture->Release();
}

// At a fractional x each pixel blends the two texels around its centre
// (pixel i of a picture at x sees texel coordinate i - x, texel centres at
// whole numbers), clamped at the picture's edges; the colour multiplies every
// texel. Red rises by 16 a column, so the expected values are 16 s + 16 t
// for a weight t towards column s + 1 (plus one half, truncated).
TEST_F(D3DXDeviceTest, SpriteAtAFractionalPositionFiltersLinearlyAndModulates)
{
    std::vector<std::vector<uint32_t>> rows(16, std::vector<uint32_t>(16));
    for (int t = 0; t < 16; ++t)
        for (int s = 0; s < 16; ++s)
            rows[t][s] = uint32_t(16 * s) << 16 | 200u << 8 | 255u;
    IDirect3DTexture9* texture = KeyedTexture(rows);
    ASSERT_NE(texture, nullptr);
    ID3DXSprite* sprite = nullptr;
    ASSERT_TRUE(SUCCEEDED(D3DXCreateSprite(device, &sprite)));

    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    ASSERT_TRUE(SUCCEEDED(sprite->Begin(D3DXSPRITE_BILLBOARD)));
    const D3DXVECTOR3 quarter = {100.25f, 50.0f, 0.0f};
    const D3DXVECTOR3 threeQuarters = {100.75f, 80.0f, 0.0f};
    ASSERT_TRUE(SUCCEEDED(sprite->Draw(texture, nullptr, nullptr, &quarter, 0xFFFFFFFF)));
    ASSERT_TRUE(SUCCEEDED(sprite->Draw(texture, nullptr, nullptr, &threeQuarters, 0xFFFFFF33)));
    ASSERT_TRUE(SUCCEEDED(sprite->End()));
    device->EndScene();

    for (int y : {50, 57, 65}) {
        // x = 100.25 covers pixels 100-115. Pixel 100 sees -0.25: clamped
        // to column 0. Pixel i > 100 sees i - 101 + 0.75.
        EXPECT_EQ(Pixel(99, y), 0u);
        EXPECT_EQ(Pixel(100, y), 0x00C8FFu);
        for (int x = 101; x <= 115; ++x)
            EXPECT_EQ(Pixel(x, y), uint32_t(16 * (x - 101) + 12) << 16 | 0xC8FFu)
                << "pixel " << x << ", " << y;
        EXPECT_EQ(Pixel(116, y), 0u);
    }
    for (int y : {80, 95}) {
        // x = 100.75 covers pixels 101-116; pixel i sees i - 101 + 0.25, and
        // pixel 116 sees 15.25: column 15 twice (clamped, not wrapped to 0).
        // Blue is 255 x 0x33 / 255.
        EXPECT_EQ(Pixel(100, y), 0u);
        for (int x = 101; x <= 115; ++x)
            EXPECT_EQ(Pixel(x, y), uint32_t(16 * (x - 101) + 4) << 16 | 0xC833u)
                << "pixel " << x << ", " << y;
        EXPECT_EQ(Pixel(116, y), 0xF0C833u);
        EXPECT_EQ(Pixel(117, y), 0u);
    }
    EXPECT_EQ(Pixel(108, 79), 0u);
    EXPECT_EQ(Pixel(108, 96), 0u);
    sprite->Release();
    texture->Release();
}

// Begin changes the blend, depth, fog and lighting state; End puts it back.
TEST_F(D3DXDeviceTest, SpriteRestoresTheDeviceState)
{
    // The depth, fog, culling and addressing values differ from Direct3D's defaults, so an End
    // that merely reset the device would fail the checks below.
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    D3DMATRIX projection = {};
    projection._11 = 2.0f;
    projection._22 = 3.0f;
    projection._33 = 1.0f;
    projection._34 = 1.0f;
    device->SetTransform(D3DTS_PROJECTION, &projection);

    ID3DXSprite* sprite = nullptr;
    ASSERT_TRUE(SUCCEEDED(D3DXCreateSprite(device, &sprite)));
    ASSERT_TRUE(SUCCEEDED(sprite->Begin(D3DXSPRITE_BILLBOARD)));
    // Reading two states between Begin and End proves that Begin really changed them; otherwise
    // the later checks would pass even if nothing was saved.
    DWORD value = 0;
    device->GetRenderState(D3DRS_ZENABLE, &value);
    EXPECT_EQ(value, DWORD(D3DZB_FALSE));
    device->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
    EXPECT_EQ(value, DWORD(TRUE));
    // The refused call must not save the state again, or End would bring back the sprite's own
    // settings, such as depth testing off.
    EXPECT_TRUE(FAILED(sprite->Begin(0))); // already begun
    ASSERT_TRUE(SUCCEEDED(sprite->End()));

    device->GetRenderState(D3DRS_ZENABLE, &value);
    EXPECT_EQ(value, DWORD(D3DZB_USEW));
    device->GetRenderState(D3DRS_FOGENABLE, &value);
    EXPECT_EQ(value, DWORD(TRUE));
    device->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
    EXPECT_EQ(value, DWORD(FALSE));
    device->GetRenderState(D3DRS_CULLMODE, &value);
    EXPECT_EQ(value, DWORD(D3DCULL_CW));
    device->GetSamplerState(0, D3DSAMP_ADDRESSU, &value);
    EXPECT_EQ(value, DWORD(D3DTADDRESS_MIRROR));
    device->GetFVF(&value);
    EXPECT_EQ(value, D3DFVF_XYZ | D3DFVF_NORMAL);
    // Zeroed first, so a GetTransform that writes nothing cannot compare equal.
    D3DMATRIX restored = {};
    device->GetTransform(D3DTS_PROJECTION, &restored);
    EXPECT_EQ(std::memcmp(&restored, &projection, sizeof(projection)), 0);
    EXPECT_TRUE(FAILED(sprite->End())); // not begun
    sprite->Release();
}

// Red text in a 100 x 100 rectangle: red pixels appear, all of them inside
// the rectangle, and nothing else changes.
TEST_F(D3DXDeviceTest, FontDrawsRedTextInsideItsRectangleOnly)
{
    D3DXFONT_DESCA desc = {};
    // A negative height asks for the height of the characters, not of the whole line cell, so the
    // line may come out somewhat taller than 12.
    desc.Height = -12;
    std::strcpy(desc.FaceName, "Arial");
    ID3DXFont* font = nullptr;
    ASSERT_TRUE(SUCCEEDED(D3DXCreateFontIndirectA(device, &desc, &font)));
    ASSERT_TRUE(SUCCEEDED(font->OnResetDevice()));

    const struct {
        RECT rect;
        const char* text;
    } cases[] = {
        {{0, 0, 100, 100}, "60 fps"},
        {{300, 200, 340, 206}, "Clipped WWWWWWWWWWWW"}, // narrower and lower than the text
    };
    for (const auto& c : cases) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
        device->BeginScene();
        // DrawTextA takes a pointer to a writable rectangle, so it gets a copy and the checks
        // below use the untouched original.
        RECT rect = c.rect;
        const INT height = font->DrawTextA(nullptr, c.text, -1, &rect, 0, 0xFFFF0000);
        device->EndScene();
        // Both cases must report the full height of the line, even the second, whose rectangle is
        // only 6 pixels high: clipping limits what is drawn, not what is returned.
        EXPECT_GE(height, 12);
        EXPECT_LE(height, 16);
        int red = 0;
        for (int y = 0; y < 600; ++y) {
            for (int x = 0; x < 800; ++x) {
                const uint32_t p = Pixel(x, y);
                // The right and bottom edges are exclusive, so the first rectangle covers pixels 0
                // to 99.
                const bool inside =
                    x >= c.rect.left && x < c.rect.right && y >= c.rect.top && y < c.rect.bottom;
                if (!inside) {
                    ASSERT_EQ(p, 0xFFFFFFu) << x << ", " << y;
                    continue;
                }
                // Coverage blends red over white: red stays full, green and blue equal.
                ASSERT_EQ(p >> 16, 0xFFu) << x << ", " << y;
                ASSERT_EQ(p >> 8 & 0xFF, p & 0xFF) << x << ", " << y;
                // Counts only pixels about three quarters covered or more: half coverage leaves
                // green and blue near 128 and is passed over as a soft edge.
                if ((p & 0xFF) < 64)
                    ++red;
            }
        }
        EXPECT_GT(red, 10) << c.text;
    }
    font->Release();
}

TEST_F(D3DXDeviceTest, SpriteAndFontKeepTheDeviceAlive)
{
    ID3DXSprite* sprite = nullptr;
    ASSERT_TRUE(SUCCEEDED(D3DXCreateSprite(device, &sprite)));
    // Taken while the sprite lives, so the drop by exactly one after its release shows that the
    // sprite gave back the one reference it held.
    const ULONG withSprite = device9::testing::RefCount(device);
    sprite->Release();
    EXPECT_EQ(device9::testing::RefCount(device), withSprite - 1);
    // The pointer still holds the released sprite's address, so the null check below shows that a
    // failing create clears it.
    EXPECT_TRUE(FAILED(D3DXCreateSprite(nullptr, &sprite)));
    EXPECT_EQ(sprite, nullptr);
}

} // namespace
