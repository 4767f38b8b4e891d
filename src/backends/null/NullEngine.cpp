/*
 * Keeps the engine's state without a device: Init marks the patches stale and hands over to the
 * render method, GetSettings reports the flags the toggles flip, and MeshOp's handle counter and
 * draw counts carry on through Shutdown and a new Init.
 */
#include "backends/null/NullEngine.h"

bool NullBackend::Init(WindowHandle w)
{
    layoutDirty = 1;
    window = w;
    projectionMatrix = Matrix4::PerspectiveFovLH(0.7853982f, 1.3333334f, 0.001f, 200.0f);
    return InitMethod();
}

void NullBackend::SetLightAngle(int, const Vec3& camera)
{
    UpdateView(camera);
}

bool NullBackend::ToggleFullScreen(WindowHandle w)
{
    Shutdown();
    fullscreen = !fullscreen;
    return Init(w);
}

void NullBackend::ToggleClouds(int level, const float* heights)
{
    cloudsOn = !cloudsOn;
    if (cloudsOn)
        BuildCloudTexture(level, heights);
}

void NullBackend::EmitVertex(const TerrainVertex& vertex, float* minHeight, float* maxHeight)
{
    // Two separate tests, not an else, because the first vertex may have to set both ends: with a
    // range starting at +1000 and -1000, a height of 2 becomes minimum and maximum.
    if (vertex.position.y < *minHeight)
        *minHeight = vertex.position.y;
    if (vertex.position.y > *maxHeight)
        *maxHeight = vertex.position.y;
}

int NullBackend::MeshOp(int command, MeshHandle, int count, int extra)
{
    switch (command) {
    case ReserveMeshes: {
        const int first = nextMesh;
        // Reserving 256 handles when nextMesh is 1 returns 1 and leaves 257 for the next call.
        nextMesh += count;
        return first;
    }
    case CreateMesh:
        return extra;
    case DrawMesh:
        ++(extra == kTriangleStrip ? patchDraws : boxDraws);
        return 0;
    default:
        return 0;
    }
}

EngineSettings* NullBackend::GetSettings(EngineSettings* out)
{
    out->patchesPerSide = uint16_t(patchesPerSide);
    out->fullscreen = fullscreen;
    out->light = lightOn;
    out->clouds = cloudsOn;
    out->fog = fogOn;
    out->wireframe = 0;
    out->api = kOpenGL;
    return out;
}

void MeshCaptureMethod::BuildPatches(int level)
{
    layoutDirty = 0;
    if (onMesh && vertices) {
        // Vertices per side: level 3 gives 64 + 1 = 65, so the visitor gets 4225.
        const size_t n = (size_t(1) << (2 * level)) + 1;
        onMesh(level, vertices.get(), n * n);
    }
    vertices.reset();
}
