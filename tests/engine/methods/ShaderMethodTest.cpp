/*
 * Tests the terrain method that draws the shared patch grid through a vertex shader, in three
 * modes told apart by vertex stride and shader resource. The back end here records the calls and
 * also keeps the declaration, the shader tokens and the constant registers, so the tests can
 * inspect them and even run the shader. Init makes the declaration, then the shader, then loads
 * the fixed constants; UpdateView loads the matrices and light, and DrawTerrain loads the time,
 * binds, draws and unbinds. Releasing or a second init must free the objects made before.
 */
#include "engine/methods/ShaderMethod.h"

#include "MethodTestSupport.h"
#include "platform/Clock.h"
#include "vshader/ShaderProgram.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// The recording back end, plus what a real back end keeps from ShaderOp: the
// declaration's elements, the shader's tokens (validated as the device
// would) and the constant registers. Handles are stored through `b` as the
// Direct3D back end stores its objects.
class ShaderBackend : public CallRecordingBackend {
public:
    intptr_t ShaderOp(int command, intptr_t a, intptr_t b, intptr_t c) override
    {
        // Recorded before anything can fail, so a refused creation still shows in the log. The
        // returned number also serves to make the object pointers below.
        const intptr_t handle = CallRecordingBackend::ShaderOp(command, a, b, c);
        switch (command) {
        case CreateDeclaration: {
            elements.clear();
            const auto* e = reinterpret_cast<const uint8_t*>(a);
            // Walks the 8-byte elements up to the 0xFF terminator, which is stored as well. A list
            // without one would run past its end.
            for (;; e += 8) {
                elements.push_back(std::vector<uint8_t>(e, e + 8));
                if (e[0] == 0xFF)
                    break;
            }
            // A refusal leaves the caller's pointer untouched. On success it gets handle * 16, a
            // made-up address that is only compared and printed: handle 1 becomes 16.
            if (failDeclaration)
                return 0;
            *reinterpret_cast<void**>(b) = reinterpret_cast<void*>(handle * 16);
            return 1;
        }
        case CreateShader: {
            // Here c is a size in bytes, and a token takes 4 of them.
            tokens.assign(reinterpret_cast<const uint32_t*>(a),
                          reinterpret_cast<const uint32_t*>(a) + c / 4);
            std::string error;
            // Create returns null for tokens it rejects, so a badly assembled shader fails here
            // without failShader being set.
            program = vshader::ShaderProgram::Create(tokens.data(), tokens.size(), &error);
            if (failShader || !program)
                return 0;
            *reinterpret_cast<void**>(b) = reinterpret_cast<void*>(handle * 16);
            return 1;
        }
        case SetConstants:
            // a is the first register and c the number of registers, each of four floats or 16
            // bytes. With a = 9 and c = 2, registers 9 and 10 are written.
            for (intptr_t r = 0; r < c; ++r)
                std::memcpy(constants[int(a + r)].data(), reinterpret_cast<const float*>(b) + 4 * r,
                            16);
            return 1;
        default:
            return handle;
        }
    }

    // Both switches must be set before Init, since that is where the objects are made.
    bool failDeclaration = false;
    bool failShader = false;
    std::vector<std::vector<uint8_t>> elements;
    std::vector<uint32_t> tokens;
    // Stays set when failShader refuses a valid shader; only tokens that Create rejects leave it
    // null.
    std::unique_ptr<vshader::ShaderProgram> program;
    // Keyed by register number. Registers that were never loaded have no entry until a test
    // indexes them.
    std::map<int, std::array<float, 4>> constants;
};

using ShaderEngine = ComposedEngine<ShaderBackend, ShaderMethod>;

// Drops mesh and other calls, so positions in the result count shader calls only. Pass a mark as
// `from` to skip earlier ones.
std::vector<std::string> ShaderCalls(const ShaderEngine& engine, size_t from = 0)
{
    return engine.Log(from, kOpShaderOp);
}

// Formats a pointer as the decimal number the call log prints, so expected log lines can be built
// from the engine's fields.
std::string Handle(const void* p)
{
    return std::to_string(reinterpret_cast<intptr_t>(p));
}

TEST(ShaderMethodTest, ConstructionStoresStrideAndResource)
{
    // Init is not called, so the declaration checked below must still be null.
    ShaderEngine height(24, 129), distance(12, 128), waving(28, 130);
    EXPECT_EQ(height.vertexStride, 24);
    EXPECT_EQ(distance.vertexStride, 12);
    EXPECT_EQ(waving.vertexStride, 28);
    EXPECT_EQ(waving.resourceId, 130);
    EXPECT_EQ(height.declaration, nullptr);
}

TEST(ShaderMethodTest, InitMakesDeclarationShaderAndFixedConstants)
{
    struct Mode {
        int stride, resource;
        std::vector<std::vector<uint8_t>> elements;
        std::vector<uint8_t> usages; // declared by the shader, v0 upwards
    };
    const std::vector<uint8_t> end = {0xFF, 0, 0, 0, 17, 0, 0, 0};
    const std::vector<uint8_t> position = {0, 0, 0, 0, 2, 0, 0, 0};
    const std::vector<uint8_t> normal = {0, 0, 12, 0, 2, 0, 3, 0};
    const std::vector<uint8_t> colour = {0, 0, 24, 0, 4, 0, 10, 0};
    for (const Mode& mode :
         {Mode{12, 128, {position, end}, {0}}, Mode{24, 129, {position, normal, end}, {0, 3}},
          Mode{28, 130, {position, normal, colour, end}, {0, 3, 10}}}) {
        SCOPED_TRACE(mode.resource);
        ShaderEngine engine(mode.stride, mode.resource);
        ASSERT_TRUE(engine.Init(nullptr));
        EXPECT_EQ(engine.elements, mode.elements);
        ASSERT_NE(engine.program, nullptr);
        ASSERT_EQ(engine.program->Inputs().size(), mode.usages.size());
        // Registers follow the order of the list: in the 28-byte mode usages 0, 3 and 10 must be
        // in v0, v1 and v2.
        for (size_t i = 0; i < mode.usages.size(); ++i)
            EXPECT_EQ(engine.program->InputRegister(mode.usages[i], 0), int(i));
        ASSERT_NE(engine.declaration, nullptr);
        ASSERT_NE(engine.shader, nullptr);

        const auto calls = ShaderCalls(engine);
        // One declaration, one shader and four constant loads. The size is asserted first because
        // the lines below index up to calls[5].
        ASSERT_EQ(calls.size(), 6u);
        EXPECT_EQ(calls[0].rfind("CreateDeclaration ", 0), 0u);
        EXPECT_EQ(calls[1].rfind("CreateShader ", 0), 0u);
        // The last shader call is also the last call of the whole Init, so nothing reaches the
        // back end after the constants.
        EXPECT_EQ(engine.calls.back().Text(), calls.back());
        const std::string code = calls[1];
        // The last argument of CreateShader is the code size in bytes, so it must be four times
        // the number of tokens received.
        EXPECT_EQ(code.substr(code.rfind(' ') + 1), std::to_string(engine.tokens.size() * 4));
        // The middle argument is a memory address that differs between runs, so only the start and
        // the register count at the end are compared. The space after the number keeps 4 from
        // matching 40.
        EXPECT_EQ(calls[2].substr(0, 15), "SetConstants 4 ");
        EXPECT_EQ(calls[2].substr(calls[2].size() - 2), " 1");
        EXPECT_EQ(calls[3].substr(0, 15), "SetConstants 9 ");
        EXPECT_EQ(calls[3].substr(calls[3].size() - 2), " 2");
        EXPECT_EQ(calls[4].substr(0, 16), "SetConstants 12 ");
        EXPECT_EQ(calls[5].substr(0, 16), "SetConstants 14 ");

        using C = std::array<float, 4>;
        EXPECT_EQ(std::bit_cast<uint32_t>(engine.constants[4][0]), 0x3D594B5Fu);
        // The first component was checked bit for bit above, so it is compared with itself here
        // and only the other three matter.
        EXPECT_EQ(engine.constants[4], (C{engine.constants[4][0], 1, 2, 0}));
        EXPECT_EQ(engine.constants[9], (C{1, 0, -1, 0.8333333f}));
        EXPECT_EQ(engine.constants[10], (C{0.1171875f, 0.5f, 0.20859375f, 0.0515625f}));
        EXPECT_EQ(engine.constants[12], (C{3.1415927f, 0, 1, 0}));
        // These are the first four coefficients of the sine series, x - x^3/3! + x^5/5! - x^7/7!,
        // with 3! = 6, 5! = 120 and 7! = 5040.
        EXPECT_EQ(engine.constants[14],
                  (C{1, float(-1.0 / 6), float(1.0 / 120), float(-1.0 / 5040)}));
    }
}

TEST(ShaderMethodTest, FailuresReturnFalseAndLeaveNothingMade)
{
    {
        ShaderEngine engine(24, 129);
        engine.failDeclaration = true;
        EXPECT_FALSE(engine.Init(nullptr));
        // Only the failed creation is logged: no shader is tried, and there is nothing to release.
        EXPECT_EQ(ShaderCalls(engine).size(), 1u);
        EXPECT_EQ(engine.declaration, nullptr);
    }
    {
        ShaderEngine engine(24, 129);
        engine.failShader = true;
        EXPECT_FALSE(engine.Init(nullptr));
        const auto calls = ShaderCalls(engine);
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[1].rfind("CreateShader ", 0), 0u);
        EXPECT_EQ(calls[2], "ReleaseShader 16 0 0"); // the declaration only
        EXPECT_EQ(engine.declaration, nullptr);
        EXPECT_EQ(engine.shader, nullptr);
    }
    {
        ShaderEngine engine(24, 127); // no such resource
        EXPECT_FALSE(engine.Init(nullptr));
        const auto calls = ShaderCalls(engine);
        // The declaration is made before the resource is looked up, so it has to be released again
        // although CreateShader is never called.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1], "ReleaseShader 16 0 0");
    }
}

TEST(ShaderMethodTest, UpdateViewLoadsMatrixColumnsAndLight)
{
    ShaderEngine engine(24, 129);
    ASSERT_TRUE(engine.Init(nullptr));
    const Matrix4 view = ViewFrom(10.0f, 12.0f, 0.7f, 0.4f, 0.2f);
    // The matrix is assigned directly, so UpdateView has to take it from the engine; its argument
    // is only the position.
    engine.viewMatrix = view;
    engine.sunOffset = {2.0f, 4.0f, -3.0f};
    const size_t mark = engine.calls.size();
    engine.UpdateView({10.0f, 12.0f, 0.7f});
    const auto calls = ShaderCalls(engine, mark);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].substr(0, 15), "SetConstants 0 ");
    EXPECT_EQ(calls[0].substr(calls[0].size() - 2), " 4");
    EXPECT_EQ(calls[1].substr(0, 15), "SetConstants 5 ");
    EXPECT_EQ(calls[2].substr(0, 16), "SetConstants 11 ");

    // Vectors are rows here, so each output component is a dot product with one matrix column.
    // That is why register k holds column k, read as m[i][k].
    const Matrix4 vp = Multiply(view, engine.projectionMatrix);
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(engine.constants[k][size_t(i)], vp.m[i][k]);
            EXPECT_EQ(engine.constants[5 + k][size_t(i)], view.m[i][k]);
        }
    // The vector has length sqrt(9 + 16 + 64), about 9.43, so its x arrives as about 0.318. The
    // shader is given unit length.
    const Vec3 light = Normalize({3.0f, -4.0f, 8.0f});
    EXPECT_EQ(engine.constants[11], (std::array<float, 4>{light.x, light.y, light.z, 0.33203125f}));

    // The assembled shader with these constants puts a vertex where the
    // fixed-function transform does.
    const float p[3] = {7.0f, 0.3f, 20.0f};
    // Room for 16 registers of four floats. Those never loaded stay zero, and a register number of
    // 16 or more would write past the end.
    std::vector<float> c(16 * 4);
    for (const auto& [reg, values] : engine.constants)
        std::memcpy(&c[size_t(reg) * 4], values.data(), 16);
    const float normal[3] = {0, 1, 0};
    // Inputs and outputs are one pointer per component. Input 0 is the position and input 1 the
    // normal, matching v0 and v1 of this mode.
    vshader::ShaderProgram::Batch batch;
    batch.count = 1;
    for (int k = 0; k < 3; ++k) {
        batch.input[0][k] = &p[k];
        batch.input[1][k] = &normal[k];
    }
    batch.constants = c.data();
    batch.constantCount = 16;
    float out[4];
    for (int k = 0; k < 4; ++k)
        batch.position[k] = &out[k];
    engine.program->Execute(batch);
    for (int k = 0; k < 4; ++k) {
        const double want = double(p[0]) * vp.m[0][k] + double(p[1]) * vp.m[1][k] +
                            double(p[2]) * vp.m[2][k] + vp.m[3][k];
        // The tolerance is 1e-4 up to a size of 1 and grows with the value beyond that: 0.002 for
        // a result of 20.
        EXPECT_NEAR(out[k], want, 1e-4 * std::max(1.0, std::fabs(want)));
    }
}

TEST(ShaderMethodTest, DrawTerrainSetsTimeBindsDrawsVisiblePatchesAndUnbinds)
{
    // The draw reads its time from this clock, and 1500 milliseconds become the 1.5 seconds in the
    // sine terms checked at the end.
    platform::SimulatedClock clock(1500);
    platform::SetTickClock(&clock);
    ShaderEngine engine(28, 130);
    ASSERT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 4);
    engine.SetCamera({22.0f, 0.5f, 1.0f}, ViewFrom(22.0f, 0.5f, 1.0f, 0.0f, 0.1f));
    engine.waveSize = -0.015f;

    const size_t mark = engine.calls.size();
    engine.DrawTerrain();
    // The clock is a local object, so the global pointer to it must be cleared before the test
    // returns.
    platform::SetTickClock(nullptr);
    const auto log = engine.Log(mark);

    // Built with the engine's own visibility test, in record order. A strip of 2081 vertices is
    // drawn as 2079 triangles.
    std::vector<std::string> drawn;
    for (int k = 0; k < 64; ++k)
        if (engine.IsBoxVisible(engine.patches[k].box))
            drawn.push_back("DrawMesh " + std::to_string(engine.patches[k].patchMesh) + " 2079 1");
    ASSERT_FALSE(drawn.empty());
    // The three extra calls are the time constants, the bind and the unbind, which the slice from
    // begin + 2 to end - 1 leaves out.
    ASSERT_EQ(log.size(), drawn.size() + 3);
    EXPECT_EQ(log[0].substr(0, 16), "SetConstants 13 ");
    EXPECT_EQ(log[1],
              "BindShader " + Handle(engine.declaration) + " " + Handle(engine.shader) + " 0");
    EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end() - 1), drawn);
    EXPECT_EQ(log.back(), "UnbindShader 0 0 0");
    EXPECT_EQ(engine.patchesDrawn, int(drawn.size()));
    // The two waves use t and 2t: sin(1.5) - 0.5 is about 0.497 and sin(3.0) - 0.5 about -0.359.
    // The wave size is passed on unchanged.
    EXPECT_EQ(engine.constants[13], (std::array<float, 4>{float(std::sin(1.5) - 0.5),
                                                          float(std::sin(3.0) - 0.5), -0.015f, 0}));
}

TEST(ShaderMethodTest, BuildPatchesIsTheSharedGrid)
{
    ShaderEngine engine(12, 128);
    ASSERT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 3);
    EXPECT_EQ(engine.patchesPerSide, 2);
    EXPECT_EQ(engine.vertices, nullptr);
    for (int k = 0; k < 4; ++k) {
        const RecordedMesh* mesh = engine.Mesh(engine.patches[k].patchMesh);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->emitted, 2081);
    }
}

TEST(ShaderMethodTest, SecondInitFreesTheFirstObjects)
{
    ShaderEngine engine(28, 130);
    ASSERT_TRUE(engine.Init(nullptr));
    // Taken before the second init, which overwrites both pointers.
    const std::string old =
        "ReleaseShader " + Handle(engine.declaration) + " " + Handle(engine.shader) + " 0";
    const size_t mark = engine.calls.size();
    ASSERT_TRUE(engine.InitMethod());
    const auto calls = ShaderCalls(engine, mark);
    ASSERT_FALSE(calls.empty());
    // The old pair has to go first, before new objects take its place in the fields; the count
    // below shows it is not freed twice.
    EXPECT_EQ(calls[0], old);
    EXPECT_EQ(engine.CountCalls(old), 1);
    EXPECT_NE("ReleaseShader " + Handle(engine.declaration) + " " + Handle(engine.shader) + " 0",
              old);
}

TEST(ShaderMethodTest, ReleaseUnbindsThenFreesOnce)
{
    ShaderEngine engine(24, 129);
    ASSERT_TRUE(engine.Init(nullptr));
    // Saved as text now, since ReleaseMethod sets both fields to null.
    const std::string declaration = Handle(engine.declaration), shader = Handle(engine.shader);
    size_t mark = engine.calls.size();
    engine.ReleaseMethod();
    // Unbinding comes first, so the device no longer uses the objects when they are freed.
    EXPECT_EQ(ShaderCalls(engine, mark),
              (std::vector<std::string>{"UnbindShader 0 0 0",
                                        "ReleaseShader " + declaration + " " + shader + " 0"}));
    EXPECT_EQ(engine.declaration, nullptr);
    EXPECT_EQ(engine.shader, nullptr);
    mark = engine.calls.size();
    engine.ReleaseMethod();
    // A second release still unbinds, but the null fields leave it nothing to free.
    EXPECT_EQ(ShaderCalls(engine, mark), (std::vector<std::string>{"UnbindShader 0 0 0"}));
    // A new InitMethod makes new objects.
    EXPECT_TRUE(engine.InitMethod());
    EXPECT_NE(engine.shader, nullptr);
}

} // namespace
