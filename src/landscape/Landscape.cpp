#include "landscape/Landscape.h"

#include "engine/Engine.h"
#include "engine/Parallel.h"
#include "engine/Seed.h"
#include "math/Matrix4.h"
#include "math/Random.h"
#include "platform/Dialogs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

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

namespace {

// One of a fill's four steps: the square or the diamond step of the pass
// with half-step h, and the index of its first draw within the fill.
struct FillStep {
    int h;
    bool square;
    uint64_t firstDraw;
};

// Samples a step visits in a row that starts at column `first`.
int StepColumns(int n, int h, int first)
{
    return (n - 1 - first) / (2 * h) + 1;
}

// Index, within the fill, of the draw of the first sample of row r, a row
// the step visits; with r one past the step's last row, the step's draws.
uint64_t RowFirstDraw(const FillStep& step, int n, int r)
{
    const int h = step.h;
    if (step.square)
        return step.firstDraw + uint64_t((r - h) / (2 * h)) * uint64_t(StepColumns(n, h, h));
    // Diamond rows alternate between starting at column h (r / h even) and 0.
    const int t = r / h;
    return step.firstDraw + uint64_t((t + 1) / 2) * uint64_t(StepColumns(n, h, h)) +
           uint64_t(t / 2) * uint64_t(StepColumns(n, h, 0));
}

// The four steps in their order and the fill's number of draws.
uint64_t FillSteps(int n, FillStep (&steps)[4])
{
    uint64_t draws = 0;
    int k = 0;
    for (int h = 2; h >= 1; --h) {
        for (const bool square : {true, false}) {
            steps[k] = {h, square, draws};
            const int pastLast = square ? h + StepColumns(n, h, h) * 2 * h : ((n - 1) / h + 1) * h;
            draws = RowFirstDraw(steps[k], n, pastLast);
            ++k;
        }
    }
    return draws;
}

// The fill's values of every sample off the 4-step grid in rows [a, b), as
// the steps in their order give them: each sample's value depends only on
// the samples it reads and on its own draw, which starts from `seed` advanced
// by the draws before it. `rows` holds heightmap rows [lo, hi] (row r at
// rows + (r - lo) n), the grid samples among them set; [lo, hi] takes in the
// rows the steps read for rows [a, b), a - 4 to b + 4 where the heightmap
// has them. Every other sample of `rows` is written before it is
// read. Rows outside [a, b) that the steps reach are worked out here too.
void FillRows(float* rows, int lo, int hi, int a, int b, int n, double scale, uint32_t seed,
              const FillStep (&steps)[4])
{
    const int s = n - 1;
    const auto at = [rows, lo, n](int r, int c) { return double(rows[size_t(r - lo) * n + c]); };
    // Rows each step must work out for rows [a, b): (above a, below b - 1).
    constexpr int kMargins[4][2] = {{2, 3}, {2, 1}, {1, 0}, {0, 0}};
    for (int k = 0; k < 4; ++k) {
        const FillStep& step = steps[k];
        const int h = step.h, stride = 2 * h;
        const int from = std::max(a - kMargins[k][0], lo),
                  to = std::min(b - 1 + kMargins[k][1], hi);
        // The first row at or after `from` that the step visits.
        int r = step.square ? (from <= h ? h : h + (from - h + stride - 1) / stride * stride)
                            : (from + h - 1) / h * h;
        for (; r <= to; r += step.square ? stride : h) {
            uint32_t state = Random::Advance(seed, RowFirstDraw(step, n, r));
            float* const row = rows + size_t(r - lo) * n;
            // The four-term sum is rounded to a float once, then averaged and
            // displaced in double; one draw per sample.
            const auto put = [&](int c, double sum) {
                const double average = double(float(sum)) * 0.25;
                const double d = Random::NextFrom(state) / 16383.5 - 1.0;
                row[c] = float(average + d * scale);
            };
            if (step.square) {
                // The centres of the cells, from their four corners.
                for (int c = h; c < n; c += stride)
                    put(c, ((at(r - h, c - h) + at(r - h, c + h)) + at(r + h, c - h)) +
                               at(r + h, c + h));
                continue;
            }
            // The edge midpoints, from their four axis neighbours; on the
            // border the missing one is replaced by the one opposite.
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
                put(c, sum);
            }
        }
    }
}

// Rows of heightmap a thread fills at a time at levels where that pays.
constexpr int kFillBlockRows = 16;

} // namespace

void Landscape::Fill()
{
    if (engine)
        engine->ShowProcessing();

    remakeCounter = int32_t(uint32_t(remakeCounter) + 1u); // wraps instead of overflowing
    const uint32_t seed = remakeCounter <= 0 ? FixedSeed : ClockSeed();

    const int n = SamplesPerSide();
    float* const map = heights.get();
    const double scale = roughness;
    FillStep steps[4];
    const uint64_t draws = FillSteps(n, steps);

    // Two passes (half-steps 2 and 1) of a square and a diamond step, one
    // draw per computed sample in the order of the steps. Every sample a step
    // reads was written by an earlier step or lies on the 4-step grid, so a
    // block of rows can be filled on its own, given its draws' place in the
    // sequence: each thread works out its rows (and the few around them that
    // they read) in a room of its own, and the heights are those of one pass
    // in order, bit for bit.
    // On one processor the blocks would only add the rows around them.
    if (n <= 4 * kFillBlockRows || UsableProcessors() == 1) {
        FillRows(map, 0, n - 1, 0, n, n, scale, seed, steps);
    } else {
        const int blocks = (n - 1) / kFillBlockRows; // the last one takes row n - 1 too
        ForEachBlock(blocks, 1, [&](int first, int end) {
            std::vector<float> room;
            for (int k = first; k < end; ++k) {
                const int a = k * kFillBlockRows;
                const int b = k + 1 == blocks ? n : a + kFillBlockRows;
                const int lo = std::max(0, a - 4), hi = std::min(n - 1, b + 4);
                room.resize(size_t(hi - lo + 1) * n);
                // Only the grid samples, which no thread writes.
                for (int r = lo; r <= hi; r += 4)
                    for (int c = 0; c < n; c += 4)
                        room[size_t(r - lo) * n + c] = map[size_t(r) * n + c];
                FillRows(room.data(), lo, hi, a, b, n, scale, seed, steps);
                for (int r = a; r < b; ++r)
                    for (int c = r % 4 == 0 ? 1 : 0; c < n; c += r % 4 == 0 && c % 4 == 3 ? 2 : 1)
                        map[size_t(r) * n + c] = room[size_t(r - lo) * n + c];
            }
        });
    }
    // The one generator ends where the draws in order would leave it.
    Random::Seed(Random::Advance(seed, draws));

    if (level == kMaxLevel)
        FlattenSpikes(heights.get(), n);

    if (!building && engine)
        engine->BuildTerrainMesh(level, heights.get());
    UpdateCamera();
}

namespace {

// Neighbours of a sample at `value` that lie more than 0.01 below it, as the
// spike pass counts them: below v + (-0.01), the sum left unrounded.
inline int LowerThan(double limit, float a, float b, float c, float d)
{
    return int(a < limit) + int(b < limit) + int(c < limit) + int(d < limit);
}

// The spike pass over one row of n samples: `row` holds its values before
// the pass and is lowered in place; `above` is the row before it as the pass
// left it and `below` the row after it before the pass (null at the border).
void FlattenRow(float* row, const float* above, const float* below, int n)
{
    const int s = n - 1;
    const double drop = kSpikeDrop;
    // A neighbour that does not exist is never lower: +infinity stands in.
    constexpr float kNone = __builtin_inff();
    const auto flatten = [&](int c) {
        float& v = row[c];
        for (;;) {
            const double limit = double(v) + drop;
            const int lower =
                LowerThan(limit, c < s ? row[c + 1] : kNone, c > 0 ? row[c - 1] : kNone,
                          below ? below[c] : kNone, above ? above[c] : kNone);
            const float lowered = float(limit);
            // The second test stops a value so large that 0.01 no longer
            // changes it (never produced by a fill) from looping for ever.
            if (lower < 3 || lowered == v)
                break;
            v = lowered;
        }
    };
    if (!above || !below || n < 3) {
        for (int c = 0; c < n; ++c)
            flatten(c);
        return;
    }
    // Inside the grid every sample has four neighbours; most have fewer than
    // three below them at once.
    flatten(0);
    for (int c = 1; c < s; ++c) {
        const double limit = double(row[c]) + drop;
        if (LowerThan(limit, row[c + 1], row[c - 1], below[c], above[c]) >= 3)
            flatten(c);
    }
    flatten(s);
}

// Rows of the spike pass a thread takes at a time at level 5.
constexpr int kSpikeBlockRows = 16;

} // namespace

void Landscape::FlattenSpikes(float* map, int n)
{
    const int s = n - 1;
    const auto rowOf = [map, n](int r) { return map + size_t(r) * n; };
    const int blocks = n / kSpikeBlockRows;
    if (blocks < 4 || UsableProcessors() == 1) {
        for (int r = 0; r < n; ++r)
            FlattenRow(rowOf(r), r > 0 ? rowOf(r - 1) : nullptr, r < s ? rowOf(r + 1) : nullptr, n);
        return;
    }

    // A row's result depends only on its own values before the pass, the row
    // above as the pass left it and the row below before the pass. Blocks of
    // rows run at once, each first row taking the row above as it was before
    // the pass; then, in order, a first row whose row above came out
    // otherwise is worked out again, and so is every row after it whose row
    // above changed, until one comes out as it was. The result is that of
    // one pass in order, bit for bit.
    const std::unique_ptr<float[]> before(new (std::nothrow) float[size_t(n) * n]);
    if (!before) {
        for (int r = 0; r < n; ++r)
            FlattenRow(rowOf(r), r > 0 ? rowOf(r - 1) : nullptr, r < s ? rowOf(r + 1) : nullptr, n);
        return;
    }
    const auto beforeOf = [&before, n](int r) { return before.get() + size_t(r) * n; };
    const auto blockStart = [blocks](int k) { return k * kSpikeBlockRows; };
    const auto blockEnd = [&](int k) { return k + 1 == blocks ? n : blockStart(k + 1); };
    // The rows next to the blocks' edges, before any block changes them.
    for (int k = 1; k < blocks; ++k) {
        std::memcpy(beforeOf(blockStart(k) - 1), rowOf(blockStart(k) - 1),
                    size_t(n) * sizeof(float));
        std::memcpy(beforeOf(blockStart(k)), rowOf(blockStart(k)), size_t(n) * sizeof(float));
    }
    ForEachBlock(blocks, 1, [&](int first, int end) {
        for (int k = first; k < end; ++k) {
            const int a = blockStart(k), b = blockEnd(k);
            for (int r = a; r < b; ++r) {
                // The edge rows were kept above, before the blocks began.
                if (!((r == a && k > 0) || (r == b - 1 && k + 1 < blocks)))
                    std::memcpy(beforeOf(r), rowOf(r), size_t(n) * sizeof(float));
                const float* above = r == 0 ? nullptr : r == a ? beforeOf(r - 1) : rowOf(r - 1);
                const float* below = r == s ? nullptr : r == b - 1 ? beforeOf(r + 1) : rowOf(r + 1);
                FlattenRow(rowOf(r), above, below, n);
            }
        }
    });

    std::vector<float> again(static_cast<size_t>(n));
    const auto same = [n](const float* x, const float* y) {
        return std::memcmp(x, y, size_t(n) * sizeof(float)) == 0;
    };
    bool aboveChanged = false; // row r - 1 is not what row r was worked out with
    int nextStart = 1;
    for (int r = 1; r < n; ++r) {
        if (nextStart < blocks && r == blockStart(nextStart)) {
            aboveChanged = !same(rowOf(r - 1), beforeOf(r - 1));
            ++nextStart;
        }
        if (!aboveChanged)
            continue;
        std::memcpy(again.data(), beforeOf(r), size_t(n) * sizeof(float));
        FlattenRow(again.data(), rowOf(r - 1), r < s ? beforeOf(r + 1) : nullptr, n);
        aboveChanged = !same(again.data(), rowOf(r));
        if (aboveChanged)
            std::memcpy(rowOf(r), again.data(), size_t(n) * sizeof(float));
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
