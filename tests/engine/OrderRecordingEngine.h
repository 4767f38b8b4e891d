#pragma once

#include "engine/ComposedEngine.h"
#include "engine/Engine.h"

#include <memory>
#include <string>
#include <vector>

// The calls the shared Engine code makes across to the two halves, in order.
struct CallLog {
    std::vector<std::string> calls;
};

// A back end that draws nothing and records, by name and in order with the
// method's, the calls the shared Engine code makes to it (Init, Shutdown,
// RenderFrame, SetTransform, BuildCloudTexture); it sets the projection in
// Init as both real back ends do. For tests of the order of hand-overs; the
// render methods are tested against CallRecordingBackend, which records every
// back-end call with its arguments.
class OrderRecordingBackend : public virtual Engine, public virtual CallLog {
public:
    bool Init(WindowHandle w) override
    {
        calls.push_back("Init");
        layoutDirty = 1;
        window = w;
        projectionMatrix = Matrix4::PerspectiveFovLH(0.7853982f, 1.3333334f, 0.001f, 200.0f);
        return InitMethod();
    }
    void Shutdown() override { calls.push_back("Shutdown"); }
    void RenderFrame() override { calls.push_back("RenderFrame"); }
    void SetLightAngle(int, const Vec3& camera) override { UpdateView(camera); }
    void SetTransform(int kind, const Matrix4& matrix) override
    {
        calls.push_back("SetTransform " + std::to_string(kind));
        transformKind = kind;
        transform = matrix;
    }
    void ShowProcessing() override {}
    void ToggleLight() override { lightOn = !lightOn; }
    void ToggleWireframe() override {}
    bool ToggleFullScreen(WindowHandle w) override
    {
        Shutdown();
        fullscreen = !fullscreen;
        return Init(w);
    }
    void ToggleClouds(int, const float*) override { cloudsOn = !cloudsOn; }
    void ToggleFog() override { fogOn = !fogOn; }
    EngineSettings* GetSettings(EngineSettings* out) override { return out; }
    void BuildCloudTexture(int level, const float* heights) override
    {
        calls.push_back("BuildCloudTexture " + std::to_string(level));
        cloudHeights = heights;
    }
    void EmitVertex(const TerrainVertex&, float*, float*) override {}
    int MeshOp(int, MeshHandle, int, int) override { return 0; }
    void SetWriteMasks(bool) override {}
    bool OcclusionQuery(int) override { return false; }
    intptr_t ShaderOp(int, intptr_t, intptr_t, intptr_t) override { return 0; }

    int transformKind = -1;
    Matrix4 transform;
    const float* cloudHeights = nullptr;
};

// A render method that keeps what it is handed: BuildPatches takes the vertex
// array over (so `vertices` is empty afterwards, as with a real method) and
// UpdateView remembers the camera.
class OrderRecordingMethod : public virtual Engine, public virtual CallLog {
public:
    bool InitMethod() override { return true; }
    void DrawTerrain() override {}
    void BuildPatches(int level) override
    {
        calls.push_back("BuildPatches " + std::to_string(level));
        builtLevel = level;
        builtVertices = std::move(vertices);
    }
    void UpdateView(const Vec3& camera) override
    {
        calls.push_back("UpdateView");
        viewCamera = camera;
    }
    void ReleaseMethod() override {}

    int builtLevel = -1;
    std::unique_ptr<TerrainVertex[]> builtVertices;
    Vec3 viewCamera;
};

using OrderRecordingEngine = ComposedEngine<OrderRecordingBackend, OrderRecordingMethod>;
