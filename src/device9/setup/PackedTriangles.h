#pragma once

// Packed triangle records for the draws that take the opaque untextured row
// path (the terrain: colour, optionally fogged, depth tested LESSEQUAL
// against z or w). Setup writes them, binning and the tile loop read them;
// they hold only what that path reads, so a frame's triangles move a fifth of
// the bytes of Triangle records.
//
// A record is a run of 32-bit words in DrawRecord::packed, named by the
// offset of its first word:
//   word 0   minX | minY << 16 (pixels, inside the viewport, so not negative)
//   word 1   cover | (maxX - minX) << 16 | (maxY - minY) << 20
// A small triangle (cover not 0, Triangle::cover) then holds, for each
// covered pixel in the order of the cover bits, the pixel's depth (float
// bits) and its colour (A8R8G8B8), computed at setup exactly as the row path
// computes them. Any other triangle has cover 0, word 1's upper half unused,
// and goes on with
//   word 2   maxX | maxY << 16
//   x[3], y[3], the 1 / w plane (c, dx, dy), the z / w plane unless depth
//   comes from w, the red, green and blue planes, the fog plane with fog,
// which the tile loop unpacks into a Triangle for the row path.

#include "device9/Pipeline.h"

#include <cstdint>

namespace device9 {

// What the records of one draw hold.
struct PackedLayout {
    bool useW; // depth from the 1 / w plane: no z / w plane
    bool fog;  // a fog plane
    // Words of a record without cover.
    int EdgeWords() const { return 3 + 6 + 3 + (useW ? 0 : 3) + 9 + (fog ? 3 : 0); }
    static_assert(3 + 6 + 3 + 3 + 9 + 3 <= kPackedMaxWords);
    static PackedLayout Of(const PixelState& ps) { return PackedLayout{ps.useW, ps.fog}; }
};

struct PackedBounds {
    int minX, minY, maxX, maxY;
    uint32_t cover;
};

inline PackedBounds PackedBoundsOf(const uint32_t* r)
{
    PackedBounds b;
    b.minX = int(r[0] & 0xFFFFu);
    b.minY = int(r[0] >> 16);
    b.cover = r[1] & 0xFFFFu;
    if (b.cover) {
        b.maxX = b.minX + int(r[1] >> 16 & 15u);
        b.maxY = b.minY + int(r[1] >> 20 & 15u);
    } else {
        b.maxX = int(r[2] & 0xFFFFu);
        b.maxY = int(r[2] >> 16);
    }
    return b;
}

// Covered pixels of a 16-bit cover, in a few operations: the code around it
// is built for any x86-64, where __builtin_popcount is a library call.
inline int CoverPixels(uint32_t cover)
{
    cover = cover - (cover >> 1 & 0x5555u);
    cover = (cover & 0x3333u) + (cover >> 2 & 0x3333u);
    cover = (cover + (cover >> 4)) & 0x0F0Fu;
    return int((cover + (cover >> 8)) & 0x1Fu);
}

// Words of the record at r.
inline int PackedWords(const uint32_t* r, const PackedLayout& layout)
{
    const uint32_t cover = r[1] & 0xFFFFu;
    return cover ? 2 + 2 * CoverPixels(cover) : layout.EdgeWords();
}

// The Triangle of a record without cover, with the fields the row path and
// the depth bounds read: vertices, bounds, cover 0, line 0, the 1 / w plane,
// z / w (zero with w), and the colour and fog planes. The other planes are
// left unset.
inline void UnpackEdge(const uint32_t* r, const PackedLayout& layout, Triangle& t)
{
    const PackedBounds b = PackedBoundsOf(r);
    t.minX = int16_t(b.minX);
    t.minY = int16_t(b.minY);
    t.maxX = int16_t(b.maxX);
    t.maxY = int16_t(b.maxY);
    t.line = 0;
    t.cover = 0;
    const auto f = [](uint32_t bits) { return __builtin_bit_cast(float, bits); };
    for (int i = 0; i < 3; ++i) {
        t.x[i] = int32_t(r[3 + i]);
        t.y[i] = int32_t(r[6 + i]);
    }
    const uint32_t* p = r + 9;
    const auto plane = [&](int slot) {
        t.pc[slot] = f(p[0]);
        t.pdx[slot] = f(p[1]);
        t.pdy[slot] = f(p[2]);
        p += 3;
    };
    plane(0);
    if (layout.useW) {
        t.z = Plane{0.0f, 0.0f, 0.0f};
    } else {
        t.z = Plane{f(p[0]), f(p[1]), f(p[2])};
        p += 3;
    }
    plane(1 + kAttrR);
    plane(1 + kAttrG);
    plane(1 + kAttrB);
    if (layout.fog)
        plane(1 + kAttrFog);
}

// The Triangle of primitive `id` of `draw` (a packed record without cover
// is unpacked into `scratch`), or null for a packed small triangle, which
// has no planes left.
inline const Triangle* TriangleOf(const DrawRecord& draw, uint32_t id, Triangle& scratch)
{
    if (!draw.isPacked)
        return &draw.triangles[id];
    const uint32_t* r = draw.packed.words.data() + id;
    if (r[1] & 0xFFFFu)
        return nullptr;
    UnpackEdge(r, PackedLayout::Of(draw.pixel), scratch);
    return &scratch;
}

} // namespace device9
