/*
 * Turns uncompressed 24-bit bitmaps into A8R8G8B8 textures. DecodeBitmap checks the header and
 * builds a top-down ARGB image, and CreateFromImage creates a one-level texture and copies the
 * image in, cropping or padding instead of scaling. Two entry points share this path, one taking
 * bytes and the other looking up a bitmap resource first. D3DXCreateTexture stands apart: it
 * adjusts the sizes and level count and leaves the rest to the device.
 */
#include "device9/D3DX9.h"
#include "platform/Resources.h"

#include <cstring>

namespace {

constexpr size_t kBitmapHeaderSize = 40;

// Built from single bytes, lowest first, so p needs no alignment and the machine's byte order
// doesn't matter. Callers check that the bytes exist.
int32_t ReadInt32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24);
}

uint16_t ReadUint16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Largest side accepted from a bitmap; the device's textures go no further.
constexpr int kMaxSide = 4096;

} // namespace

namespace d3dx {

// The data must start with the info header, as bitmap resources do, not with a file header. The
// result is built in a local image and moved out at the end, so a failure leaves *image untouched.
bool DecodeBitmap(std::span<const uint8_t> bytes, D3DCOLOR colourKey, Image* image)
{
    if (!image || bytes.size() < kBitmapHeaderSize)
        return false;
    const uint8_t* header = bytes.data();
    if (ReadInt32(header) < int32_t(kBitmapHeaderSize))
        return false;
    const int32_t width = ReadInt32(header + 4);
    const int32_t signedHeight = ReadInt32(header + 8);
    const uint16_t bitCount = ReadUint16(header + 14);
    const int32_t compression = ReadInt32(header + 16);
    // These limits must come before the arithmetic below: they keep the negation of the height and
    // the size products from overflowing.
    if (bitCount != 24 || compression != 0 || width <= 0 || width > kMaxSide || signedHeight == 0 ||
        signedHeight < -kMaxSide || signedHeight > kMaxSide)
        return false;
    const bool bottomUp = signedHeight > 0;
    const int height = bottomUp ? signedHeight : -signedHeight;
    // Stored rows are padded to a multiple of four bytes: a width of 5 needs 15 and takes 16.
    const size_t rowBytes = (size_t(width) * 3 + 3) & ~size_t(3);
    // The pixels follow the header directly. Its size was checked to be at least 40, so the
    // conversion can't wrap, and an oversized value fails the length test below.
    const size_t pixelStart = size_t(ReadInt32(header));
    // The last row need not carry its padding.
    const size_t needed = pixelStart + rowBytes * size_t(height - 1) + size_t(width) * 3;
    if (bytes.size() < needed)
        return false;

    Image decoded;
    decoded.width = width;
    decoded.height = height;
    decoded.pixels.resize(size_t(width) * size_t(height));
    for (int row = 0; row < height; ++row) {
        // A positive height means the bottom row is stored first: with height 4, row 0 is read
        // from stored row 3.
        const int sourceRow = bottomUp ? height - 1 - row : row;
        const uint8_t* in = bytes.data() + pixelStart + rowBytes * size_t(sourceRow);
        uint32_t* out = decoded.pixels.data() + size_t(row) * size_t(width);
        for (int column = 0; column < width; ++column, in += 3) {
            // The bytes run blue, green, red, so 10 20 30 in hex becomes 0xFF302010. The key
            // 0xFFFF00FF therefore matches magenta, 0x00FF00FF matches nothing, and 0 turns keying
            // off.
            const uint32_t argb =
                0xFF000000u | uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | uint32_t(in[0]);
            // The key is compared after conversion, alpha included.
            out[column] = (colourKey != 0 && argb == colourKey) ? 0u : argb;
        }
    }
    *image = std::move(decoded);
    return true;
}

namespace {

// On success the caller receives the texture's only reference from here. On failure *texture isn't
// written, so both callers set it to null beforehand.
HRESULT CreateFromImage(IDirect3DDevice9* device, const Image& image, UINT width, UINT height,
                        D3DPOOL pool, IDirect3DTexture9** texture)
{
    IDirect3DTexture9* created = nullptr;
    if (FAILED(
            device->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, pool, &created, nullptr)) ||
        !created)
        return D3DERR_INVALIDCALL;
    D3DLOCKED_RECT locked = {};
    if (FAILED(created->LockRect(0, &locked, nullptr, 0)) || !locked.pBits) {
        created->Release();
        return D3DERR_INVALIDCALL;
    }
    auto* bytes = static_cast<uint8_t*>(locked.pBits);
    for (UINT row = 0; row < height; ++row) {
        // Rows are stepped by Pitch, in bytes, since it may be larger than width x 4.
        auto* out = reinterpret_cast<uint32_t*>(bytes + size_t(locked.Pitch) * row);
        for (UINT column = 0; column < width; ++column) {
            // Texels outside the picture become transparent: a 48 pixel wide image in a 64 wide
            // texture leaves columns 48 to 63 at zero. A smaller texture loses the right and
            // bottom parts.
            const bool inside = row < UINT(image.height) && column < UINT(image.width);
            out[column] = inside ? image.pixels[size_t(row) * size_t(image.width) + column] : 0u;
        }
    }
    created->UnlockRect(0);
    *texture = created;
    return S_OK;
}

} // namespace

HRESULT CreateTextureFromBitmap(IDirect3DDevice9* device, std::span<const uint8_t> bytes,
                                D3DCOLOR colourKey, D3DPOOL pool, IDirect3DTexture9** texture)
{
    if (!device || !texture)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    Image image;
    if (!DecodeBitmap(bytes, colourKey, &image))
        return D3DERR_INVALIDCALL;
    return CreateFromImage(device, image, UINT(image.width), UINT(image.height), pool, texture);
}

} // namespace d3dx

HRESULT D3DXCreateTextureFromResourceExA(IDirect3DDevice9* device, HMODULE module, LPCSTR resource,
                                         UINT width, UINT height, UINT mipLevels, DWORD usage,
                                         D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                         DWORD mipFilter, D3DCOLOR colourKey,
                                         D3DXIMAGE_INFO* sourceInfo, PALETTEENTRY* palette,
                                         IDirect3DTexture9** texture)
{
    (void)usage;
    (void)filter;
    (void)mipFilter;
    (void)sourceInfo;
    (void)palette;
    // Cleared before the checks so that each failure below leaves the caller with null.
    if (texture)
        *texture = nullptr;
    if (!device || !texture || !resource || module != nullptr)
        return D3DERR_INVALIDCALL;
    if ((mipLevels != 1 && mipLevels != 0 && mipLevels != D3DX_DEFAULT) ||
        format != D3DFMT_A8R8G8B8)
        return D3DERR_INVALIDCALL;

    // As usual for Windows resources, a pointer value below 0x10000 is a number and not an
    // address, so it must not be read as a string.
    const auto value = reinterpret_cast<uintptr_t>(resource);
    const std::span<const uint8_t> bytes =
        value < 0x10000 ? platform::FindResource(platform::ResourceType::Bitmap, int(value))
                        : platform::FindResource(platform::ResourceType::Bitmap, resource);
    d3dx::Image image;
    if (bytes.empty() || !d3dx::DecodeBitmap(bytes, colourKey, &image))
        return D3DERR_INVALIDCALL;
    // Each side falls back to the picture's own size independently of the other.
    const UINT w = (width == D3DX_DEFAULT || width == 0) ? UINT(image.width) : width;
    const UINT h = (height == D3DX_DEFAULT || height == 0) ? UINT(image.height) : height;
    return d3dx::CreateFromImage(device, image, w, h, pool, texture);
}

HRESULT D3DXCreateTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT mipLevels,
                          DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture)
{
    if (texture)
        *texture = nullptr;
    if (!device || !texture)
        return D3DERR_INVALIDCALL;
    if (width == 0 || width == D3DX_DEFAULT)
        width = 1;
    if (height == 0 || height == D3DX_DEFAULT)
        height = 1;
    // In Direct3D 9 a level count of 0 asks for the full mip chain.
    if (mipLevels == D3DX_DEFAULT)
        mipLevels = 0;
    return device->CreateTexture(width, height, mipLevels, usage, format, pool, texture, nullptr);
}
