// D3DXAssembleShader and its result buffers, on top of the vertex-shader
// library's assembler.

#include "device9/D3DXShader.h"

#include "vshader/Assembler.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A zero-filled block of bytes whose size is fixed at creation. It starts with one reference,
// owned by whoever receives it, and deletes itself when the last one is released.
class Buffer final : public ID3DXBuffer {
public:
    explicit Buffer(size_t size) : bytes(size, 0) {}
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override
    {
        ULONG left = --refs;
        if (left == 0)
            delete this;
        return left;
    }
    void* GetBufferPointer() override { return bytes.empty() ? nullptr : bytes.data(); }
    DWORD GetBufferSize() override { return DWORD(bytes.size()); }

private:
    std::atomic<ULONG> refs{1};
    std::vector<uint8_t> bytes;
};

// Copies the data into a new buffer, so the source may go away afterwards. The result of
// D3DXCreateBuffer needs no check, as a null output pointer is its one failing case.
ID3DXBuffer* BufferOf(const void* data, size_t size)
{
    ID3DXBuffer* buffer;
    D3DXCreateBuffer(DWORD(size), &buffer);
    std::memcpy(buffer->GetBufferPointer(), data, size);
    return buffer;
}

} // namespace

HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer)
{
    if (!buffer)
        return D3DERR_INVALIDCALL;
    *buffer = new Buffer(size);
    return S_OK;
}

// Both outputs are optional and cleared first, so after a failure shader holds null and
// errorMessages, if given, holds the reason.
HRESULT D3DXAssembleShader(const char* src, UINT srcLength, const void* defines, void* include,
                           DWORD /*flags*/, ID3DXBuffer** shader, ID3DXBuffer** errorMessages)
{
    if (shader)
        *shader = nullptr;
    if (errorMessages)
        *errorMessages = nullptr;
    std::vector<uint32_t> tokens;
    std::string errors;
    bool assembled = false;
    if (!src) {
        errors = "line 0: no shader text\n";
    } else if (defines || include) {
        errors = "line 0: macro definitions and include files are not supported\n";
    } else {
        // Stops at the first zero byte within srcLength, so a length that counts the terminator
        // works too; without one the whole range is used.
        std::string_view text(src, srcLength);
        assembled = vshader::Assemble(text.substr(0, text.find('\0')), &tokens, &errors);
    }
    if (!assembled) {
        // The extra byte carries the terminating zero, so the buffer can be read as a C string.
        if (errorMessages)
            *errorMessages = BufferOf(errors.c_str(), errors.size() + 1);
        return D3DERR_INVALIDCALL;
    }
    if (shader)
        *shader = BufferOf(tokens.data(), tokens.size() * 4);
    return S_OK;
}
