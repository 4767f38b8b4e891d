#pragma once

// The part of the D3DX 9 utility library this program uses, on top of the
// software device's public interface: the left-handed perspective matrix,
// textures from the embedded bitmaps, a screen-space sprite drawer and a
// 12-pixel text renderer. Direct3D's names and numeric values; our code.

#include "device9/Direct3D9.h"

#include <cstdint>
#include <span>
#include <vector>

// ---------------------------------------------------------------- math

struct D3DXVECTOR3 {
    float x, y, z;
};

// 16 floats, row-major, row-vector convention; usable wherever a D3DMATRIX is.
struct D3DXMATRIX : D3DMATRIX {};
static_assert(sizeof(D3DXMATRIX) == 16 * sizeof(float));

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out);
// Left-handed perspective, clip depth 0 to 1: ys = cot(fovY / 2), xs = ys /
// aspect; rows (xs,0,0,0), (0,ys,0,0), (0,0,zf/(zf-zn),1), (0,0,-zn*zf/(zf-zn),0).
// Computed in double, stored as floats.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovY, float aspect, float zNear,
                                       float zFar);

// ---------------------------------------------------------------- textures

using HMODULE = void*;
using LPCSTR = const char*;

// A resource named by number, as Win32 spells it: numbers below 65536 travel
// in the pointer itself.
inline LPCSTR MAKEINTRESOURCEA(int id)
{
    return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(static_cast<uint16_t>(id)));
}

constexpr UINT D3DX_DEFAULT = 0xFFFFFFFFu;
constexpr DWORD D3DX_FILTER_NONE = 1;

// Not produced by this implementation; only here so that calls can say "none".
struct D3DXIMAGE_INFO;
struct PALETTEENTRY;

// Makes a texture from one of the program's embedded bitmaps (`module` must be
// null: the program itself). D3DX_DEFAULT sizes take the image's; an explicit
// size crops or pads with transparent black, never scales. Each 24-bit pixel
// becomes 0xFFRRGGBB; a pixel whose converted value equals `colourKey` (alpha
// included; 0 means no key) becomes 0x00000000. Texture row 0 is the image's
// top row. Only 1 level, D3DFMT_A8R8G8B8, filters NONE or D3DX_DEFAULT.
HRESULT D3DXCreateTextureFromResourceExA(IDirect3DDevice9* device, HMODULE module, LPCSTR resource,
                                         UINT width, UINT height, UINT mipLevels, DWORD usage,
                                         D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                         DWORD mipFilter, D3DCOLOR colourKey,
                                         D3DXIMAGE_INFO* sourceInfo, PALETTEENTRY* palette,
                                         IDirect3DTexture9** texture);

// CreateTexture after D3DX's size check (a zero size becomes 1).
HRESULT D3DXCreateTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT mipLevels,
                          DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture);

namespace d3dx {

// A bitmap resource decoded to 0xAARRGGBB words, top row first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// Decodes a bitmap resource: a 40-byte bitmap header (width, height: positive
// for bottom-up rows, negative for top-down), then 24-bit blue-green-red
// pixels, each row padded to 4 bytes. Applies the colour-key rule above.
// False, with `image` untouched, when the bytes are not such a bitmap.
bool DecodeBitmap(std::span<const uint8_t> bytes, D3DCOLOR colourKey, Image* image);

// As D3DXCreateTextureFromResourceExA with D3DX_DEFAULT sizes, from bytes in
// memory (the same layout as the embedded bitmaps).
HRESULT CreateTextureFromBitmap(IDirect3DDevice9* device, std::span<const uint8_t> bytes,
                                D3DCOLOR colourKey, D3DPOOL pool, IDirect3DTexture9** texture);

} // namespace d3dx

// ---------------------------------------------------------------- sprite

constexpr DWORD D3DXSPRITE_DONOTSAVESTATE = 0x04;
constexpr DWORD D3DXSPRITE_BILLBOARD = 0x08;
constexpr DWORD D3DXSPRITE_OBJECTSPACE = 0x10;

// Draws textures as screen-space images. Begin saves the device state it
// changes and sets blending (source alpha), alpha test (> 0), no depth test,
// no culling, fog, lighting or specular, solid fill, linear filtering with
// clamped addressing; End restores it. Every Draw is drawn at once: a texel
// (s, t) of the picture lands on the pixel (x + s, y + t) of an integral
// position (x, y), and between texels at a fractional one (texel centres at
// (k + 0.5) / size, pixel centres at the picture's half-integer points); the
// position's z is ignored (a screen image has no depth). OBJECTSPACE is not
// supported; BILLBOARD draws as above.
class ID3DXSprite {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT Begin(DWORD flags) = 0;
    // `source` picks a part of the texture (null: all of it); `centre`, if
    // given, is the point of the picture placed at `position` (null: its
    // top-left corner). Each texel, alpha included, is multiplied by `colour`
    // (0xAARRGGBB): white keeps the texture's own colours.
    virtual HRESULT Draw(IDirect3DTexture9* texture, const RECT* source, const D3DXVECTOR3* centre,
                         const D3DXVECTOR3* position, D3DCOLOR colour) = 0;
    virtual HRESULT End() = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;

protected:
    virtual ~ID3DXSprite() = default;
};

HRESULT D3DXCreateSprite(IDirect3DDevice9* device, ID3DXSprite** sprite);

// ---------------------------------------------------------------- font

// DrawText formats.
constexpr DWORD DT_TOP = 0x0000;
constexpr DWORD DT_LEFT = 0x0000;
constexpr DWORD DT_CENTER = 0x0001;
constexpr DWORD DT_RIGHT = 0x0002;
constexpr DWORD DT_VCENTER = 0x0004;
constexpr DWORD DT_BOTTOM = 0x0008;
constexpr DWORD DT_SINGLELINE = 0x0020;
constexpr DWORD DT_NOCLIP = 0x0100;

struct D3DXFONT_DESCA {
    INT Height; // negative: character height in pixels
    UINT Width;
    UINT Weight;
    UINT MipLevels;
    BOOL Italic;
    BYTE CharSet;
    BYTE OutputPrecision;
    BYTE Quality;
    BYTE PitchAndFamily;
    char FaceName[32];
};

// Text drawn through the device as one textured, blended screen-space quad:
// anti-aliased glyph coverage times the colour, clipped to the rectangle.
// Saves and restores the state it changes, as the sprite does.
class ID3DXFont {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // `count` characters of `text` (-1: up to its terminator), placed in
    // `rect` by `format` (DT_*; lines break at '\n' unless DT_SINGLELINE).
    // `sprite` is accepted and ignored. Returns the height of the text in
    // pixels, 0 on failure.
    virtual INT DrawTextA(ID3DXSprite* sprite, const char* text, INT count, RECT* rect,
                          DWORD format, D3DCOLOR colour) = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;

protected:
    virtual ~ID3DXFont() = default;
};

// Only the height matters: every face is served by the platform's
// anti-aliased "Arial" glyphs at |Height| pixels (12 in this program).
HRESULT D3DXCreateFontIndirectA(IDirect3DDevice9* device, const D3DXFONT_DESCA* desc,
                                ID3DXFont** font);
