#pragma once

#include "device9/Direct3D9.h"
#include "device9/api/Objects.h"
#include "device9/api/State.h"
#include "device9/bin/Renderer.h"

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace device9 {

// The layout of a flexible vertex format (position, normal, point size,
// diffuse, specular, texture coordinates); false for blended positions.
bool FvfLayout(DWORD fvf, VertexLayout* layout);

// The software device: records state, turns draws into binned primitives
// (Renderer) and presents the back buffer into the window.
class Device final : public RefCounted<IDirect3DDevice9> {
public:
    Device(IDirect3D9* parent, const D3DPRESENT_PARAMETERS& params, HWND focusWindow,
           bool fullScreen);
    ~Device() override;

    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                  DWORD stencil) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Present(const RECT*, const RECT*, HWND overrideWindow, const RGNDATA*) override;

    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
    HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
    HRESULT GetLight(DWORD index, D3DLIGHT9* light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
    HRESULT SetMaterial(const D3DMATERIAL9* material) override;
    HRESULT GetMaterial(D3DMATERIAL9* material) override;
    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* viewport) override;

    HRESULT SetFVF(DWORD fvf) override;
    HRESULT GetFVF(DWORD* fvf) override;
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** out) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** out) override;

    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                          D3DPOOL pool, IDirect3DTexture9** out, HANDLE* shared) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** out) override;

    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer9** out, HANDLE* shared) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                            UINT stride) override;
    HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** out, UINT* offset,
                            UINT* stride) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data,
                            UINT stride) override;

    HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** out) override;

    HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** out) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
    HRESULT GetVertexShader(IDirect3DVertexShader9** out) override;
    HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override;
    HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) override;

    // For the children.
    Renderer& renderer() { return *render; }
    void BeginQuery(Query* query);
    void EndQuery(Query* query);
    void TextureLocking(Texture* texture);
    // Clears every binding of an object that is going away.
    void Unbind(IUnknown* object);
    // The vertex buffers whose column copy may still be running, oldest
    // first. LimitCopies (before a lock takes the memory of another copy)
    // waits for the oldest while there are too many, so that an upload
    // faster than the workers does not hold every buffer twice. Locks and
    // unlocks of different buffers may come from several threads at once
    // (the back end's concurrent fills).
    bool OnDeviceThread() const { return std::this_thread::get_id() == owner; }
    void CopyStarted(VertexBuffer* buffer);
    void CopyForgotten(VertexBuffer* buffer);
    void LimitCopies();
    void WaitForCopies();
    // ReleaseScratch (Direct3D9.h).
    void ReleaseScratch() { render->ReleaseScratch(); }

private:
    static constexpr UINT kConstantRegisters = 256;

    HRESULT Draw(D3DPRIMITIVETYPE type, UINT primitives, VertexSource source, UINT first,
                 UINT count, UINT stride, std::atomic<int>* readCounter);
    bool BuildLayout(UINT stride, VertexLayout* layout) const;
    void FillFixedFunction(FixedFunction* ff, const VertexLayout& layout);
    void FillPixelState(DrawRecord& draw);

    IDirect3D9* parent;
    HWND window;
    bool fullScreen;
    D3DFORMAT backBufferFormat;
    std::unique_ptr<Renderer> render;
    DeviceState state;
    bool inScene = false;

    DWORD fvf = 0;
    VertexDeclaration* declaration = nullptr;
    VertexShader* shader = nullptr;
    float constants[kConstantRegisters][4] = {};
    IDirect3DBaseTexture9* textures[D3DMAX_SAMPLERS] = {};
    VertexBuffer* stream0 = nullptr;
    UINT stream0Offset = 0, stream0Stride = 0;
    Query* activeQuery = nullptr;
    std::thread::id owner = std::this_thread::get_id(); // the thread that made the device
    std::mutex copyMutex;
    std::deque<VertexBuffer*> copying;
    float zFar = 0.0f; // from the projection, for the w-buffer scale; 0: no w-buffer
    // FillFixedFunction's products of the transforms it last saw.
    struct TransformProducts {
        bool valid = false;
        Mat4 world, view, projection;
        Mat4 worldView, worldViewProjection, normalMatrix;
    } transformProducts;
};

} // namespace device9
