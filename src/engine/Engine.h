#pragma once

#include "engine/Types.h"
#include "math/Hull.h"
#include "math/Matrix4.h"

#include <cstdint>
#include <memory>

class FrameCounter;

// Everything the rest of the program asks of the graphics goes through Engine:
// 24 operations and one shared record. A concrete engine is one object made of
// a back end (operations 0-11 and 13-18) and a render method (19-23), both
// deriving virtually from Engine, so that they share this single record and
// call each other only through these operations (see ComposedEngine).
//
// Calling order: construct, set methodId, Init; hand the engine to the
// Landscape, which builds the mesh and sets light and camera; frames and
// commands in any order; Shutdown; destroy.
class Engine {
public:
    Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Operations in table order; the comment gives each one's number.

    // Creates the device or context and everything the frame needs, sets
    // layoutDirty, stores `window`; ends with InitMethod, whose result it returns.
    // False after a message box on failure.
    [[nodiscard]] virtual bool Init(WindowHandle window) = 0; // 0
    // Releases everything Init created; safe after a failed Init and twice.
    virtual void Shutdown() = 0; // 1
    // Draws and presents one frame; calls DrawTerrain once; counts one frame.
    virtual void RenderFrame() = 0; // 2
    // Places the sun and the light for `degrees`; ends with UpdateView(camera).
    virtual void SetLightAngle(int degrees, const Vec3& camera) = 0; // 3
    // Makes `matrix` the current one of `kind` (TransformKind).
    virtual void SetTransform(int kind, const Matrix4& matrix) = 0; // 4
    // Draws the word "Processing" on the window at once, before slow work.
    virtual void ShowProcessing() = 0;  // 5
    virtual void ToggleLight() = 0;     // 6
    virtual void ToggleWireframe() = 0; // 7
    // Shutdown, flip `fullscreen`, return Init(window).
    [[nodiscard]] virtual bool ToggleFullScreen(WindowHandle window) = 0; // 8
    // Flips cloudsOn; builds the cloud texture when on, releases it when off.
    virtual void ToggleClouds(int level, const float* heights) = 0;      // 9
    virtual void ToggleFog() = 0;                                        // 10
    virtual EngineSettings* GetSettings(EngineSettings* out) = 0;        // 11
    virtual ~Engine();                                                   // 12
    virtual void BuildCloudTexture(int level, const float* heights) = 0; // 13
    // Appends the first vertexStride bytes of `vertex` to the mesh being
    // filled and widens [*minHeight, *maxHeight] to include its height.
    virtual void EmitVertex(const TerrainVertex& vertex, float* minHeight,
                            float* maxHeight) = 0; // 14
    // MeshCommand-coded mesh service; unknown commands do nothing and return 0.
    virtual int MeshOp(int command, MeshHandle handle, int count, int extra) = 0; // 15
    // Colour and depth writes on or off; the depth test keeps working.
    virtual void SetWriteMasks(bool on) = 0; // 16
    // QueryCommand-coded occlusion query service.
    virtual bool OcclusionQuery(int command) = 0; // 17
    // ShaderCommand-coded vertex-shader service; arguments are pointer-sized.
    virtual intptr_t ShaderOp(int command, intptr_t a, intptr_t b, intptr_t c) = 0; // 18
    [[nodiscard]] virtual bool InitMethod() = 0;                                    // 19
    virtual void DrawTerrain() = 0;                                                 // 20
    // Cuts `vertices` into patch meshes and boxes, then frees `vertices`.
    virtual void BuildPatches(int level) = 0; // 21
    // The camera or the light moved; `camera` is (ground x, ground y, height).
    virtual void UpdateView(const Vec3& camera) = 0; // 22
    virtual void ReleaseMethod() = 0;                // 23

    // Shared, non-virtual operations on the record.

    // Turns the heightmap of `level` ((4^level + 1)^2 floats, row-major) into
    // `vertices`, hands them to BuildPatches, then builds the cloud texture
    // when clouds are on.
    void BuildTerrainMesh(int level, const float* heights);
    // Reseeds the process-wide generator from the clock and deals the bubbles.
    void RandomizeBubbles();
    // Copies patches per side, full screen, light, clouds and fog into the record.
    void ApplySettings(const EngineSettings& settings);
    // Underwater state and tint, view matrix (also to the back end), frustum,
    // sun position, then UpdateView.
    void SetCamera(const Vec3& camera, const Matrix4& view);
    // True when `box` shares a point with the frustum.
    bool IsBoxVisible(const Hull& box) const;

    // 0x00RRGGBB colour of a terrain height.
    static uint32_t HeightColour(float height);

    // The shared record, in its documented order.
    uint8_t layoutDirty = 0;
    int32_t methodId = 0;
    float waveSize = 0.005f;
    std::unique_ptr<TerrainPatch[]> patches; // patchesPerSide^2 records, or none
    FrameCounter* frameCounter = nullptr;    // process-wide, not owned
    WindowHandle window = nullptr;
    Bubble bubbles[kBubbleCount] = {};
    float sinTable[kBubbleCount] = {};
    int32_t patchesPerSide = 0;
    uint8_t lightOn = 1;
    uint8_t cloudsOn = 1;
    uint8_t fogOn = 1;
    uint8_t fullscreen = 0;
    uint8_t underwater = 0;
    uint32_t underwaterTint = 0; // ARGB
    Matrix4 viewMatrix;
    Matrix4 projectionMatrix;
    Hull frustum; // corners and inward planes of the view frustum in world space
    Vec3 sunOffset;
    Vec3 sunPosition;
    // Handed from BuildTerrainMesh to BuildPatches, which frees it.
    std::unique_ptr<TerrainVertex[]> vertices;
    int32_t vertexStride = 28;

    // Patch meshes drawn by the last DrawTerrain, counted by the render
    // methods as they draw (the companion tool's frame trace reads it).
    int32_t patchesDrawn = 0;
};

// Used only by IsBoxVisible: does the segment s0-s1 cross the face (four
// corners in cyclic order) lying in `plane`?
bool SegmentCrossesFace(Vec3 s0, Vec3 s1, const Vec3 (&face)[4], const Plane& plane);
