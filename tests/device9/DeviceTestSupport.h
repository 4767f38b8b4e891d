#pragma once

// Shared helpers of the device tests: a device on no window (pictures are
// read back through the testing accessor) and small vertex records.

#include "device9/Direct3D9.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace device9test {

// Pre-transformed vertex: screen x, y (pixel centres at integers), depth, 1/w.
struct ScreenVertex {
    // The member order is the memory layout that kScreenFvf describes: position, 1/w, then diffuse
    // colour. DrawScreen passes the struct's size as the stride, so a change here needs the same
    // change in the format.
    float x, y, z, rhw;
    D3DCOLOR colour;
};
inline constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

struct ColourVertex {
    float x, y, z;
    D3DCOLOR colour;
};
inline constexpr DWORD kColourFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;

// SetRenderState takes a DWORD, so float states such as the fog distances are passed as their bit
// pattern: 1.0f becomes 0x3F800000.
inline uint32_t FloatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline D3DMATRIX Identity()
{
    D3DMATRIX m = {};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Left-handed perspective with clip depth 0..1.
inline D3DMATRIX Perspective(float fovY, float aspect, float zn, float zf)
{
    D3DMATRIX m = {};
    const float ys = 1.0f / std::tan(fovY / 2.0f);
    m._11 = ys / aspect;
    m._22 = ys;
    // With w = z from _34, depth z = zn gives 0 and z = zf gives zf / zf = 1 after the divide. zn
    // and zf must differ.
    m._33 = zf / (zf - zn);
    m._34 = 1.0f;
    m._43 = -zn * zf / (zf - zn);
    return m;
}

// Left-handed look-at with y up: the view from `eye` towards `at`.
inline D3DMATRIX LookAt(const float eye[3], const float at[3])
{
    float f[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
    const float fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (float& v : f)
        v /= fl;
    // Both lengths are divisors, so `eye` and `at` must differ and the direction must not be
    // vertical, where r would have length zero.
    float r[3] = {f[2], 0.0f, -f[0]}; // up x forward
    const float rl = std::sqrt(r[0] * r[0] + r[2] * r[2]);
    r[0] /= rl;
    r[2] /= rl;
    const float u[3] = {f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2],
                        f[0] * r[1] - f[1] * r[0]};
    D3DMATRIX view = Identity();
    view._11 = r[0];
    view._21 = r[1];
    view._31 = r[2];
    view._12 = u[0];
    view._22 = u[1];
    view._32 = u[2];
    view._13 = f[0];
    view._23 = f[1];
    view._33 = f[2];
    // The translation is the eye projected on each axis and negated, so the eye itself maps to the
    // origin.
    view._41 = -(r[0] * eye[0] + r[1] * eye[1] + r[2] * eye[2]);
    view._42 = -(u[0] * eye[0] + u[1] * eye[1] + u[2] * eye[2]);
    view._43 = -(f[0] * eye[0] + f[1] * eye[1] + f[2] * eye[2]);
    return view;
}

// A windowed back buffer of the given size with a 16-bit depth buffer.
inline D3DPRESENT_PARAMETERS WindowedParameters(int width, int height)
{
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = UINT(width);
    pp.BackBufferHeight = UINT(height);
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_FLIP;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    return pp;
}

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = WindowedParameters(width, height);
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                    &pp, &device),
                  S_OK);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        Clear(0xFF000000u);
    }

    void TearDown() override
    {
        // googletest runs TearDown even after a fatal failure in SetUp, so either pointer can
        // still be null here.
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
    }

    void Clear(D3DCOLOR colour, float z = 1.0f)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, z, 0);
    }

    void DrawScreen(const std::vector<ScreenVertex>& v, D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST)
    {
        device->SetFVF(kScreenFvf);
        // Types other than a list are counted as strips or fans: 6 vertices make 2 list triangles
        // but 4 strip triangles. Fewer than 2 vertices would wrap the unsigned subtraction.
        const UINT prims = type == D3DPT_TRIANGLELIST ? UINT(v.size() / 3) : UINT(v.size() - 2);
        ASSERT_EQ(device->DrawPrimitiveUP(type, prims, v.data(), sizeof(ScreenVertex)), S_OK);
    }

    // 0x00RRGGBB of a pixel (the target's alpha is dropped).
    uint32_t Pixel(int x, int y)
    {
        int pitch = 0;
        const uint32_t* p = device9::testing::BackBuffer(device, &pitch);
        // The pitch counts pixels, not bytes, because it indexes a uint32_t pointer.
        return p[size_t(y) * pitch + x] & 0x00FFFFFFu;
    }

    float Depth(int x, int y)
    {
        int pitch = 0;
        const float* p = device9::testing::DepthBuffer(device, &pitch);
        return p[size_t(y) * pitch + x];
    }

    // Pixels of the whole target whose colour is not `background`.
    std::vector<std::pair<int, int>> Covered(uint32_t background = 0)
    {
        int pitch = 0;
        const uint32_t* p = device9::testing::BackBuffer(device, &pitch);
        std::vector<std::pair<int, int>> out;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if ((p[size_t(y) * pitch + x] & 0xFFFFFFu) != background)
                    out.emplace_back(x, y);
        return out;
    }

    // The back buffer's size; a fixture may set another in its constructor.
    int width = 800, height = 600;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
};

} // namespace device9test
