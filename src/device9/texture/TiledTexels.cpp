#include "device9/texture/TiledTexels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace device9 {

namespace {

bool PowerOfTwo(int v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

int Log2(int v)
{
    return __builtin_ctz(unsigned(v));
}

// The texture's colours as palette indices, or false when it has more than
// 256. Neighbouring texels are mostly equal, so the last colour is tried
// before the hash table.
bool MakePalette(const uint32_t* texels, int width, int height, int pitch, uint32_t* palette,
                 int* colourCount, uint8_t* indices)
{
    constexpr uint32_t kSlots = 1024; // open addressing, at most a quarter full
    uint32_t keys[kSlots];
    int16_t values[kSlots];
    std::memset(values, -1, sizeof values);
    int colours = 0;
    uint32_t last = 0;
    int lastIndex = -1;
    for (int j = 0; j < height; ++j) {
        const uint32_t* row = texels + size_t(j) * pitch;
        uint8_t* out = indices + size_t(j) * width;
        for (int i = 0; i < width; ++i) {
            const uint32_t texel = row[i];
            if (texel != last || lastIndex < 0) {
                uint32_t slot = (texel * 2654435761u) >> 22;
                while (values[slot] >= 0 && keys[slot] != texel)
                    slot = (slot + 1) & (kSlots - 1);
                if (values[slot] < 0) {
                    if (colours == 256)
                        return false;
                    keys[slot] = texel;
                    values[slot] = int16_t(colours);
                    palette[colours++] = texel;
                }
                last = texel;
                lastIndex = values[slot];
            }
            out[i] = uint8_t(lastIndex);
        }
    }
    *colourCount = colours;
    return true;
}

// Room for `bytes` and a cache line more, so that a 4-byte load at the last
// byte stays inside.
void* Allocate(size_t bytes)
{
    return AllocateAligned(bytes + 64);
}

// Writes rows [first, end) of the row-major `linear` elements (`linear`
// points at row 0) into `tiled` in tile order.
template <class T>
void Tile(const T* linear, size_t linearPitch, T* tiled, int width, int first, int end,
          int tileShift, int widthShift)
{
    const int side = 1 << tileShift;
    for (int j = first; j < end; ++j) {
        const T* row = linear + size_t(j) * linearPitch;
        for (int i = 0; i < width; i += side) {
            T* out = tiled + TiledTexels::Offset(uint32_t(i), uint32_t(j), tileShift, widthShift);
            std::memcpy(out, row + i, sizeof(T) * size_t(side));
        }
    }
}

// Rows of texels a thread takes at a time: whole tiles of either layout.
constexpr int kBandRows = 64;

} // namespace

void TiledTexels::Clear()
{
    storage.reset();
    hasPalette = false;
    alphaStorage.reset();
    alphaBits = 0;
}

void TiledTexels::Build(const uint32_t* texels, int width, int height, int pitch,
                        const ForBands& forBands)
{
    Clear();
    if (!texels || !PowerOfTwo(width) || !PowerOfTwo(height) || width < 8 || height < 8 ||
        pitch < width)
        return;
    const auto each = [&forBands](int bands, const std::function<void(int)>& body) {
        if (forBands)
            forBands(bands, body);
        else
            for (int k = 0; k < bands; ++k)
                body(k);
    };
    const size_t count = size_t(width) * size_t(height);
    widthShift = Log2(width);
    // Bands of rows, each a whole number of tiles, worked on at once; one
    // band, which needs no remapping, when they would be taken one by one.
    const int bandRows = forBands ? std::min(height, kBandRows) : height;
    const int bands = height / bandRows;

    // Each band's colours in the order its rows meet them, then the palette
    // of the whole texture from the bands in order: the order in which a walk
    // over every row meets the colours.
    struct Band {
        uint32_t colours[256];
        int count = 0;
        bool few = false; // at most 256 colours
        bool same = true; // each colour's index in the palette is its own
        uint8_t toPalette[256];
    };
    std::unique_ptr<uint8_t[]> indices(new uint8_t[count]);
    std::vector<Band> local(static_cast<size_t>(bands));
    each(bands, [&](int k) {
        const size_t first = size_t(k) * size_t(bandRows);
        local[size_t(k)].few = MakePalette(texels + first * size_t(pitch), width, bandRows, pitch,
                                           local[size_t(k)].colours, &local[size_t(k)].count,
                                           indices.get() + first * size_t(width));
    });
    hasPalette = true;
    int colours = 0;
    for (Band& band : local) {
        hasPalette = hasPalette && band.few;
        for (int c = 0; c < band.count && hasPalette; ++c) {
            int at = 0;
            while (at < colours && palette[at] != band.colours[c])
                ++at;
            if (at == colours) {
                if (colours == 256) {
                    hasPalette = false;
                    break;
                }
                palette[colours++] = band.colours[c];
            }
            band.toPalette[c] = uint8_t(at);
            band.same = band.same && at == c;
        }
    }

    tileShift = hasPalette ? 3 : 2; // 8 x 8 bytes, or 4 x 4 texels
    storage.reset(static_cast<uint8_t*>(Allocate(hasPalette ? count : count * 4)));
    if (!storage) {
        hasPalette = false;
        return;
    }
    if (!BuildAlphaCodes(texels, width, height, pitch))
        alphaBits = 0;
    each(bands, [&](int k) {
        const int first = k * bandRows, end = first + bandRows;
        if (hasPalette) {
            uint8_t* const band = indices.get() + size_t(first) * size_t(width);
            const uint8_t* const toPalette = local[size_t(k)].toPalette;
            if (!local[size_t(k)].same)
                for (size_t i = 0; i < size_t(bandRows) * size_t(width); ++i)
                    band[i] = toPalette[band[i]];
            Tile(indices.get(), size_t(width), storage.get(), width, first, end, tileShift,
                 widthShift);
        } else {
            Tile(texels, size_t(pitch), reinterpret_cast<uint32_t*>(storage.get()), width, first,
                 end, tileShift, widthShift);
        }
        if (alphaBits != 0)
            AlphaCodesOfRows(texels, width, pitch, first, end);
    });
}

bool TiledTexels::BuildAlphaCodes(const uint32_t* texels, int width, int height, int pitch)
{
    bool seen[256] = {};
    for (int j = 0; j < height; ++j) {
        const uint32_t* row = texels + size_t(j) * pitch;
        for (int i = 0; i < width; ++i)
            seen[row[i] >> 24] = true;
    }
    // Codes in increasing order of alpha; with more than 16 alphas the code
    // is the alpha.
    int alphas = 0;
    for (int a = 0; a < 256; ++a)
        if (seen[a]) {
            codeOf[a] = uint8_t(alphas);
            alphaValues[alphas++] = uint8_t(a);
        }
    alphaBits = alphas <= 2 ? 1 : alphas <= 4 ? 2 : alphas <= 16 ? 4 : 8;
    if (alphaBits == 8)
        for (int a = 0; a < 256; ++a)
            codeOf[a] = alphaValues[a] = uint8_t(a);
    const size_t count = size_t(width) * size_t(height);
    const size_t words = count * size_t(alphaBits) / 32; // whole: count is a multiple of 64
    alphaStorage.reset(static_cast<uint32_t*>(Allocate(words * 4)));
    if (!alphaStorage)
        return false;
    std::memset(alphaStorage.get(), 0, words * 4);
    return true;
}

void TiledTexels::AlphaCodesOfRows(const uint32_t* texels, int width, int pitch, int first, int end)
{
    uint32_t* const out = alphaStorage.get();
    const int bits = alphaBits;
    // Tile by tile: the 64 codes of a tile are consecutive, row after row,
    // in words of their own.
    for (int tj = first; tj < end; tj += 8)
        for (int ti = 0; ti < width; ti += 8) {
            size_t bit = size_t(Offset(uint32_t(ti), uint32_t(tj), kAlphaTileShift, widthShift)) *
                         size_t(bits);
            for (int r = 0; r < 8; ++r) {
                const uint32_t* row = texels + size_t(tj + r) * pitch + ti;
                for (int c = 0; c < 8; ++c, bit += size_t(bits))
                    out[bit >> 5] |= uint32_t(codeOf[row[c] >> 24]) << (bit & 31);
            }
        }
}

} // namespace device9
