#pragma once

#include "engine/Engine.h"
#include "engine/Scene.h"

#include <cstdint>
#include <memory>

namespace platform {
class GlContext;
}

// The OpenGL 1.x back end: operations 0-11 and 13-18 of Engine on a
// compatibility-profile context of the main window. Combined with a render
// method through ComposedEngine.
//
// Every operation that issues GL calls first makes this engine's context
// current, and does nothing when there is no context (before Init, after a
// failed Init, after Shutdown); GetSettings then reports wireframe 0 and
// OcclusionQuery and MeshOp give false and 0.
class GLEngine : public virtual Engine {
public:
    GLEngine() = default;
    // Releases no GL object: the owner calls Shutdown first. A context still
    // held is freed with the engine.
    ~GLEngine() override;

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

    // Converts a 24-bit bitmap resource (40-byte header, then blue-green-red
    // pixels, bottom row first, no row padding) into width x height RGBA
    // pixels in the same row order. A pixel equal to `key` (0x00BBGGRR: red in
    // the low byte) becomes transparent black (0, 0, 0, 0); all others get
    // alpha 255. Null when `bytes` is too short for the picture or the size is
    // not positive.
    static std::unique_ptr<uint8_t[]> BitmapToRgba(const uint8_t* bytes, size_t size, int width,
                                                   int height, uint32_t key);

    // Texture coordinate offsets of the five cloud layers. Process-wide: they
    // keep moving across Init, Shutdown and engine switches.
    static float cloudLayerOffsets[kCloudLayers];

    // The back end's own record, in its documented order. All zero when there
    // is no context.
    std::unique_ptr<platform::GlContext> renderContext;
    WindowHandle deviceContext = nullptr; // the window the context draws on
    uint32_t sunTexture = 0;
    uint32_t bubbleTexture = 0;
    uint32_t cloudTexture = 0;        // 0: none
    const char* extensions = nullptr; // GL_EXTENSIONS, owned by the context
    uint32_t fontListBase = 0;        // 96 lists, characters 32 to 127

private:
    // How OcclusionQuery tests a box on this context: the HP occlusion test
    // where the extension string offers it, otherwise sample-counting queries.
    enum class QueryMode : uint8_t { None, HpTest, SamplesPassed };
    // Query entry points beyond OpenGL 1.1, from the context (core 1.5 or ARB names).
    struct QueryFunctions {
        void (*genQueries)(int count, unsigned* ids) = nullptr;
        void (*deleteQueries)(int count, const unsigned* ids) = nullptr;
        void (*beginQuery)(unsigned target, unsigned id) = nullptr;
        void (*endQuery)(unsigned target) = nullptr;
        void (*getQueryObjectuiv)(unsigned id, unsigned name, unsigned* value) = nullptr;
    };

    // Makes the context current; false when there is none.
    bool Begin();
    bool Fail(const char* message);
    bool HasExtension(const char* name) const;
    void LoadPictureTexture(uint32_t* name, int resource, int size, uint32_t key);
    void CreateFontLists();
    bool PrepareQueries();
    bool FetchSamplesPassed();
    void DrawFpsText();
    void DrawBubbles();

    // What Init changed on the display, so that Shutdown restores exactly that, once.
    bool displayModeChanged = false;
    bool cursorHidden = false;

    // A display list is being compiled (between BeginMesh and EndMesh).
    bool meshOpen = false;

    QueryMode queryMode = QueryMode::None;
    QueryFunctions queryFunctions;
    uint32_t sampleQuery = 0;   // the query object in SamplesPassed mode
    bool queryActive = false;   // between BeginQuery and EndQuery
    bool resultPending = false; // an ended test whose count has not been read
    bool samplesSeen = false;   // a test since the last read let samples through
};
