#pragma once

// Texture addressing and sampling of A8R8G8B8 level 0.

#include "device9/Pipeline.h"

#include <cmath>
#include <cstdint>

namespace device9 {

// A texel index after addressing, in [0, size).
inline int AddressIndex(int64_t i, int size, DWORD mode)
{
    // Power-of-two sizes (every texture here) address with masks: for a
    // period of 2^k, i & (2^k - 1) is the non-negative remainder.
    if ((size & (size - 1)) == 0) {
        if (mode == D3DTADDRESS_MIRROR) {
            const int m = int(i & (2 * int64_t(size) - 1));
            return m < size ? m : 2 * size - 1 - m;
        }
        if (mode == D3DTADDRESS_WRAP)
            return int(i & (size - 1));
    }
    switch (mode) {
    case D3DTADDRESS_MIRROR: {
        const int64_t period = 2 * int64_t(size);
        int64_t m = i % period;
        if (m < 0)
            m += period;
        return int(m < size ? m : period - 1 - m);
    }
    case D3DTADDRESS_CLAMP:
    case D3DTADDRESS_BORDER:
        return int(i < 0 ? 0 : (i >= size ? size - 1 : i));
    case D3DTADDRESS_MIRRORONCE: {
        const int64_t m = i < 0 ? -i - 1 : i;
        return int(m >= size ? size - 1 : m);
    }
    default: { // WRAP
        int64_t m = i % size;
        if (m < 0)
            m += size;
        return int(m);
    }
    }
}

inline int64_t TexelFloor(float v)
{
    // Far-away coordinates only need to keep their parity of periods.
    constexpr float kLimit = 1 << 24;
    v = v < -kLimit ? -kLimit : (v > kLimit ? kLimit : v);
    return int64_t(std::floor(v));
}

inline uint32_t Lerp8(uint32_t a, uint32_t b, float t)
{
    return uint32_t(float(a) + (float(b) - float(a)) * t + 0.5f);
}

// Point: texel floor(u * W), floor(v * H). Linear: the four texels around
// (u * W - 0.5, v * H - 0.5), weighted per channel.
inline uint32_t SampleTexture(const TextureSampler& s, float u, float v)
{
    if (!s.texels || s.width <= 0 || s.height <= 0)
        return 0xFFFFFFFFu;
    if (!std::isfinite(u))
        u = 0.0f;
    if (!std::isfinite(v))
        v = 0.0f;
    if (!s.linear) {
        const int i = AddressIndex(TexelFloor(u * float(s.width)), s.width, s.addressU);
        const int j = AddressIndex(TexelFloor(v * float(s.height)), s.height, s.addressV);
        return s.texels[size_t(j) * s.pitch + i];
    }
    const float fu = u * float(s.width) - 0.5f, fv = v * float(s.height) - 0.5f;
    const int64_t iu = TexelFloor(fu), iv = TexelFloor(fv);
    const float tu = fu - float(iu), tv = fv - float(iv);
    const int i0 = AddressIndex(iu, s.width, s.addressU);
    const int i1 = AddressIndex(iu + 1, s.width, s.addressU);
    const int j0 = AddressIndex(iv, s.height, s.addressV);
    const int j1 = AddressIndex(iv + 1, s.height, s.addressV);
    const uint32_t t00 = s.texels[size_t(j0) * s.pitch + i0];
    const uint32_t t10 = s.texels[size_t(j0) * s.pitch + i1];
    const uint32_t t01 = s.texels[size_t(j1) * s.pitch + i0];
    const uint32_t t11 = s.texels[size_t(j1) * s.pitch + i1];
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t a = Lerp8((t00 >> shift) & 0xFF, (t10 >> shift) & 0xFF, tu);
        const uint32_t b = Lerp8((t01 >> shift) & 0xFF, (t11 >> shift) & 0xFF, tu);
        out |= (Lerp8(a, b, tv) & 0xFF) << shift;
    }
    return out;
}

} // namespace device9
