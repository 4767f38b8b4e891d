#pragma once

#include "engine/Engine.h"

// The "&Quad Tree" render method: every patch whose box meets the view
// frustum is drawn, in grid order. It keeps no data of its own.
class QuadTreeMethod : public virtual Engine {
public:
    bool InitMethod() override { return true; } // 19
    void DrawTerrain() override;                // 20
    void BuildPatches(int level) override;      // 21
    void UpdateView(const Vec3&) override {}    // 22
    void ReleaseMethod() override {}            // 23
};
