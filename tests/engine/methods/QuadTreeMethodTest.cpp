#include "MethodTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(QuadTreeMethodTest, InitAndViewChangesTouchNothing)
{
    QuadTreeEngine engine;
    EXPECT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 3);
    const size_t mark = engine.calls.size();
    engine.UpdateView({20.0f, 20.0f, 1.0f});
    engine.ReleaseMethod();
    EXPECT_TRUE(engine.Log(mark).empty());
}

TEST(QuadTreeMethodTest, DrawsEveryPatchInViewInRecordOrder)
{
    QuadTreeEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 4);
    // From the middle of the near edge, looking along +z over the terrain.
    engine.SetCamera({22.0f, 0.5f, 1.0f}, ViewFrom(22.0f, 0.5f, 1.0f, 0.0f, 0.1f));

    const size_t mark = engine.calls.size();
    engine.DrawTerrain();
    const std::vector<std::string> log = engine.Log(mark);

    std::vector<std::string> expected;
    for (int k = 0; k < 64; ++k)
        if (engine.IsBoxVisible(engine.patches[k].box))
            expected.push_back("DrawMesh " + std::to_string(engine.patches[k].patchMesh) +
                               " 2079 1");
    EXPECT_EQ(log, expected);

    // The patch under the camera, (4, 0), and the far one straight ahead, (4, 7),
    // are drawn; none of the patches at the sides of the near row is.
    const auto drawn = [&](int i, int j) {
        const std::string call =
            "DrawMesh " + std::to_string(engine.patches[j * 8 + i].patchMesh) + " 2079 1";
        return std::find(log.begin(), log.end(), call) != log.end();
    };
    EXPECT_TRUE(drawn(4, 0));
    EXPECT_TRUE(drawn(4, 7));
    EXPECT_FALSE(drawn(0, 0));
    EXPECT_FALSE(drawn(7, 0));
    EXPECT_LT(log.size(), 64u);
}

TEST(QuadTreeMethodTest, DrawsNothingWithoutAGrid)
{
    QuadTreeEngine engine;
    ASSERT_TRUE(engine.Init(nullptr));
    const size_t mark = engine.calls.size();
    engine.DrawTerrain();
    EXPECT_TRUE(engine.Log(mark).empty());
}

} // namespace
