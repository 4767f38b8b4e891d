// The vs.1.1 assembler on arbitrary text. Whatever it accepts must pass the
// device's own token validation and run; a failure must come with its messages.

#include "RunShader.h"
#include "device9/D3DXShader.h"
#include "device9/shader/ShaderProgram.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT result = D3DXAssembleShader(reinterpret_cast<const char*>(data), UINT(size),
                                              nullptr, nullptr, 0, &code, &errors);
    if (result == S_OK) {
        if (!code || errors)
            std::abort();
        const size_t words = code->GetBufferSize() / 4;
        std::string error;
        // The assembler validates nothing beyond what it writes: what it
        // writes must be a stream the device takes.
        const std::unique_ptr<device9::ShaderProgram> program = device9::ShaderProgram::Create(
            static_cast<const uint32_t*>(code->GetBufferPointer()), words, &error);
        if (!program)
            std::abort();
        RunShader(*program);
        code->Release();
    } else {
        if (code)
            std::abort();
        if (errors) {
            const char* text = static_cast<const char*>(errors->GetBufferPointer());
            const DWORD length = errors->GetBufferSize();
            if (length == 0 || text[length - 1] != '\0' || std::strlen(text) + 1 != length)
                std::abort();
            errors->Release();
        }
    }
    return 0;
}
