#include "landscape/Landscape.h"

#include "engine/Engine.h"
#include "engine/Seed.h"
#include "math/Matrix4.h"
#include "math/Random.h"
#include "platform/Dialogs.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>

// Every value that is stored is a 32-bit float; everything in between is
// double. Each float(...) below is a rounding the terrain depends on bit for
// bit, which is why this library is built without SLP vectorisation.

namespace {

constexpr int kMaxLevel = 5;
constexpr float kWorldSize = 40.0f;
constexpr float kEyeHeight = 0.2f;
constexpr float kSpikeDrop = -0.01f;
constexpr float kMinPitch = -1.5707964f;
constexpr float kMaxPitch = 0.7853982f;
constexpr float kTurnPerCount = -0.008726646f; // half a degree per mouse count
constexpr double kForwardStep = double(0.06f);
constexpr float kSideStepFloat = float(double(0.06f) / 3.0);
constexpr double kSideStep = double(kSideStepFloat);

// x held in [0, 40]; a value that is not a number becomes 0.
float ClampToWorld(float x)
{
    if (!(x >= 0.0f))
        return 0.0f;
    return x > kWorldSize ? kWorldSize : x;
}

size_t SampleCountOf(int level)
{
    const size_t n = (size_t(1) << (2 * level)) + 1;
    return n * n;
}

} // namespace

Landscape& Landscape::Instance()
{
    static Landscape landscape;
    return landscape;
}

std::unique_ptr<float[]> Landscape::DefaultHeightAllocator(size_t count)
{
    return std::unique_ptr<float[]>(new (std::nothrow) float[count]);
}

void Landscape::ReportAllocationFailure(int newLevel)
{
    platform::MessageBoxes().ShowMessage(
        "Not enough memory for the heightmap of level " + std::to_string(newLevel), "Error");
}

void Landscape::NewTerrain()
{
    MakeNewTerrain();
}

bool Landscape::MakeNewTerrain()
{
    // The old terrain is kept aside until the new one is complete, so that a
    // failed allocation leaves everything as it was (at the price of holding
    // both arrays while the new one grows).
    std::unique_ptr<float[]> oldHeights = std::move(heights);
    const int32_t oldLevel = level;
    const float oldRoughness = roughness;
    const Vec3 oldPosition = camera.position;
    const int32_t oldCounter = remakeCounter;

    roughness = 4.0f;
    level = 0;
    camera.position = {20.75f, 20.75f, 0.0f};
    heights = allocateHeights(SampleCountOf(0));
    bool made = heights != nullptr;
    if (!made) {
        ReportAllocationFailure(0);
    } else {
        std::memset(heights.get(), 0, SampleCountOf(0) * sizeof(float));
        building = true;
        for (int k = 0; k < kMaxLevel && made; ++k)
            made = RaiseLevel();
        building = false;
    }
    if (!made) {
        heights = std::move(oldHeights);
        level = oldLevel;
        roughness = oldRoughness;
        camera.position = oldPosition;
        remakeCounter = oldCounter;
        // The fills that did run moved the engine's camera over their terrain.
        UpdateCamera();
        return false;
    }
    oldHeights.reset();

    if (engine) {
        engine->BuildTerrainMesh(level, heights.get());
        engine->SetLightAngle(lightAngle, camera.position);
    }
    UpdateCamera();
    return true;
}

void Landscape::ExampleTerrain()
{
    const int32_t oldCounter = remakeCounter;
    const Camera oldCamera = camera;
    const int32_t oldLightAngle = lightAngle;

    remakeCounter = -5;
    camera.yaw = 3.1415927f;
    camera.pitch = 0.0f;
    lightAngle = 0;
    if (!MakeNewTerrain()) {
        remakeCounter = oldCounter;
        camera = oldCamera;
        lightAngle = oldLightAngle;
    }
}

void Landscape::LevelUp()
{
    RaiseLevel();
}

bool Landscape::RaiseLevel()
{
    if (level + 1 > kMaxLevel || !heights)
        return true; // nothing to do is no failure
    if (engine)
        engine->ShowProcessing();

    const int oldN = SamplesPerSide();
    std::unique_ptr<float[]> finer = allocateHeights(SampleCountOf(level + 1));
    if (!finer) {
        ReportAllocationFailure(level + 1);
        return false;
    }
    if (engine)
        engine->layoutDirty = 1;

    ++level;
    const int n = SamplesPerSide();
    for (int i = 0; i < oldN; ++i)
        for (int j = 0; j < oldN; ++j)
            finer[size_t(4 * i) * n + 4 * j] = heights[size_t(i) * oldN + j];
    heights = std::move(finer);

    roughness =
        roughness > 0.5f ? float(double(roughness) * 0.5) : float(double(roughness) * 0.125);
    Fill();
    return true;
}

void Landscape::LevelDown()
{
    if (level < 4 || !heights)
        return;
    if (engine)
        engine->ShowProcessing();

    const int oldN = SamplesPerSide();
    std::unique_ptr<float[]> coarser = allocateHeights(SampleCountOf(level - 1));
    if (!coarser) {
        ReportAllocationFailure(level - 1);
        return;
    }
    if (engine)
        engine->layoutDirty = 1;

    const int n = (oldN - 1) / 4 + 1;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            coarser[size_t(i) * n + j] = heights[size_t(4 * i) * oldN + 4 * j];
    heights = std::move(coarser);
    --level;

    roughness = roughness > 0.4f ? float(double(roughness) * 2.0) : float(double(roughness) * 8.0);
    if (engine)
        engine->BuildTerrainMesh(level, heights.get());
    UpdateCamera();
}

void Landscape::RemakeLevel()
{
    // Level 0 has no sample off its grid; there is nothing to remake.
    if (level < 1 || !heights)
        return;
    Fill();
}

void Landscape::Fill()
{
    if (engine)
        engine->ShowProcessing();

    remakeCounter = int32_t(uint32_t(remakeCounter) + 1u); // wraps instead of overflowing
    Random::Seed(remakeCounter <= 0 ? FixedSeed : ClockSeed());

    const int s = 1 << (2 * level);
    const int n = s + 1;
    float* const map = heights.get();
    const auto at = [map, n](int r, int c) { return double(map[size_t(r) * n + c]); };
    const double scale = roughness;
    // The four-term sum is rounded to a float once, then averaged and
    // displaced in double; one draw per sample.
    const auto put = [map, n, scale](int r, int c, double sum) {
        const double average = double(float(sum)) * 0.25;
        const double d = Random::Next() / 16383.5 - 1.0;
        map[size_t(r) * n + c] = float(average + d * scale);
    };

    for (int h = 2; h >= 1; --h) {
        const int stride = 2 * h;
        // Square step: the centres of the cells, from their four corners.
        for (int r = h; r < n; r += stride)
            for (int c = h; c < n; c += stride)
                put(r, c,
                    ((at(r - h, c - h) + at(r - h, c + h)) + at(r + h, c - h)) + at(r + h, c + h));
        // Diamond step: the edge midpoints, from their four axis neighbours;
        // on the border the missing one is replaced by the one opposite.
        for (int r = 0; r < n; r += h) {
            for (int c = (r / h) % 2 == 0 ? h : 0; c < n; c += stride) {
                double sum;
                if (c == 0)
                    sum = (2.0 * at(r, c + h) + at(r - h, c)) + at(r + h, c);
                else if (c == s)
                    sum = (2.0 * at(r, c - h) + at(r - h, c)) + at(r + h, c);
                else if (r == 0)
                    sum = ((at(r, c - h) + at(r, c + h)) + at(r + h, c)) + at(r + h, c);
                else if (r == s)
                    sum = ((at(r, c - h) + at(r, c + h)) + at(r - h, c)) + at(r - h, c);
                else
                    sum = ((at(r, c - h) + at(r, c + h)) + at(r - h, c)) + at(r + h, c);
                put(r, c, sum);
            }
        }
    }

    if (level == kMaxLevel)
        FlattenSpikes(heights.get(), n);

    if (!building && engine)
        engine->BuildTerrainMesh(level, heights.get());
    UpdateCamera();
}

void Landscape::FlattenSpikes(float* map, int n)
{
    const int s = n - 1;
    const double drop = kSpikeDrop;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            float* const v = &map[size_t(r) * n + c];
            for (;;) {
                const double limit = double(*v) + drop;
                int lower = 0;
                if (c < s && map[size_t(r) * n + c + 1] < limit)
                    ++lower;
                if (c > 0 && map[size_t(r) * n + c - 1] < limit)
                    ++lower;
                if (r < s && map[size_t(r + 1) * n + c] < limit)
                    ++lower;
                if (r > 0 && map[size_t(r - 1) * n + c] < limit)
                    ++lower;
                const float lowered = float(limit);
                // The second test stops a value so large that 0.01 no longer
                // changes it (never produced by a fill) from looping for ever.
                if (lower < 3 || lowered == *v)
                    break;
                *v = lowered;
            }
        }
    }
}

void Landscape::RebuildMesh()
{
    if (engine && heights)
        engine->BuildTerrainMesh(level, heights.get());
}

void Landscape::Move(int direction)
{
    const double theta = camera.yaw;
    const double sinT = std::sin(theta);
    const double cosT = std::cos(theta);
    Vec3& p = camera.position;
    switch (direction) {
    case 0:
        p.x = float(p.x - kForwardStep * sinT);
        p.y = float(p.y + kForwardStep * cosT);
        break;
    case 1:
        p.x = float(p.x + kSideStep * sinT);
        p.y = float(p.y - kSideStep * cosT);
        break;
    case 2:
        p.x = float(p.x - kSideStep * cosT);
        p.y = float(p.y - kSideStep * sinT);
        break;
    case 3:
        p.x = float(p.x + kSideStep * cosT);
        p.y = float(p.y + kSideStep * sinT);
        break;
    default:
        break;
    }
    UpdateCamera();
}

void Landscape::MouseLook(int dx, int dy)
{
    camera.yaw = float(camera.yaw + dx * double(kTurnPerCount));
    camera.pitch = float(camera.pitch + dy * double(kTurnPerCount));
    UpdateCamera();
}

double Landscape::GroundHeight(float x, float y) const
{
    if (!heights)
        return 0.0;
    const int s = 1 << (2 * level);
    const int n = s + 1;
    // The cell size is 40 / s, while the mesh spacing is 40 / (s - 1).
    const float c = float(double(kWorldSize) / s);

    // Repeated subtraction leaves xr in (0, c], or 0 when x is 0.
    float xr = x;
    while (xr > c)
        xr = float(double(xr) - c);
    float yr = y;
    while (yr > c)
        yr = float(double(yr) - c);
    const float x0 = float(double(x) - xr);
    const float y0 = float(double(y) - yr);
    const float x1 = float(double(x0) + c);
    const float y1 = float(double(y0) + c);

    // For x, y in [0, 40] the cell lies inside the grid; the limits only
    // guard the array against a caller that broke that rule.
    int i = int(double(x0) / c);
    int j = int(double(y0) / c);
    i = i < 0 ? 0 : i > s - 1 ? s - 1 : i;
    j = j < 0 ? 0 : j > s - 1 ? s - 1 : j;
    const double h00 = heights[size_t(j) * n + i];
    const double h01 = heights[size_t(j) * n + i + 1];
    const double h10 = heights[size_t(j + 1) * n + i];
    const double h11 = heights[size_t(j + 1) * n + i + 1];

    if (double(xr) < double(c) - yr)
        return h00 + (h01 - h00) * (double(xr) / c) + (h10 - h00) * (double(yr) / c);
    return h11 + (h10 - h11) * ((double(x1) - x) / c) + (h01 - h11) * ((double(y1) - y) / c);
}

void Landscape::UpdateCamera()
{
    Vec3& p = camera.position;
    p.x = ClampToWorld(p.x);
    p.y = ClampToWorld(p.y);
    if (!(camera.pitch >= kMinPitch))
        camera.pitch = kMinPitch;
    if (camera.pitch > kMaxPitch)
        camera.pitch = kMaxPitch;

    const double yaw = camera.yaw;
    const Matrix4 rotation = Matrix4::RotationYawPitchRoll(
        camera.yaw, float(camera.pitch * std::cos(yaw)), float(camera.pitch * std::sin(yaw)));

    p.z = float(GroundHeight(p.x, p.y) + double(kEyeHeight));

    const Matrix4 view = Multiply(Matrix4::Translation(-p.x, -p.z, -p.y), rotation);
    if (engine)
        engine->SetCamera(p, view);
}

int Landscape::ChangeLightAngle(int delta)
{
    int64_t a = int64_t(lightAngle) + delta;
    if (a > 360)
        a = 0;
    if (a < 0)
        a = 359;
    lightAngle = int32_t(a);
    if (engine)
        engine->SetLightAngle(lightAngle, camera.position);
    return lightAngle;
}

void Landscape::SwitchFullScreen(WindowHandle window)
{
    if (!engine)
        return;
    // A failed toggle leaves the engine without a device (its Init has told
    // the user why); one more toggle tries to return to the previous display
    // mode. Meshes and light go only to an engine that runs again.
    bool running = engine->ToggleFullScreen(window);
    if (!running)
        running = engine->ToggleFullScreen(window);
    if (running) {
        if (heights)
            engine->BuildTerrainMesh(level, heights.get());
        engine->SetLightAngle(lightAngle, camera.position);
    }
    UpdateCamera();
}

void Landscape::ToggleCloudsCmd()
{
    if (engine && heights)
        engine->ToggleClouds(level, heights.get());
}
