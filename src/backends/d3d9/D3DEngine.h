#pragma once

#include "device9/D3DX9.h"
#include "device9/Direct3D9.h"
#include "engine/Engine.h"
#include "engine/Scene.h"

#include <cstdint>
#include <thread>
#include <vector>

// The Direct3D 9 back end: operations 0-11 and 13-18 of Engine on the
// software device. Combined with a render method through ComposedEngine.
//
// Every operation that talks to the device does nothing when there is no
// device (before Init, after a failed Init, after Shutdown): GetSettings then
// reports wireframe 0, MeshOp gives 0, OcclusionQuery and ShaderOp false.
class D3DEngine : public virtual Engine {
public:
    D3DEngine() = default;
    // Releases the Direct3D object only; the owner calls Shutdown first.
    ~D3DEngine() override;

    [[nodiscard]] bool Init(WindowHandle window) override; // 0
    void Shutdown() override;                              // 1
    void RenderFrame() override;                           // 2
    void SetLightAngle(int degrees, const Vec3& camera) override;
    void SetTransform(int kind, const Matrix4& matrix) override;
    void ShowProcessing() override;
    void ToggleLight() override;
    void ToggleWireframe() override;
    [[nodiscard]] bool ToggleFullScreen(WindowHandle window) override;
    void ToggleClouds(int level, const float* heights) override;
    void ToggleFog() override;
    EngineSettings* GetSettings(EngineSettings* out) override;
    void BuildCloudTexture(int level, const float* heights) override;
    void EmitVertex(const TerrainVertex& vertex, float* minHeight, float* maxHeight) override;
    int MeshOp(int command, MeshHandle handle, int count, int extra) override;
    void SetWriteMasks(bool on) override;
    bool OcclusionQuery(int command) override;
    intptr_t ShaderOp(int command, intptr_t a, intptr_t b, intptr_t c) override;

    // The flexible vertex format that keeps the first `stride` bytes of a
    // TerrainVertex: position, then normal past 12 bytes, then colour past 24.
    static DWORD FvfForStride(int stride);
    // Light 0 for a sun at `sunOffset`: directional, white, pointing from the
    // sun (taken as a point) to (20, 0, 20) over the terrain centre, not
    // normalised.
    static D3DLIGHT9 SunLight(const Vec3& sunOffset);
    // The vertex buffer behind a mesh handle, or null.
    IDirect3DVertexBuffer9* MeshBuffer(MeshHandle handle) const;

    // Shared by every D3DEngine: filled by the first Init of each object and
    // kept across ToggleFullScreen; only Windowed is rewritten by every Init.
    static D3DPRESENT_PARAMETERS presentParams;
    // Texture offsets of the five cloud layers; process-wide, never reset.
    static float cloudLayerOffsets[kCloudLayers];

    // The back end's own record, in its documented order; each pointer is
    // released and cleared, so null means "none".
    IDirect3D9* direct3d = nullptr; // kept across Shutdown; released by the destructor
    IDirect3DDevice9* device = nullptr;
    IDirect3DTexture9* sunTexture = nullptr;
    IDirect3DTexture9* cloudTexture = nullptr; // null while clouds are off
    IDirect3DTexture9* bubbleTexture = nullptr;
    ID3DXFont* font = nullptr;
    ID3DXSprite* sprite = nullptr;
    uint8_t* writeCursor = nullptr; // next byte of the locked buffer
    IDirect3DQuery9* occlusionQuery = nullptr;
    DWORD fvf = 0;

private:
    bool Fail(const char* message);
    void DrawClouds();
    void DrawSun();
    void DrawUnderwater();
    void DrawFpsText();
    void ReleaseAllMeshes();

    // Mesh handles are 1-based indices into this table (0 is no mesh), so that
    // a handle stays 32 bits wide on 64-bit machines. Released slots are null
    // and reused by later CreateMesh calls.
    std::vector<IDirect3DVertexBuffer9*> meshes;
    uint8_t* writeEnd = nullptr; // one past the locked buffer's last byte
    size_t writeStride = 0;      // bytes EmitVertex copies; 0 while no mesh is open
    // The thread Init ran on: its fills use writeCursor and writeEnd. A
    // concurrent fill (MeshOp ConcurrentFills) on another thread keeps its
    // cursor here, one per thread, marked with the engine it fills for.
    std::thread::id deviceThread;
    struct HelperFill {
        const D3DEngine* engine = nullptr;
        uint8_t* cursor = nullptr;
        uint8_t* end = nullptr;
        size_t stride = 0;
    };
    static thread_local HelperFill helperFill;
};
