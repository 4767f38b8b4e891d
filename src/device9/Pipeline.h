#pragma once

// Data handed between the pipeline stages: vertex processing fills
// PostVertices, clipping and setup turn primitives into Triangle records of a
// DrawRecord binned by screen tile, the rasteriser walks each tile's draws in
// submission order.

#include "device9/Direct3D9.h"
#include "device9/api/State.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace device9 {

class ShaderRunner;

inline constexpr int kSubPixelBits = 8; // vertex positions snap to 1/256 pixel
inline constexpr int kSubPixel = 1 << kSubPixelBits;
inline constexpr int kTileShift = 5;
inline constexpr int kTileSize = 1 << kTileShift; // 32 x 32 pixel tiles
// Triangles are clipped against x, y = +-kGuardBand * w only; inside that band
// the rasteriser's fixed-point edge functions stay exact in 64 bits.
inline constexpr float kGuardBand = 16.0f;

// Interpolated attributes besides depth and 1/w.
enum Attribute : int { kAttrR, kAttrG, kAttrB, kAttrA, kAttrFog, kAttrU, kAttrV, kAttrCount };

// Room for n elements at least, never less than before: a thread's scratch
// keeps the room of its largest draw, so that a large draw after a small one
// (a terrain patch after a query box) writes into it rather than having the
// vector fill its new elements with zeros again.
template <class Vector>
void KeepRoomFor(Vector& v, size_t n)
{
    if (v.size() < n)
        v.resize(n);
}

// Transformed vertices, structure of arrays: clip position, diffuse colour
// (0..1), fog factor (1 = no fog) and the first texture coordinate set.
struct PostVertices {
    std::vector<float> x, y, z, w;
    std::vector<float> attr[kAttrCount];
    // Room for n vertices (KeepRoomFor).
    void Resize(size_t n);
};

// 1 / w and the attributes, interpolated as planes.
inline constexpr int kPlaneSlots = 1 + kAttrCount;

// A plane over the screen: value = c + dx * (X - X0) + dy * (Y - Y0), with
// (X0, Y0) the triangle's top-left pixel of its bounds.
struct Plane {
    float c, dx, dy;
};

// One primitive ready for rasterisation. Triangles are oriented clockwise on
// screen (positive area, y down); x, y are fixed-point with kSubPixelBits.
// Lines (wireframe) keep their end pixels in x[0], y[0], x[1], y[1] and the
// values at the two ends in each plane's c and dx.
struct Triangle {
    Triangle() {} // left uninitialised: setup writes every field it uses
    int32_t x[3], y[3];
    int16_t minX, minY, maxX, maxY; // pixels, inclusive, inside the viewport
    uint8_t line;
    // Small triangles (bounds of at most 16 pixels): bit (y - minY) * width +
    // (x - minX) set for each covered pixel centre; 0 for the others.
    uint16_t cover;
    Plane z; // depth: z / w
    // Planes of 1 / w (slot 0) and of attribute / w (slot 1 + Attribute),
    // kept as arrays of c, dx and dy so that setup fills them many at once.
    float pc[kPlaneSlots], pdx[kPlaneSlots], pdy[kPlaneSlots];
    Plane P(int slot) const { return Plane{pc[slot], pdx[slot], pdy[slot]}; }
};

// Storage whose new elements are left uninitialised (for words that are
// always written before they are read): growing it writes nothing, so the
// pages of room that no draw reaches are never touched.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept
    {}
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

class RecordArena;
class RecordArenas;

// The words of a draw's packed records, never zeroed: only what setup writes
// is touched. A draw of a renderer takes them from its thread's arena
// (bin/RecordArena.h), where the records of a frame lie end to end and the
// next frame's take the same memory again; any other keeps an allocation of
// its own, which grows and is kept from draw to draw.
class RecordWords {
public:
    RecordWords() = default;
    // A copy keeps the words in an allocation of its own.
    RecordWords(const RecordWords& other) { *this = other; }
    RecordWords& operator=(const RecordWords& other);

    uint32_t* data() { return words; }
    const uint32_t* data() const { return words; }
    size_t size() const { return room; }
    uint32_t& operator[](size_t i) { return words[i]; }
    const uint32_t& operator[](size_t i) const { return words[i]; }
    const uint32_t* begin() const { return words; }
    const uint32_t* end() const { return words + room; }
    // Room for n words at least, the words before kept.
    void resize(size_t n)
    {
        if (n > room)
            Grow(n);
    }
    // Takes the words from these arenas from now on (null: its own).
    void UseArenas(RecordArenas* from);
    // No words needed any more (a new draw starts): a run of an arena is
    // given up, an allocation of its own kept.
    void Release();
    // Only the first `used` words are needed: the rest of a run goes back
    // to its arena, for the thread's next draw.
    void Trim(size_t used);

private:
    void Grow(size_t n);

    RecordArenas* arenas = nullptr;
    RecordArena* arena = nullptr; // the arena of the current run
    uint32_t* words = nullptr;
    size_t room = 0;
    std::vector<uint32_t, UninitialisedAllocator<uint32_t>> own;
};

// Packed triangle records (PackedTriangles.h), appended by setup: [0, used)
// hold `count` records.
inline constexpr int kPackedMaxWords = 2 + 2 * 16; // the largest record
struct PackedRecords {
    RecordWords words;
    size_t used = 0;
    uint32_t count = 0;
    // Room for one more record at the end.
    uint32_t* Room()
    {
        if (used + kPackedMaxWords > words.size())
            words.resize(words.size() < 4096 ? 8192 : 2 * words.size());
        return words.data() + used;
    }
    void Clear()
    {
        words.Release();
        used = 0;
        count = 0;
    }
    // Room for n words at least.
    void Reserve(size_t n)
    {
        if (words.size() < n)
            words.resize(n);
    }
};

struct TextureSampler {
    const uint32_t* texels = nullptr;
    int width = 0, height = 0, pitch = 0; // pitch in texels
    DWORD addressU = D3DTADDRESS_WRAP, addressV = D3DTADDRESS_WRAP;
    bool linear = false;
    // The same texels in tiles for the row paths (TiledTexels), or null:
    // bytes indexing `palette` when that is not null, texels otherwise.
    const void* tiled = nullptr;
    const uint32_t* palette = nullptr;
    int tileShift = 0, widthShift = 0;
    // The texels' alphas alone as TiledTexels codes them, or null.
    const uint32_t* alphaCodes = nullptr;
    const uint8_t* alphaValues = nullptr;
    int alphaBits = 0;
};

// The per-pixel state of one draw, fixed when the draw is recorded.
struct PixelState {
    bool depthTest = true;
    bool depthWrite = true;
    bool useW = false; // depth = sat(w * wScale) from the interpolated 1/w
    float wScale = 1.0f / 200.0f;
    DWORD zFunc = D3DCMP_LESSEQUAL;
    DWORD colourMask = 0xF;
    bool blend = false;
    DWORD srcBlend = D3DBLEND_ONE, destBlend = D3DBLEND_ZERO;
    bool alphaTest = false;
    DWORD alphaFunc = D3DCMP_ALWAYS;
    uint32_t alphaRef = 0;
    bool fog = false;
    float fogColour[3] = {};
    bool textured = false; // stage 0 samples a texture
    TextureSampler texture;
    DWORD colourOp = D3DTOP_DISABLE, colourArg1 = D3DTA_DIFFUSE, colourArg2 = D3DTA_DIFFUSE;
    DWORD alphaOp = D3DTOP_DISABLE, alphaArg1 = D3DTA_DIFFUSE, alphaArg2 = D3DTA_DIFFUSE;
    bool opaqueTarget = true;                 // X8R8G8B8: alpha reads as 1, writes 0xFF
    std::atomic<uint32_t>* samples = nullptr; // occlusion counter of the active query
};

// Where a draw's vertices come from: 32-bit words in structure-of-arrays
// order, word k of vertex i at words[k * column + i].
struct VertexSource {
    const uint32_t* words = nullptr;
    size_t column = 0;
    std::vector<uint32_t> owned; // the copy of DrawPrimitiveUP data
};

// Word offsets of the inputs inside a vertex (-1: absent).
struct VertexLayout {
    int position = -1;
    bool rhw = false; // pre-transformed x, y, z, 1/w
    int normal = -1;
    int diffuse = -1;
    int specular = -1;
    int texcoord = -1;
    int wordsPerVertex = 0;
};

struct DirectionalLight {
    float dir[3]; // towards the light, camera space, unit length
    float diffuse[4];
    float ambient[3];
};

struct FixedFunction {
    Mat4 worldViewProjection;
    Mat4 worldView;
    Mat4 normalMatrix;
    bool lighting = false;
    std::vector<DirectionalLight> lights;
    float ambient[3] = {}; // global ambient
    float matDiffuse[4] = {};
    float matAmbient[3] = {};
    float matEmissive[3] = {};
    bool diffuseFromVertex = false;
    bool ambientFromVertex = false;
    bool emissiveFromVertex = false;
    bool fog = false; // linear vertex fog
    bool rangeFog = false;
    float fogStart = 0.0f, fogEnd = 1.0f;
};

// Where a vertex shader's input register v# reads from (word offset, -1 for
// none, and the element type).
struct ShaderInput {
    int word = -1;
    BYTE type = D3DDECLTYPE_UNUSED;
};
inline constexpr int kShaderInputs = 16;
inline constexpr int kShaderConstants = 256;

struct GeometryJob {
    VertexSource source;
    std::atomic<int>* readCounter = nullptr; // the vertex buffer's pending reads
    uint32_t first = 0;
    uint32_t count = 0;
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    uint32_t primitives = 0;
    VertexLayout layout;
    FixedFunction ff;
    std::shared_ptr<ShaderRunner> shader; // null: fixed function
    ShaderInput shaderInputs[kShaderInputs];
    std::vector<float> constants; // kShaderConstants x 4 while a shader is bound
    D3DVIEWPORT9 viewport{};
    DWORD cull = D3DCULL_CCW;
    bool wireframe = false;
    bool flat = false;
    bool depthPlane = true; // the pixels read the z / w plane (not with the w-buffer)
};

// One recorded draw or clear, with its binned primitives.
struct DrawRecord {
    enum class Kind { Triangles, Clear };
    Kind kind = Kind::Triangles;
    PixelState pixel;
    // Clear
    DWORD clearFlags = 0;
    uint32_t clearColour = 0;
    float clearDepth = 1.0f;
    std::vector<D3DRECT> clearRects; // inside the viewport, pixel bounds [x1, x2) x [y1, y2)
    // Triangles
    GeometryJob job;
    std::vector<Triangle> triangles;
    // Draws that take the opaque untextured row path (the terrain) keep
    // packed records in place of `triangles`; `binned` then holds the
    // records' word offsets.
    bool isPacked = false;
    PackedRecords packed;
    std::vector<uint32_t> binned;    // triangle indices grouped by tile
    std::vector<uint32_t> tileStart; // tiles + 1 offsets into binned; empty: nothing binned
    int tileX0 = 0, tileY0 = 0, tileX1 = -1, tileY1 = -1; // tiles touched, inclusive
    uint64_t pixelCost = 0;  // a rough measure of its pixel work, found with the geometry
    uint64_t boundsCost = 0; // of packed records: covered bounds plus 16 a record, found binning
    // Set by the thread that ran the geometry once all of the above is made.
    std::atomic<bool> processed{false};

    void Reset();
};

} // namespace device9
