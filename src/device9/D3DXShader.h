#pragma once

// The D3DX shader assembler: vs.1.1 assembly text to the vs_1_1 token stream
// that CreateVertexShader takes, and the reference-counted byte buffer that
// carries the result. Direct3D's names and values; our code (library
// quillmoor_d3dx9_shader, on the vertex-shader library's assembler).

#include "device9/Direct3D9.h"

#include <cstddef>

// A block of bytes with a reference count: created holding one reference,
// destroyed by the Release that drops the count to zero.
class ID3DXBuffer {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual void* GetBufferPointer() = 0;
    virtual DWORD GetBufferSize() = 0;

protected:
    virtual ~ID3DXBuffer() = default;
};

// A zero-filled buffer of `size` bytes.
HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer);

constexpr DWORD D3DXSHADER_DEBUG = 0x1;
constexpr DWORD D3DXSHADER_SKIPVALIDATION = 0x2;

// Assembles `srcLength` bytes of vs.1.1 / vs_1_1 text (a NUL ends it
// early). On success *shader (if not null) receives the token stream, version
// token to end token, *errorMessages (if not null) is set to null and S_OK
// (D3D_OK) is returned. On failure D3DERR_INVALIDCALL is returned, *shader is
// set to null and *errorMessages (if not null) receives a zero-terminated
// text with one line per problem, "line N: what". `defines` and `include`
// must be null: this assembler has no macro definitions and no include files.
// `flags` is accepted and ignored: the checks made are those of the language
// itself (D3DXSHADER_SKIPVALIDATION skips nothing more).
HRESULT D3DXAssembleShader(const char* src, UINT srcLength, const void* defines, void* include,
                           DWORD flags, ID3DXBuffer** shader, ID3DXBuffer** errorMessages);
