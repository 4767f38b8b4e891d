// The token validation of vertex shaders (what CreateVertexShader runs) on
// arbitrary words; what it accepts is run over a small batch.

#include "RunShader.h"
#include "vshader/ShaderProgram.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t words = size / 4;
    // A buffer of exactly the input's words, so that a read past the end is
    // caught by AddressSanitizer.
    std::unique_ptr<uint32_t[]> tokens(new uint32_t[words ? words : 1]);
    if (words)
        std::memcpy(tokens.get(), data, words * 4);
    std::string error;
    const std::unique_ptr<vshader::ShaderProgram> program =
        vshader::ShaderProgram::Create(words ? tokens.get() : nullptr, words, &error);
    if (!program && error.empty())
        std::abort(); // every refusal names its reason
    if (program && (program->TokenCount() == 0 || program->TokenCount() > words))
        std::abort();
    if (program)
        RunShader(*program);
    return 0;
}
