/*
 * Puts textured rectangles on the screen through an ID3DXSprite. Begin saves the device state and
 * sets up the one for quads, Draw turns a texture area and a position into one DrawScreenRectangle
 * call, and End puts the saved state back. The SavedState member also records whether a Begin is
 * open: Draw and End fail without one, and a second Begin fails until End.
 */
#include "device9/D3DX9.h"
#include "device9/d3dx/ScreenSpace.h"

namespace {

// Draws each sprite at once as a screen-space quad; no batching is needed for
// the twenty bubbles of a frame. Sprites are filtered linearly with clamped
// addressing, and each texel is modulated by the colour of its Draw.
class Sprite final : public ID3DXSprite {
public:
    explicit Sprite(IDirect3DDevice9* device) : device(device) { device->AddRef(); }

    ULONG AddRef() override { return ++references; }
    ULONG Release() override
    {
        const ULONG left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT Begin(DWORD flags) override
    {
        if (state.Active() || (flags & D3DXSPRITE_OBJECTSPACE))
            return D3DERR_INVALIDCALL;
        state.Begin(device, d3dx::Sampling::Linear);
        return S_OK;
    }

    HRESULT Draw(IDirect3DTexture9* texture, const RECT* source, const D3DXVECTOR3* centre,
                 const D3DXVECTOR3* position, D3DCOLOR colour) override
    {
        if (!state.Active() || !texture)
            return D3DERR_INVALIDCALL;
        D3DSURFACE_DESC desc = {};
        if (FAILED(texture->GetLevelDesc(0, &desc)) || desc.Width == 0 || desc.Height == 0)
            return D3DERR_INVALIDCALL;
        RECT area = {0, 0, LONG(desc.Width), LONG(desc.Height)};
        if (source)
            area = *source;
        // An empty or reversed source area is not an error; it just draws nothing.
        const float width = float(area.right - area.left);
        const float height = float(area.bottom - area.top);
        if (width <= 0.0f || height <= 0.0f)
            return S_OK;
        float x = position ? position->x : 0.0f;
        float y = position ? position->y : 0.0f;
        // The centre is the point of the sprite that lands on the position: position (100, 50)
        // with centre (16, 16) puts the top left corner at (84, 34). The z values are not used.
        if (centre) {
            x = float(double(x) - centre->x);
            y = float(double(y) - centre->y);
        }
        const double tw = desc.Width;
        const double th = desc.Height;
        // Texel edges become fractions of the full texture: an area from 64 to 128 in a width of
        // 256 runs from u = 0.25 to 0.5.
        d3dx::DrawScreenRectangle(device, texture, x, y, width, height, float(area.left / tw),
                                  float(area.top / th), float(area.right / tw),
                                  float(area.bottom / th), colour);
        return S_OK;
    }

    HRESULT End() override
    {
        if (!state.Active())
            return D3DERR_INVALIDCALL;
        state.End();
        return S_OK;
    }

    // Closes a Begin left open, which also releases the objects saved with it. Drawing needs a new
    // Begin afterwards.
    HRESULT OnLostDevice() override
    {
        state.End();
        return S_OK;
    }
    HRESULT OnResetDevice() override { return S_OK; }

private:
    ~Sprite() override
    {
        // End must come before the device's release: SavedState takes no reference of its own and
        // still calls the device here.
        state.End();
        device->Release();
    }

    IDirect3DDevice9* device;
    ULONG references = 1;
    d3dx::SavedState state;
};

} // namespace

HRESULT D3DXCreateSprite(IDirect3DDevice9* device, ID3DXSprite** sprite)
{
    if (!sprite)
        return D3DERR_INVALIDCALL;
    *sprite = nullptr;
    if (!device)
        return D3DERR_INVALIDCALL;
    *sprite = new Sprite(device);
    return S_OK;
}
