#pragma once

#include "engine/Engine.h"

#include <cstdint>

// The vertex-shader render methods ("Height Color", "Distance Color",
// "Waving []"): the patches of the quad-tree method, drawn through a vs.1.1
// vertex shader assembled from one of the program's shader resources. The
// back end keeps vertexStride bytes of each terrain vertex: 24 (position,
// normal) for height, 12 (position) for distance, 28 (position, normal,
// colour) for waving.
//
// Shader constants, four floats each: c0-c3 transpose(view x projection),
// c4 (1/18.85, 1, 2, 0), c5-c8 transpose(view), c9 (1, 0, -1, 1/1.2),
// c10 (0.1171875, 0.5, 0.20859375, 0.0515625), c11 (light direction,
// ambient 0.33203125), c12 (pi, 0, 1, 0), c13 (sin t1 - 0.5, sin 2 t2 - 0.5,
// waveSize, 0) with t in seconds of the tick clock, c14 the first four Taylor
// coefficients of sine.
class ShaderMethod : public virtual Engine {
public:
    // Stores `stride` in the record's vertexStride; `resource` is the id of a
    // VertexShader resource (128 distance, 129 height, 130 waving).
    ShaderMethod(int stride, int resource);

    // Declaration, assembly of the resource text, shader and the constants
    // that never change; false on any failure, with nothing left made.
    bool InitMethod() override;            // 19
    void DrawTerrain() override;           // 20
    void BuildPatches(int level) override; // 21
    // View, projection and light constants.
    void UpdateView(const Vec3& camera) override; // 22
    // Back to fixed-function drawing, then frees the declaration and shader.
    void ReleaseMethod() override; // 23

    // Back-end objects, as ShaderOp stores them through a pointer (null: none).
    void* declaration = nullptr;
    void* shader = nullptr;
    uint16_t resourceId = 0;

private:
    // Frees the declaration and the shader, if any, and clears both.
    void Discard();
};
