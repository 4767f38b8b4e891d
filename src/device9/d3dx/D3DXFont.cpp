/*
 * Draws text with a Direct3D 9 device by composing it on the CPU. D3DXCreateFontIndirectA picks a
 * glyph set by height and hands out a Font with one reference. DrawTextA then splits and measures
 * the lines, places them in the rectangle, merges the glyphs into a byte image of the clipped
 * area, copies that with the colour into a texture, and draws it between SavedState's Begin and
 * End. The byte image and the texture persist between calls as scratch storage, so both are
 * rewritten before each use.
 */
#include "device9/D3DX9.h"
#include "device9/d3dx/Glyphs.h"
#include "device9/d3dx/ScreenSpace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The text is a view into the caller's string, so a Line must not outlive the DrawTextA call that
// made it. The width is the sum of the glyph advances and serves right and centre alignment.
struct Line {
    std::string_view text;
    int width = 0;
};

// Renders a text into a coverage image the size of its clip rectangle, turns
// that into a texture of (colour, coverage x alpha) texels and draws it as one
// screen quad. The texture is kept and reused while it is large enough.
class Font final : public ID3DXFont {
public:
    // Takes a reference on the device, which the destructor gives back. The glyph set is borrowed:
    // ArialGlyphs keeps it for the run, so nothing here frees it.
    Font(IDirect3DDevice9* device, const d3dx::GlyphSet* glyphs) : device(device), glyphs(glyphs)
    {
        device->AddRef();
    }

    ULONG AddRef() override { return ++references; }
    ULONG Release() override
    {
        // The new count goes into a local because the member is gone once the object has deleted
        // itself.
        const ULONG left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    INT DrawTextA(ID3DXSprite* sprite, const char* text, INT count, RECT* rect, DWORD format,
                  D3DCOLOR colour) override;

    // Drops the texture and zeroes its recorded size, so the next DrawTextA that has something to
    // show creates a new one. That is why OnResetDevice has nothing to rebuild.
    HRESULT OnLostDevice() override
    {
        ReleaseTexture();
        return S_OK;
    }
    HRESULT OnResetDevice() override { return S_OK; }

private:
    ~Font() override
    {
        ReleaseTexture();
        device->Release();
    }

    void ReleaseTexture()
    {
        if (texture) {
            texture->Release();
            texture = nullptr;
        }
        textureWidth = textureHeight = 0;
    }

    bool EnsureTexture(int width, int height);

    IDirect3DDevice9* device;
    const d3dx::GlyphSet* glyphs;
    ULONG references = 1;
    IDirect3DTexture9* texture = nullptr;
    int textureWidth = 0;
    int textureHeight = 0;
    std::vector<uint8_t> coverage;
};

// Doubles from 1 until n fits: 300 gives 512, 512 stays 512, and anything up to 1 gives 1.
int NextPowerOfTwo(int n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Makes sure the texture is at least width by height. If either side is too small, the replacement
// is sized from this request alone: with 512 x 16 held, a request for 100 x 32 gives 128 x 32. On
// failure the texture is null and its size zero, so a later call tries again.
bool Font::EnsureTexture(int width, int height)
{
    if (texture && textureWidth >= width && textureHeight >= height)
        return true;
    ReleaseTexture();
    const int w = NextPowerOfTwo(width);
    const int h = NextPowerOfTwo(height);
    if (FAILED(device->CreateTexture(UINT(w), UINT(h), 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                     &texture, nullptr)) ||
        !texture) {
        texture = nullptr;
        return false;
    }
    textureWidth = w;
    textureHeight = h;
    return true;
}

// Returns the height of the laid-out lines even when nothing could be drawn, and 0 just for
// missing arguments or glyphs. The sprite is ignored: the text is drawn at once with its own saved
// state.
INT Font::DrawTextA(ID3DXSprite* sprite, const char* text, INT count, RECT* rect, DWORD format,
                    D3DCOLOR colour)
{
    (void)sprite;
    if (!text || !rect || !glyphs)
        return 0;
    // A negative count means the text ends at its zero byte; otherwise exactly count bytes are
    // taken.
    const size_t length = count < 0 ? std::strlen(text) : size_t(count);
    const std::string_view all(text, length);

    std::vector<Line> lines;
    size_t start = 0;
    // The test is <= so that an empty text still makes one line and a final newline opens another:
    // "a\n" gives "a" and an empty line, two line heights. With DT_SINGLELINE a newline stays in
    // the text, where Find returns null for it and it takes no space.
    while (start <= all.size()) {
        size_t end = (format & DT_SINGLELINE) ? all.npos : all.find('\n', start);
        if (end == all.npos)
            end = all.size();
        Line line{all.substr(start, end - start), 0};
        for (unsigned char c : line.text)
            if (const platform::CoverageGlyph* glyph = glyphs->Find(c))
                line.width += glyph->advance;
        lines.push_back(line);
        start = end + 1;
    }
    const int textHeight = int(lines.size()) * glyphs->lineHeight;

    const int rectWidth = rect->right - rect->left;
    const int rectHeight = rect->bottom - rect->top;
    int top = rect->top;
    // Vertical alignment moves the block of lines as a whole: a rectangle from 100 to 200 with two
    // lines of 15 starts at 100 + (100 - 30) / 2 = 135. Text taller than the rectangle starts
    // above it, and the clipping below cuts it.
    if (format & DT_BOTTOM)
        top = rect->bottom - textHeight;
    else if (format & DT_VCENTER)
        top = rect->top + (rectHeight - textHeight) / 2;

    // Pixels may land only inside the rectangle (unless DT_NOCLIP) and the viewport.
    D3DVIEWPORT9 viewport = {0, 0, 800, 600, 0.0f, 1.0f};
    device->GetViewport(&viewport);
    int clipLeft = int(viewport.X);
    int clipTop = int(viewport.Y);
    int clipRight = int(viewport.X + viewport.Width);
    int clipBottom = int(viewport.Y + viewport.Height);
    if (!(format & DT_NOCLIP)) {
        clipLeft = std::max(clipLeft, int(rect->left));
        clipTop = std::max(clipTop, int(rect->top));
        clipRight = std::min(clipRight, int(rect->right));
        clipBottom = std::min(clipBottom, int(rect->bottom));
    }
    const int width = clipRight - clipLeft;
    const int height = clipBottom - clipTop;
    if (width <= 0 || height <= 0)
        return textHeight;

    // Cell (0, 0) stands for the pixel (clipLeft, clipTop). The assign also clears what the
    // previous text left behind.
    coverage.assign(size_t(width) * size_t(height), 0);
    bool any = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        int pen = rect->left;
        if (format & DT_RIGHT)
            pen = rect->right - line.width;
        else if (format & DT_CENTER)
            pen = rect->left + (rectWidth - line.width) / 2;
        // Glyph tops are measured upwards from the baseline, so lines share a baseline whatever
        // the heights of their characters.
        const int baseline = top + int(i) * glyphs->lineHeight + glyphs->ascent;
        for (unsigned char c : line.text) {
            const platform::CoverageGlyph* glyph = glyphs->Find(c);
            if (!glyph)
                continue;
            const int x0 = pen + glyph->left;
            const int y0 = baseline - glyph->top;
            for (int gy = 0; gy < glyph->height; ++gy) {
                const int y = y0 + gy - clipTop;
                if (y < 0 || y >= height)
                    continue;
                for (int gx = 0; gx < glyph->width; ++gx) {
                    const int x = x0 + gx - clipLeft;
                    if (x < 0 || x >= width)
                        continue;
                    const uint8_t value = glyph->coverage[size_t(gy) * glyph->width + gx];
                    uint8_t& cell = coverage[size_t(y) * width + x];
                    // Where neighbouring glyphs overlap, the stronger coverage wins, so an empty
                    // corner of one box cannot erase the glyph before it and the sum cannot
                    // overflow a byte.
                    cell = std::max(cell, value);
                    any = any || value != 0;
                }
            }
            pen += glyph->advance;
        }
    }
    // A text of blanks, or one clipped away entirely, needs no texture and no draw.
    if (!any || !EnsureTexture(width, height))
        return textHeight;

    D3DLOCKED_RECT locked = {};
    if (FAILED(texture->LockRect(0, &locked, nullptr, 0)) || !locked.pBits)
        return textHeight;
    const uint32_t alpha = colour >> 24;
    const uint32_t rgb = colour & 0x00FFFFFFu;
    auto* bytes = static_cast<uint8_t*>(locked.pBits);
    // Fills the whole texture, not just the part in use, because a reused one still holds an
    // earlier text. Rows are stepped by Pitch, which may be larger than four bytes per texel.
    for (int y = 0; y < textureHeight; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(bytes + size_t(locked.Pitch) * y);
        for (int x = 0; x < textureWidth; ++x) {
            uint32_t texel = 0;
            if (x < width && y < height) {
                const uint32_t c = coverage[size_t(y) * width + x];
                // Adding 127 rounds to the nearest value: coverage 3 at alpha 128 is 384 / 255 =
                // 1.5 and becomes 2, where plain division would give 1.
                const uint32_t a = (c * alpha + 127) / 255;
                texel = a ? (a << 24 | rgb) : 0u;
            }
            row[x] = texel;
        }
    }
    texture->UnlockRect(0);

    d3dx::SavedState state;
    state.Begin(device, d3dx::Sampling::Point);
    // The quad shows just the used corner of the texture: a width of 300 in a 512 texture ends at
    // u = 0.586, which keeps one texel per pixel. The colour is already in the texels, so none is
    // passed.
    d3dx::DrawScreenRectangle(device, texture, float(clipLeft), float(clipTop), float(width),
                              float(height), 0.0f, 0.0f, float(double(width) / textureWidth),
                              float(double(height) / textureHeight));
    state.End();
    return textHeight;
}

} // namespace

// Of the description just Height is read. Its sign is dropped, so -16 and 16 choose the same
// glyphs, and 0 means 12. The output pointer is cleared before the other checks, so a failing call
// leaves null there.
HRESULT D3DXCreateFontIndirectA(IDirect3DDevice9* device, const D3DXFONT_DESCA* desc,
                                ID3DXFont** font)
{
    if (!font)
        return D3DERR_INVALIDCALL;
    *font = nullptr;
    if (!device || !desc)
        return D3DERR_INVALIDCALL;
    const int pixels = desc->Height == 0 ? 12 : std::abs(desc->Height);
    const d3dx::GlyphSet* glyphs = d3dx::ArialGlyphs(pixels);
    if (!glyphs)
        return D3DERR_NOTAVAILABLE;
    *font = new Font(device, glyphs);
    return S_OK;
}
