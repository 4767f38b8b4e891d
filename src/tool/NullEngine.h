#pragma once

#include "engine/ComposedEngine.h"
#include "engine/Engine.h"

#include <cstddef>
#include <functional>
#include <memory>

// A back end with no device: it draws nothing and stores no meshes, so that
// the companion tool and tests can run the landscape and the shared engine
// code without a display. Init sets the same projection as the real back ends.
class NullBackend : public virtual Engine {
public:
    bool Init(WindowHandle window) override;
    void Shutdown() override {}
    void RenderFrame() override {}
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
    void EmitVertex(const TerrainVertex&, float*, float*) override {}
    int MeshOp(int, MeshHandle, int, int) override { return 0; }
    void SetWriteMasks(bool) override {}
    bool OcclusionQuery(int) override { return false; }
    intptr_t ShaderOp(int, intptr_t, intptr_t, intptr_t) override { return 0; }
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

// The engine of the companion tool.
using NullEngine = ComposedEngine<NullBackend, MeshCaptureMethod>;
