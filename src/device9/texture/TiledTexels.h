#pragma once

// A copy of a texture's texels laid out for the blended row paths: square
// tiles of one cache line each (8 x 8 bytes or 4 x 4 texels), so that the
// pixels of a row and of the rows below it, which sample texels near each
// other in both directions, share lines; with a palette where the texture
// has at most 256 colours, so that a large texture takes a quarter of the
// cache. Big copies sit on 2 MB pages where the system gives them, so that
// scattered samples of far, grazing planes do not miss the TLB on every one.
// The texture keeps its linear texels (what a lock hands out); the copy is
// made again after each lock.
//
// Beside it sits a copy of the alphas alone, for draws whose colour does not
// depend on the texel's colour (fully fogged ones): a code of 1, 2, 4 or 8
// bits a texel, as few as the texture's distinct alphas allow, so that the
// two-alpha cloud texture of 1024 x 1024 texels takes 128 KB.

#include "device9/texture/AlignedMemory.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace device9 {

class TiledTexels {
public:
    // Runs body(k) for every k in [0, bands), in any order, on any threads,
    // and returns when all are done.
    using ForBands = std::function<void(int bands, const std::function<void(int)>& body)>;

    // Copies `width` x `height` texels (row-major, `pitch` texels a row).
    // Sizes must be powers of two of at least 8; otherwise the copy is left
    // empty. With `forBands` the texels are taken in bands of rows through
    // it (on several threads), otherwise in one pass: the copy is the same
    // either way.
    void Build(const uint32_t* texels, int width, int height, int pitch,
               const ForBands& forBands = {});
    void Clear();

    bool Empty() const { return !storage; }
    // Bytes indexing Palette() when it is not null, texels otherwise.
    const void* Data() const { return storage.get(); }
    const uint32_t* Palette() const { return hasPalette ? palette : nullptr; }
    int TileShift() const { return tileShift; }   // tiles are 2^shift texels square
    int WidthShift() const { return widthShift; } // the width is 2^shift texels

    // The alpha codes: AlphaBits() bits a texel (1, 2, 4 or 8), texel (i, j)
    // at bit AlphaBits() * Offset(i, j, kAlphaTileShift, WidthShift()) of
    // these little-endian 32-bit words; null when there is no copy.
    const uint32_t* AlphaCodes() const { return alphaStorage.get(); }
    int AlphaBits() const { return alphaBits; }
    // The alpha byte of each code (the code itself with 8 bits).
    const uint8_t* AlphaValues() const { return alphaValues; }
    static constexpr int kAlphaTileShift = 3; // 8 x 8 codes a tile

    // Where texel (i, j) is in Data(), in elements.
    static uint32_t Offset(uint32_t i, uint32_t j, int tileShift, int widthShift)
    {
        const uint32_t m = (1u << tileShift) - 1;
        return (j & ~m) << widthShift | ((i & ~m) | (j & m)) << tileShift | (i & m);
    }

private:
    // The alphas' codes (codeOf, alphaValues, alphaBits) and their room,
    // cleared; false when there is no memory for it.
    bool BuildAlphaCodes(const uint32_t* texels, int width, int height, int pitch);
    // The codes of texel rows [first, end), a whole number of tiles.
    void AlphaCodesOfRows(const uint32_t* texels, int width, int pitch, int first, int end);

    std::unique_ptr<uint8_t, FreeAligned> storage;
    uint32_t palette[256] = {};
    bool hasPalette = false;
    int tileShift = 0, widthShift = 0;
    std::unique_ptr<uint32_t, FreeAligned> alphaStorage;
    uint8_t alphaValues[256] = {};
    uint8_t codeOf[256] = {}; // the code of each alpha
    int alphaBits = 0;
};

} // namespace device9
