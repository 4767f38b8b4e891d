#pragma once

#include "tool/ToolOptions.h"

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct TerrainVertex;

namespace tool {

enum class ExportFormat { Raw32, Png16, Obj, Glb };

struct ExportOptions {
    TerrainOptions terrain;
    std::optional<int> level; // --level L; without it 5, or the level a demo ends at
    std::string demo;         // --demo FILE, or empty
    ExportFormat format = ExportFormat::Raw32;
    std::string output;
    bool help = false;
};

// Parses the arguments after "export"; false with *error naming the problem.
bool ParseExportOptions(std::span<const std::string_view> arguments, ExportOptions* options,
                        std::string* error);
// The table the parser and the help text are made from.
const platform::OptionTable<ExportOptions>& ExportOptionTable();
void PrintExportHelp(FILE* out);
// The export subcommand: 0 on success, 2 on any failure (after one line on
// standard error, leaving no output file).
int RunExport(std::vector<std::string_view> arguments);

// The writers, each to an open stream; false on a write failure.
bool WriteRaw32(FILE* out, const float* heights, size_t count);
// 16-bit greyscale, min..max mapped linearly onto 0..65535 (all 0 when flat);
// *error holds libpng's message when it fails.
bool WritePng16(FILE* out, const float* heights, int samplesPerSide, float minHeight,
                float maxHeight, std::string* error);
// One v and one vn line per vertex, then two triangles per grid cell split
// along the V01-V10 diagonal, ordered so that their right-handed face
// normals point up (+y) like the vertex normals.
bool WriteObj(FILE* out, const TerrainVertex* vertices, int samplesPerSide);
// A glTF 2.0 binary of one node and one mesh: the vertices' positions and
// normals as they are (a zero normal as (0, 1, 0): glTF allows only unit
// normals), their colours as normalised RGBA bytes with alpha 255, and the
// mesh's two triangles per grid cell as 32-bit indices. The node mirrors z,
// which turns the engine's left-handed world into glTF's right-handed one.
bool WriteGlb(FILE* out, const TerrainVertex* vertices, int samplesPerSide);

} // namespace tool
