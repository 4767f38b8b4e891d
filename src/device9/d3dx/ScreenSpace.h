#pragma once

#include "device9/Direct3D9.h"

#include <array>

namespace d3dx {

// The device state that screen-space drawing (sprites, text) changes, saved
// before and put back after, so that callers see no difference.
// How the screen-space texture is filtered.
enum class Sampling { Point, Linear };

class SavedState {
public:
    // Saves the state, then sets blending by source alpha, alpha test > 0,
    // no depth test, no culling, fog, lighting or specular, solid fill, no
    // vertex shader, position + texture vertices, the texture times the
    // diffuse colour in stage 0 with the later stages off, `sampling` with
    // clamped addressing, and an orthographic projection that puts pixel
    // (i, j)'s centre at the object point (i + 0.5, j + 0.5) of the viewport.
    void Begin(IDirect3DDevice9* device, Sampling sampling);
    // Restores what Begin saved; does nothing unless Begin ran.
    void End();
    bool Active() const { return device != nullptr; }

private:
    IDirect3DDevice9* device = nullptr;
    std::array<DWORD, 17> renderStates = {};
    std::array<DWORD, 8> stageStates = {};
    std::array<DWORD, 5> samplerStates = {};
    D3DMATRIX world = {}, view = {}, projection = {};
    DWORD fvf = 0;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DVertexShader9* shader = nullptr;
    IDirect3DBaseTexture9* texture = nullptr;
};

// Draws `texture` as a screen-space rectangle whose top-left corner is at
// the object point (x, y) (pixel centres at half-integers, so an integral
// (x, y) puts texel (s, t) of the picture on pixel (x + s, y + t)), width x
// height pixels, showing the texture coordinates u0..u1, v0..v1, each texel
// times `colour` (0xAARRGGBB; white leaves the texels as they are). Needs
// the state of SavedState::Begin.
void DrawScreenRectangle(IDirect3DDevice9* device, IDirect3DTexture9* texture, float x, float y,
                         float width, float height, float u0, float v0, float u1, float v1,
                         D3DCOLOR colour = 0xFFFFFFFF);

} // namespace d3dx
