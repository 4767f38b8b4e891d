// The sky of a frame through the software device: a clear and the five
// blended, fogged, w-buffered cloud layers (a 120 x 120 quad at height 4.5,
// a 1024 x 1024 texture of two alphas mirrored eight times over it), drawn
// from a few cameras, with fog on and off. It isolates the layered rows
// (and, with them left out, the blended textured row paths) from the
// terrain; the clear and the present alone are a frame of their own, so
// that the layers' cost is a frame's less that one. Where the processor has
// AVX-512, the layers are also drawn by their AVX2 kernel alone.
//
// Threads: QUILLMOOR_THREADS.

#include "device9/Direct3D9.h"
#include "device9/paths/Paths.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Matches D3DFVF_XYZ | D3DFVF_TEX1 field for field: three position floats, then one texture pair,
// 20 bytes without padding. Frame passes sizeof(Vertex) as the stride, so a reordered or added
// field needs a new FVF in Rig.
struct Vertex {
    float x, y, z;
    float u, v;
};

// Sixteen floats row by row, for row vectors: the translation sits in m[12] to m[14]. Rig casts
// its address to D3DMATRIX, so nothing else may be added.
struct Mat {
    float m[16];
};

// Left-handed view matrix from an orthonormal basis. The eye must differ from the target and the
// view must not be vertical, or a length below is zero and the division spoils the matrix.
Mat LookAt(const float eye[3], const float at[3])
{
    float z[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
    float len = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (float& v : z)
        v /= len;
    const float up[3] = {0, 1, 0};
    // Right is up cross forward. For the "centre" camera forward is about (0, 0.03, 1), which
    // gives (1, 0, 0) once normalised.
    float x[3] = {up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2],
                  up[0] * z[1] - up[1] * z[0]};
    len = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (float& v : x)
        v /= len;
    // Forward and right are perpendicular unit vectors, so their cross product needs no
    // normalising.
    const float y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2],
                        z[0] * x[1] - z[1] * x[0]};
    auto dot = [](const float* a, const float* b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    // The axes stand in the columns and the last row holds the negated dot products, which move
    // the eye to the origin.
    return Mat{{x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0, -dot(x, eye),
                -dot(y, eye), -dot(z, eye), 1}};
}

Mat Projection()
{
    // A vertical field of 45 degrees at 4:3, the shape of the 800 x 600 back buffer: ys is about
    // 2.414 and xs about 1.811.
    const float zn = 0.001f, zf = 200.0f, ys = 1.0f / std::tan(0.7853982f / 2),
                xs = ys / 1.3333334f;
    // The 1 in the third row copies view depth into w, the value the w-buffer compares. Depth z
    // runs from 0 at zn to 1 at zf.
    return Mat{{xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0}};
}

// SetRenderState takes a DWORD, and float states travel as their bit pattern: 1.0f must arrive as
// 0x3F800000, where a plain cast would give 1.
DWORD Bits(float f)
{
    DWORD u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Texels as the clouds have them: grey at alpha 0xCC where a fractal
// height is low, clear white elsewhere.
std::vector<uint32_t> CloudTexels(int side)
{
    // Midpoint displacement needs a sample at both ends of every step, hence one more than side.
    // side must be a power of two so that each halving is exact down to 1.
    const int n = side + 1;
    std::vector<float> h(size_t(n) * n, 0.0f);
    uint32_t state = 12345u;
    // A fixed seed and this generator give the same texture in every run; values lie between -0.5
    // and 0.5.
    auto rnd = [&state] {
        state = state * 214013u + 2531011u;
        return float((state >> 16) & 0x7FFF) / 32767.0f - 0.5f;
    };
    auto at = [&](int r, int c) -> float& { return h[size_t(r) * n + c]; };
    float amplitude = 4.0f;
    // Noise shrinks with the step: at side 1024 the first pass adds up to 2 either way, the second
    // up to 1.1. The four corners stay 0.
    for (int step = side; step > 1; step /= 2, amplitude *= 0.55f) {
        const int half = step / 2;
        // Square centres come first, because the edge midpoints below average them.
        for (int r = half; r < n; r += step)
            for (int c = half; c < n; c += step)
                at(r, c) = (at(r - half, c - half) + at(r - half, c + half) +
                            at(r + half, c - half) + at(r + half, c + half)) *
                               0.25f +
                           rnd() * amplitude;
        // Rows alternate their starting column to hit just the edge midpoints. With step 1024, row
        // 0 visits column 512, row 512 visits columns 0 and 1024.
        for (int r = 0; r < n; r += half)
            for (int c = (r / half) % 2 == 0 ? half : 0; c < n; c += step) {
                float sum = 0;
                int k = 0;
                const int dr[4] = {-half, half, 0, 0}, dc[4] = {0, 0, -half, half};
                for (int i = 0; i < 4; ++i) {
                    const int rr = r + dr[i], cc = c + dc[i];
                    // A midpoint on the border has only three neighbours inside the grid, so the
                    // sum is divided by the number found.
                    if (rr >= 0 && rr < n && cc >= 0 && cc < n) {
                        sum += at(rr, cc);
                        ++k;
                    }
                }
                at(r, c) = sum / float(k) + rnd() * amplitude;
            }
    }
    // The extra last row and column served the subdivision only and are dropped here.
    std::vector<uint32_t> texels(size_t(side) * side);
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            // Height 0.5 gives 32 + 128 = 160, the texel 0xCCA0A0A0, and -0.5 gives the same; 1.5
            // gives 224 and becomes clear. Greys thus run from 128 to 199, and the multiplication
            // copies them into three channels without a carry.
            const int v = std::abs(int(double(at(r, c)) * 64.0)) + 128;
            texels[size_t(r) * side + c] =
                v < 200 ? 0xCC000000u | uint32_t(v) * 0x010101u : 0x00FFFFFFu;
        }
    return texels;
}

struct Rig {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDirect3DTexture9* texture = nullptr;
    // One texture offset per layer, kept between frames so that the layers drift. Through the
    // shared rig a case starts where the previous one left them.
    float offsets[5] = {0.1f, 2.3f, 4.7f, 6.1f, 9.9f};

    Rig()
    {
        d3d = Direct3DCreate9(32);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = 800;
        pp.BackBufferHeight = 600;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_FLIP;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                          &device);
        device->CreateTexture(1024, 1024, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                              nullptr);
        D3DLOCKED_RECT locked = {};
        texture->LockRect(0, &locked, nullptr, 0);
        const std::vector<uint32_t> texels = CloudTexels(1024);
        // Copied row by row, since the locked pitch may exceed the 4096 bytes of a row.
        for (int r = 0; r < 1024; ++r)
            std::memcpy(static_cast<char*>(locked.pBits) + size_t(r) * size_t(locked.Pitch),
                        texels.data() + size_t(r) * 1024, 1024 * 4);
        texture->UnlockRect(0);
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        // Linear vertex fog is computed at the quad's corners and interpolated. With start 1 and
        // end 30, a corner at depth 15.5 is half fogged.
        device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        device->SetRenderState(D3DRS_RANGEFOGENABLE, FALSE);
        device->SetRenderState(D3DRS_FOGSTART, Bits(1.0f));
        device->SetRenderState(D3DRS_FOGEND, Bits(30.0f));
        device->SetRenderState(D3DRS_FOGCOLOR, 0x00FFFFFF);
        device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
        device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
        device->SetTexture(0, texture);
        device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        const Mat proj = Projection();
        device->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&proj));
    }
    ~Rig()
    {
        // Unbinding drops the device's own reference to the texture; the objects then go in
        // reverse order of creation.
        device->SetTexture(0, nullptr);
        texture->Release();
        device->Release();
        d3d->Release();
    }

    // With `layers` 0 the clear and the present alone.
    void Frame(const Mat& view, bool fog, int layers = 5)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0);
        device->BeginScene();
        device->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(&view));
        device->SetRenderState(D3DRS_FOGENABLE, fog ? TRUE : FALSE);
        for (int layer = 0; layer < layers; ++layer) {
            // A reference, so that the step at the end of the loop lasts into the next frame.
            // layers must not exceed the five offsets.
            float& o = offsets[layer];
            const float o8 = o + 8.0f;
            // Strip order, two triangles. All layers share these positions, so later ones pass the
            // depth test only because the default comparison accepts equal depth.
            const Vertex quad[4] = {{80.0f, 4.5f, 80.0f, o, o},
                                    {-40.0f, 4.5f, 80.0f, o, o8},
                                    {80.0f, 4.5f, -40.0f, o8, o},
                                    {-40.0f, 4.5f, -40.0f, o8, o8}};
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
            // The mirrored texture repeats every 2 units, so going back from just past 12 to 0
            // hardly changes the picture.
            o = o > 12.0f ? 0.0f : o + 0.01f;
        }
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
};

Rig& SharedRig()
{
    // Built on the first call, so registering cases creates no device.
    static Rig rig;
    return rig;
}

struct Camera {
    const char* name;
    float eye[3], at[3];
};

const Camera kCameras[] = {
    // Every corner of the cloud plane past the fog's end: fogged through.
    {"centre", {20.0f, 1.5f, 20.0f}, {20.0f, 1.8f, 30.0f}},
    // A corner in the fog's reach, as at the start of level-change.demo.
    {"horizon", {10.0f, 1.5f, 30.0f}, {5.0f, 1.5f, 21.5f}},
    {"up", {20.0f, 1.0f, 20.0f}, {25.0f, 4.0f, 28.0f}},
    {"low", {13.0f, -2.0f, 9.0f}, {13.0f, -1.5f, 0.0f}},
};

void CloudFrame(benchmark::State& state, int camera, bool fog, uint32_t paths, int layers)
{
    // Named so that it lives until the function returns; an unnamed temporary would end before the
    // first frame.
    const device9::PathGuard guard(paths);
    // Fetched ahead of the loop, which keeps building the device and texture out of the measured
    // time.
    Rig& rig = SharedRig();
    const Mat view = LookAt(kCameras[camera].eye, kCameras[camera].at);
    for (auto _ : state)
        rig.Frame(view, fog, layers);
    state.counters["threads"] = device9::WorkerThreads();
}

} // namespace

// --frames N CAMERA [nofog]: N frames of one camera without the benchmark
// library, for perf stat and cachegrind, whose counts need a fixed amount of
// work.
int main(int argc, char** argv)
{
    // Handled before the benchmark library sees the arguments. With fewer than three arguments the
    // normal benchmarks run instead.
    if (argc >= 4 && std::strcmp(argv[1], "--frames") == 0) {
        // Text that is no number gives 0, hence no frames and still exit code 0.
        const int frames = std::atoi(argv[2]);
        for (int i = 0; i < int(std::size(kCameras)); ++i)
            if (std::strcmp(argv[3], kCameras[i].name) == 0) {
                const bool fog = !(argc >= 5 && std::strcmp(argv[4], "nofog") == 0);
                const Mat view = LookAt(kCameras[i].eye, kCameras[i].at);
                for (int f = 0; f < frames; ++f)
                    SharedRig().Frame(view, fog);
                return 0;
            }
        std::fprintf(stderr, "unknown camera %s\n", argv[3]);
        return 2;
    }
    const uint32_t withoutLayers = device9::kAllPaths & ~device9::Bit(device9::Path::LayeredRows);
    const uint32_t withoutAvx512 =
        device9::kAllPaths & ~device9::Bit(device9::Path::LayeredRowsAvx512);
    for (int i = 0; i < int(std::size(kCameras)); ++i)
        for (const bool fog : {true, false})
            for (const uint32_t paths : {device9::kAllPaths, withoutAvx512, withoutLayers}) {
                // Leaves two variants per camera and fog setting, 16 cases instead of 24.
                if (paths == withoutAvx512 && !device9::Runnable(device9::Path::LayeredRowsAvx512))
                    continue; // the same as every path
                // Gives names such as clouds/up with every path, or
                // clouds/without_LayeredRows/up_nofog.
                const std::string name = std::string("clouds/") +
                                         (paths == withoutLayers   ? "without_LayeredRows/"
                                          : paths == withoutAvx512 ? "without_LayeredRowsAvx512/"
                                                                   : "") +
                                         kCameras[i].name + (fog ? "" : "_nofog");
                // Captured by value, because the cases run after these loop variables are gone.
                benchmark::RegisterBenchmark(
                    name.c_str(),
                    [i, fog, paths](benchmark::State& s) { CloudFrame(s, i, fog, paths, 5); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
    // The baseline to subtract from the other times; with 0 layers nothing is drawn, so the choice
    // of camera and fog adds no layer work.
    benchmark::RegisterBenchmark(
        "clouds/clear_and_present_only",
        [](benchmark::State& s) { CloudFrame(s, 0, true, device9::kAllPaths, 0); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
