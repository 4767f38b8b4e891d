// The terrain mesh as a glTF 2.0 binary (.glb): one JSON chunk describing a
// scene of one node and one mesh, and one binary chunk holding, in order, the
// positions, the normals, the colours and the triangle indices.

#include "engine/Types.h"
#include "tool/ExportCommand.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tool {
namespace {

constexpr uint32_t kGlbMagic = 0x46546C67;    // "glTF"
constexpr uint32_t kJsonChunk = 0x4E4F534A;   // "JSON"
constexpr uint32_t kBinaryChunk = 0x004E4942; // "BIN\0"
constexpr int kArrayBuffer = 34962;           // vertex attributes
constexpr int kElementArrayBuffer = 34963;    // indices
constexpr int kFloat = 5126;
constexpr int kUnsignedByte = 5121;
constexpr int kUnsignedInt = 5125;

// Little-endian bytes, whatever the machine's order.
class ByteSink {
public:
    explicit ByteSink(FILE* out) : out(out) { bytes.reserve(kFlushAt + 64); }

    void U32(uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(uint8_t(value >> shift));
        Flush(false);
    }
    void F32(float value) { U32(std::bit_cast<uint32_t>(value)); }
    void U8(uint8_t value)
    {
        bytes.push_back(value);
        Flush(false);
    }
    void Text(const std::string& text)
    {
        bytes.insert(bytes.end(), text.begin(), text.end());
        Flush(false);
    }
    // False once any write has failed.
    bool Flush(bool always)
    {
        if (ok && (always || bytes.size() >= kFlushAt))
            ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        if (always || bytes.size() >= kFlushAt)
            bytes.clear();
        return ok;
    }

private:
    static constexpr size_t kFlushAt = 1 << 16;
    FILE* out;
    std::vector<uint8_t> bytes;
    bool ok = true;
};

// The exact value of a float as a JSON number (17 digits give the double,
// which holds the float exactly).
std::string Number(float value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", double(value));
    return buffer;
}

std::string Triple(const float (&v)[3])
{
    // Appended in turn: g++ 12 at -O3 warns falsely (-Wrestrict) on "[" + string.
    std::string out = "[";
    out.append(Number(v[0])).append(",").append(Number(v[1])).append(",").append(Number(v[2]));
    return out.append("]");
}

// glTF asks for unit normals; the mesh's zero normal under deep water (which
// no light reaches) is written pointing up, like the water surface above it.
Vec3 UnitNormal(const Vec3& normal)
{
    return normal == Vec3{} ? Vec3{0.0f, 1.0f, 0.0f} : normal;
}

struct Layout {
    size_t vertices;
    size_t indices;
    size_t positionsAt, normalsAt, coloursAt, indicesAt, size;
};

Layout LayOut(int n)
{
    Layout layout;
    layout.vertices = size_t(n) * size_t(n);
    layout.indices = size_t(n - 1) * size_t(n - 1) * 6;
    layout.positionsAt = 0;
    layout.normalsAt = layout.positionsAt + layout.vertices * 12;
    layout.coloursAt = layout.normalsAt + layout.vertices * 12;
    layout.indicesAt = layout.coloursAt + layout.vertices * 4;
    layout.size = layout.indicesAt + layout.indices * 4;
    return layout;
}

std::string View(size_t offset, size_t length, int stride, int target)
{
    std::string view = "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                       ",\"byteLength\":" + std::to_string(length);
    if (stride)
        view += ",\"byteStride\":" + std::to_string(stride);
    return view + ",\"target\":" + std::to_string(target) + "}";
}

std::string Json(const Layout& layout, const float (&low)[3], const float (&high)[3])
{
    const std::string count = std::to_string(layout.vertices);
    std::string json;
    json +=
        "{\"asset\":{\"version\":\"2.0\",\"generator\":\"quillmoor-tool " QUILLMOOR_VERSION "\"},";
    json += "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],";
    // The mesh is laid out in the engine's left-handed world (x east, z
    // north, y up); glTF's is right-handed. Mirroring z in the node keeps the
    // buffer's values those of the mesh and the terrain the right way round;
    // the mirror also turns the mesh's clockwise triangles into glTF's
    // counter-clockwise front faces.
    json += "\"nodes\":[{\"name\":\"terrain\",\"mesh\":0,\"scale\":[1,1,-1]}],";
    json += "\"meshes\":[{\"name\":\"terrain\",\"primitives\":[{\"attributes\":"
            "{\"POSITION\":0,\"NORMAL\":1,\"COLOR_0\":2},\"indices\":3,\"material\":0,"
            "\"mode\":4}]}],";
    // The colours come from the vertices; a rough non-metal shows them as
    // the viewer's lighting does.
    json += "\"materials\":[{\"name\":\"terrain\",\"pbrMetallicRoughness\":"
            "{\"baseColorFactor\":[1,1,1,1],\"metallicFactor\":0,\"roughnessFactor\":1}}],";
    json += "\"buffers\":[{\"byteLength\":" + std::to_string(layout.size) + "}],";
    json += "\"bufferViews\":[" + View(layout.positionsAt, layout.vertices * 12, 12, kArrayBuffer) +
            "," + View(layout.normalsAt, layout.vertices * 12, 12, kArrayBuffer) + "," +
            View(layout.coloursAt, layout.vertices * 4, 4, kArrayBuffer) + "," +
            View(layout.indicesAt, layout.indices * 4, 0, kElementArrayBuffer) + "],";
    json += "\"accessors\":[";
    json += "{\"bufferView\":0,\"componentType\":" + std::to_string(kFloat) +
            ",\"count\":" + count + ",\"type\":\"VEC3\",\"min\":" + Triple(low) +
            ",\"max\":" + Triple(high) + "},";
    json += "{\"bufferView\":1,\"componentType\":" + std::to_string(kFloat) +
            ",\"count\":" + count + ",\"type\":\"VEC3\"},";
    json += "{\"bufferView\":2,\"componentType\":" + std::to_string(kUnsignedByte) +
            ",\"normalized\":true,\"count\":" + count + ",\"type\":\"VEC4\"},";
    json += "{\"bufferView\":3,\"componentType\":" + std::to_string(kUnsignedInt) +
            ",\"count\":" + std::to_string(layout.indices) + ",\"type\":\"SCALAR\"}";
    json += "]}";
    // The JSON chunk is padded with spaces to a multiple of 4 bytes.
    json.append((4 - json.size() % 4) % 4, ' ');
    return json;
}

} // namespace

bool WriteGlb(FILE* out, const TerrainVertex* vertices, int n)
{
    const Layout layout = LayOut(n);
    float low[3], high[3];
    for (int axis = 0; axis < 3; ++axis) {
        low[axis] = std::numeric_limits<float>::infinity();
        high[axis] = -std::numeric_limits<float>::infinity();
    }
    for (size_t k = 0; k < layout.vertices; ++k) {
        const float p[3] = {vertices[k].position.x, vertices[k].position.y, vertices[k].position.z};
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], p[axis]);
            high[axis] = std::max(high[axis], p[axis]);
        }
    }
    const std::string json = Json(layout, low, high);
    const uint64_t total = 12 + 8 + json.size() + 8 + uint64_t(layout.size);
    if (total > std::numeric_limits<uint32_t>::max())
        return false;

    ByteSink sink(out);
    sink.U32(kGlbMagic);
    sink.U32(2);
    sink.U32(uint32_t(total));
    sink.U32(uint32_t(json.size()));
    sink.U32(kJsonChunk);
    sink.Text(json);
    sink.U32(uint32_t(layout.size));
    sink.U32(kBinaryChunk);
    for (size_t k = 0; k < layout.vertices; ++k) {
        sink.F32(vertices[k].position.x);
        sink.F32(vertices[k].position.y);
        sink.F32(vertices[k].position.z);
    }
    for (size_t k = 0; k < layout.vertices; ++k) {
        const Vec3 normal = UnitNormal(vertices[k].normal);
        sink.F32(normal.x);
        sink.F32(normal.y);
        sink.F32(normal.z);
    }
    for (size_t k = 0; k < layout.vertices; ++k) {
        const uint32_t colour = vertices[k].colour; // 0x00RRGGBB
        sink.U8(uint8_t(colour >> 16));
        sink.U8(uint8_t(colour >> 8));
        sink.U8(uint8_t(colour));
        sink.U8(255);
    }
    // Cell (i, j) as the mesh cuts it, along its V01-V10 diagonal: (V00, V01,
    // V10) and (V01, V11, V10).
    for (int i = 0; i + 1 < n; ++i) {
        for (int j = 0; j + 1 < n; ++j) {
            const uint32_t v00 = uint32_t(i) * uint32_t(n) + uint32_t(j);
            const uint32_t v01 = v00 + 1;
            const uint32_t v10 = v00 + uint32_t(n);
            const uint32_t v11 = v10 + 1;
            for (uint32_t index : {v00, v01, v10, v01, v11, v10})
                sink.U32(index);
        }
    }
    return sink.Flush(true);
}

} // namespace tool
