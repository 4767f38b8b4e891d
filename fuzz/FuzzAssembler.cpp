// The vs.1.1 assembler on arbitrary text. Whatever it accepts must pass the
// token validation and run; a failure must come with its messages.

#include "RunShader.h"
#include "vshader/Assembler.h"
#include "vshader/ShaderProgram.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<uint32_t> tokens;
    std::string errors;
    if (vshader::Assemble(text, &tokens, &errors)) {
        if (tokens.empty() || !errors.empty())
            std::abort();
        std::string error;
        // The assembler validates nothing beyond what it writes: what it
        // writes must be a stream the validator takes.
        const std::unique_ptr<vshader::ShaderProgram> program =
            vshader::ShaderProgram::Create(tokens.data(), tokens.size(), &error);
        if (!program)
            std::abort();
        RunShader(*program);
    } else {
        // Every refusal names its reason, one line per problem.
        if (!tokens.empty() || errors.empty() || errors.back() != '\n')
            std::abort();
    }
    return 0;
}
