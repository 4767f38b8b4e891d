#pragma once

#include "backends/null/NullEngine.h"
#include "platform/ScriptedDialogs.h"

#include <string>
#include <vector>

// The null back end, counting what the Landscape asks of it.
class CountingBackend : public NullBackend {
public:
    void ShowProcessing() override { ++processingNotices; }
    void SetLightAngle(int degrees, const Vec3& camera) override
    {
        lightAngles.push_back(degrees);
        NullBackend::SetLightAngle(degrees, camera);
    }
    void SetTransform(int kind, const Matrix4& matrix) override
    {
        if (kind == kViewTransform)
            lastView = matrix;
    }
    bool ToggleFullScreen(WindowHandle w) override
    {
        ++fullScreenToggles;
        if (failingToggles > 0) {
            --failingToggles;
            fullscreen = !fullscreen;
            return false;
        }
        return NullBackend::ToggleFullScreen(w);
    }
    void ToggleClouds(int level, const float* heights) override
    {
        cloudLevels.push_back(level);
        NullBackend::ToggleClouds(level, heights);
    }

    int processingNotices = 0;
    std::vector<int> lightAngles;
    Matrix4 lastView;
    int fullScreenToggles = 0;
    int failingToggles = 0; // this many ToggleFullScreen calls fail
    std::vector<int> cloudLevels;
};

// Remembers the level of each mesh hand-over and the last camera.
class CountingMethod : public MeshCaptureMethod {
public:
    void BuildPatches(int level) override
    {
        meshLevels.push_back(level);
        dirtyAtBuild.push_back(layoutDirty);
        MeshCaptureMethod::BuildPatches(level);
    }
    void UpdateView(const Vec3& camera) override { lastCamera = camera; }

    std::vector<int> meshLevels;
    std::vector<int> dirtyAtBuild; // layoutDirty as each hand-over found it
    Vec3 lastCamera;
};

using CountingEngine = ComposedEngine<CountingBackend, CountingMethod>;
