/*
 * Draws the shared patch grid through a vertex shader assembled at run time from a text resource.
 * InitMethod builds the declaration and shader and loads the fixed constants, so it has to succeed
 * before DrawTerrain binds them. UpdateView refreshes the registers that depend on the matrices
 * and the sun, while DrawTerrain sets the time-dependent one on each call. The declaration and
 * shader pointers are the shared state, and Discard is the one place that frees them.
 */
#include "engine/methods/ShaderMethod.h"

#include "device9/D3DXShader.h"
#include "engine/methods/PatchGrid.h"
#include "platform/Clock.h"
#include "platform/Resources.h"

#include <bit>
#include <cmath>

namespace {

// One vertex element as the back end's CreateDeclaration reads it (8 bytes):
// stream, byte offset, data type, method, usage, usage index.
struct VertexElement {
    uint16_t stream;
    uint16_t offset;
    uint8_t type;
    uint8_t method;
    uint8_t usage;
    uint8_t usageIndex;
};
// The arrays below are passed as raw memory, so padding would shift every later element.
static_assert(sizeof(VertexElement) == 8);

constexpr uint8_t kFloat3 = 2;
constexpr uint8_t kColour = 4; // 0xAARRGGBB, read as (R, G, B, A) / 255
constexpr uint8_t kUnused = 17;
constexpr uint8_t kPosition = 0;
constexpr uint8_t kNormal = 3;
constexpr uint8_t kColourUsage = 10;

// CreateDeclaration gets a pointer without a count, so each list must finish with this element.
constexpr VertexElement kEnd = {0xFF, 0, kUnused, 0, 0, 0};
constexpr VertexElement kPositionOnly[] = {{0, 0, kFloat3, 0, kPosition, 0}, kEnd};
constexpr VertexElement kPositionNormal[] = {
    {0, 0, kFloat3, 0, kPosition, 0}, {0, 12, kFloat3, 0, kNormal, 0}, kEnd};
constexpr VertexElement kPositionNormalColour[] = {{0, 0, kFloat3, 0, kPosition, 0},
                                                   {0, 12, kFloat3, 0, kNormal, 0},
                                                   {0, 24, kColour, 0, kColourUsage, 0},
                                                   kEnd};

constexpr DWORD kSkipValidation = 2;
constexpr float kAmbient = 0.33203125f;

// Constants loaded once by InitMethod.
const float kC4[4] = {std::bit_cast<float>(0x3D594B5Fu), 1.0f, 2.0f, 0.0f}; // 1 / 18.85
const float kC9C10[8] = {1.0f,       0.0f, -1.0f,       0.8333333f,         // w = 1 / 1.2
                         0.1171875f, 0.5f, 0.20859375f, 0.0515625f};
const float kC12[4] = {3.1415927f, 0.0f, 1.0f, 0.0f};
const float kC14[4] = {1.0f, float(-1.0 / 6.0), float(1.0 / 120.0), float(-1.0 / 5040.0)};

intptr_t Arg(const void* p)
{
    return reinterpret_cast<intptr_t>(p);
}

} // namespace

// The stride must be set before InitMethod, which picks the declaration from it.
ShaderMethod::ShaderMethod(int stride, int resource) : resourceId(uint16_t(resource))
{
    vertexStride = stride;
}

bool ShaderMethod::InitMethod()
{
    // A second InitMethod (after a Shutdown that did not release) starts clean.
    Discard();

    // Any stride other than 12 or 24 gets the 28-byte layout.
    const VertexElement* elements = vertexStride == 12   ? kPositionOnly
                                    : vertexStride == 24 ? kPositionNormal
                                                         : kPositionNormalColour;
    if (!ShaderOp(CreateDeclaration, Arg(elements), Arg(&declaration), 0)) {
        declaration = nullptr;
        return false;
    }

    const std::span<const uint8_t> text =
        platform::FindResource(platform::ResourceType::VertexShader, resourceId);
    ID3DXBuffer* code = nullptr;
    // The order matters: empty text never reaches the assembler.
    if (text.empty() ||
        D3DXAssembleShader(reinterpret_cast<const char*>(text.data()), UINT(text.size()), nullptr,
                           nullptr, kSkipValidation, &code, nullptr) != S_OK ||
        !code) {
        // The declaration already exists here, so it has to be freed.
        Discard();
        return false;
    }
    const intptr_t made = ShaderOp(CreateShader, Arg(code->GetBufferPointer()), Arg(&shader),
                                   intptr_t(code->GetBufferSize()));
    // Released before the result is tested, so success and failure both free it.
    code->Release();
    if (!made) {
        // Cleared so that Discard passes null instead of whatever the failed call left.
        shader = nullptr;
        Discard();
        return false;
    }

    // Arguments are the first register, the data and the number of four-float registers; the
    // second call fills c9 and c10 together.
    ShaderOp(SetConstants, 4, Arg(kC4), 1);
    ShaderOp(SetConstants, 9, Arg(kC9C10), 2);
    ShaderOp(SetConstants, 12, Arg(kC12), 1);
    ShaderOp(SetConstants, 14, Arg(kC14), 1);
    return true;
}

void ShaderMethod::DrawTerrain()
{
    const double t1 = platform::TickClock().Milliseconds() / 1000.0;
    const double t2 = platform::TickClock().Milliseconds() / 1000.0;
    // Both wave terms stay within -1.5 to 0.5; at time 0 each is -0.5.
    const float c13[4] = {float(std::sin(t1) - 0.5), float(std::sin(2.0 * t2) - 0.5), waveSize,
                          0.0f};
    ShaderOp(SetConstants, 13, Arg(c13), 1);
    ShaderOp(BindShader, Arg(declaration), Arg(shader), 0);
    DrawVisiblePatches(*this);
    // Later drawing must not run through this shader.
    ShaderOp(UnbindShader, 0, 0, 0);
}

void ShaderMethod::BuildPatches(int level)
{
    BuildPatchGrid(*this, level);
}

void ShaderMethod::UpdateView(const Vec3&)
{
    // Output component k of a row-vector transform is the dot product with
    // column k: the registers hold the matrices' columns.
    const Matrix4 viewProjection = Transpose(Multiply(viewMatrix, projectionMatrix));
    // Each row of the transposed matrix fills one register, c0 to c3.
    ShaderOp(SetConstants, 0, Arg(&viewProjection.m[0][0]), 4);
    const Matrix4 view = Transpose(viewMatrix);
    ShaderOp(SetConstants, 5, Arg(&view.m[0][0]), 4);
    // Light direction L = normalize((5, 0, 5) - sunOffset), worked out in
    // double and stored as floats (a zero vector stays zero).
    const double lx = 5.0 - double(sunOffset.x);
    const double ly = -double(sunOffset.y);
    const double lz = 5.0 - double(sunOffset.z);
    const double length = std::sqrt(lx * lx + ly * ly + lz * lz);
    float c11[4] = {0.0f, 0.0f, 0.0f, kAmbient};
    // A sunOffset of (2, 0, 1) gives (3, 0, 4), length 5 and direction (0.6, 0, 0.8). At (5, 0, 5)
    // the length is 0, and the test avoids dividing by it.
    if (length > 0.0) {
        c11[0] = float(lx / length);
        c11[1] = float(ly / length);
        c11[2] = float(lz / length);
    }
    ShaderOp(SetConstants, 11, Arg(c11), 1);
}

void ShaderMethod::ReleaseMethod()
{
    // Unbinding comes first so that the shader is not in use when it is freed.
    ShaderOp(UnbindShader, 0, 0, 0);
    Discard();
}

void ShaderMethod::Discard()
{
    // One call releases both, and either may be null after a partly failed InitMethod.
    if (declaration || shader)
        ShaderOp(ReleaseShader, Arg(declaration), Arg(shader), 0);
    // Clearing both makes a repeated Discard do nothing.
    declaration = shader = nullptr;
}
