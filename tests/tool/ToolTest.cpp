/*
 * Runs the built export tool as a child process and compares what it writes with terrain made
 * inside the test process. The fixture gives each test a fresh folder, and the tool runs there
 * with relative file names, so files, output streams and exit status can be inspected afterwards.
 * Expected heights and meshes come from the landscape code on a null engine, so the tests check
 * that the tool passes terrain through faithfully, not that the terrain itself is right. Raw
 * floats, OBJ text and glb chunks are read back and compared exactly; only PNG samples get a
 * rounding tolerance.
 */
#include "PngRead.h"
#include "ViewerProcess.h"
#include "backends/null/NullEngine.h"
#include "engine/Seed.h"
#include "landscape/Landscape.h"
#include "landscape/TerrainOptions.h"
#include "tool/ToolOptions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Longer than any run takes, even under the sanitizers.
constexpr int kRunLimitMs = 600000;

// The default status of -1 matches neither the 0 nor the 2 that the tests expect, so a program
// that could not be started shows up as a failed run with empty streams.
struct RunResult {
    int status = -1; // the exit status, or 128 + the signal that ended the run
    std::string out;
    std::string err;
};

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string rather than an error, so callers notice it only through their size or content checks.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `program` with `arguments` in `folder`, capturing both output streams
// outside it.
RunResult RunProgram(const fs::path& folder, const std::string& program,
                     const std::vector<std::string>& arguments)
{
    e2e::ViewerProcess child;
    RunResult result;
    if (!child.Start(program, arguments, true, folder.string()))
        return result;
    // Waiting comes before the two reads, so the streams are taken once the run is over and not
    // while the child may still be writing. No status from the wait becomes -1.
    result.status = child.Wait(kRunLimitMs).value_or(-1);
    result.out = child.Output();
    result.err = child.ErrorOutput();
    return result;
}

// The real quillmoor-tool.
RunResult RunTool(const fs::path& folder, const std::vector<std::string>& arguments)
{
    return RunProgram(folder, QUILLMOOR_TOOL_PATH, arguments);
}

// Names in `folder` other than the captured streams.
std::vector<std::string> FolderContents(const fs::path& folder)
{
    // Directory iteration has no specified order. Compare the result directly only when at most
    // one name is expected; with more entries, check the size or sort first.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// The heightmap the tool should have written, made in this process.
std::vector<float> ExpectedHeights(int level, std::optional<uint32_t> seed)
{
    // Declared before the landscape, which keeps a plain pointer to it, so that the engine is
    // destroyed last.
    NullEngine engine;
    EXPECT_TRUE(engine.Init(nullptr));
    Landscape landscape;
    landscape.engine = &engine;
    TerrainOptions options;
    options.seed = seed;
    MakeTerrain(landscape, options);
    // The override is set by a free function and not on the landscape, so it would outlast this
    // call. Clearing it keeps one test's seed out of terrain made later in the same process.
    SetSeedOverride(std::nullopt);
    // Levels are only ever stepped down here. Asking for a level above the one the terrain starts
    // at returns the starting level's heights unchanged.
    while (landscape.GetLevel() > level)
        landscape.LevelDown();
    // Copies the samples out, because the landscape and its height array are gone once this
    // returns.
    return {landscape.heights.get(), landscape.heights.get() + landscape.SampleCount()};
}

// The mesh the engine builds for the example terrain at `level`.
std::vector<TerrainVertex> ExpectedMesh(int level)
{
    NullEngine engine;
    EXPECT_TRUE(engine.Init(nullptr));
    Landscape landscape;
    landscape.engine = &engine;
    landscape.ExampleTerrain();
    while (landscape.GetLevel() > level)
        landscape.LevelDown();
    std::vector<TerrainVertex> mesh;
    // The hook is set after the level steps and copies the vertices during the call, so the
    // pointer need not stay valid afterwards. Each call replaces the earlier contents, so the last
    // mesh reported is the one returned.
    engine.onMesh = [&](int, const TerrainVertex* vertices, size_t count) {
        mesh.assign(vertices, vertices + count);
    };
    landscape.RebuildMesh();
    return mesh;
}

std::vector<float> FloatsOf(const std::string& bytes)
{
    // Whole floats only: 10 bytes would give 2 values and drop the last 2 bytes, which is why
    // callers check the byte count where it matters. The copy uses the machine's own byte order.
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

// Owns one temporary folder per test. GoogleTest builds a new fixture object for each test, so no
// test sees another's files.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
        std::string pattern = (base / "quillmoor-tool-test-XXXXXX").string();
        // mkdtemp replaces the X's in place with a unique suffix, so it needs the string's
        // writable buffer, and the finished name is read back from the same string.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Assigned only after the folder exists, so TearDown never deletes recursively in a place
        // this test did not create.
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

} // namespace

TEST_F(ToolTest, Raw32HoldsTheHeightsOfTheExampleTerrain)
{
    // Neither terrain, level nor format is given, so this pins the defaults: the example terrain,
    // level 5 and raw 32-bit floats.
    const RunResult run = RunTool(folder, {"export", "-o", "map.raw"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string bytes = ReadFile(folder / "map.raw");
    // The side is 4^5 + 1 = 1025 samples at 4 bytes each. Checking the size first also keeps the
    // float conversion from hiding stray trailing bytes.
    ASSERT_EQ(bytes.size(), size_t(1025) * 1025 * 4);
    EXPECT_EQ(FloatsOf(bytes), ExpectedHeights(5, std::nullopt));
    // The output must be the only name left, so a temporary file that stayed behind would fail
    // here.
    EXPECT_EQ(FolderContents(folder), std::vector<std::string>{"map.raw"});
}

TEST_F(ToolTest, Raw32OfALowerLevelGoesToStandardOutput)
{
    const RunResult run = RunTool(folder, {"export", "--example", "--level", "3", "-o", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Two levels down the side is 4^3 + 1 = 65. The exact size also proves that no message is
    // mixed into the data on standard output.
    ASSERT_EQ(run.out.size(), size_t(65) * 65 * 4);
    EXPECT_EQ(FloatsOf(run.out), ExpectedHeights(3, std::nullopt));
    EXPECT_TRUE(FolderContents(folder).empty());
}

TEST_F(ToolTest, SeedMakesTheSameTerrainAsTheClockWouldWithThatValue)
{
    // 4294967295 is the largest uint32_t, so a seed parsed as a signed 32-bit number would fail.
    // Runs a and b swap the "--name value" and "--name=value" spellings between the two options
    // and must still agree byte for byte.
    const RunResult a = RunTool(folder, {"export", "--seed", "4294967295", "--level=4", "-o", "a"});
    const RunResult b = RunTool(folder, {"export", "--seed=4294967295", "--level", "4", "-o", "b"});
    const RunResult c = RunTool(folder, {"export", "--level", "4", "-o", "c"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    ASSERT_EQ(c.status, 0) << c.err;
    const std::string bytes = ReadFile(folder / "a");
    EXPECT_EQ(bytes, ReadFile(folder / "b"));
    // Without a seed the same level must differ; otherwise an ignored --seed would go unnoticed in
    // the comparison of a with b.
    EXPECT_NE(bytes, ReadFile(folder / "c"));
    EXPECT_EQ(FloatsOf(bytes), ExpectedHeights(4, 4294967295u));
}

TEST_F(ToolTest, Png16MapsTheHeightRangeOntoTheGreyScale)
{
    const RunResult run =
        RunTool(folder, {"export", "--format", "png16", "--level", "3", "-o", "map.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<float> heights = ExpectedHeights(3, std::nullopt);
    const float low = *std::min_element(heights.begin(), heights.end());
    const float high = *std::max_element(heights.begin(), heights.end());
    char range[96];
    // Nine significant digits are enough to recover a float exactly, so the printed range lets a
    // reader turn grey values back into heights.
    std::snprintf(range, sizeof range, "height range %.9g .. %.9g\n", double(low), double(high));
    EXPECT_EQ(run.err, range);

    const testpng::Image image = testpng::Read((folder / "map.png").string());
    ASSERT_EQ(testpng::Describe(image), "65 x 65, 16-bit grey");
    const std::vector<uint16_t> samples = testpng::Samples16(image);
    ASSERT_EQ(samples.size(), heights.size());
    for (size_t k = 0; k < heights.size(); ++k) {
        // Linear map from low..high to 0..1, done in double. With low -10 and high 30, height 0
        // gives t = 0.25 and 16383.75 on the grey scale, so the sample must be 16384.
        const double t = (double(heights[k]) - low) / (double(high) - low);
        // Half a step is the most that rounding to the nearest integer can be off; the tiny extra
        // allows for error in the double arithmetic.
        ASSERT_NEAR(samples[k], t * 65535.0, 0.5 + 1e-9) << k;
    }
    // The lowest and highest samples must land exactly on the ends of the scale, so the full
    // 16-bit range is used.
    EXPECT_EQ(*std::min_element(samples.begin(), samples.end()), 0);
    EXPECT_EQ(*std::max_element(samples.begin(), samples.end()), 65535);
}

TEST_F(ToolTest, ObjHoldsTheTerrainMesh)
{
    const RunResult run =
        RunTool(folder, {"export", "--format", "obj", "--level", "3", "-o", "mesh.obj"});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::vector<TerrainVertex> mesh = ExpectedMesh(3);
    ASSERT_EQ(mesh.size(), 65u * 65u);

    std::ifstream in(folder / "mesh.obj");
    std::vector<Vec3> positions, normals;
    std::vector<std::array<size_t, 3>> faces;
    int zeroNormals = 0;
    std::string line;
    // Sorts each line by its tag. Positions and normals are collected in file order, which must be
    // the mesh's vertex order for the comparison by index below.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        if (tag == "v" || tag == "vn") {
            Vec3 v;
            fields >> v.x >> v.y >> v.z;
            ASSERT_FALSE(fields.fail()) << line;
            (tag == "v" ? positions : normals).push_back(v);
            // Matches the whole line, so a zero normal must be written as exactly this text. The
            // count is compared later with the zero normals in the mesh.
            zeroNormals += line == "vn 0 0 0";
        } else if (tag == "f") {
            std::array<size_t, 3> face{};
            for (size_t& index : face) {
                std::string corner;
                fields >> corner;
                // A corner is "position//normal" with no texture index, and both numbers must be
                // equal: "66//66" is accepted as 66, "66//67" is not.
                const size_t slashes = corner.find("//");
                ASSERT_NE(slashes, std::string::npos) << line;
                index = std::stoul(corner.substr(0, slashes));
                ASSERT_EQ(corner.substr(slashes + 2), std::to_string(index)) << line;
            }
            faces.push_back(face);
        } else {
            // Besides vertices, normals and faces, only blank lines and comments are accepted.
            ASSERT_TRUE(tag.empty() || tag[0] == '#') << line;
        }
    }
    ASSERT_EQ(positions.size(), 65u * 65u);
    ASSERT_EQ(normals.size(), 65u * 65u);
    // A side of 65 vertices has 64 cells, and each cell gives two triangles, 8192 in all.
    ASSERT_EQ(faces.size(), 2u * 64u * 64u);
    int expectedZero = 0;
    for (size_t k = 0; k < mesh.size(); ++k) {
        // Exact equality, so the decimal text must carry enough digits to give back the same
        // floats.
        ASSERT_EQ(positions[k], mesh[k].position) << k;
        ASSERT_EQ(normals[k], mesh[k].normal) << k;
        expectedZero += mesh[k].normal == Vec3{};
    }
    EXPECT_EQ(zeroNormals, expectedZero);
    EXPECT_GT(expectedZero, 0); // the example terrain has deep water

    // Cell (i, j) is cut along V01-V10, and every face, read right-handed,
    // faces up like the terrain's normals.
    const auto index = [](int i, int j) { return size_t(i) * 65 + j + 1; };
    // OBJ indices start at 1. For the first cell V00 is 1, V01 is 2 and V10 is 66, so the faces
    // are (1, 66, 2) and (2, 66, 67).
    EXPECT_EQ(faces[0], (std::array<size_t, 3>{index(0, 0), index(1, 0), index(0, 1)}));
    EXPECT_EQ(faces[1], (std::array<size_t, 3>{index(0, 1), index(1, 0), index(1, 1)}));
    for (const auto& face : faces) {
        for (size_t k : face)
            ASSERT_TRUE(k >= 1 && k <= positions.size());
        const Vec3 a = positions[face[0] - 1], b = positions[face[1] - 1],
                   c = positions[face[2] - 1];
        // The upward part of the cross product must be strictly positive, which rejects triangles
        // without area as well as flipped ones.
        ASSERT_GT(Cross(b - a, c - a).y, 0.0f);
    }
}

// The Khronos validator (node with tests/tool/gltf/validate.js, installed
// by the test set-up) finds no error and no warning at any level.
TEST_F(ToolTest, GlbValidatesAtEveryLevel)
{
    ASSERT_TRUE(fs::exists(QUILLMOOR_NODE_PATH))
        << "Node.js is missing (" QUILLMOOR_NODE_PATH "): run scripts/setup-debian test";
    std::vector<std::string> files;
    // The files are written under relative names in the test folder, and the validator then runs
    // in that folder, so its report shows the same short names in the order they were passed.
    for (const char* level : {"3", "4", "5"}) {
        files.push_back(std::string("level") + level + ".glb");
        const RunResult run =
            RunTool(folder, {"export", "--format", "glb", "--level", level, "-o", files.back()});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    std::vector<std::string> arguments = {QUILLMOOR_GLTF_VALIDATE};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const RunResult check = RunProgram(folder, QUILLMOOR_NODE_PATH, arguments);
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.out, "level3.glb: 0 errors, 0 warnings\n"
                         "level4.glb: 0 errors, 0 warnings\n"
                         "level5.glb: 0 errors, 0 warnings\n");
    EXPECT_EQ(check.status, 0);
}

// The elements of one accessor of a glb: its bytes, element by element.
struct AccessorData {
    const nlohmann::json* accessor = nullptr;
    std::vector<std::string> elements;
};

// Follows an accessor to its buffer view and cuts out one string per element. The result points
// into `gltf`, which must outlive it. If the last element would end past the binary chunk, the
// elements stay empty and the caller's size check fails.
AccessorData ReadAccessor(const nlohmann::json& gltf, const std::string& binary, int index,
                          size_t elementSize)
{
    AccessorData data;
    const nlohmann::json& accessor = gltf["accessors"][size_t(index)];
    const nlohmann::json& view = gltf["bufferViews"][accessor["bufferView"].get<size_t>()];
    const size_t start =
        view.value("byteOffset", size_t(0)) + accessor.value("byteOffset", size_t(0));
    // Without a byteStride the elements are packed tightly. For 4225 positions of 12 bytes from
    // offset 0, the last ends at 4224 * 12 + 12 = 50700.
    const size_t stride = view.value("byteStride", elementSize);
    const size_t count = accessor["count"].get<size_t>();
    data.accessor = &accessor;
    if (start + (count - 1) * stride + elementSize > binary.size())
        return data;
    for (size_t k = 0; k < count; ++k)
        data.elements.push_back(binary.substr(start + k * stride, elementSize));
    return data;
}

template <class T>
T As(const std::string& bytes, size_t at = 0)
{
    T value;
    // Copying avoids reading through a misaligned pointer. T must be trivially copyable, and the
    // caller must make sure that sizeof(T) bytes exist from `at` on.
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Read back: every vertex's position, normal and colour are the mesh's, and
// the triangles are the mesh's, facing up in glTF's world.
TEST_F(ToolTest, GlbHoldsTheTerrainMesh)
{
    const RunResult run =
        RunTool(folder, {"export", "--format", "glb", "--level", "3", "-o", "mesh.glb"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<TerrainVertex> mesh = ExpectedMesh(3);
    const size_t n = 65;
    ASSERT_EQ(mesh.size(), n * n);

    const std::string file = ReadFile(folder / "mesh.glb");
    // The smallest layout has a 12-byte file header and two 8-byte chunk headers. The JSON text
    // starts at byte 20 and the binary data at 28 + jsonLength.
    ASSERT_GE(file.size(), 28u);
    EXPECT_EQ(file.substr(0, 4), "glTF");
    EXPECT_EQ(As<uint32_t>(file, 4), 2u);
    EXPECT_EQ(As<uint32_t>(file, 8), file.size());
    const uint32_t jsonLength = As<uint32_t>(file, 12);
    EXPECT_EQ(file.substr(16, 4), "JSON");
    EXPECT_EQ(jsonLength % 4, 0u);
    ASSERT_LE(20 + jsonLength + 8, file.size());
    const std::string binaryHeader = file.substr(20 + jsonLength, 8);
    // The length is passed because the tag ends in a zero byte, which a plain C string would lose.
    EXPECT_EQ(binaryHeader.substr(4), std::string("BIN\0", 4));
    const std::string binary = file.substr(28 + jsonLength);
    EXPECT_EQ(As<uint32_t>(binaryHeader), binary.size());

    // Exceptions are turned off, so bad JSON comes back as a discarded value and fails the
    // assertion instead of throwing.
    const nlohmann::json gltf = nlohmann::json::parse(file.substr(20, jsonLength), nullptr, false);
    ASSERT_FALSE(gltf.is_discarded());
    EXPECT_EQ(gltf["asset"]["version"], "2.0");
    // The vertices stay in the engine's coordinates; this node scale mirrors z to reach glTF's
    // right-handed world.
    EXPECT_EQ(gltf["nodes"][0]["scale"], nlohmann::json::parse("[1,1,-1]"));
    const nlohmann::json& primitive = gltf["meshes"][0]["primitives"][0];
    EXPECT_EQ(primitive.value("mode", 4), 4); // triangles

    const AccessorData positions =
        ReadAccessor(gltf, binary, primitive["attributes"]["POSITION"], 12);
    const AccessorData normals = ReadAccessor(gltf, binary, primitive["attributes"]["NORMAL"], 12);
    const AccessorData colours = ReadAccessor(gltf, binary, primitive["attributes"]["COLOR_0"], 4);
    const AccessorData indices = ReadAccessor(gltf, binary, primitive["indices"], 4);
    for (const AccessorData* data : {&positions, &normals})
        EXPECT_EQ((*data->accessor)["componentType"], 5126); // float
    EXPECT_EQ((*colours.accessor)["componentType"], 5121);   // unsigned byte
    EXPECT_EQ((*colours.accessor)["normalized"], true);
    EXPECT_EQ((*colours.accessor)["type"], "VEC4");
    EXPECT_EQ((*indices.accessor)["componentType"], 5125); // unsigned int
    ASSERT_EQ(positions.elements.size(), mesh.size());
    ASSERT_EQ(normals.elements.size(), mesh.size());
    ASSERT_EQ(colours.elements.size(), mesh.size());
    ASSERT_EQ(indices.elements.size(), 6 * (n - 1) * (n - 1));

    Vec3 low = mesh[0].position, high = mesh[0].position;
    int zeroNormals = 0;
    for (size_t k = 0; k < mesh.size(); ++k) {
        SCOPED_TRACE(k);
        const TerrainVertex& vertex = mesh[k];
        ASSERT_EQ(As<Vec3>(positions.elements[k]), vertex.position);
        // A zero normal under deep water is written straight up.
        const bool zero = vertex.normal == Vec3{};
        zeroNormals += zero;
        ASSERT_EQ(As<Vec3>(normals.elements[k]), (zero ? Vec3{0, 1, 0} : vertex.normal));
        // The colour holds red in bits 16-23, green in 8-15 and blue in 0-7. 0x336699 must become
        // the bytes 33 66 99 FF, with alpha always opaque.
        const std::string rgba = {char(vertex.colour >> 16), char(vertex.colour >> 8),
                                  char(vertex.colour), char(255)};
        ASSERT_EQ(colours.elements[k], rgba);
        low = {std::min(low.x, vertex.position.x), std::min(low.y, vertex.position.y),
               std::min(low.z, vertex.position.z)};
        high = {std::max(high.x, vertex.position.x), std::max(high.y, vertex.position.y),
                std::max(high.z, vertex.position.z)};
    }
    EXPECT_GT(zeroNormals, 0); // the example terrain has deep water
    const nlohmann::json& accessor = *positions.accessor;
    // The bounds must equal the extremes of the stored floats exactly; widening a float to double
    // loses nothing.
    EXPECT_EQ(accessor["min"], (std::vector<double>{low.x, low.y, low.z}));
    EXPECT_EQ(accessor["max"], (std::vector<double>{high.x, high.y, high.z}));

    // Cell (i, j) as the mesh cuts it: (V00, V01, V10) and (V01, V11, V10);
    // mirrored in z by the node, each faces up (+y), counter-clockwise.
    for (size_t i = 0; i + 1 < n; ++i) {
        for (size_t j = 0; j + 1 < n; ++j) {
            const uint32_t v00 = uint32_t(i * n + j), v01 = v00 + 1, v10 = v00 + uint32_t(n),
                           v11 = v10 + 1;
            const uint32_t expected[6] = {v00, v01, v10, v01, v11, v10};
            // Cells are stored row by row with six indices each. Cell (1, 2) starts at 6 * 66 =
            // 396, and its corners are V00 = 67, V01 = 68, V10 = 132 and V11 = 133.
            const size_t first = 6 * (i * (n - 1) + j);
            for (size_t corner = 0; corner < 6; ++corner)
                ASSERT_EQ(As<uint32_t>(indices.elements[first + corner]), expected[corner])
                    << i << ' ' << j;
        }
    }
    const auto world = [&](uint32_t index) {
        const Vec3 p = mesh[index].position;
        // Applies the node's mirror by hand. Mirroring one axis reverses the winding, which is why
        // these triangles run the opposite way round from the OBJ faces.
        return Vec3{p.x, p.y, -p.z};
    };
    for (size_t t = 0; t < indices.elements.size(); t += 3) {
        const Vec3 a = world(As<uint32_t>(indices.elements[t])),
                   b = world(As<uint32_t>(indices.elements[t + 1])),
                   c = world(As<uint32_t>(indices.elements[t + 2]));
        ASSERT_GT(Cross(b - a, c - a).y, 0.0f) << t / 3;
    }
}

// A demo replayed to its end: a level down from the seeded start (the second
// frame releases the key) leaves the level-4 heightmap, which --level takes
// further down but not back up.
TEST_F(ToolTest, ExportOfADemoHoldsTheTerrainItEndsWith)
{
    // The temporary stream closes at the end of this statement, so the whole demo is on disk
    // before the tool starts.
    std::ofstream(folder / "down.demo") << "quillmoor-demo 1\nterrain seed 8\n1 0 0 12\n1 0 0\n";
    const RunResult end = RunTool(folder, {"export", "--demo", "down.demo", "-o", "end.raw"});
    ASSERT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(FloatsOf(ReadFile(folder / "end.raw")), ExpectedHeights(4, 8u));
    const RunResult lower =
        RunTool(folder, {"export", "--demo", "down.demo", "--level", "3", "-o", "lower.raw"});
    ASSERT_EQ(lower.status, 0) << lower.err;
    EXPECT_EQ(FloatsOf(ReadFile(folder / "lower.raw")), ExpectedHeights(3, 8u));

    const RunResult higher =
        RunTool(folder, {"export", "--demo", "down.demo", "--level", "5", "-o", "higher.raw"});
    // Asking for a higher level is an error rather than a silent export at level 4, and no output
    // file may be created.
    EXPECT_EQ(higher.status, 2);
    EXPECT_EQ(higher.err, "quillmoor-tool: export: down.demo: the demo ends at level 4, below "
                          "--level 5 (a level up would take new randomness)\n");
    EXPECT_FALSE(fs::exists(folder / "higher.raw"));
}

TEST_F(ToolTest, FailedRunLeavesAnExistingFileAlone)
{
    std::ofstream(folder / "out") << "old";
    // Level 9 is refused. The old content must survive, and no other file may appear beside it.
    const RunResult run = RunTool(folder, {"export", "--level", "9", "-o", "out"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(ReadFile(folder / "out"), "old");
    EXPECT_EQ(FolderContents(folder), std::vector<std::string>{"out"});
    // An output that names a folder cannot be renamed over: the temporary
    // file goes again.
    fs::create_directory(folder / "dir");
    const RunResult onFolder = RunTool(folder, {"export", "--level", "3", "-o", "dir"});
    EXPECT_EQ(onFolder.status, 2);
    // Just "out" and "dir" remain. The count is compared, not the names, since their order is not
    // fixed.
    EXPECT_EQ(FolderContents(folder).size(), 2u);
    EXPECT_TRUE(fs::is_empty(folder / "dir"));
}

TEST_F(ToolTest, HelpDocumentsEveryOption)
{
    const RunResult overview = RunTool(folder, {"--help"});
    EXPECT_EQ(overview.status, 0);
    EXPECT_NE(overview.out.find("export"), std::string::npos);
    const RunResult help = RunTool(folder, {"export", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"--example", "--seed", "--level", "--format", "raw32", "png16", "obj",
                             "--output FILE", "standard output", "exit status is 2"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    // Both ways of asking for the export help must print identical text.
    EXPECT_EQ(RunTool(folder, {"help", "export"}).out, help.out);
}
