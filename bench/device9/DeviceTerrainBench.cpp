// Whole terrain frames: 1024 patch strips of 2081 vertices (a level-5
// fractal terrain), lit and fogged, drawn from fixed cameras through the
// software device and through Mesa's OpenGL on a headless window; the
// ground view also without each of the device's fast paths, and with none.
//
// The device's front end alone (vertex pass, set-up, binning) is also timed
// per camera on the calling thread: its counter cycles_per_triangle is the
// time-stamp counter's ticks per strip triangle submitted.
//
// Threads: QUILLMOOR_THREADS for the device, LP_NUM_THREADS for llvmpipe;
// set both to the same count (bench/device9/run-ratios runs 1, 2 and all).
// The last lines give each camera's frame-time ratio device / llvmpipe.

#include "device9/Direct3D9.h"
#include "device9/Pipeline.h"
#include "device9/geometry/Geometry.h"
#include "device9/paths/Paths.h"
#include "platform/Headless.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <x86intrin.h>

namespace {

// The grid has 1024 x 1024 quads cut into 32 x 32 patches of 32 x 32 quads, so the side must stay
// a multiple of kPatchQuads. It must also stay a power of two, because Heights() halves its step
// down to 1.
constexpr int kLevelSide = 1024; // quads per side at level 5
constexpr int kPatchQuads = 32;
constexpr int kPatchesPerSide = kLevelSide / kPatchQuads;
// The first row of quads takes 2 * 33 = 66 vertices and each of the 31 later rows takes 65, a turn
// vertex and 32 pairs: 66 + 31 * 65 = 2081.
constexpr int kStripVertices = 2 * kPatchQuads * kPatchQuads + kPatchQuads + 1; // 2081
// A strip of n vertices holds n - 2 triangles. Of these 2079, 2048 cover the quads and 31 are the
// turns between rows.
constexpr int kStripTriangles = kStripVertices - 2;
// World length of the terrain's side, so neighbouring grid points lie 40 / 1024 = 0.0390625 apart
// in x and z.
constexpr float kExtent = 40.0f;

// Seven 32-bit words in the order of the vertex format 0x052: position, normal, diffuse colour.
// The device rig copies it as raw bytes and FrontEndRig picks it apart word by word, so the order
// of the fields is part of the contract.
struct Vertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour; // 0x00RRGGBB
};
// The buffers are filled by memcpy and drawn with a literal stride of 28, so padding or a new
// field has to fail here and not in the picture.
static_assert(sizeof(Vertex) == 28);

// The bounds serve three users: the view culling, the boxes drawn for occlusion queries and the
// sort by distance.
struct Patch {
    std::vector<Vertex> strip;
    float lo[3], hi[3]; // bounds
};

// A fractal heightmap by square/diamond subdivision with a fixed LCG.
std::vector<float> Heights()
{
    // Points, not quads: 1025 per side, since both end points of the last quad are needed.
    const int n = kLevelSide + 1;
    // The four corners keep this zero. Each other point is written once, at the level where it is
    // a midpoint.
    std::vector<float> h(size_t(n) * n, 0.0f);
    // The seed and the order of the rnd() calls fix the terrain. Changing either, or the loop
    // order below, gives other heights and makes timings incomparable with earlier runs.
    uint32_t state = 18781085u;
    auto rnd = [&state] {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. Bits 16 to 30 are
        // used and mapped to -0.5..0.5.
        state = state * 214013u + 2531011u;
        return float((state >> 16) & 0x7FFF) / 32767.0f - 0.5f;
    };
    auto at = [&](int r, int c) -> float& { return h[size_t(r) * n + c]; };
    float amplitude = 6.0f;
    // Ten levels, with step going 1024, 512, ... 2. The random offset shrinks with it: at most 3
    // either way at first, then 6 * 0.55 / 2 = 1.65, and so on.
    for (int step = kLevelSide; step > 1; step /= 2, amplitude *= 0.55f) {
        const int half = step / 2;
        // Centres of the squares come first: the mean of four corners set by earlier levels.
        // Starting at half and stepping by step keeps all four inside the grid.
        for (int r = half; r < n; r += step)
            for (int c = half; c < n; c += step)
                at(r, c) = (at(r - half, c - half) + at(r - half, c + half) +
                            at(r + half, c - half) + at(r + half, c + half)) *
                               0.25f +
                           rnd() * amplitude;
        // Edge midpoints come second, because they also read the centres just written. Even
        // multiples of half start at column half and odd ones at column 0, which skips the corners
        // and centres that are already set.
        for (int r = 0; r < n; r += half)
            for (int c = (r / half) % 2 == 0 ? half : 0; c < n; c += step) {
                float sum = 0;
                int k = 0;
                const int dr[4] = {-half, half, 0, 0}, dc[4] = {0, 0, -half, half};
                for (int i = 0; i < 4; ++i) {
                    const int rr = r + dr[i], cc = c + dc[i];
                    // A midpoint on the terrain's border has one neighbour outside the grid, so
                    // the mean is taken over three there and over four inside; k is therefore not
                    // zero.
                    if (rr >= 0 && rr < n && cc >= 0 && cc < n) {
                        sum += at(rr, cc);
                        ++k;
                    }
                }
                at(r, c) = sum / float(k) + rnd() * amplitude;
            }
    }
    return h;
}

// Bands are tested from the top down with strict comparisons, so a height of exactly 1.2 falls
// into the second band and exactly 0 into the third.
uint32_t HeightColour(float y)
{
    if (y > 1.2f)
        return 0x00C8C8C8;
    if (y > 0.0f)
        return 0x00A07040;
    if (y > -1.2f)
        return 0x0030A030;
    return 0x002040C0;
}

// Each patch is one strip: rows of quads in a snake, one zero-area turn
// triangle between rows, front faces clockwise seen from above.
std::vector<Patch> BuildPatches()
{
    const std::vector<float> h = Heights();
    const int n = kLevelSide + 1;
    const float s = kExtent / kLevelSide;
    // Turns grid row r and column c into a vertex: columns run along x, rows along z. Patches that
    // share a border point compute it from the same global heights, so position, normal and colour
    // agree and no seam shows.
    auto vertex = [&](int r, int c) {
        Vertex v;
        v.x = c * s;
        v.z = r * s;
        v.y = h[size_t(r) * n + c];
        // The neighbours are clamped to the grid, which keeps the index valid on the border rows
        // and columns.
        const float dx =
            h[size_t(r) * n + std::min(c + 1, n - 1)] - h[size_t(r) * n + std::max(c - 1, 0)];
        const float dz =
            h[size_t(std::min(r + 1, n - 1)) * n + c] - h[size_t(std::max(r - 1, 0)) * n + c];
        // The normal of a height field is (-dh/dx, 1, -dh/dz), with the slopes from central
        // differences over two quads. A rise of 2 * s = 0.078125 in x gives nx = -1, about -0.707
        // once normalised. Since ny is 1, len is at least 1 and the divisions are sound.
        float nx = -dx / (2 * s), ny = 1.0f, nz = -dz / (2 * s);
        const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
        v.nx = nx / len;
        v.ny = ny / len;
        v.nz = nz / len;
        v.colour = HeightColour(v.y);
        return v;
    };
    std::vector<Patch> patches;
    // Patches are stored row by row, so patch (pr, pc) has index pr * 32 + pc. That index also
    // selects its vertex buffer, box buffer, display lists and column data.
    for (int pr = 0; pr < kPatchesPerSide; ++pr)
        for (int pc = 0; pc < kPatchesPerSide; ++pc) {
            Patch p;
            const int r0 = pr * kPatchQuads, c0 = pc * kPatchQuads;
            // Row 0: pairs (r, c), (r + 1, c) left to right. Each later row
            // starts with the turn vertex below the last one (a zero-area
            // triangle), then its pairs in the opposite direction.
            for (int k = 0; k <= kPatchQuads; ++k) {
                p.strip.push_back(vertex(r0, c0 + k));
                p.strip.push_back(vertex(r0 + 1, c0 + k));
            }
            for (int row = 1; row < kPatchQuads; ++row) {
                // Row 0 ran left to right, so odd rows run back and even rows forward again; each
                // row starts in the column where the last one ended.
                const bool forward = row % 2 == 0;
                // This one extra vertex also keeps the winding right. Running a row backwards
                // would reverse its triangles, but a row of 65 vertices starts the next one at the
                // other parity, and a strip flips every second triangle. Row 1 starts with (r0 +
                // 2, c0 + 32), then (r0 + 1, c0 + 31), (r0 + 2, c0 + 31).
                p.strip.push_back(vertex(r0 + row + 1, forward ? c0 : c0 + kPatchQuads));
                for (int k = 1; k <= kPatchQuads; ++k) {
                    const int c = forward ? c0 + k : c0 + kPatchQuads - k;
                    p.strip.push_back(vertex(r0 + row, c));
                    p.strip.push_back(vertex(r0 + row + 1, c));
                }
            }
            // The loops have already pushed exactly this many, so the size does not change; the
            // rigs copy kStripVertices vertices from each strip without looking at its size.
            p.strip.resize(kStripVertices);
            // An inverted box, so that the first vertex sets both ends on each axis.
            for (int a = 0; a < 3; ++a) {
                p.lo[a] = 1e30f;
                p.hi[a] = -1e30f;
            }
            for (const Vertex& v : p.strip) {
                const float c[3] = {v.x, v.y, v.z};
                for (int a = 0; a < 3; ++a) {
                    p.lo[a] = std::min(p.lo[a], c[a]);
                    p.hi[a] = std::max(p.hi[a], c[a]);
                }
            }
            patches.push_back(std::move(p));
        }
    return patches;
}

// Row-major, for row vectors multiplied from the left, with the translation in m[12] to m[14].
// OpenGL's column-major matrices for column vectors have the same 16 floats in the same places, so
// both rigs load a Mat unchanged.
struct Mat {
    float m[16];
};

// With row vectors the product applies a first and b second, hence Multiply(view, Projection())
// for world to clip space.
Mat Multiply(const Mat& a, const Mat& b)
{
    Mat r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a.m[i * 4 + k] * b.m[k * 4 + j];
            r.m[i * 4 + j] = s;
        }
    return r;
}

// Left-handed view matrix: z points from the eye to the target, x is up cross z and y is z cross
// x. The eye and the target must differ in x or z; looking straight up or down makes x zero and
// the division fails.
Mat LookAt(const float eye[3], const float at[3])
{
    float z[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
    float len = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (float& v : z)
        v /= len;
    const float up[3] = {0, 1, 0};
    float x[3] = {up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2],
                  up[0] * z[1] - up[1] * z[0]};
    len = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (float& v : x)
        v /= len;
    // Needs no normalising, as z and x are already perpendicular unit vectors.
    const float y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2],
                        z[0] * x[1] - z[1] * x[0]};
    auto dot = [](const float* a, const float* b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    // The axes stand in the columns and the last row moves the eye to the origin. The upper 3 x 3
    // part is a pure rotation, which FrontEndRig relies on when it uses the view as its normal
    // matrix.
    return Mat{{x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0, -dot(x, eye),
                -dot(y, eye), -dot(z, eye), 1}};
}

// Left-handed perspective with a 45 degree vertical field and the 4:3 shape of the 800 x 600
// target. The 1 in m[11] makes clip w equal to the view-space z, and depth / w runs from 0 at zn
// to 1 at zf. With zn this small it is already about 0.999 at distance 1, which leaves little of a
// z-buffer's range for the terrain.
Mat Projection()
{
    const float zn = 0.001f, zf = 200.0f, ys = 1.0f / std::tan(0.7853982f / 2),
                xs = ys / 1.3333334f;
    return Mat{{xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0}};
}

// The name becomes part of the benchmark names and of the dumped pictures' file names, so it must
// be unique and fit for both.
struct Camera {
    const char* name;
    float eye[3], at[3];
};

// The first entry has to stay the ground view: main() uses index 0 for the occlusion benchmarks
// and the runs with restricted fast paths.
const Camera kCameras[] = {
    {"ground_centre", {20.0f, 1.5f, 20.0f}, {30.0f, 0.5f, 35.0f}},
    {"corner_across", {0.5f, 2.5f, 0.5f}, {40.0f, -1.0f, 40.0f}},
    {"whole_terrain", {20.0f, 48.0f, -14.0f}, {20.0f, 0.0f, 20.0f}},
};

// The patches whose box is not entirely outside one clip plane.
std::vector<int> VisiblePatches(const std::vector<Patch>& patches, const Mat& viewProj)
{
    std::vector<int> out;
    for (size_t i = 0; i < patches.size(); ++i) {
        const Patch& p = patches[i];
        // Counts, per clip plane, how many of the eight box corners lie beyond it. The comparisons
        // are against w without dividing, so corners behind the eye are judged correctly too.
        int outside[6] = {};
        for (int k = 0; k < 8; ++k) {
            // The bits of k choose the low or high end of x, y and z: k = 5 is high x, low y, high
            // z.
            const float c[3] = {k & 1 ? p.hi[0] : p.lo[0], k & 2 ? p.hi[1] : p.lo[1],
                                k & 4 ? p.hi[2] : p.lo[2]};
            float v[4];
            for (int j = 0; j < 4; ++j)
                v[j] = c[0] * viewProj.m[j] + c[1] * viewProj.m[4 + j] + c[2] * viewProj.m[8 + j] +
                       viewProj.m[12 + j];
            outside[0] += v[0] < -v[3];
            outside[1] += v[0] > v[3];
            outside[2] += v[1] < -v[3];
            outside[3] += v[1] > v[3];
            outside[4] += v[2] < 0;
            outside[5] += v[2] > v[3];
        }
        bool visible = true;
        // A box is dropped when all eight corners are beyond the same plane. A box outside the
        // view but not wholly beyond one plane is kept; that costs a draw but loses no visible
        // patch.
        for (int o : outside)
            visible &= o < 8;
        if (visible)
            out.push_back(int(i));
    }
    return out;
}

// The 36 vertices (12 triangles) of a patch's bounding box, faces wound
// clockwise seen from outside.
std::vector<float> BoxVertices(const Patch& p)
{
    const float x0 = p.lo[0], y0 = p.lo[1], z0 = p.lo[2], x1 = p.hi[0], y1 = p.hi[1], z1 = p.hi[2];
    // Corner numbers are bit patterns: 1 for high x, 2 for high y, 4 for high z. Corner 6 is thus
    // (x0, y1, z1).
    const float c[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x0, y1, z0}, {x1, y1, z0},
                           {x0, y0, z1}, {x1, y0, z1}, {x0, y1, z1}, {x1, y1, z1}};
    // The faces in order: low z, high z, low x, high x, high y, low y.
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 4, 6, 2},
                             {1, 3, 7, 5}, {2, 6, 7, 3}, {0, 1, 5, 4}};
    std::vector<float> out;
    for (const auto& f : faces) {
        // Splits each quad along the diagonal from its first to its third corner, which keeps the
        // winding for both halves.
        const int tri[6] = {f[0], f[1], f[2], f[0], f[2], f[3]};
        for (int i : tri)
            out.insert(out.end(), c[i], c[i] + 3);
    }
    return out;
}

// Patches in order of distance from the eye, nearest first, as the
// occlusion method tests them.
std::vector<int> ByDistance(const std::vector<Patch>& patches, const std::vector<int>& visible,
                            const float eye[3])
{
    std::vector<std::pair<float, int>> order;
    for (int i : visible) {
        const Patch& p = patches[size_t(i)];
        // Distance is horizontal only and left squared, which is enough for sorting. Equal
        // distances fall back to the patch index, so the order is the same in each run.
        const float dx = (p.lo[0] + p.hi[0]) / 2 - eye[0], dz = (p.lo[2] + p.hi[2]) / 2 - eye[2];
        order.push_back({dx * dx + dz * dz, i});
    }
    std::sort(order.begin(), order.end());
    std::vector<int> out;
    for (auto& [d, i] : order)
        out.push_back(i);
    return out;
}

// Both rigs draw the same patches and use the same window. Their constructors call GetScene(), so
// the scene is complete before either rig is, and as a local static it is destroyed after them.
struct Scene {
    std::vector<Patch> patches = BuildPatches();
    std::unique_ptr<platform::HeadlessWindow> window = platform::MakeHeadlessWindow();
};

Scene& GetScene()
{
    static Scene scene;
    return scene;
}

std::map<std::string, double> frameMs; // "device/camera" -> ms per frame

// Used both to register the benchmarks and to look up their times at the end, so the two spellings
// can't drift apart.
std::string Name(const char* side, const char* camera)
{
    std::string name(side);
    name.append("/");
    name.append(camera);
    return name;
}

// ---------------------------------------------------------------- device

struct DeviceRig {
    // The rig holds one reference to each of these objects and gives it back in the destructor.
    // buffers and boxes are indexed by patch number.
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    std::vector<IDirect3DVertexBuffer9*> buffers;
    std::vector<IDirect3DVertexBuffer9*> boxes;
    IDirect3DQuery9* query = nullptr;

    DeviceRig()
    {
        Scene& scene = GetScene();
        d3d = Direct3DCreate9(32);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = 800;
        pp.BackBufferHeight = 600;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_FLIP;
        pp.hDeviceWindow = scene.window.get();
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, scene.window.get(),
                          D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
        // All buffers are filled once, here, so the timed frames contain no uploads.
        for (const Patch& p : scene.patches) {
            IDirect3DVertexBuffer9* b = nullptr;
            device->CreateVertexBuffer(kStripVertices * 28, D3DUSAGE_WRITEONLY, 0x052,
                                       D3DPOOL_MANAGED, &b, nullptr);
            void* data = nullptr;
            b->Lock(0, 0, &data, 0);
            std::memcpy(data, p.strip.data(), kStripVertices * 28);
            b->Unlock();
            // Asks for the managed buffer to be loaded now, ahead of its first draw.
            b->PreLoad();
            buffers.push_back(b);
            const std::vector<float> box = BoxVertices(p);
            IDirect3DVertexBuffer9* q = nullptr;
            device->CreateVertexBuffer(36 * 28, D3DUSAGE_WRITEONLY, 0x052, D3DPOOL_MANAGED, &q,
                                       nullptr);
            q->Lock(0, 0, &data, 0);
            // The boxes share the strips' vertex format so that the format need not change between
            // a query and a draw. Their normals and colours stay zero, which does no harm because
            // colour writes are off when they are drawn.
            std::memset(data, 0, 36 * 28);
            for (int v = 0; v < 36; ++v)
                std::memcpy(static_cast<char*>(data) + v * 28, &box[size_t(v) * 3], 12);
            q->Unlock();
            boxes.push_back(q);
        }
        device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query);
        // Direct3D 9 takes float render states as the float's bit pattern in a DWORD; a plain
        // conversion would pass 1 instead of 0x3F800000 for 1.0f.
        auto bits = [](float f) {
            DWORD u;
            std::memcpy(&u, &f, 4);
            return u;
        };
        // Depth is compared by w, which is the view distance here, and not by the z / w that
        // Projection() crowds towards 1.
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW);
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        // Fog is worked out per vertex from the true distance to the eye: none up to 1, half at
        // 15.5, full from 30. GlRig and FrontEndRig repeat these numbers and must change with
        // them.
        device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        device->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
        device->SetRenderState(D3DRS_FOGSTART, bits(1.0f));
        device->SetRenderState(D3DRS_FOGEND, bits(30.0f));
        device->SetRenderState(D3DRS_FOGCOLOR, 0x00FFFFFF);
        // Only the ambient source is set, since Direct3D 9 already takes the diffuse material from
        // the vertex colour by default.
        device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
        device->SetRenderState(D3DRS_AMBIENT, 0x00555555);
        D3DLIGHT9 light = {};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {1, 1, 1, 1};
        // The direction in which the light travels. GlRig passes the negated vector, because
        // OpenGL wants the direction towards the light.
        light.Direction = {-41.568542f, -5.0f, 15.0f};
        device->SetLight(0, &light);
        device->LightEnable(0, TRUE);
        device->SetFVF(0x052);
        // All cameras share the projection, so it is set once; the frames set just the view.
        const Mat proj = Projection();
        device->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&proj));
    }
    ~DeviceRig()
    {
        // Children go before the device, and the device before the object that created it.
        for (auto* b : buffers)
            b->Release();
        for (auto* b : boxes)
            b->Release();
        if (query)
            query->Release();
        device->Release();
        d3d->Release();
    }

    // Draws the given patches with the render state left by the constructor. The clear colour is
    // the fog colour, so terrain in full fog blends into the background.
    void Frame(const Mat& view, const std::vector<int>& visible)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
        device->BeginScene();
        device->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(&view));
        for (int i : visible) {
            device->SetStreamSource(0, buffers[i], 0, 28);
            device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, kStripTriangles);
        }
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }

    // Each patch's box tested with a synchronous query, nearest first; only
    // the patches whose box shows are drawn. Returns the patches drawn.
    int OcclusionFrame(const Mat& view, const std::vector<int>& ordered)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
        device->BeginScene();
        device->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(&view));
        int drawn = 0;
        for (int i : ordered) {
            // The box must leave no trace in depth or colour, or it would hide the patch it stands
            // for. Culling is off so that the far faces still count when the eye is inside the
            // box.
            device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
            device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
            device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            query->Issue(D3DISSUE_BEGIN);
            device->SetStreamSource(0, boxes[size_t(i)], 0, 28);
            device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 12);
            query->Issue(D3DISSUE_END);
            // The state goes back before the result is looked at, so it is right for the strip,
            // for the skip below and for a plain Frame() afterwards.
            device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
            device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
            device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
            // Spins until the result is there. Each patch thus waits for its own query, and the
            // strips drawn so far can hide the boxes of the patches farther away.
            DWORD samples = 0;
            while (query->GetData(&samples, sizeof samples, D3DGETDATA_FLUSH) == S_FALSE) {
            }
            if (samples == 0)
                continue;
            device->SetStreamSource(0, buffers[size_t(i)], 0, 28);
            device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, kStripTriangles);
            ++drawn;
        }
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
        return drawn;
    }
};

// Built on the first call, which the benchmarks make before their timed loop, and then shared by
// all of them.
DeviceRig& SharedDeviceRig()
{
    static DeviceRig rig;
    return rig;
}

void DeviceFrame(benchmark::State& state, int camera)
{
    DeviceRig& rig = SharedDeviceRig();
    const Camera& c = kCameras[camera];
    // The view and the culling are worked out before the loop, so the time covers drawing and
    // presenting alone.
    const Mat view = LookAt(c.eye, c.at);
    const std::vector<int> visible =
        VisiblePatches(GetScene().patches, Multiply(view, Projection()));
    for (auto _ : state)
        rig.Frame(view, visible);
    state.counters["patches"] = double(visible.size());
    state.counters["threads"] = device9::WorkerThreads();
}

// Occlusion frames of either rig: the patches in the view, nearest first, each
// tested by a query before it is drawn.
template <class Rig>
void OcclusionFrames(benchmark::State& state, Rig& rig, int camera)
{
    // A Rig needs an OcclusionFrame(view, ordered) that returns the number of patches drawn. The
    // same ordered list goes to either side, so their counters and times compare like with like.
    const Camera& c = kCameras[camera];
    const Mat view = LookAt(c.eye, c.at);
    const std::vector<int> ordered =
        ByDistance(GetScene().patches,
                   VisiblePatches(GetScene().patches, Multiply(view, Projection())), c.eye);
    int drawn = 0;
    for (auto _ : state)
        drawn = rig.OcclusionFrame(view, ordered);
    state.counters["queries"] = double(ordered.size());
    state.counters["drawn"] = drawn;
}

void DeviceOcclusionFrame(benchmark::State& state, int camera)
{
    OcclusionFrames(state, SharedDeviceRig(), camera);
}

// A device frame with only the fast paths of `paths` allowed: what each path
// is worth, left out of the frame.
void DeviceFrameWith(benchmark::State& state, int camera, uint32_t paths)
{
    // Has to be a named local: a temporary would be gone before DeviceFrame runs.
    const device9::PathGuard guard(paths);
    DeviceFrame(state, camera);
}

// The rig's terrain draws as the device records them (strips of lit, fogged,
// w-buffered vertices), handed to the front end directly.
struct FrontEndRig {
    // Word k of vertex i sits at k * 2081 + i; the x of vertex 10's normal, word 3, is at 3 * 2081
    // + 10 = 6253.
    std::vector<std::vector<uint32_t>> columns; // per patch, its seven words a vertex by column
    // Held by pointer so that a record keeps its address while the vector grows. Records are
    // reused from frame to frame.
    std::vector<std::unique_ptr<device9::DrawRecord>> records;

    FrontEndRig()
    {
        for (const Patch& p : GetScene().patches) {
            std::vector<uint32_t> c(size_t(7) * kStripVertices);
            for (int i = 0; i < kStripVertices; ++i)
                for (int k = 0; k < 7; ++k)
                    std::memcpy(&c[size_t(k) * kStripVertices + i],
                                reinterpret_cast<const char*>(&p.strip[size_t(i)]) + 4 * k, 4);
            columns.push_back(std::move(c));
        }
    }

    // Record slot `slot` set to draw patch `patch` seen through `view`.
    device9::DrawRecord& Record(size_t slot, int patch, const Mat& view)
    {
        // Slots count positions in the visible list, not patches, so a slot may have held another
        // patch or camera before. The source, layout, transforms, lights, fog and pixel state are
        // therefore set anew on each call.
        while (records.size() <= slot)
            records.push_back(std::make_unique<device9::DrawRecord>());
        device9::DrawRecord& d = *records[slot];
        device9::GeometryJob& job = d.job;
        // Points into columns, which is filled in the constructor and not changed later, so the
        // pointer holds for as long as the rig lives.
        job.source.words = columns[size_t(patch)].data();
        job.source.column = kStripVertices;
        job.first = 0;
        job.count = kStripVertices;
        job.type = D3DPT_TRIANGLESTRIP;
        job.primitives = kStripTriangles;
        job.layout = device9::VertexLayout{};
        // Offsets in words within the seven of a Vertex.
        job.layout.position = 0;
        job.layout.normal = 3;
        job.layout.diffuse = 6;
        job.layout.wordsPerVertex = 7;
        // The terrain has no world transform of its own, so the view stands for world-view and
        // view times projection for the whole way to clip space.
        const Mat clip = Multiply(view, Projection());
        device9::FixedFunction& ff = job.ff;
        ff = device9::FixedFunction{};
        std::memcpy(ff.worldViewProjection.m, clip.m, sizeof clip.m);
        std::memcpy(ff.worldView.m, view.m, sizeof view.m);
        std::memcpy(ff.normalMatrix.m, view.m, sizeof view.m); // a rotation and a move
        ff.lighting = true;
        // The light of DeviceRig, towards the light in camera space.
        const float dir[3] = {-41.568542f, -5.0f, 15.0f};
        float c[3];
        // A direction takes only the rotation, not the translation in m[12] to m[14]. The minus
        // sign turns it towards the light, and it is normalised below.
        for (int j = 0; j < 3; ++j)
            c[j] = -(dir[0] * view.m[j] + dir[1] * view.m[4 + j] + dir[2] * view.m[8 + j]);
        const float len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        ff.lights = {device9::DirectionalLight{
            {c[0] / len, c[1] / len, c[2] / len}, {1, 1, 1, 1}, {0, 0, 0}}};
        // The device rig's ambient 0x00555555 as floats: 85 / 255, one third per channel.
        for (float& a : ff.ambient)
            a = float(0x55) / 255.0f;
        ff.diffuseFromVertex = ff.ambientFromVertex = true;
        ff.fog = ff.rangeFog = true;
        ff.fogStart = 1.0f;
        ff.fogEnd = 30.0f;
        // Has to agree with the 800 and 600 passed to ProcessGeometry and with the back buffer in
        // DeviceRig.
        job.viewport = D3DVIEWPORT9{0, 0, 800, 600, 0.0f, 1.0f};
        job.cull = D3DCULL_CCW;
        job.depthPlane = false;
        d.pixel = device9::PixelState{};
        d.pixel.useW = true;
        // The reciprocal of the far distance in Projection(), so a w of 200 scales to 1.
        d.pixel.wScale = 1.0f / 200.0f;
        d.pixel.fog = true;
        for (float& f : d.pixel.fogColour)
            f = 1.0f;
        return d;
    }
};

// The front end of a camera's terrain draws, one after another on this
// thread, as a worker takes them: vertices, set-up and binning, no pixels.
void DeviceFrontEnd(benchmark::State& state, int camera)
{
    // The column copies are made once, on the first call and outside the timed loop.
    static FrontEndRig rig;
    const Camera& c = kCameras[camera];
    const Mat view = LookAt(c.eye, c.at);
    const std::vector<int> visible =
        VisiblePatches(GetScene().patches, Multiply(view, Projection()));
    uint64_t ticks = 0, frames = 0, records = 0;
    for (auto _ : state) {
        // Reset each time, so the counter gives the records of one frame and not the sum over all
        // iterations.
        records = 0;
        // The ticks include filling in the draw records as well as processing them.
        const uint64_t start = __rdtsc();
        for (size_t i = 0; i < visible.size(); ++i) {
            device9::DrawRecord& d = rig.Record(i, visible[i], view);
            device9::ProcessGeometry(d, 800, 600);
            // The result comes in one of two forms, packed or as a list of triangles, and the
            // count is read from whichever was used.
            records += d.isPacked ? d.packed.count : d.triangles.size();
        }
        ticks += __rdtsc() - start;
        ++frames;
    }
    // All strip triangles count, including the turns and those culled later: 100 visible patches
    // make 207900.
    const double triangles = double(visible.size()) * kStripTriangles;
    state.counters["patches"] = double(visible.size());
    state.counters["records"] = double(records);
    state.counters["cycles_per_triangle"] = double(ticks) / (double(frames) * triangles);
}

// ---------------------------------------------------------------- OpenGL

struct GlRig {
    // Stays null when no context could be made; the constructor then stops early, and the callers
    // test this before they draw.
    std::unique_ptr<platform::GlContext> context;
    GLuint lists = 0;
    GLuint boxLists = 0;
    GLuint query = 0;
    PFNGLGENQUERIESARBPROC genQueries = nullptr;
    PFNGLBEGINQUERYARBPROC beginQuery = nullptr;
    PFNGLENDQUERYARBPROC endQuery = nullptr;
    PFNGLGETQUERYOBJECTUIVARBPROC getQueryResult = nullptr;

    GlRig()
    {
        Scene& scene = GetScene();
        context = scene.window->CreateGlContext(nullptr);
        if (!context)
            return;
        // The lists, the query and the state set below belong to the current context, so this
        // comes before any gl call.
        context->MakeCurrent();
        // One consecutive block of list names, so patch i is list lists + i.
        lists = glGenLists(GLsizei(scene.patches.size()));
        for (size_t i = 0; i < scene.patches.size(); ++i) {
            glNewList(lists + GLuint(i), GL_COMPILE);
            glBegin(GL_TRIANGLE_STRIP);
            for (const Vertex& v : scene.patches[i].strip) {
                // Colour and normal come before the position, because glVertex takes the values
                // current at that moment.
                glColor4ub(GLubyte(v.colour >> 16), GLubyte(v.colour >> 8), GLubyte(v.colour), 0);
                glNormal3f(v.nx, v.ny, v.nz);
                glVertex3f(v.x, v.y, v.z);
            }
            glEnd();
            glEndList();
        }
        boxLists = glGenLists(GLsizei(scene.patches.size()));
        for (size_t i = 0; i < scene.patches.size(); ++i) {
            const std::vector<float> box = BoxVertices(scene.patches[i]);
            glNewList(boxLists + GLuint(i), GL_COMPILE);
            glBegin(GL_TRIANGLES);
            for (size_t v = 0; v < box.size(); v += 3)
                glVertex3f(box[v], box[v + 1], box[v + 2]);
            glEnd();
            glEndList();
        }
        // These are extension entry points and are looked up by name at run time. GlOcclusionFrame
        // skips its benchmark when getQueryResult is null.
        genQueries =
            reinterpret_cast<PFNGLGENQUERIESARBPROC>(context->GetProcAddress("glGenQueriesARB"));
        beginQuery =
            reinterpret_cast<PFNGLBEGINQUERYARBPROC>(context->GetProcAddress("glBeginQueryARB"));
        endQuery = reinterpret_cast<PFNGLENDQUERYARBPROC>(context->GetProcAddress("glEndQueryARB"));
        getQueryResult = reinterpret_cast<PFNGLGETQUERYOBJECTUIVARBPROC>(
            context->GetProcAddress("glGetQueryObjectuivARB"));
        if (genQueries)
            genQueries(1, &query);
        glViewport(0, 0, 800, 600);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        // Clockwise faces are the front ones and the back ones are dropped, which matches the
        // device's D3DCULL_CCW.
        glFrontFace(GL_CW);
        glCullFace(GL_BACK);
        glShadeModel(GL_SMOOTH);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        const GLfloat ambient[4] = {0.333f, 0.333f, 0.333f, 1};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        // Lets glColor feed both the ambient and the diffuse material, as the vertex colour does
        // on the device.
        glEnable(GL_COLOR_MATERIAL);
        glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
        glEnable(GL_FOG);
        glFogi(GL_FOG_MODE, GL_LINEAR);
        glFogf(GL_FOG_START, 1.0f);
        glFogf(GL_FOG_END, 30.0f);
        const GLfloat white[4] = {1, 1, 1, 1};
        glFogfv(GL_FOG_COLOR, white);
        glClearColor(1, 1, 1, 1);
        // D3D clip depth 0..1 to OpenGL's -1..1: z' = 2z - w.
        Mat proj = Projection();
        // Column 2 yields clip z and column 3 yields w. A point at the near plane, with z = 0 and
        // w = 0.001, moves to z = -0.001, which is -w as OpenGL expects.
        for (int r = 0; r < 4; ++r)
            proj.m[r * 4 + 2] = 2 * proj.m[r * 4 + 2] - proj.m[r * 4 + 3];
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(proj.m);
        // Left selected on purpose: the frames call glLoadMatrixf for the view without choosing a
        // matrix first.
        glMatrixMode(GL_MODELVIEW);
    }

    void Frame(const Mat& view, const std::vector<int>& visible)
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glLoadMatrixf(view.m);
        // OpenGL transforms a light position by the modelview matrix current at the call, so this
        // must follow the load of the view. The 0 in w makes it a direction.
        const GLfloat direction[4] = {41.568542f, 5.0f, -15.0f, 0}; // towards the light
        glLightfv(GL_LIGHT0, GL_POSITION, direction);
        for (int i : visible)
            glCallList(lists + GLuint(i));
        // Waits until all drawing is done; without it the loop would time little more than the
        // queueing of commands.
        glFinish();
    }

    // The same steps as the device rig's method, so that the OcclusionFrames template can drive
    // either and the ratio compares equal work.
    int OcclusionFrame(const Mat& view, const std::vector<int>& ordered)
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glLoadMatrixf(view.m);
        const GLfloat direction[4] = {41.568542f, 5.0f, -15.0f, 0};
        glLightfv(GL_LIGHT0, GL_POSITION, direction);
        int drawn = 0;
        for (int i : ordered) {
            glDepthMask(GL_FALSE);
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glDisable(GL_CULL_FACE);
            beginQuery(GL_SAMPLES_PASSED_ARB, query);
            glCallList(boxLists + GLuint(i));
            endQuery(GL_SAMPLES_PASSED_ARB);
            glEnable(GL_CULL_FACE);
            // glClear obeys these masks too, so they must be on again before the next frame as
            // well as for the strip below.
            glDepthMask(GL_TRUE);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            GLuint samples = 0;
            // Asking for the result itself, not for its availability, blocks until it is ready,
            // like the polling loop on the device side.
            getQueryResult(query, GL_QUERY_RESULT_ARB, &samples);
            if (samples == 0)
                continue;
            glCallList(lists + GLuint(i));
            ++drawn;
        }
        glFinish();
        return drawn;
    }
};

GlRig& SharedGlRig()
{
    static GlRig rig;
    return rig;
}

void GlOcclusionFrame(benchmark::State& state, int camera)
{
    GlRig& rig = SharedGlRig();
    // A skipped run is reported as an error, so the reporter stores no time for it and its ratio
    // line is left out.
    if (!rig.context || !rig.getQueryResult) {
        state.SkipWithError("no OpenGL occlusion queries");
        return;
    }
    // Needed on each run, since a context is current per thread and the rig may have been built
    // earlier.
    rig.context->MakeCurrent();
    OcclusionFrames(state, rig, camera);
}

void GlFrame(benchmark::State& state, int camera)
{
    GlRig& rig = SharedGlRig();
    if (!rig.context) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    rig.context->MakeCurrent();
    const Camera& c = kCameras[camera];
    const Mat view = LookAt(c.eye, c.at);
    // The same culling as in DeviceFrame, so both sides draw the same list of patches.
    const std::vector<int> visible =
        VisiblePatches(GetScene().patches, Multiply(view, Projection()));
    for (auto _ : state)
        rig.Frame(view, visible);
    state.counters["patches"] = double(visible.size());
}

// Keeps each run's mean time per frame so that the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.iterations > 0)
                frameMs[run.run_name.function_name] =
                    run.GetAdjustedRealTime() /
                    (run.time_unit == benchmark::kMillisecond ? 1.0 : 1e6);
        // The base class does the console output; without this call nothing would be printed per
        // run.
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

// Writes an 800 x 600 picture of 0x00RRGGBB words, top row first, as PPM.
void WritePpm(const std::string& path, const uint32_t* pixels, bool bottomUp)
{
    // Binary mode, so that no pixel byte equal to a newline is translated.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fprintf(f, "P6 800 600 255\n");
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) {
            // For a bottom-up source, picture row 0 reads stored row 599. The top byte of each
            // word is dropped.
            const uint32_t p = pixels[size_t(bottomUp ? 599 - y : y) * 800 + x];
            const unsigned char rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
            std::fwrite(rgb, 1, 3, f);
        }
    std::fclose(f);
}

// --dump DIR: one frame per camera and side as PPM pictures, for a look.
void Dump(const char* dir)
{
    DeviceRig& device = SharedDeviceRig();
    GlRig& gl = SharedGlRig();
    for (const Camera& c : kCameras) {
        const Mat view = LookAt(c.eye, c.at);
        const std::vector<int> visible =
            VisiblePatches(GetScene().patches, Multiply(view, Projection()));
        device.Frame(view, visible);
        int pitch = 0;
        WritePpm(std::string(dir) + "/device_" + c.name + ".ppm",
                 device9::testing::BackBuffer(device.device, &pitch), false);
        if (gl.context) {
            gl.context->MakeCurrent();
            gl.Frame(view, visible);
            std::vector<uint32_t> pixels(800 * 600);
            // BGRA bytes read as a little-endian word are 0xAARRGGBB, the order WritePpm expects.
            // OpenGL returns the bottom row first, hence the true below.
            glReadPixels(0, 0, 800, 600, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
            WritePpm(std::string(dir) + "/llvmpipe_" + c.name + ".ppm", pixels.data(), true);
        }
    }
}

int main(int argc, char** argv)
{
    // Handled ahead of the benchmark library, which would not know this flag; no benchmark runs in
    // this mode.
    if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) {
        Dump(argv[2]);
        return 0;
    }
    for (int i = 0; i < int(std::size(kCameras)); ++i) {
        // Real time is used because worker threads do much of the drawing, and the calling
        // thread's CPU time would miss it. The index is captured by value, as the benchmarks run
        // after this loop has ended.
        benchmark::RegisterBenchmark(Name("device", kCameras[i].name).c_str(),
                                     [i](benchmark::State& s) { DeviceFrame(s, i); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(Name("llvmpipe", kCameras[i].name).c_str(),
                                     [i](benchmark::State& s) { GlFrame(s, i); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    // The prefix differs from "device", so these runs don't overwrite the frame times and get no
    // ratio line.
    for (int i = 0; i < int(std::size(kCameras)); ++i)
        benchmark::RegisterBenchmark(Name("device_front_end", kCameras[i].name).c_str(),
                                     [i](benchmark::State& s) { DeviceFrontEnd(s, i); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    // Synchronous occlusion queries, one per patch box, from the ground view.
    benchmark::RegisterBenchmark("device/occlusion_ground",
                                 [](benchmark::State& s) { DeviceOcclusionFrame(s, 0); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // The part after the slash must match the name added to the list for the ratios below.
    benchmark::RegisterBenchmark("llvmpipe/occlusion_ground",
                                 [](benchmark::State& s) { GlOcclusionFrame(s, 0); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // The ground view without each fast path in turn, and with none.
    const std::string ground = Name("device", kCameras[0].name);
    for (int i = 0; i < device9::kPathCount; ++i) {
        // Each fast path is one bit: i = 2 gives the path with value 4, and the mask keeps all the
        // others.
        const device9::Path p = device9::Path(1u << i);
        const uint32_t paths = device9::kAllPaths & ~device9::Bit(p);
        benchmark::RegisterBenchmark((ground + "/without_" + device9::PathName(p)).c_str(),
                                     [paths](benchmark::State& s) { DeviceFrameWith(s, 0, paths); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark(
        (ground + "/general_paths_only").c_str(),
        [](benchmark::State& s) { DeviceFrameWith(s, 0, device9::kNoPaths); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // Takes the library's own flags, such as a name filter, out of the arguments. They apply to
    // the benchmarks registered above when they are run.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Read just to print it beside the device's count, so that a ratio taken with unequal thread
    // counts can be spotted.
    const char* lp = std::getenv("LP_NUM_THREADS");
    std::printf("threads: device %d, LP_NUM_THREADS %s\n", device9::WorkerThreads(),
                lp ? lp : "(unset)");
    std::vector<const char*> names;
    for (const Camera& c : kCameras)
        names.push_back(c.name);
    names.push_back("occlusion_ground");
    for (const char* name : names) {
        const auto d = frameMs.find(Name("device", name));
        const auto g = frameMs.find(Name("llvmpipe", name));
        // Both sides must have run; a camera that was filtered out or skipped on either side gets
        // no line. A ratio below 1 means the device was faster: 12 ms against 16 ms prints 0.750.
        if (d != frameMs.end() && g != frameMs.end())
            std::printf("%-16s device %8.2f ms  llvmpipe %8.2f ms  ratio %.3f\n", name, d->second,
                        g->second, d->second / g->second);
    }
    benchmark::Shutdown();
    return 0;
}
