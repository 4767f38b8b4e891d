// The OpenGL back end on a Mesa context that lacks mirrored-repeat textures
// and occlusion queries. Mesa reads MESA_EXTENSION_OVERRIDE once per process,
// when the first context is made, so these tests live in a program of their
// own and set it before anything else runs. Without the two query extensions
// Mesa also drops the context's version below 1.5, so core queries are gone too.

#include "GLTestScene.h"
#include "engine/methods/OcclusionMethod.h"
#include "engine/methods/QuadTreeMethod.h"

#include <GL/gl.h>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace {

const bool kOverrideSet = [] {
    setenv("MESA_EXTENSION_OVERRIDE",
           "-GL_ARB_texture_mirrored_repeat -GL_ARB_occlusion_query -GL_ARB_occlusion_query2", 1);
    return true;
}();

constexpr const char* kQueryMessage = "Cannot Create Query Device, Not Supported By Graphics Card";
constexpr const char* kWrapMessage =
    "Cannot properly wrap cloud textures, hardware doesn't support it.  Using GL_REPEAT";

class GLMissingExtensionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kOverrideSet);
        platform::SetMessageBoxes(&dialogs);
        window = platform::CreateHeadlessWindow();
        ASSERT_TRUE(window);
    }
    void TearDown() override { platform::SetMessageBoxes(nullptr); }

    platform::ScriptedDialogs dialogs;
    platform::SimulatedClock clock;
    FrameCounter counter{&clock};
    std::unique_ptr<platform::Window> window;
};

TEST_F(GLMissingExtensionsTest, TheOverrideTakesEffect)
{
    ComposedEngine<GLEngine, QuadTreeMethod> engine;
    ASSERT_TRUE(engine.Init(window.get()));
    ASSERT_NE(engine.extensions, nullptr);
    EXPECT_EQ(std::strstr(engine.extensions, "GL_ARB_texture_mirrored_repeat"), nullptr);
    EXPECT_EQ(std::strstr(engine.extensions, "GL_ARB_occlusion_query"), nullptr);
    EXPECT_EQ(std::strstr(engine.extensions, "GL_HP_occlusion_test"), nullptr);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    EXPECT_LT(std::strtod(version, nullptr), 1.5) << version;
    engine.Shutdown();
}

TEST_F(GLMissingExtensionsTest, OcclusionMethodCannotStart)
{
    ComposedEngine<GLEngine, OcclusionMethod> engine;
    engine.frameCounter = &counter;
    engine.methodId = kOcclusion;
    EXPECT_FALSE(engine.Init(window.get()));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, kQueryMessage);
    EXPECT_EQ(dialogs.shown[0].caption, "Error");
    // The context stays; Shutdown releases it once.
    EXPECT_NE(engine.renderContext, nullptr);
    engine.Shutdown();
    engine.Shutdown();
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

TEST_F(GLMissingExtensionsTest, QueriesAreRefusedEveryTimeTheyAreAskedFor)
{
    ComposedEngine<GLEngine, QuadTreeMethod> engine;
    ASSERT_TRUE(engine.Init(window.get()));
    EXPECT_FALSE(engine.OcclusionQuery(CreateQuery));
    EXPECT_FALSE(engine.OcclusionQuery(CreateQuery));
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].text, kQueryMessage);
    EXPECT_FALSE(engine.OcclusionQuery(BeginQuery));
    EXPECT_FALSE(engine.OcclusionQuery(QueryResult));
    engine.Shutdown();
}

TEST_F(GLMissingExtensionsTest, CloudTextureFallsBackToRepeatWithAMessage)
{
    ComposedEngine<GLEngine, QuadTreeMethod> engine;
    engine.frameCounter = &counter;
    engine.cloudsOn = 0;
    ASSERT_TRUE(engine.Init(window.get()));
    const auto heights = gltest::FlatHeights(1, 0.0f);
    engine.BuildCloudTexture(1, heights.data());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, kWrapMessage);
    EXPECT_EQ(dialogs.shown[0].caption, "Error");
    ASSERT_NE(engine.cloudTexture, 0u);
    glBindTexture(GL_TEXTURE_2D, engine.cloudTexture);
    GLint wrapS = 0;
    GLint wrapT = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    EXPECT_EQ(wrapS, GL_REPEAT);
    EXPECT_EQ(wrapT, GL_REPEAT);

    // Every build says so again, also through the clouds switch.
    engine.ToggleClouds(1, heights.data());
    EXPECT_EQ(dialogs.shown.size(), 2u);
    engine.Shutdown();
}

} // namespace
