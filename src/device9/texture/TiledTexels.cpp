#include "device9/texture/TiledTexels.h"

#include <cstdlib>
#include <cstring>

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
                 uint8_t* indices)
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
    return true;
}

// Room for `bytes` and a cache line more, so that a 4-byte load at the last
// byte stays inside.
void* Allocate(size_t bytes)
{
    return AllocateAligned(bytes + 64);
}

// Writes the row-major `linear` elements into `tiled` in tile order.
template <class T>
void Tile(const T* linear, size_t linearPitch, T* tiled, int width, int height, int tileShift,
          int widthShift)
{
    const int side = 1 << tileShift;
    for (int j = 0; j < height; ++j) {
        const T* row = linear + size_t(j) * linearPitch;
        for (int i = 0; i < width; i += side) {
            T* out = tiled + TiledTexels::Offset(uint32_t(i), uint32_t(j), tileShift, widthShift);
            std::memcpy(out, row + i, sizeof(T) * size_t(side));
        }
    }
}

} // namespace

void TiledTexels::Clear()
{
    storage.reset();
    hasPalette = false;
    alphaStorage.reset();
    alphaBits = 0;
}

void TiledTexels::Build(const uint32_t* texels, int width, int height, int pitch)
{
    Clear();
    if (!texels || !PowerOfTwo(width) || !PowerOfTwo(height) || width < 8 || height < 8 ||
        pitch < width)
        return;
    const size_t count = size_t(width) * size_t(height);
    widthShift = Log2(width);
    std::unique_ptr<uint8_t[]> indices(new uint8_t[count]);
    hasPalette = MakePalette(texels, width, height, pitch, palette, indices.get());
    if (hasPalette) {
        tileShift = 3; // 8 x 8 bytes
        storage.reset(static_cast<uint8_t*>(Allocate(count)));
        if (storage)
            Tile(indices.get(), size_t(width), storage.get(), width, height, tileShift, widthShift);
    } else {
        tileShift = 2; // 4 x 4 texels
        storage.reset(static_cast<uint8_t*>(Allocate(count * 4)));
        if (storage)
            Tile(texels, size_t(pitch), reinterpret_cast<uint32_t*>(storage.get()), width, height,
                 tileShift, widthShift);
    }
    if (!storage)
        hasPalette = false;
    else
        BuildAlphaCodes(texels, width, height, pitch);
}

void TiledTexels::BuildAlphaCodes(const uint32_t* texels, int width, int height, int pitch)
{
    bool seen[256] = {};
    for (int j = 0; j < height; ++j) {
        const uint32_t* row = texels + size_t(j) * pitch;
        for (int i = 0; i < width; ++i)
            seen[row[i] >> 24] = true;
    }
    // Codes in increasing order of alpha; with more than 16 alphas the code
    // is the alpha.
    uint8_t codeOf[256];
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
    if (!alphaStorage) {
        alphaBits = 0;
        return;
    }
    uint32_t* const out = alphaStorage.get();
    std::memset(out, 0, words * 4);
    const int bits = alphaBits;
    // Tile by tile: the 64 codes of a tile are consecutive, row after row.
    for (int tj = 0; tj < height; tj += 8)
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
