#include "engine/Engine.h"

#include "engine/FrameCounter.h"
#include "engine/Parallel.h"
#include "engine/Scene.h"
#include "engine/Seed.h"
#include "math/Random.h"
#include "platform/Dialogs.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// The float pi, widened: every angle constant is the 32-bit value.
constexpr double kPi = double(3.1415927f);

// A colour channel from an untruncated double: cut toward zero and limited to
// 0..255. NaN gives 0, so that no conversion is undefined.
uint32_t Channel(double value)
{
    if (!(value > 0.0))
        return 0;
    if (value >= 255.0)
        return 255;
    return uint32_t(value);
}

// False for any value that is negative or not a number.
inline bool AtOrAbove(double value)
{
    return value >= 0.0;
}

} // namespace

Engine::Engine()
{
    for (int k = 0; k < kBubbleCount; ++k)
        sinTable[k] = float(std::sin(k * kPi / 10.0));
    RandomizeBubbles();
    frameCounter = &FrameCounter::Instance();
}

Engine::~Engine() = default;

void Engine::RandomizeBubbles()
{
    Random::Seed(ClockSeed());
    for (int k = 0; k < kBubbleCount; ++k) {
        Bubble& bubble = bubbles[k];
        bubble.x = kBubbleStartX;
        bubble.y = kBubbleStartY;
        bubble.amplitude = float((Random::Next() / 16383.5 + 0.0) * 30.0);
        bubble.step = Random::Next() % 6 + 3;
        bubble.period = Random::Next() % 4;
        bubble.counter = bubble.period - k;
    }
}

void Engine::ApplySettings(const EngineSettings& settings)
{
    patchesPerSide = int32_t(settings.patchesPerSide);
    fullscreen = settings.fullscreen;
    lightOn = settings.light;
    cloudsOn = settings.clouds;
    fogOn = settings.fog;
}

uint32_t Engine::HeightColour(float height)
{
    const double h = height;
    const double level = kWaterLevel; // -1.2 as a float
    if (h > -level) {
        const uint32_t grey = Channel(128.0 + std::trunc((h + level) * 55.5));
        return grey << 16 | grey << 8 | grey;
    }
    if (h > 0.0) {
        const double k = std::trunc(h * 44.5);
        return Channel(90.0 + k) << 16 | Channel(60.0 + k) << 8;
    }
    if (h >= level)
        return Channel(h * -44.5 + 128.0) << 8;
    if (h < level)
        return Channel(128.0 + std::trunc((h - level) * -55.5));
    return 0; // not a number
}

void Engine::BuildTerrainMesh(int level, const float* heights)
{
    if (level < 3 || level > 5 || heights == nullptr) {
        platform::MessageBoxes().ShowMessage(heights == nullptr
                                                 ? "Cannot build the terrain mesh: no heightmap"
                                                 : "Cannot build the terrain mesh: level " +
                                                       std::to_string(level) + " is not 3, 4 or 5",
                                             "Error");
        return;
    }
    const int s = 1 << (2 * level); // quads per side
    const int n = s + 1;            // vertices per side
    // 40 / (s - 1), not 40 / s: the mesh reaches slightly beyond the 40 x 40 square.
    const float spacing = float(40.0 / (s - 1));

    // Every field of every vertex is written below, so the array is not
    // cleared first (a TerrainVertex's members would otherwise be zeroed:
    // 29 MB written twice at level 5).
    std::unique_ptr<TerrainVertex[]> mesh(
        static_cast<TerrainVertex*>(::operator new[](size_t(n) * n * sizeof(TerrainVertex))));

    // Grid coordinates are running sums of the float spacing in double; every
    // partial sum of up to 1024 floats is exact in double, so coordinate k is
    // exactly k x spacing.
    std::vector<float> grid(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        grid[size_t(k)] = float(k * double(spacing));
    const auto position = [&](int i, int j) {
        return Vec3{grid[size_t(j)], heights[size_t(i) * n + j], grid[size_t(i)]};
    };

    // Blocks of rows, each worked out from the heights alone (positions,
    // colours and normals at once), so that the result is the same on any
    // number of threads. Each block keeps the face normals of two cell rows
    // (those above and below the vertex row being finished): cell (i, j)
    // holds triangle A = (V00, V01, V10) at [2j] and triangle B = (V01, V11,
    // V10) at [2j + 1].
    constexpr int kBlockRows = 16;
    ForEachBlock(n, kBlockRows, [&](int firstRow, int endRow) {
        std::vector<Vec3> cellRows(size_t(4) * s);
        const auto cellRow = [&](int i) { return &cellRows[size_t(i & 1) * 2 * s]; };
        const auto buildCellRow = [&](int i) {
            Vec3* cells = cellRow(i);
            for (int j = 0; j < s; ++j) {
                const Vec3 v00 = position(i, j);
                const Vec3 v01 = position(i, j + 1);
                const Vec3 v10 = position(i + 1, j);
                const Vec3 v11 = position(i + 1, j + 1);
                if (v00.y <= kWaterLevel && v01.y <= kWaterLevel && v10.y <= kWaterLevel &&
                    v11.y <= kWaterLevel) {
                    cells[2 * j] = {};
                    cells[2 * j + 1] = {};
                } else {
                    cells[2 * j] = Normalize(Cross(v00 - v10, v00 - v01));
                    cells[2 * j + 1] = Normalize(Cross(v11 - v01, v11 - v10));
                }
            }
        };

        if (firstRow > 0)
            buildCellRow(firstRow - 1);
        for (int i = firstRow; i < endRow; ++i) {
            // Cells (i, *) replace cells (i - 2, *), which no vertex needs any more.
            if (i < s)
                buildCellRow(i);
            const Vec3* below = i < s ? cellRow(i) : nullptr;
            const Vec3* above = i > 0 ? cellRow(i - 1) : nullptr;
            TerrainVertex* row = &mesh[size_t(i) * n];
            const float* heightRow = &heights[size_t(i) * n];
            for (int j = 0; j < n; ++j) {
                // Every triangle that holds vertex (i, j): A of (i, j); A and B
                // of (i, j - 1); A and B of (i - 1, j); B of (i - 1, j - 1).
                Vec3 sum;
                if (below && j < s)
                    sum = sum + below[2 * j];
                if (below && j > 0)
                    sum = sum + below[2 * j - 2] + below[2 * j - 1];
                if (above && j < s)
                    sum = sum + above[2 * j] + above[2 * j + 1];
                if (above && j > 0)
                    sum = sum + above[2 * j - 1];
                row[j].position = {grid[size_t(j)], heightRow[j], grid[size_t(i)]};
                row[j].normal = Normalize(sum);
                row[j].colour = HeightColour(heightRow[j]);
            }
        }
    });

    vertices = std::move(mesh);
    BuildPatches(level);
    if (cloudsOn)
        BuildCloudTexture(level, heights);
}

void Engine::SetCamera(const Vec3& camera, const Matrix4& view)
{
    // Copies: either argument may live in this record.
    const Vec3 position = camera;
    const Matrix4 v = view;

    if (position.z < kWaterLevel) {
        underwater = 1;
        // Not clamped: below a height of about -2.61 the value passes 255 and
        // spills into the green byte. Only the conversion is guarded.
        const double t = std::trunc((double(position.z) - kWaterLevel) * -90.0 + 128.0);
        const int64_t tint = t < 4294967295.0 ? int64_t(t) : int64_t(4294967295);
        underwaterTint = 0x99000000u | uint32_t(tint);
    } else {
        underwater = 0;
    }

    viewMatrix = v;
    SetTransform(kViewTransform, viewMatrix);

    const Matrix4 inverse = Inverse(Multiply(viewMatrix, projectionMatrix));
    for (int i = 0; i < 8; ++i) {
        const Vec3 clip{(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : 0.0f};
        frustum.corners[i] = TransformCoord(clip, inverse);
    }
    BuildHullPlanes(frustum);

    sunPosition = {float(double(position.x) + sunOffset.x), sunOffset.y,
                   float(double(position.y) + sunOffset.z)};

    UpdateView(position);
}

namespace {

// values[k][i] = plane k of `planes` at corner i of `hull`, each exactly as
// PlaneDotCoord computes it. Plane-major so that the eight corners of one
// plane are computed side by side.
void PlaneValues(const Plane (&planes)[6], const Hull& hull, double (&values)[6][8])
{
    double x[8], y[8], z[8];
    for (int i = 0; i < 8; ++i) {
        x[i] = hull.corners[i].x;
        y[i] = hull.corners[i].y;
        z[i] = hull.corners[i].z;
    }
    for (int k = 0; k < 6; ++k) {
        const double a = planes[k].a, b = planes[k].b, c = planes[k].c, d = planes[k].d;
        for (int i = 0; i < 8; ++i)
            values[k][i] = a * x[i] + b * y[i] + c * z[i] + d;
    }
}

// SegmentCrossesFace with the plane's values at the two ends already known.
bool CrossesFace(Vec3 s0, Vec3 s1, double d0, double d1, const Vec3 (&face)[4], const Plane& plane)
{
    // A value of exactly 0 touches the plane; NaN counts as below.
    if (d0 > 0.0 && d1 > 0.0)
        return false;
    if (!AtOrAbove(d0) && !AtOrAbove(d1))
        return false;
    // Both ends on the plane: the segment lies in it, which is no crossing,
    // even where rounding leaves the direction slightly off the plane.
    if (d0 == 0.0 && d1 == 0.0)
        return false;

    Vec3 point;
    if (!PlaneIntersectLine(plane, s0, s1, &point))
        return false;

    // Project onto the two axes other than the normal's largest one (ties drop z).
    const double a = std::fabs(plane.a), b = std::fabs(plane.b), c = std::fabs(plane.c);
    int uAxis = 0, vAxis = 1;
    if (a > b && a > c) {
        uAxis = 1;
        vAxis = 2;
    } else if (b > a && b > c) {
        uAxis = 0;
        vAxis = 2;
    }
    const auto component = [](Vec3 p, int axis) {
        return double(axis == 0 ? p.x : axis == 1 ? p.y : p.z);
    };
    double qu[4], qv[4];
    for (int k = 0; k < 4; ++k) {
        qu[k] = component(face[k], uAxis);
        qv[k] = component(face[k], vAxis);
    }
    const double pu = component(point, uAxis);
    const double pv = component(point, vAxis);

    // Inside means strictly left of every edge for a counter-clockwise face
    // (orientation >= 0), and right of or on every edge for a clockwise one.
    const double orientation =
        (qu[1] - qu[0]) * (qv[2] - qv[0]) - (qv[1] - qv[0]) * (qu[2] - qu[0]);
    for (int k = 0; k < 4; ++k) {
        const int next = (k + 1) & 3;
        const double e = (qu[next] - qu[k]) * (pv - qv[k]) - (qv[next] - qv[k]) * (pu - qu[k]);
        if (orientation >= 0.0 ? !(e > 0.0) : !(e <= 0.0))
            return false;
    }
    return true;
}

// Does any edge of `edges` cross a face of `faces`? `values` holds the planes
// of `faces` at the corners of `edges`.
bool EdgesCrossFaces(const Hull& edges, const Hull& faces, const double (&values)[6][8])
{
    for (const auto& edge : kHullEdges) {
        const int e0 = edge[0], e1 = edge[1];
        for (int f = 0; f < 6; ++f) {
            const double d0 = values[f][e0], d1 = values[f][e1];
            // The common case, both ends strictly on one side, costs no more here.
            if ((d0 > 0.0 && d1 > 0.0) || (d0 < 0.0 && d1 < 0.0))
                continue;
            const int* q = kHullFaceCorners[f];
            const Vec3 face[4] = {faces.corners[q[0]], faces.corners[q[1]], faces.corners[q[2]],
                                  faces.corners[q[3]]};
            if (CrossesFace(edges.corners[e0], edges.corners[e1], d0, d1, face, faces.planes[f]))
                return true;
        }
    }
    return false;
}

} // namespace

bool Engine::IsBoxVisible(const Hull& box) const
{
    // A corner inside or on every frustum plane makes the box visible; every
    // corner below one and the same plane (a value that is not a number counts
    // as below) makes it invisible. The order of the tests does not change the
    // answer, only its cost: one corner first, which settles most boxes that
    // are in view, then plane by plane, which ends at the first plane that has
    // every corner below it, as for most boxes out of view.
    bool firstInside = true;
    for (const Plane& plane : frustum.planes)
        firstInside = firstInside && AtOrAbove(PlaneDotCoord(plane, box.corners[0]));
    if (firstInside)
        return true;

    double x[8], y[8], z[8];
    for (int i = 0; i < 8; ++i) {
        x[i] = box.corners[i].x;
        y[i] = box.corners[i].y;
        z[i] = box.corners[i].z;
    }
    double boxValues[6][8];
    unsigned inside = 0xFF; // bit i: corner i is inside or on every plane so far
    for (int k = 0; k < 6; ++k) {
        const Plane& plane = frustum.planes[k];
        const double a = plane.a, b = plane.b, c = plane.c, d = plane.d;
        unsigned below = 0;
        for (int i = 0; i < 8; ++i) {
            const double value = a * x[i] + b * y[i] + c * z[i] + d;
            boxValues[k][i] = value;
            below |= unsigned(!AtOrAbove(value)) << i;
        }
        if (below == 0xFF)
            return false;
        inside &= ~below;
    }
    if (inside != 0)
        return true;

    // Frustum edges across box faces, then box edges across frustum faces.
    double frustumValues[6][8];
    PlaneValues(box.planes, frustum, frustumValues);
    if (EdgesCrossFaces(frustum, box, frustumValues) || EdgesCrossFaces(box, frustum, boxValues))
        return true;

    // No crossing at all: either the frustum starts inside the box, or they are apart.
    for (int k = 0; k < 6; ++k)
        if (!AtOrAbove(frustumValues[k][0]))
            return false;
    return true;
}

bool SegmentCrossesFace(Vec3 s0, Vec3 s1, const Vec3 (&face)[4], const Plane& plane)
{
    return CrossesFace(s0, s1, PlaneDotCoord(plane, s0), PlaneDotCoord(plane, s1), face, plane);
}
