#pragma once

#include "engine/ComposedEngine.h"
#include "engine/Engine.h"

#include <cstddef>
#include <functional>
#include <memory>

// A back end with no device, so that the companion tool, the tests and the
// benchmarks run the landscape, the render methods and the shared engine code
// without a display. Init sets the same projection as the real back ends; a
// frame is the method's DrawTerrain and nothing else. Meshes are handles with
// nothing behind them: ReserveMeshes gives out consecutive numbers from 1,
// CreateMesh returns the handle it is asked for, and DrawMesh only counts.
// Every box is visible to an occlusion query, and every shader call
// succeeds.
class NullBackend : public virtual Engine {
public:
    bool Init(WindowHandle window) override;
    void Shutdown() override {}
    void RenderFrame() override { DrawTerrain(); }
    void SetLightAngle(int degrees, const Vec3& camera) override;
    void SetTransform(int, const Matrix4&) override {}
    void ShowProcessing() override {}
    void ToggleLight() override { lightOn = !lightOn; }
    void ToggleWireframe() override {}
    bool ToggleFullScreen(WindowHandle window) override;
    void ToggleClouds(int level, const float* heights) override;
    void ToggleFog() override { fogOn = !fogOn; }
    EngineSettings* GetSettings(EngineSettings* out) override;
    void BuildCloudTexture(int, const float*) override {}
    // Widens the height range by the vertex, as every back end must.
    void EmitVertex(const TerrainVertex& vertex, float* minHeight, float* maxHeight) override;
    int MeshOp(int command, MeshHandle handle, int count, int extra) override;
    void SetWriteMasks(bool) override {}
    bool OcclusionQuery(int) override { return true; }
    intptr_t ShaderOp(int, intptr_t, intptr_t, intptr_t) override { return 1; }

    int nextMesh = 1;
    long patchDraws = 0; // DrawMesh calls of triangle strips (patches)
    long boxDraws = 0;   // DrawMesh calls of triangle lists (boxes)
};

// A render method that cuts no patches: BuildPatches shows the finished
// vertex array to `onMesh` (when set) and then frees it, as a real method
// frees it after storing its patches.
class MeshCaptureMethod : public virtual Engine {
public:
    // Called with the level and its (4^level + 1)^2 row-major vertices; the
    // array is freed when the call returns.
    using MeshVisitor = std::function<void(int level, const TerrainVertex* vertices, size_t count)>;

    bool InitMethod() override { return true; }
    void DrawTerrain() override {}
    void BuildPatches(int level) override;
    void UpdateView(const Vec3&) override {}
    void ReleaseMethod() override {}

    MeshVisitor onMesh;
};

// The engine of the companion tool and of the landscape's tests.
using NullEngine = ComposedEngine<NullBackend, MeshCaptureMethod>;
