/*
 * Exports a terrain as raw floats, a greyscale PNG or a mesh. RunExport opens the output first,
 * gets the heights from a replayed demo or from the terrain options, steps down to the wanted
 * level, and calls one writer. The heightmap writers read the landscape's samples directly, while
 * the mesh writers run in a callback of the null engine as the landscape rebuilds its mesh. The
 * output is committed last, after a writer has reported success.
 */
#include "tool/ExportCommand.h"

#include "backends/null/NullEngine.h"
#include "engine/Types.h"
#include "landscape/Landscape.h"
#include "platform/OutputFile.h"
#include "platform/PngFile.h"
#include "tool/RenderSession.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <png.h>

namespace tool {
namespace {

constexpr const char* kCommand = "export";

// %.9g, which round-trips a float; a zero of either sign is written "0".
void PutFloat(std::string& line, float value)
{
    // The longest result, such as -1.17549435e-38, has 15 characters. Without the case for zero, a
    // negative zero would print as "-0".
    char buffer[32];
    const int length = value == 0.0f ? std::snprintf(buffer, sizeof buffer, "0")
                                     : std::snprintf(buffer, sizeof buffer, "%.9g", double(value));
    line.append(buffer, size_t(length));
}

void PutVec3(std::string& line, const char* tag, const Vec3& v)
{
    line += tag;
    line += ' ';
    PutFloat(line, v.x);
    line += ' ';
    PutFloat(line, v.y);
    line += ' ';
    PutFloat(line, v.z);
    line += '\n';
}

} // namespace

bool WriteRaw32(FILE* out, const float* heights, size_t count)
{
    // In memory the samples already have the file's layout, so one call writes them all. Other
    // hosts take the loop below, where 1.0f (0x3F800000) goes out as 00 00 80 3F.
    if constexpr (std::endian::native == std::endian::little)
        return std::fwrite(heights, sizeof(float), count, out) == count;
    for (size_t k = 0; k < count; ++k) {
        const uint32_t bits = std::bit_cast<uint32_t>(heights[k]);
        const unsigned char bytes[4] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16),
                                        uint8_t(bits >> 24)};
        if (std::fwrite(bytes, 1, 4, out) != 4)
            return false;
    }
    return true;
}

bool WritePng16(FILE* out, const float* heights, int n, float minHeight, float maxHeight,
                std::string* error)
{
    // Every row, big-endian 16-bit samples as PNG stores them, made before
    // libpng starts so that nothing needs cleaning up after its longjmp.
    std::vector<png_byte> pixels(size_t(n) * n * 2);
    const double low = minHeight;
    const double range = double(maxHeight) - low;
    for (size_t k = 0; k < size_t(n) * n; ++k) {
        // A flat terrain has range 0, and the test keeps it from dividing by zero.
        const double t = range > 0.0 ? (heights[k] - low) / range : 0.0;
        // With heights from -2 to 6, a height of 0 gives t = 0.25, then 16383.75, rounded to 16384
        // and stored as the bytes 40 00. The clamp also turns a NaN into 0, as fmax returns its
        // other operand.
        const long grey = std::lround(std::fmin(std::fmax(t, 0.0), 1.0) * 65535.0);
        pixels[2 * k] = png_byte(grey >> 8);
        pixels[2 * k + 1] = png_byte(grey & 0xFF);
    }
    std::vector<const uint8_t*> rows(static_cast<size_t>(n));
    // The rows point into `pixels`, which must not be resized until WritePng returns.
    for (int r = 0; r < n; ++r)
        rows[size_t(r)] = &pixels[size_t(r) * n * 2];

    return platform::WritePng(out, n, n, 16, PNG_COLOR_TYPE_GRAY, rows.data(), error);
}

bool WriteObj(FILE* out, const TerrainVertex* vertices, int n)
{
    const size_t count = size_t(n) * n;
    std::string line;
    line.reserve(1 << 16);
    // Gathers text and writes it once 32 KiB are waiting. True can mean that nothing was due yet,
    // so the last call must pass true to write the rest.
    const auto flush = [&](bool always) {
        if (line.size() < (1 << 15) && !always)
            return true;
        const bool ok = std::fwrite(line.data(), 1, line.size(), out) == line.size();
        line.clear();
        return ok;
    };
    std::fprintf(out, "# Quillmoor terrain mesh: %d x %d vertices\n", n, n);
    for (size_t k = 0; k < count; ++k) {
        PutVec3(line, "v", vertices[k].position);
        if (!flush(false))
            return false;
    }
    // OBJ numbers v and vn lines separately, each from 1 in file order. Writing both lists in the
    // same vertex order gives a vertex one number for both, hence the "a//a" pairs in the faces.
    for (size_t k = 0; k < count; ++k) {
        PutVec3(line, "vn", vertices[k].normal);
        if (!flush(false))
            return false;
    }
    // Cell (i, j): V00 = (i, j), V01 = (i, j + 1), V10 = (i + 1, j), V11 =
    // (i + 1, j + 1), 1-based. The mesh normals use the triangles (V00, V01,
    // V10) and (V01, V11, V10); written here in the opposite order, so that
    // their right-handed face normals point up like the vertex normals.
    char buffer[128];
    for (int i = 0; i + 1 < n; ++i) {
        for (int j = 0; j + 1 < n; ++j) {
            // For n = 3, cell (1, 0) has v00 = 4, v01 = 5, v10 = 7 and v11 = 8, which gives the
            // faces 4 7 5 and 5 7 8.
            const size_t v00 = size_t(i) * n + j + 1;
            const size_t v01 = v00 + 1;
            const size_t v10 = v00 + n;
            const size_t v11 = v10 + 1;
            // At 1025 x 1025 vertices the numbers reach 1050625, and the two lines take at most
            // 106 of the 128 characters.
            const int length =
                std::snprintf(buffer, sizeof buffer,
                              "f %zu//%zu %zu//%zu %zu//%zu\n"
                              "f %zu//%zu %zu//%zu %zu//%zu\n",
                              v00, v00, v10, v10, v01, v01, v01, v01, v10, v10, v11, v11);
            line.append(buffer, size_t(length));
            if (!flush(false))
                return false;
        }
    }
    return flush(true);
}

namespace {

// Replays the demo of --demo as render does, on the viewer's start engine,
// and hands out the heightmap it ends with and its level.
bool ReplayDemoTerrain(const ExportOptions& options, int* level, std::unique_ptr<float[]>* heights,
                       std::string* error)
{
    Demo demo;
    if (!LoadDemo(options.demo, options.terrain, &demo, error))
        return false;
    RenderSession session;
    if (!session.Start(EngineChoice{}, demo, error))
        return false;
    session.Replay(demo);
    const Landscape& landscape = session.GetLandscape();
    if (!landscape.heights) {
        *error = options.demo + ": the demo ends without a terrain";
        return false;
    }
    *level = landscape.GetLevel();
    *heights = std::make_unique<float[]>(landscape.SampleCount());
    // Copied because the landscape belongs to the session, which ends with this function.
    std::copy_n(landscape.heights.get(), landscape.SampleCount(), heights->get());
    return true;
}

} // namespace

int RunExport(std::vector<std::string_view> arguments)
{
    ExportOptions options;
    std::string error;
    if (!ParseExportOptions(arguments, &options, &error)) {
        ReportError(kCommand, error);
        return kExitFailure;
    }
    if (options.help) {
        PrintExportHelp(stdout);
        return kExitOk;
    }

    // Opened before the replay, so that a path that cannot be written fails without that work.
    platform::OutputFile output;
    if (!output.Open(options.output, &error)) {
        ReportError(kCommand, error);
        return kExitFailure;
    }

    // The heightmap at the end of the demo, made before this command's own
    // message boxes are installed (the session installs its own).
    int level = 5;
    std::unique_ptr<float[]> demoHeights;
    if (!options.demo.empty()) {
        if (!ReplayDemoTerrain(options, &level, &demoHeights, &error)) {
            ReportError(kCommand, error);
            return kExitFailure;
        }
        // An empty optional compares less than any value, so this is false without --level.
        if (options.level > level) {
            ReportError(kCommand, options.demo + ": the demo ends at level " +
                                      std::to_string(level) + ", below --level " +
                                      std::to_string(*options.level) +
                                      " (a level up would take new randomness)");
            return kExitFailure;
        }
    }
    const int wanted = options.level.value_or(level);

    ToolDialogs dialogs;
    ApplySeedOverride(options.terrain);
    NullEngine engine;
    if (!engine.Init(nullptr)) {
        ReportError(kCommand, "the engine did not start");
        return kExitFailure;
    }
    Landscape landscape;
    landscape.engine = &engine;
    if (demoHeights) {
        landscape.level = level;
        landscape.heights = std::move(demoHeights);
    } else {
        MakeTerrain(landscape, options.terrain);
    }
    // From level 5 to 3 this takes two steps, 1025 to 257 to 65 samples per side. A message box
    // stops the loop, which could otherwise go on forever if a step failed and left the level
    // unchanged.
    while (landscape.GetLevel() > wanted && dialogs.shown == 0)
        landscape.LevelDown();
    if (dialogs.shown != 0 || landscape.GetLevel() != wanted) {
        ReportError(kCommand, "the terrain could not be made");
        return kExitFailure;
    }

    const int n = landscape.SamplesPerSide();
    // Fetched after the last level down, when the heights are final.
    const float* heights = landscape.heights.get();
    bool written = false;
    error.clear();
    switch (options.format) {
    case ExportFormat::Raw32:
        written = WriteRaw32(output.Stream(), heights, landscape.SampleCount());
        break;
    case ExportFormat::Png16: {
        float low = heights[0], high = heights[0];
        for (size_t k = 1; k < landscape.SampleCount(); ++k) {
            low = std::fmin(low, heights[k]);
            high = std::fmax(high, heights[k]);
        }
        std::fprintf(stderr, "height range %.9g .. %.9g\n", double(low), double(high));
        written = WritePng16(output.Stream(), heights, n, low, high, &error);
        break;
    }
    case ExportFormat::Obj:
    case ExportFormat::Glb:
        // Called from within RebuildMesh below. If no mesh arrives, `written` stays false and the
        // export fails. The lambda refers to locals, so it is removed again right after the
        // rebuild.
        engine.onMesh = [&](int, const TerrainVertex* vertices, size_t) {
            written = options.format == ExportFormat::Obj ? WriteObj(output.Stream(), vertices, n)
                                                          : WriteGlb(output.Stream(), vertices, n);
        };
        landscape.RebuildMesh();
        engine.onMesh = nullptr;
        break;
    }
    if (!written) {
        // The output names the reason of a failed write; libpng's own failures name theirs.
        ReportError(kCommand, output.WriteFailed() || error.empty() ? output.WriteError() : error);
        return kExitFailure;
    }
    // Finishing the file can fail too, so success is reported only after this.
    if (!output.Commit(&error)) {
        ReportError(kCommand, error);
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace tool
