// Programmable vertex processing: inputs gathered from the structure-of-arrays
// vertex words, the program run in batches, its outputs taken as clip
// position, diffuse colour, fog factor and first texture coordinates.

#include "device9/geometry/ShaderStage.h"

#include "device9/paths/Paths.h"
#include "vshader/ShaderProgram.h"
#include "vshader/Tokens.h"

#include <algorithm>

namespace device9 {

namespace {

using vshader::ShaderProgram;

// A dcl statement's usage numbers are the vertex declaration's.
static_assert(int(vshader::UsagePosition) == int(D3DDECLUSAGE_POSITION));
static_assert(int(vshader::UsageNormal) == int(D3DDECLUSAGE_NORMAL));
static_assert(int(vshader::UsageColor) == int(D3DDECLUSAGE_COLOR));
static_assert(int(vshader::UsageSample) == int(D3DDECLUSAGE_SAMPLE));

// The longest token stream read from an application pointer.
constexpr size_t kMaxShaderWords = 1 << 16;

class ProgramRunner final : public ShaderRunner {
public:
    explicit ProgramRunner(std::unique_ptr<ShaderProgram> p) : program(std::move(p)) {}

    bool InputUsage(int reg, BYTE* usage, BYTE* index) const override
    {
        for (const ShaderProgram::Input& in : program->Inputs())
            if (in.reg == reg) {
                *usage = in.usage;
                *index = in.usageIndex;
                return true;
            }
        return false;
    }

    void Run(const GeometryJob& job, PostVertices& out, bool alphaAndTexture) const override
    {
        const size_t n = job.count;
        out.Resize(n);
        const bool avx2 = Enabled(Path::ShaderAvx2);
        const bool code = Enabled(Path::ShaderCode) && program->GeneratedCode();
        if (avx2)
            Count(Path::ShaderAvx2);
        if (code)
            Count(Path::ShaderCode);
        // The whole draw is one batch, read in place from the draw's word
        // columns: float components as floats (the interpreter loads them by
        // copying bits), colours as packed words.
        ShaderProgram::Batch batch;
        batch.count = n;
        batch.build = code   ? ShaderProgram::Build::Generated
                      : avx2 ? ShaderProgram::Build::Avx2
                             : ShaderProgram::Build::Portable;
        for (int reg = 0; reg < kShaderInputs; ++reg) {
            const ShaderInput& in = job.shaderInputs[reg];
            if (in.word < 0)
                continue;
            const uint32_t* col =
                job.source.words + size_t(in.word) * job.source.column + job.first;
            int components = 0;
            switch (in.type) {
            case D3DDECLTYPE_FLOAT1:
                components = 1;
                break;
            case D3DDECLTYPE_FLOAT2:
                components = 2;
                break;
            case D3DDECLTYPE_FLOAT3:
                components = 3;
                break;
            case D3DDECLTYPE_FLOAT4:
                components = 4;
                break;
            case D3DDECLTYPE_D3DCOLOR:
                // 0xAARRGGBB read as (R, G, B, A) / 255.
                batch.inputColour[reg] = col;
                continue;
            default:
                continue; // other types read as (0, 0, 0, 1)
            }
            for (int c = 0; c < components; ++c)
                batch.input[reg][c] =
                    reinterpret_cast<const float*>(col + size_t(c) * job.source.column);
        }
        batch.constants = job.constants.data();
        batch.constantCount = int(job.constants.size() / 4);
        batch.position[0] = out.x.data();
        batch.position[1] = out.y.data();
        batch.position[2] = out.z.data();
        batch.position[3] = out.w.data();
        for (int c = 0; c < (alphaAndTexture ? 4 : 3); ++c)
            batch.diffuse[c] = out.attr[kAttrR + c].data();
        batch.fog = out.attr[kAttrFog].data();
        if (alphaAndTexture) {
            batch.texCoord[0][0] = out.attr[kAttrU].data();
            batch.texCoord[0][1] = out.attr[kAttrV].data();
        }
        // A program that writes no oFog gives 1 there: unfogged.
        program->Execute(batch);
    }

private:
    std::unique_ptr<ShaderProgram> program;
};

} // namespace

std::shared_ptr<ShaderRunner> CreateShaderRunner(const DWORD* tokens, size_t* tokenCount,
                                                 std::string* error)
{
    // The outputs Run takes: what the program computes only for oD1, oPts
    // or oT1-oT7 is left out.
    ShaderProgram::Outputs read;
    read.position = read.diffuse = read.fog = read.texCoord[0] = true;
    std::unique_ptr<ShaderProgram> program =
        ShaderProgram::Create(tokens, kMaxShaderWords, error, &read);
    if (!program)
        return nullptr;
    *tokenCount = program->TokenCount();
    return std::make_shared<ProgramRunner>(std::move(program));
}

} // namespace device9
