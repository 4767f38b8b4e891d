#pragma once

#include "device9/Direct3D9.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace device9 {

// A 4 x 4 matrix in the row-vector convention, as plain floats.
struct Mat4 {
    float m[4][4];

    static Mat4 Identity();
    static Mat4 From(const D3DMATRIX& d);
    D3DMATRIX ToD3D() const;
};

// a x b: a applied first.
Mat4 Multiply(const Mat4& a, const Mat4& b);
// The transposed inverse of the upper 3 x 3 block (the normal matrix of row
// vectors); the identity when the block is singular.
Mat4 NormalMatrix(const Mat4& m);

inline uint32_t FloatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float BitsFloat(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

struct LightSlot {
    D3DLIGHT9 light{};
    bool defined = false;
    bool enabled = false;
};

// Every state the application can set, with Direct3D 9's defaults.
struct DeviceState {
    DeviceState();

    DWORD renderStates[D3DRS_COUNT];
    DWORD samplerStates[D3DMAX_SAMPLERS][D3DSAMP_COUNT];
    DWORD stageStates[D3DMAX_TEXTURE_STAGES][D3DTSS_COUNT];
    Mat4 world;
    Mat4 view;
    Mat4 projection;
    std::vector<LightSlot> lights;
    D3DMATERIAL9 material{};
    D3DVIEWPORT9 viewport{};

    DWORD rs(D3DRENDERSTATETYPE s) const { return renderStates[s]; }
};

} // namespace device9
