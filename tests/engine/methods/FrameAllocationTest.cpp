// The per-frame paths of the render methods allocate nothing once the grid
// exists. This program counts every allocation through the replaceable global
// operator new (array forms, the non-throwing form and deletes follow it).

#include "MethodTestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <new>

namespace {
long allocations = 0;
}

void* operator new(std::size_t size)
{
    ++allocations;
    if (void* memory = std::malloc(size != 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}

// The standard library's non-throwing form (std::stable_sort's buffer) comes
// here too: a sanitizer's own version of it would hand out memory that the
// deletes below could not free.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    ++allocations;
    return std::malloc(size != 0 ? size : 1);
}

// These deletes free what the operator new above took from malloc; the
// compiler cannot see the pairing where it inlines them into callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

#pragma GCC diagnostic pop

namespace {

template <class EngineType>
void PrepareLevel4(EngineType& engine)
{
    ASSERT_TRUE(engine.Init(nullptr));
    BuildLevel(engine, 4, [](int r, int c) { return 0.002f * float((r * 7 + c * 3) % 97); });
    engine.SetCamera({22.0f, 0.5f, 1.0f}, ViewFrom(22.0f, 0.5f, 1.0f, 0.0f, 0.1f));
    engine.calls.reserve(engine.calls.size() + 100000); // the log itself must not grow
}

TEST(FrameAllocationTest, OcclusionDrawTerrainAllocatesNothingFromTheFirstFrameOn)
{
    OcclusionEngine engine;
    PrepareLevel4(engine);
    const long before = allocations;
    for (int frame = 0; frame < 3; ++frame)
        engine.DrawTerrain();
    EXPECT_EQ(allocations, before);
    EXPECT_GT(engine.CountCalls("QueryResult"), 0) << "the frames did query";
}

TEST(FrameAllocationTest, OcclusionUpdateViewReusesItsListOnTheSameGrid)
{
    OcclusionEngine engine;
    PrepareLevel4(engine);
    const long before = allocations;
    for (float x = 0.0f; x <= 40.0f; x += 2.5f)
        engine.UpdateView({x, 40.0f - x, 1.0f});
    EXPECT_EQ(allocations, before);
}

TEST(FrameAllocationTest, QuadTreeDrawTerrainAllocatesNothing)
{
    QuadTreeEngine engine;
    PrepareLevel4(engine);
    const long before = allocations;
    engine.DrawTerrain();
    EXPECT_EQ(allocations, before);
}

} // namespace
