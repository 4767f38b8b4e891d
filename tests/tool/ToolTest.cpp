#include "engine/Seed.h"
#include "landscape/Landscape.h"
#include "landscape/TerrainOptions.h"
#include "tool/NullEngine.h"
#include "tool/ToolOptions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <png.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the real quillmoor-tool with `arguments` in `folder`, capturing both
// output streams in files there (removed again afterwards).
RunResult RunTool(const fs::path& folder, const std::vector<std::string>& arguments)
{
    const fs::path outPath = folder / ".stdout";
    const fs::path errPath = folder / ".stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0)
            ::_exit(127);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0)
            ::_exit(127);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(QUILLMOOR_TOOL_PATH));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(QUILLMOOR_TOOL_PATH, argv.data());
        ::_exit(127);
    }
    RunResult result;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return result;
}

// Names in `folder` other than the captured streams.
std::vector<std::string> FolderContents(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// The heightmap the tool should have written, made in this process.
std::vector<float> ExpectedHeights(int level, std::optional<uint32_t> seed)
{
    NullEngine engine;
    EXPECT_TRUE(engine.Init(nullptr));
    Landscape landscape;
    landscape.engine = &engine;
    TerrainOptions options;
    options.seed = seed;
    MakeTerrain(landscape, options);
    SetSeedOverride(std::nullopt);
    while (landscape.GetLevel() > level)
        landscape.LevelDown();
    return {landscape.heights.get(), landscape.heights.get() + landscape.SampleCount()};
}

std::vector<float> FloatsOf(const std::string& bytes)
{
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

struct GreyImage {
    bool ok = false;
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = -1;
    std::vector<uint16_t> samples;
};

GreyImage ReadPng(const fs::path& path)
{
    GreyImage image;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return image;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        image.ok = false;
        return image;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.bitDepth = png_get_bit_depth(png, info);
    image.colourType = png_get_color_type(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_byte> pixels(rowBytes * image.height);
    std::vector<png_bytep> rows;
    for (png_uint_32 r = 0; r < image.height; ++r)
        rows.push_back(&pixels[r * rowBytes]);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    for (size_t k = 0; k + 1 < pixels.size(); k += 2)
        image.samples.push_back(uint16_t(pixels[k] << 8 | pixels[k + 1]));
    image.ok = true;
    return image;
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
        std::string pattern = (base / "quillmoor-tool-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

} // namespace

TEST_F(ToolTest, Raw32HoldsTheHeightsOfTheExampleTerrain)
{
    const RunResult run = RunTool(folder, {"export", "-o", "map.raw"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string bytes = ReadFile(folder / "map.raw");
    ASSERT_EQ(bytes.size(), size_t(1025) * 1025 * 4);
    EXPECT_EQ(FloatsOf(bytes), ExpectedHeights(5, std::nullopt));
    EXPECT_EQ(FolderContents(folder), std::vector<std::string>{"map.raw"});
}

TEST_F(ToolTest, Raw32OfALowerLevelGoesToStandardOutput)
{
    const RunResult run = RunTool(folder, {"export", "--example", "--level", "3", "-o", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out.size(), size_t(65) * 65 * 4);
    EXPECT_EQ(FloatsOf(run.out), ExpectedHeights(3, std::nullopt));
    EXPECT_TRUE(FolderContents(folder).empty());
}

TEST_F(ToolTest, SeedMakesTheSameTerrainAsTheClockWouldWithThatValue)
{
    const RunResult a = RunTool(folder, {"export", "--seed", "4294967295", "--level=4", "-o", "a"});
    const RunResult b = RunTool(folder, {"export", "--seed=4294967295", "--level", "4", "-o", "b"});
    const RunResult c = RunTool(folder, {"export", "--level", "4", "-o", "c"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    ASSERT_EQ(c.status, 0) << c.err;
    const std::string bytes = ReadFile(folder / "a");
    EXPECT_EQ(bytes, ReadFile(folder / "b"));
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
    std::snprintf(range, sizeof range, "height range %.9g .. %.9g\n", double(low), double(high));
    EXPECT_EQ(run.err, range);

    const GreyImage image = ReadPng(folder / "map.png");
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 65u);
    EXPECT_EQ(image.height, 65u);
    EXPECT_EQ(image.bitDepth, 16);
    EXPECT_EQ(image.colourType, PNG_COLOR_TYPE_GRAY);
    ASSERT_EQ(image.samples.size(), heights.size());
    for (size_t k = 0; k < heights.size(); ++k) {
        const double t = (double(heights[k]) - low) / (double(high) - low);
        ASSERT_NEAR(image.samples[k], t * 65535.0, 0.5 + 1e-9) << k;
    }
    EXPECT_EQ(*std::min_element(image.samples.begin(), image.samples.end()), 0);
    EXPECT_EQ(*std::max_element(image.samples.begin(), image.samples.end()), 65535);
}

TEST_F(ToolTest, ObjHoldsTheTerrainMesh)
{
    const RunResult run =
        RunTool(folder, {"export", "--format", "obj", "--level", "3", "-o", "mesh.obj"});
    ASSERT_EQ(run.status, 0) << run.err;

    // The mesh as the engine builds it for the same terrain.
    NullEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    Landscape landscape;
    landscape.engine = &engine;
    landscape.ExampleTerrain();
    landscape.LevelDown();
    landscape.LevelDown();
    std::vector<TerrainVertex> mesh;
    engine.onMesh = [&](int, const TerrainVertex* vertices, size_t count) {
        mesh.assign(vertices, vertices + count);
    };
    landscape.RebuildMesh();
    ASSERT_EQ(mesh.size(), 65u * 65u);

    std::ifstream in(folder / "mesh.obj");
    std::vector<Vec3> positions, normals;
    std::vector<std::array<size_t, 3>> faces;
    int zeroNormals = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        if (tag == "v" || tag == "vn") {
            Vec3 v;
            fields >> v.x >> v.y >> v.z;
            ASSERT_FALSE(fields.fail()) << line;
            (tag == "v" ? positions : normals).push_back(v);
            zeroNormals += line == "vn 0 0 0";
        } else if (tag == "f") {
            std::array<size_t, 3> face{};
            for (size_t& index : face) {
                std::string corner;
                fields >> corner;
                const size_t slashes = corner.find("//");
                ASSERT_NE(slashes, std::string::npos) << line;
                index = std::stoul(corner.substr(0, slashes));
                ASSERT_EQ(corner.substr(slashes + 2), std::to_string(index)) << line;
            }
            faces.push_back(face);
        } else {
            ASSERT_TRUE(tag.empty() || tag[0] == '#') << line;
        }
    }
    ASSERT_EQ(positions.size(), 65u * 65u);
    ASSERT_EQ(normals.size(), 65u * 65u);
    ASSERT_EQ(faces.size(), 2u * 64u * 64u);
    int expectedZero = 0;
    for (size_t k = 0; k < mesh.size(); ++k) {
        ASSERT_EQ(positions[k], mesh[k].position) << k;
        ASSERT_EQ(normals[k], mesh[k].normal) << k;
        expectedZero += mesh[k].normal == Vec3{};
    }
    EXPECT_EQ(zeroNormals, expectedZero);
    EXPECT_GT(expectedZero, 0); // the example terrain has deep water

    // Cell (i, j) is cut along V01-V10, and every face, read right-handed,
    // faces up like the terrain's normals.
    const auto index = [](int i, int j) { return size_t(i) * 65 + j + 1; };
    EXPECT_EQ(faces[0], (std::array<size_t, 3>{index(0, 0), index(1, 0), index(0, 1)}));
    EXPECT_EQ(faces[1], (std::array<size_t, 3>{index(0, 1), index(1, 0), index(1, 1)}));
    for (const auto& face : faces) {
        for (size_t k : face)
            ASSERT_TRUE(k >= 1 && k <= positions.size());
        const Vec3 a = positions[face[0] - 1], b = positions[face[1] - 1],
                   c = positions[face[2] - 1];
        ASSERT_GT(Cross(b - a, c - a).y, 0.0f);
    }
}

TEST_F(ToolTest, FailedRunLeavesAnExistingFileAlone)
{
    std::ofstream(folder / "out") << "old";
    const RunResult run = RunTool(folder, {"export", "--level", "9", "-o", "out"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(ReadFile(folder / "out"), "old");
    EXPECT_EQ(FolderContents(folder), std::vector<std::string>{"out"});
    // An output that names a folder cannot be renamed over: the temporary
    // file goes again.
    fs::create_directory(folder / "dir");
    const RunResult onFolder = RunTool(folder, {"export", "--level", "3", "-o", "dir"});
    EXPECT_EQ(onFolder.status, 2);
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
    EXPECT_EQ(RunTool(folder, {"help", "export"}).out, help.out);
}
