// One frame's worth of terrain vertices (1024 patches x 2081) run through
// each terrain shader on one core, a patch a batch and computing only the
// outputs the device reads, as the device runs them, and through a plain loop doing the same work
// as fixed-function transform and lighting. Items per second = vertices per second per core.

#include "vshader/Assembler.h"
#include "vshader/ShaderProgram.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Measures vertex throughput by pushing the same synthetic terrain through assembled shaders and
// through a handwritten loop. The inputs and constants are common to both paths, and each path
// writes into small output buffers that every batch overwrites. LoadShader turns a source file
// into a program, RunShader points a batch at slices of the shared arrays and executes it, and the
// thin benchmark functions choose the file and, optionally, a small input window. One benchmark
// iteration is a whole frame in every case, which keeps the rates comparable.
constexpr size_t kVertices = 1024 * 2081;
// Divides kVertices exactly, giving 1024 full batches; the std::min calls in the loops matter only
// if one of the two sizes changes.
constexpr size_t kBatch = 2081;

// Keeps each component in an array of its own, so a batch can start at any vertex by offsetting
// ten pointers, with no copying.
struct Terrain {
    std::vector<float> comp[10]; // x y z, nx ny nz, r g b a
    Terrain()
    {
        for (auto& c : comp)
            c.resize(kVertices);
        for (size_t i = 0; i < kVertices; ++i) {
            // Walks a grid of 1025 columns row by row: vertex 1026 is column 1, row 1, at x = z =
            // 0.039. The grid has 1,050,625 points, so the second modulo wraps the rows and the
            // frame covers it twice plus a small part.
            float x = float(i % 1025) * 0.039f, z = float(i / 1025 % 1025) * 0.039f;
            comp[0][i] = x;
            comp[1][i] = std::sin(x) * std::cos(z) * 2.0f;
            comp[2][i] = z;
            // The same nearly unit-length normal for every vertex; it doesn't follow the slope of
            // the height above.
            comp[3][i] = 0.1f;
            comp[4][i] = 0.99f;
            comp[5][i] = 0.1f;
            for (int k = 6; k < 10; ++k)
                comp[k][i] = 0.5f;
        }
    }
};

// Built on first use and then shared read-only, so the large arrays are filled once for all
// benchmarks.
const Terrain& SharedTerrain()
{
    static const Terrain terrain;
    return terrain;
}

// Returns 16 registers of four floats. The table fills the first 15 and the last stays zero; a
// table of more than 16 rows would write past the end.
std::vector<float> Constants()
{
    std::vector<float> c(16 * 4, 0.0f);
    const float rows[][4] = {{1.2f, 0, 0, 0},
                             {0, 1.6f, 0, 0},
                             {0, 0, 1.0f, 1},
                             {-20, -1, 0.5f, 20},
                             {0.0530504f, 1, 2, 0},
                             {1, 0, 0, -20},
                             {0, 1, 0, -1},
                             {0, 0, 1, -20},
                             {0, 0, 0, 1},
                             {1, 0, -1, 0.8333333f},
                             {0.1171875f, 0.5f, 0.20859375f, 0.0515625f},
                             {0.3f, -0.9f, 0.3f, 0.33203125f},
                             {3.1415927f, 0, 1, 0},
                             {0.2f, -0.3f, 0.005f, 0},
                             {1, -1.0f / 6, 1.0f / 120, -1.0f / 5040}};
    for (size_t r = 0; r < std::size(rows); ++r)
        std::memcpy(&c[r * 4], rows[r], 16);
    return c;
}

// Returns null when the text doesn't assemble, and passes on a null from Create. Callers must test
// the result; the reasons are dropped because no error strings are supplied.
std::unique_ptr<vshader::ShaderProgram> LoadShader(const char* file)
{
    std::ifstream in(std::string(QUILLMOOR_SHADER_DIR) + "/" + file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    std::vector<uint32_t> tokens;
    if (!vshader::Assemble(s, &tokens, nullptr))
        return nullptr;
    vshader::ShaderProgram::Outputs read;
    // These are the outputs for which RunShader binds buffers. Marking another one here calls for
    // a buffer there as well.
    read.position = read.diffuse = read.fog = read.texCoord[0] = true;
    return vshader::ShaderProgram::Create(tokens.data(), tokens.size(), nullptr, &read);
}

// `window` > 0 reads the inputs from the first `window` vertices over and
// over (they stay in cache), to separate the interpreter from memory traffic.
void RunShader(benchmark::State& state, const char* file, size_t window = 0)
{
    auto program = LoadShader(file);
    if (!program) {
        state.SkipWithError("shader did not assemble");
        return;
    }
    const Terrain& t = SharedTerrain();
    const std::vector<float> constants = Constants();
    // Holds one batch: four position components, four of diffuse, the fog and two texture
    // coordinates, 4 + 4 + 1 + 2 = 11.
    std::vector<float> out[11];
    for (auto& o : out)
        o.resize(kBatch);
    for (auto _ : state) {
        for (size_t base = 0; base < kVertices; base += kBatch) {
            vshader::ShaderProgram::Batch b;
            b.count = std::min(kBatch, kVertices - base);
            // With a window of 8192, the fifth batch has base 8324 and starts at 132. A start is
            // always below the window, so a whole batch from there must still fit within
            // kVertices.
            const size_t from = window ? base % window : base;
            for (int k = 0; k < 3; ++k) {
                // Register 0 takes the position and register 1 the normal, with three components
                // each; register 2 takes all four colour components.
                b.input[0][k] = t.comp[k].data() + from;
                b.input[1][k] = t.comp[3 + k].data() + from;
            }
            for (int k = 0; k < 4; ++k)
                b.input[2][k] = t.comp[6 + k].data() + from;
            b.constants = constants.data();
            // Must match the number of registers that Constants returns.
            b.constantCount = 16;
            for (int k = 0; k < 4; ++k) {
                b.position[k] = out[k].data();
                b.diffuse[k] = out[4 + k].data();
            }
            b.fog = out[8].data();
            b.texCoord[0][0] = out[9].data();
            b.texCoord[0][1] = out[10].data();
            program->Execute(b);
        }
        benchmark::DoNotOptimize(out[0].data());
    }
    // A windowed run still processes kVertices per iteration, so its rate compares directly with
    // the full run.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kVertices));
}

void BM_HeightShader(benchmark::State& state)
{
    RunShader(state, "height.vsh");
}
void BM_DistanceShader(benchmark::State& state)
{
    RunShader(state, "distance.vsh");
}
void BM_WavingShader(benchmark::State& state)
{
    RunShader(state, "waving.vsh");
}

void BM_HeightShaderInCache(benchmark::State& state)
{
    RunShader(state, "height.vsh", 8192);
}
void BM_WavingShaderInCache(benchmark::State& state)
{
    RunShader(state, "waving.vsh", 8192);
}

// The fixed-function work per vertex: position times a 4x4 matrix, one
// directional light with ambient on the vertex colour, clamped.
void BM_PlainTransformAndLight(benchmark::State& state)
{
    const Terrain& t = SharedTerrain();
    const std::vector<float> c = Constants();
    std::vector<float> out[8];
    for (auto& o : out)
        o.resize(kBatch);
    for (auto _ : state) {
        for (size_t base = 0; base < kVertices; base += kBatch) {
            const size_t n = std::min(kBatch, kVertices - base);
            const float* x = t.comp[0].data() + base;
            const float* y = t.comp[1].data() + base;
            const float* z = t.comp[2].data() + base;
            const float* nx = t.comp[3].data() + base;
            const float* ny = t.comp[4].data() + base;
            const float* nz = t.comp[5].data() + base;
            for (int k = 0; k < 4; ++k)
                for (size_t i = 0; i < n; ++i)
                    out[k][i] = x[i] * c[size_t(k) * 4] + y[i] * c[size_t(k) * 4 + 1] +
                                z[i] * c[size_t(k) * 4 + 2] + c[size_t(k) * 4 + 3];
            for (size_t i = 0; i < n; ++i) {
                // Register 11 holds the light direction in c[44] to c[46] and the ambient term in
                // c[47]. The minus sign makes surfaces facing the light positive: this normal
                // gives -(0.03 - 0.891 + 0.03) = 0.831.
                float d = -(nx[i] * c[44] + ny[i] * c[45] + nz[i] * c[46]);
                // Negative values are cut to zero before the ambient is added, so faces turned
                // away keep the ambient light. Here 0.831 + 0.332 exceeds 1 and is clamped to 1,
                // leaving the 0.5 colour unchanged.
                float l = std::min(std::max(d, 0.0f) + c[47], 1.0f);
                for (int k = 0; k < 3; ++k)
                    out[4 + k][i] = std::min(t.comp[6 + k][base + i] * l, 1.0f);
            }
        }
        benchmark::DoNotOptimize(out[0].data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kVertices));
}

BENCHMARK(BM_HeightShader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistanceShader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavingShader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeightShaderInCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavingShaderInCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTransformAndLight)->Unit(benchmark::kMillisecond);

} // namespace
