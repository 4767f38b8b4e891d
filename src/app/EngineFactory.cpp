/*
 * Turns a pair of numbers, graphics API and render method, into one engine object assembled from a
 * backend class and a method class. CreateEngine checks the ranges, has Compose pick the template
 * instance, then attaches the shared frame counter. The result is not initialised here; that is
 * left to the caller.
 */
#include "app/EngineFactory.h"

#include "backends/d3d9/D3DEngine.h"
#include "backends/opengl/GLEngine.h"
#include "engine/ComposedEngine.h"
#include "engine/FrameCounter.h"
#include "engine/Scene.h"
#include "engine/methods/OcclusionMethod.h"
#include "engine/methods/QuadTreeMethod.h"
#include "engine/methods/ShaderMethod.h"
#include "platform/Window.h" // complete GlContext for the composed destructors

namespace {

std::unique_ptr<Engine> Compose(int api, int method)
{
    // Packs the pair into one switch key: api 1 with method 3 gives 19.
    switch (api * 16 + method) {
    case kOpenGL * 16 + kQuadTree:
        return std::make_unique<ComposedEngine<GLEngine, QuadTreeMethod>>();
    case kOpenGL * 16 + kOcclusion:
        return std::make_unique<ComposedEngine<GLEngine, OcclusionMethod>>();
    case kDirect3D * 16 + kQuadTree:
        return std::make_unique<ComposedEngine<D3DEngine, QuadTreeMethod>>();
    case kDirect3D * 16 + kOcclusion:
        return std::make_unique<ComposedEngine<D3DEngine, OcclusionMethod>>();
    case kDirect3D * 16 + kHeightColour:
    case kDirect3D * 16 + kDistanceColour:
    case kDirect3D * 16 + kWaving: {
        const ShaderMode& mode = *FindShaderMode(method);
        return std::make_unique<ComposedEngine<D3DEngine, ShaderMethod>>(mode.stride,
                                                                         mode.resource);
    }
    default:
        return nullptr;
    }
}

} // namespace

std::unique_ptr<Engine> CreateEngine(int api, int method)
{
    // Keeping method below 16 makes the packed keys unique; otherwise api 0 with method 16 would
    // collide with api 1 with method 0.
    if (api < 0 || api > 1 || method < 0 || method > 15)
        return nullptr;
    std::unique_ptr<Engine> engine = Compose(api, method);
    if (engine)
        engine->frameCounter = &FrameCounter::Instance();
    return engine;
}
