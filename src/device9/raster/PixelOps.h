/*
 * Turns one covered pixel's interpolated attributes into depth and colour written to the target. A
 * PixelRunner is built for one PixelState and Target; for a pixel its caller asks DepthPasses
 * first and then calls Shade, which does not repeat the depth test. Shade works in floats from 0
 * to 1, packs to bytes at the end, and hands one common state combination to
 * ShadeModulatedTextureBlend. The free functions are the steps it is built from, so a change to
 * their rounding or clamping must be matched wherever the same arithmetic is repeated.
 */
#pragma once

// The per-pixel operations every path shares: the texture stage, fog, alpha
// test, depth test, occlusion count, blending and masked writes, in the
// general path's PixelRunner, and the conversions the row paths make as it
// does.

#include "device9/Pipeline.h"
#include "device9/raster/Rasteriser.h"
#include "device9/texture/Textures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace device9 {

// NaN fails both comparisons and comes back as NaN, not as a bound.
inline float Sat(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// The default case covers D3DCMP_ALWAYS as well as unlisted values, so an unknown function lets
// the pixel through.
inline bool Compare(DWORD func, float a, float b)
{
    switch (func) {
    case D3DCMP_NEVER:
        return false;
    case D3DCMP_LESS:
        return a < b;
    case D3DCMP_EQUAL:
        return a == b;
    case D3DCMP_LESSEQUAL:
        return a <= b;
    case D3DCMP_GREATER:
        return a > b;
    case D3DCMP_NOTEQUAL:
        return a != b;
    case D3DCMP_GREATEREQUAL:
        return a >= b;
    default:
        return true;
    }
}

// Saturates first, then rounds to nearest by adding a half before truncation: 0.5 gives 127.5 +
// 0.5 = 128, and 1.0 gives 255.5, cut to 255.
inline uint32_t ToByte(float v)
{
    return uint32_t(Sat(v) * 255.0f + 0.5f);
}

struct Colour {
    float r, g, b, a;
};

// Blend factor for one channel, 0 to 3 for r, g, b, a. The colour factors use the channel's own
// value, so on channel 3 they equal the alpha factors. Unlisted blends count as ONE.
inline float Factor(DWORD blend, const Colour& s, const Colour& d, int channel)
{
    const float sc = channel == 0 ? s.r : channel == 1 ? s.g : channel == 2 ? s.b : s.a;
    const float dc = channel == 0 ? d.r : channel == 1 ? d.g : channel == 2 ? d.b : d.a;
    switch (blend) {
    case D3DBLEND_ZERO:
        return 0.0f;
    case D3DBLEND_ONE:
        return 1.0f;
    case D3DBLEND_SRCCOLOR:
        return sc;
    case D3DBLEND_INVSRCCOLOR:
        return 1.0f - sc;
    case D3DBLEND_SRCALPHA:
        return s.a;
    case D3DBLEND_INVSRCALPHA:
        return 1.0f - s.a;
    case D3DBLEND_DESTALPHA:
        return d.a;
    case D3DBLEND_INVDESTALPHA:
        return 1.0f - d.a;
    case D3DBLEND_DESTCOLOR:
        return dc;
    case D3DBLEND_INVDESTCOLOR:
        return 1.0f - dc;
    case D3DBLEND_SRCALPHASAT:
        // With an opaque target d.a is 1, so the colour channels get min(s.a, 0) = 0.
        return channel == 3 ? 1.0f : std::min(s.a, 1.0f - d.a);
    default:
        return 1.0f;
    }
}

// Fetches one channel of a stage argument. Sources other than texture and current fall back to
// diffuse.
inline float Arg(DWORD arg, const Colour& diffuse, const Colour& texel, const Colour& current,
                 int channel)
{
    const Colour* c;
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_TEXTURE:
        c = &texel;
        break;
    case D3DTA_CURRENT:
        c = &current;
        break;
    default:
        c = &diffuse;
        break;
    }
    // Replication comes before the complement, so with both flags a texel alpha of 0.25 yields
    // 0.75 on every channel.
    float v = arg & D3DTA_ALPHAREPLICATE ? c->a
                                         : (channel == 0   ? c->r
                                            : channel == 1 ? c->g
                                            : channel == 2 ? c->b
                                                           : c->a);
    if (arg & D3DTA_COMPLEMENT)
        v = 1.0f - v;
    return v;
}

// Inputs are expected in 0 to 1, so a plain product needs no clamp while the scaled, added and
// subtracted forms do. ADDSIGNED of 0.75 and 0.25 gives 0.5. An unlisted operation passes the
// first argument through.
inline float Op(DWORD op, float a1, float a2)
{
    switch (op) {
    case D3DTOP_SELECTARG1:
        return a1;
    case D3DTOP_SELECTARG2:
        return a2;
    case D3DTOP_MODULATE:
        return a1 * a2;
    case D3DTOP_MODULATE2X:
        return Sat(2.0f * a1 * a2);
    case D3DTOP_MODULATE4X:
        return Sat(4.0f * a1 * a2);
    case D3DTOP_ADD:
        return Sat(a1 + a2);
    case D3DTOP_ADDSIGNED:
        return Sat(a1 + a2 - 0.5f);
    case D3DTOP_SUBTRACT:
        return Sat(a1 - a2);
    default:
        return a1;
    }
}

// Everything after the interpolation of one covered pixel.
inline bool PlainTexture(DWORD arg)
{
    // Compares the whole argument, so a complement or alpha replicate flag makes it not plain.
    return arg == D3DTA_TEXTURE;
}

inline bool PlainDiffuse(DWORD arg)
{
    // CURRENT counts as diffuse because Shade runs a single stage, where the current colour is the
    // diffuse one.
    return arg == D3DTA_DIFFUSE || arg == D3DTA_CURRENT;
}

// Texture times diffuse colour (in either order: the product is the same).
inline bool IsColourModulated(const PixelState& ps)
{
    return ps.textured && ps.colourOp == D3DTOP_MODULATE &&
           ((PlainTexture(ps.colourArg1) && PlainDiffuse(ps.colourArg2)) ||
            (PlainDiffuse(ps.colourArg1) && PlainTexture(ps.colourArg2)));
}

// That, with texture alpha (alone or times diffuse alpha).
inline bool IsModulatedTexture(const PixelState& ps)
{
    // Only the order texture, then diffuse is recognised for alpha; the swapped order just takes
    // the general path.
    const bool alphaFromTexture =
        (ps.alphaOp == D3DTOP_SELECTARG1 && PlainTexture(ps.alphaArg1)) ||
        (ps.alphaOp == D3DTOP_MODULATE && PlainTexture(ps.alphaArg1) && PlainDiffuse(ps.alphaArg2));
    return IsColourModulated(ps) && alphaFromTexture;
}

// That, blended SRCALPHA / INVSRCALPHA into an opaque target with every
// channel written and no alpha test: the cloud layers and the sun. Shade
// takes a straight path for it with the same arithmetic as the general one.
inline bool IsModulatedTextureBlend(const PixelState& ps)
{
    return IsModulatedTexture(ps) && !ps.alphaTest && ps.blend &&
           ps.srcBlend == D3DBLEND_SRCALPHA && ps.destBlend == D3DBLEND_INVSRCALPHA &&
           ps.colourMask == 0xF && ps.opaqueTarget;
}

// Keeps references, so the state and target must outlive the runner. The path choice is made once
// at construction, so the state must not change afterwards.
struct PixelRunner {
    PixelRunner(const PixelState& ps, const Target& target)
        : ps(ps), target(target), modulatedTextureBlend(IsModulatedTextureBlend(ps))
    {}

    const PixelState& ps;
    const Target& target;
    const bool modulatedTextureBlend;
    // Pixels that got past the alpha test, added up over the runner's lifetime.
    uint32_t passed = 0;

    // Whether pixel `at` passes the depth test with `depth`.
    inline bool DepthPasses(size_t at, float depth) const
    {
        if (!ps.depthTest)
            return true;
        const float stored = target.depth[at];
        // The LESSEQUAL shortcut gives the same answer as Compare without going through its
        // switch.
        return ps.zFunc == D3DCMP_LESSEQUAL ? depth <= stored : Compare(ps.zFunc, depth, stored);
    }

    // Finishes pixel `at`, which passed the depth test, with the
    // interpolated attributes (already divided by 1/w).
    inline void Shade(size_t at, float depth, const float* attr)
    {
        float* zp = target.depth + at;

        // Clamped here so that the stage operations get inputs within 0 to 1.
        const Colour diffuse{Sat(attr[kAttrR]), Sat(attr[kAttrG]), Sat(attr[kAttrB]),
                             Sat(attr[kAttrA])};
        if (modulatedTextureBlend) {
            ShadeModulatedTextureBlend(at, depth, attr, diffuse);
            return;
        }
        Colour c = diffuse;
        if (ps.textured) {
            const uint32_t t = SampleTexture(ps.texture, attr[kAttrU], attr[kAttrV]);
            constexpr float k = 1.0f / 255.0f;
            const Colour texel{float((t >> 16) & 0xFF) * k, float((t >> 8) & 0xFF) * k,
                               float(t & 0xFF) * k, float(t >> 24) * k};
            const Colour current = diffuse;
            // Colour and alpha are disabled separately; a disabled one keeps its diffuse value.
            if (ps.colourOp != D3DTOP_DISABLE) {
                c.r = Op(ps.colourOp, Arg(ps.colourArg1, diffuse, texel, current, 0),
                         Arg(ps.colourArg2, diffuse, texel, current, 0));
                c.g = Op(ps.colourOp, Arg(ps.colourArg1, diffuse, texel, current, 1),
                         Arg(ps.colourArg2, diffuse, texel, current, 1));
                c.b = Op(ps.colourOp, Arg(ps.colourArg1, diffuse, texel, current, 2),
                         Arg(ps.colourArg2, diffuse, texel, current, 2));
            }
            if (ps.alphaOp != D3DTOP_DISABLE)
                c.a = Op(ps.alphaOp, Arg(ps.alphaArg1, diffuse, texel, current, 3),
                         Arg(ps.alphaArg2, diffuse, texel, current, 3));
        }
        // Fog mixes colour before blending and leaves alpha alone. A factor of 1 keeps the pixel
        // and 0 gives pure fog: with 0.25, red 0.8 and fog red 0.4 make 0.2 + 0.3 = 0.5.
        if (ps.fog) {
            const float f = Sat(attr[kAttrFog]);
            c.r = f * c.r + (1.0f - f) * ps.fogColour[0];
            c.g = f * c.g + (1.0f - f) * ps.fogColour[1];
            c.b = f * c.b + (1.0f - f) * ps.fogColour[2];
        }
        // Compared on the byte scale of alphaRef, so alpha 0.5 is tested as 128. A rejected pixel
        // returns before the count, the depth write and the colour write.
        if (ps.alphaTest && !Compare(ps.alphaFunc, float(ToByte(c.a)), float(ps.alphaRef)))
            return;
        ++passed;
        // Depth is written only while the depth test is on, whatever depthWrite says.
        if (ps.depthTest && ps.depthWrite)
            *zp = depth;
        // Comes after the count and depth write, so a pass with colour masked off still produces
        // both.
        if (ps.colourMask == 0)
            return;
        uint32_t* cp = target.colour + at;
        const uint32_t old = *cp;
        if (ps.blend) {
            constexpr float k = 1.0f / 255.0f;
            // An opaque target's stored alpha byte is ignored and read as 1.
            const Colour d{float((old >> 16) & 0xFF) * k, float((old >> 8) & 0xFF) * k,
                           float(old & 0xFF) * k, ps.opaqueTarget ? 1.0f : float(old >> 24) * k};
            const Colour s = c;
            // Sums may exceed 1 and are clamped later by ToByte: ONE with ONE on 0.7 and 0.6 gives
            // 1.3, stored as 255.
            c.r = s.r * Factor(ps.srcBlend, s, d, 0) + d.r * Factor(ps.destBlend, s, d, 0);
            c.g = s.g * Factor(ps.srcBlend, s, d, 1) + d.g * Factor(ps.destBlend, s, d, 1);
            c.b = s.b * Factor(ps.srcBlend, s, d, 2) + d.b * Factor(ps.destBlend, s, d, 2);
            c.a = s.a * Factor(ps.srcBlend, s, d, 3) + d.a * Factor(ps.destBlend, s, d, 3);
        }
        const uint32_t a = ps.opaqueTarget ? 0xFFu : ToByte(c.a);
        const uint32_t value = a << 24 | ToByte(c.r) << 16 | ToByte(c.g) << 8 | ToByte(c.b);
        uint32_t mask = 0;
        if (ps.colourMask & D3DCOLORWRITEENABLE_RED)
            mask |= 0x00FF0000u;
        if (ps.colourMask & D3DCOLORWRITEENABLE_GREEN)
            mask |= 0x0000FF00u;
        if (ps.colourMask & D3DCOLORWRITEENABLE_BLUE)
            mask |= 0x000000FFu;
        // An opaque target gets its alpha byte set to 0xFF even when the mask leaves alpha out.
        // Channels outside the mask keep their old bits.
        if ((ps.colourMask & D3DCOLORWRITEENABLE_ALPHA) || ps.opaqueTarget)
            mask |= 0xFF000000u;
        *cp = (value & mask) | (old & ~mask);
    }

    // Relies on Shade having checked modulatedTextureBlend: it tests neither alpha nor colour
    // mask, and expects diffuse already clamped.
    inline void ShadeModulatedTextureBlend(size_t at, float depth, const float* attr,
                                           const Colour& diffuse)
    {
        constexpr float k = 1.0f / 255.0f;
        const uint32_t t = SampleTexture(ps.texture, attr[kAttrU], attr[kAttrV]);
        Colour s{float((t >> 16) & 0xFF) * k * diffuse.r, float((t >> 8) & 0xFF) * k * diffuse.g,
                 float(t & 0xFF) * k * diffuse.b, float(t >> 24) * k};
        // Otherwise the operation is SELECTARG1 and the texel's alpha stands alone.
        if (ps.alphaOp == D3DTOP_MODULATE)
            s.a = s.a * diffuse.a;
        if (ps.fog) {
            const float f = Sat(attr[kAttrFog]);
            s.r = f * s.r + (1.0f - f) * ps.fogColour[0];
            s.g = f * s.g + (1.0f - f) * ps.fogColour[1];
            s.b = f * s.b + (1.0f - f) * ps.fogColour[2];
        }
        ++passed;
        if (ps.depthTest && ps.depthWrite)
            target.depth[at] = depth;
        uint32_t* cp = target.colour + at;
        const uint32_t old = *cp;
        const float dr = float((old >> 16) & 0xFF) * k, dg = float((old >> 8) & 0xFF) * k,
                    db = float(old & 0xFF) * k;
        // With source red 1, alpha 0.25 and a stored red of 51 (0.2), the result is 0.25 + 0.15 =
        // 0.4, written as 102.
        const float keep = 1.0f - s.a;
        *cp = 0xFF000000u | ToByte(s.r * s.a + dr * keep) << 16 |
              ToByte(s.g * s.a + dg * keep) << 8 | ToByte(s.b * s.a + db * keep);
    }
};

inline float DepthOf(const PixelState& ps, float z, float w)
{
    return ps.useW ? Sat(w * ps.wScale) : z;
}

// Rounds as ToByte does but returns a signed integer. Results for ordinary values lie in 0 to 255,
// so the mask leaves them unchanged.
inline int32_t RowByte(float v)
{
    // ToByte: v saturated is in [0, 1] or NaN; the mask turns what the
    // vector conversion gives for NaN into the 0 of the scalar one.
    return int32_t(Sat(v) * 255.0f + 0.5f) & 0xFF;
}

} // namespace device9
