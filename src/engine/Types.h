#pragma once

#include "math/Hull.h"
#include "math/Vec3.h"

#include <cstdint>

namespace platform {
class Window;
}

// The main window as the engines see it; null when there is none.
using WindowHandle = platform::Window*;

// One terrain vertex. A back end keeps only its first `vertexStride` bytes
// (28, 24 or 12): position, then normal, then colour.
struct TerrainVertex {
    Vec3 position;   // x along the grid columns, y the height, z along the rows
    Vec3 normal;     // unit normal, or (0, 0, 0) under deep water
    uint32_t colour; // 0x00RRGGBB, top byte 0
};
static_assert(sizeof(TerrainVertex) == 28);

// One underwater bubble sprite; x and y are the top-left corner of its 16 x 16
// picture in an 800 x 600 screen whose y grows downward.
struct Bubble {
    float x;
    float y;
    float amplitude; // pixels of sideways sway
    int32_t step;    // pixels per move
    int32_t period;  // frames
    int32_t counter;
};

// Opaque 32-bit mesh handle chosen by the back end; 0 means none.
using MeshHandle = uint32_t;

// One 32 x 32-quad square of the terrain.
struct TerrainPatch {
    Hull box;
    MeshHandle boxMesh = 0; // the box itself, used only by the occlusion method
    MeshHandle patchMesh = 0;
};

// The record GetSettings fills and ApplySettings takes.
struct EngineSettings {
    uint16_t patchesPerSide = 0;
    uint8_t fullscreen = 0;
    uint8_t light = 0;
    uint8_t clouds = 0;
    uint8_t fog = 0;
    uint8_t wireframe = 0;
    int32_t api = 0;
};

// Graphics API numbers; in an engine switch request kKeepApi keeps the current one.
enum Api : int { kDirect3D = 0, kOpenGL = 1, kKeepApi = 2 };

// Render method numbers; in an engine switch request kKeepMethod keeps the current one.
enum Method : int {
    kQuadTree = 0,
    kOcclusion = 1,
    kRayTracing = 2, // the disabled dialog button; never requested
    kHeightColour = 3,
    kDistanceColour = 4,
    kWaving = 5,
    kKeepMethod = 6,
};

// Commands of MeshOp.
enum MeshCommand : int {
    ReserveMeshes = 0,
    CreateMesh = 1,
    ReleaseMesh = 2,
    BeginMesh = 3,
    EndMesh = 4,
    DrawMesh = 5,
    // Non-zero when fills of different meshes (BeginMesh, EmitVertex,
    // EndMesh) may run on several threads at once, each thread filling one
    // mesh at a time; a back end that does not know the command says 0.
    ConcurrentFills = 6,
};

// Primitive types of BeginMesh and DrawMesh.
enum PrimitiveType : int { kTriangleList = 0, kTriangleStrip = 1 };

// Commands of OcclusionQuery.
enum QueryCommand : int {
    CreateQuery = 0,
    BeginQuery = 1,
    EndQuery = 2,
    QueryResult = 3,
    ReleaseQueries = 4,
};

// Commands of ShaderOp.
enum ShaderCommand : int {
    CreateDeclaration = 0,
    CreateShader = 1,
    SetConstants = 2,
    BindShader = 3,
    UnbindShader = 4,
    ReleaseShader = 5,
};

// Kinds of SetTransform.
enum TransformKind : int { kViewTransform = 0, kWorldTransform = 1, kProjectionTransform = 2 };

// Constants shared by the landscape, the mesh and the back ends.
inline constexpr float kWaterLevel = -1.2f;
inline constexpr int kBubbleCount = 20;
inline constexpr int kPatchQuads = 32;           // quads per patch side at every level
inline constexpr int kPatchStripVertices = 2081; // 2q^2 + q + 1
inline constexpr int kPatchStripTriangles = 2079;
inline constexpr int kBoxMeshVertices = 36;
inline constexpr int kBoxMeshTriangles = 12;
