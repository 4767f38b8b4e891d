// The three terrain shaders, assembled from their resource texts and run
// directly through ShaderProgram with the constants the shader method loads.

#include "ShaderTestSupport.h"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>

using shadertest::Assemble;
using shadertest::Result;
using shadertest::RunVertices;
using shadertest::Vec4;
using vshader::ShaderProgram;

namespace {

// Failures here are recorded with EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value. A bad file therefore does not stop the test, so each caller
// checks the returned pointer with ASSERT_NE before using it.
std::unique_ptr<ShaderProgram> Load(const char* file, std::vector<uint32_t>* tokens = nullptr)
{
    const std::string text = shadertest::ReadSourceFile(std::string("resources/shaders/") + file);
    EXPECT_FALSE(text.empty()) << file;
    auto a = Assemble(text);
    EXPECT_TRUE(a.ok) << file << ": " << a.errors;
    // Copied before the program is created, so the caller has the token stream even if Create
    // fails.
    if (tokens)
        *tokens = a.tokens;
    std::string error;
    auto program = ShaderProgram::Create(a.tokens.data(), a.tokens.size(), &error);
    EXPECT_NE(program, nullptr) << error;
    return program;
}

// c0-c3 the identity (so oPos is the position), then the method's constants.
std::vector<Vec4> Constants(Vec4 light, float waveSize = 0.005f, Vec4 c13xy = {})
{
    std::vector<Vec4> c(16);
    c[0] = {1, 0, 0, 0};
    c[1] = {0, 1, 0, 0};
    c[2] = {0, 0, 1, 0};
    c[3] = {0, 0, 0, 1};
    // The bit pattern pins the exact float, about 0.05305 (1 / 18.85). DistanceModeBands builds
    // its expected values from the same pattern, so change both together.
    c[4] = {std::bit_cast<float>(0x3D594B5Fu), 1, 2, 0};
    c[5] = {1, 0, 0, 0}; // view = identity: the eye at the origin
    c[6] = {0, 1, 0, 0};
    c[7] = {0, 0, 1, 0};
    c[8] = {0, 0, 0, 1};
    c[9] = {1, 0, -1, 0.8333333f};
    // Ramp and the height cases repeat these numbers as literals: z is the lower ramp slope and
    // the brown offset, x is the red-to-green gap in brown, and z + w = 0.26015625 is the steeper
    // slope.
    c[10] = {0.1171875f, 0.5f, 0.20859375f, 0.0515625f};
    // w is the ambient term that the lighting tests expect to be added to the cosine, with the sum
    // capped at 1.
    c[11] = {light.x, light.y, light.z, 0.33203125f};
    c[12] = {3.1415927f, 0, 1, 0};
    // x and y are the phase offsets for the two wave directions, added before the multiplication
    // by pi; z scales the displacement.
    c[13] = {c13xy.x, c13xy.y, waveSize, 0};
    // Taylor coefficients of sine for t, t^3, t^5 and t^7. Series uses the same four.
    c[14] = {1, -1.0f / 6, 1.0f / 120, -1.0f / 5040};
    return c;
}

TEST(ShaderTextsTest, AssembleDeclareAndRoundTripThroughTheDisassembler)
{
    struct Expect {
        const char* file;
        std::vector<uint8_t> usages;
    };
    // Usages are listed in register order: entry i must be bound to input register i. The other
    // tests pass their vertex streams in this same order: positions, then normals, then colours.
    for (const Expect& e : {Expect{"height.vsh", {0, 3}}, Expect{"distance.vsh", {0}},
                            Expect{"waving.vsh", {0, 3, 10}}}) {
        std::vector<uint32_t> tokens;
        auto program = Load(e.file, &tokens);
        ASSERT_NE(program, nullptr);
        ASSERT_EQ(program->Inputs().size(), e.usages.size()) << e.file;
        for (size_t i = 0; i < e.usages.size(); ++i)
            EXPECT_EQ(program->InputRegister(e.usages[i], 0), int(i)) << e.file;
        EXPECT_TRUE(program->Writes().position);
        EXPECT_TRUE(program->Writes().diffuse);
        EXPECT_TRUE(program->Writes().specular);
        EXPECT_FALSE(program->Writes().fog);

        const std::string text = shadertest::Disassemble(tokens);
        ASSERT_FALSE(text.empty()) << e.file;
        auto again = Assemble(text);
        ASSERT_TRUE(again.ok) << again.errors << "\n" << text;
        // Comparing tokens rather than text means the disassembly may be formatted differently but
        // must still encode exactly the same program.
        EXPECT_EQ(again.tokens, tokens) << text;
    }
}

// Height mode: the band colours before lighting, with the light straight
// down onto an upward normal (k = 1).
struct HeightCase {
    float height;
    float r, g, b;
};

// Takes the scaled height, not the raw one, and uses its absolute value, so heights above and
// below zero share one ramp. Height 0.6 gives a = 0.5 and 0.5 * 0.20859375 + 0.5 = 0.6043. With
// these slopes the result stays below 0.761, so the cap at 1 is not reached.
float Ramp(float a, bool topOrDeep)
{
    float f = std::fabs(a) - std::floor(std::fabs(a));
    return std::min(f * (topOrDeep ? 0.26015625f : 0.20859375f) + 0.5f, 1.0f);
}

TEST(ShaderTextsTest, HeightModeColoursByBand)
{
    auto program = Load("height.vsh");
    ASSERT_NE(program, nullptr);
    // Heights scaled by c9.w: 2.0 becomes 1.667 and 3.0 becomes 2.5. Their fractions, 0.667 and
    // 0.5, are what feed the ramp.
    const float a0 = 0.0f, a06 = 0.6f * 0.8333333f, a2 = 2.0f * 0.8333333f, a3 = 3.0f * 0.8333333f;
    const HeightCase cases[] = {
        // brown: (c, c - 0.1171875, 0), c = ramp - 0.20859375
        {0.0f, Ramp(a0, false) - 0.20859375f, Ramp(a0, false) - 0.20859375f - 0.1171875f, 0},
        {0.6f, Ramp(a06, false) - 0.20859375f, Ramp(a06, false) - 0.20859375f - 0.1171875f, 0},
        {-0.6f, 0, Ramp(-a06, false), 0},                       // green
        {2.0f, Ramp(a2, true), Ramp(a2, true), Ramp(a2, true)}, // grey
        {-2.0f, 0, 0, Ramp(-a2, true)},                         // blue
        {3.0f, Ramp(a3, true), Ramp(a3, true), Ramp(a3, true)}, // grey, second ramp
    };
    std::vector<Vec4> positions, normals;
    for (const HeightCase& c : cases) {
        positions.push_back({1.5f, c.height, 2.5f, 1});
        normals.push_back({0, 1, 0, 0});
    }
    auto r =
        RunVertices(*program, {positions, normals}, Constants({0, -1, 0, 0}), positions.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].height);
        EXPECT_FLOAT_EQ(r[i].diffuse.x, cases[i].r);
        EXPECT_FLOAT_EQ(r[i].diffuse.y, cases[i].g);
        EXPECT_FLOAT_EQ(r[i].diffuse.z, cases[i].b);
        EXPECT_EQ(r[i].diffuse.w, 1.0f);
        EXPECT_EQ(r[i].specular.x, r[i].diffuse.x);
        EXPECT_EQ(r[i].specular.y, r[i].diffuse.y);
        EXPECT_EQ(r[i].specular.z, r[i].diffuse.z);
        EXPECT_EQ(r[i].position.y, cases[i].height);
        EXPECT_EQ(r[i].position.w, 1.0f);
    }
    // Brown at 0 and 0.6, green, grey, blue; at 3.0 the grey ramp restarted.
    EXPECT_GT(r[0].diffuse.x, r[0].diffuse.y);
    EXPECT_GT(r[2].diffuse.y, 0.5f);
    // The higher vertex is darker because its fraction is smaller: 0.5 gives 0.630, while 0.667
    // gives 0.673.
    EXPECT_LT(r[5].diffuse.x, r[3].diffuse.x);
}

TEST(ShaderTextsTest, HeightModeLighting)
{
    auto program = Load("height.vsh");
    ASSERT_NE(program, nullptr);
    // Normal facing away from the light: ambient only; oblique: cos + ambient.
    const float s = std::sqrt(0.5f);
    // The light points up here, so both normals have a negative cosine (-1 and about -0.707) and
    // only the ambient factor remains.
    auto r = RunVertices(*program, {{{0, -2, 0, 1}}, {{0, 1, 0, 0}, {s, s, 0, 0}}},
                         Constants({0, 1, 0, 0}), 2);
    const float blue = Ramp(-2.0f * 0.8333333f, true);
    EXPECT_FLOAT_EQ(r[0].diffuse.z, blue * 0.33203125f);
    EXPECT_NEAR(r[1].diffuse.z, blue * 0.33203125f, 1e-6f); // N . -L < 0 clamps to 0
    auto lit =
        RunVertices(*program, {{{0, -2, 0, 1}}, {{s, s, 0, 0}}}, Constants({0, -1, 0, 0}), 1);
    // 0.7071 + 0.3320 = 1.0391, so the cap applies and the full ramp value is expected.
    EXPECT_NEAR(lit[0].diffuse.z, blue * std::min(s + 0.33203125f, 1.0f), 1e-6f);
}

TEST(ShaderTextsTest, DistanceModeBands)
{
    auto program = Load("distance.vsh");
    ASSERT_NE(program, nullptr);
    // Distances along a diagonal from the eye at the origin.
    const float distances[] = {0.0f, 5.0f, 18.8f, 18.9f, 37.6f, 37.8f, 50.0f, 70.0f};
    std::vector<Vec4> positions;
    // Each component is d / sqrt(3), which makes the vector's length exactly the wanted distance,
    // up to rounding.
    const float u = 1.0f / std::sqrt(3.0f);
    for (float d : distances)
        positions.push_back({d * u, d * u, d * u, 1});
    auto r = RunVertices(*program, {positions}, Constants({0, -1, 0, 0}), positions.size());
    const float k = std::bit_cast<float>(0x3D594B5Fu);
    for (size_t i = 0; i < std::size(distances); ++i) {
        SCOPED_TRACE(distances[i]);
        const float d = distances[i] * k;
        // Adding k lifts the start of every ramp above zero, and the cap handles its end: 18.8
        // gives 0.9973 + 0.0531, cut to 1, while 18.9 gives 0.0027 + 0.0531 = 0.0557.
        const float f = std::min(d - std::floor(d) + k, 1.0f);
        // The band number doubles as the index of the one lit channel. Everything from d = 2 on
        // stays blue, however often the ramp restarts.
        const int band = d < 1 ? 0 : d < 2 ? 1 : 2;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(r[i].diffuse[c], c == band ? f : 0.0f, 2e-6f) << "channel " << c;
        EXPECT_EQ(r[i].diffuse.w, 1.0f);
        EXPECT_EQ(r[i].specular.x, r[i].diffuse.x);
    }
    // At the eye the brightness is the floor 1 / 18.85, never black.
    EXPECT_NEAR(r[0].diffuse.x, k, 1e-7f);
    // Red before 18.85, green after; green before 37.7, blue after.
    EXPECT_GT(r[2].diffuse.x, 0.9f);
    EXPECT_GT(r[3].diffuse.y, 0.0f);
    EXPECT_EQ(r[3].diffuse.x, 0.0f);
    EXPECT_GT(r[4].diffuse.y, 0.9f);
    EXPECT_GT(r[5].diffuse.z, 0.0f);
    EXPECT_EQ(r[5].diffuse.y, 0.0f);
    // In the blue zone the ramp repeats every 18.85 units.
    EXPECT_NEAR(r[6].diffuse.z, std::min(50.0f * k - 2.0f + k, 1.0f), 2e-6f);
    EXPECT_NEAR(r[7].diffuse.z, std::min(70.0f * k - 3.0f + k, 1.0f), 2e-6f);
}

// The reference sum of the sine series, in the order the shader adds it.
float Series(float t)
{
    // Kept as the truncated series instead of std::sin: at t = 1.05 pi, which the second vertex
    // reaches, the two differ by about 0.12, far beyond the test's tolerance. The parentheses
    // matter because float addition is not associative.
    float t2 = t * t, t3 = t * t2, t5 = t3 * t2, t7 = t5 * t2;
    return ((t * 1.0f + t3 * (-1.0f / 6)) + t5 * (1.0f / 120)) + t7 * (-1.0f / 5040);
}

TEST(ShaderTextsTest, WavingModeMovesHeightsByWaveSize)
{
    auto program = Load("waving.vsh");
    ASSERT_NE(program, nullptr);
    std::vector<Vec4> positions = {
        {0.25f, 0.5f, 0.5f, 1}, {3.75f, -1.0f, 7.125f, 1}, {10.5f, 2.0f, 0.9f, 1}};
    std::vector<Vec4> normals(3, {0, 1, 0, 0});
    std::vector<Vec4> colours = {{0.5f, 0.25f, 1, 0.5f}, {1, 1, 1, 1}, {0.2f, 0.4f, 0.6f, 0}};
    const Vec4 time = {0.3f, -0.7f, 0, 0};
    for (float waveSize : {0.005f, 0.0f, -0.005f, 0.04f}) {
        SCOPED_TRACE(waveSize);
        auto r = RunVertices(*program, {positions, normals, colours},
                             Constants({0, -1, 0, 0}, waveSize, time), positions.size());
        for (size_t i = 0; i < positions.size(); ++i) {
            const Vec4& p = positions[i];
            // Only the fraction of x and z counts, so the wave pattern repeats every unit. The
            // first vertex has t1 = (0.25 + 0.3) pi and t2 = (0.5 - 0.7) pi; the product of the
            // sines is about -0.581, so wave size 0.005 lowers it from 0.5 to about 0.4971.
            float t1 = (p.x - std::floor(p.x) + time.x) * 3.1415927f;
            float t2 = (p.z - std::floor(p.z) + time.y) * 3.1415927f;
            float y = Series(t1) * Series(t2) * waveSize + p.y;
            EXPECT_NEAR(r[i].position.y, y, 1e-6f);
            EXPECT_EQ(r[i].position.x, p.x);
            EXPECT_EQ(r[i].position.z, p.z);
            EXPECT_EQ(r[i].position.w, 1.0f);
            if (waveSize == 0.0f) {
                EXPECT_EQ(r[i].position.y, p.y); // unmoved
            }
            // Light straight onto the normal: k = 1, the vertex colour, alpha 1.
            EXPECT_EQ(r[i].diffuse.x, colours[i].x);
            EXPECT_EQ(r[i].diffuse.y, colours[i].y);
            EXPECT_EQ(r[i].diffuse.z, colours[i].z);
            // The input alphas are 0.5, 1 and 0, so this shows that the vertex alpha is not passed
            // through.
            EXPECT_EQ(r[i].diffuse.w, 1.0f);
        }
    }
    // A negative wave size mirrors the displacement.
    auto up = RunVertices(*program, {positions, normals, colours},
                          Constants({0, -1, 0, 0}, 0.02f, time), positions.size());
    auto down = RunVertices(*program, {positions, normals, colours},
                            Constants({0, -1, 0, 0}, -0.02f, time), positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        EXPECT_NEAR(up[i].position.y - positions[i].y, -(down[i].position.y - positions[i].y),
                    1e-6f);
        // Without this, the mirror check above would also pass if neither run moved the vertex.
        EXPECT_NE(up[i].position.y, positions[i].y);
    }
}

TEST(ShaderTextsTest, WavingModeLightsTheVertexColour)
{
    auto program = Load("waving.vsh");
    ASSERT_NE(program, nullptr);
    // The light points along the normal, so the cosine clamps to 0 and the colour is scaled by
    // ambient alone: 0.8 becomes 0.265625, while alpha 0.3 still comes out as 1.
    auto r = RunVertices(*program, {{{0, 0, 0, 1}}, {{0, 1, 0, 0}}, {{0.8f, 0.6f, 0.4f, 0.3f}}},
                         Constants({0, 1, 0, 0}), 1);
    EXPECT_FLOAT_EQ(r[0].diffuse.x, 0.8f * 0.33203125f);
    EXPECT_FLOAT_EQ(r[0].diffuse.z, 0.4f * 0.33203125f);
    EXPECT_EQ(r[0].diffuse.w, 1.0f);
}

} // namespace
