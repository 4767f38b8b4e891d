#include "engine/FrameCounter.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>
#include <string>

namespace {

class FrameCounterTest : public testing::Test {
protected:
    void Count(int n)
    {
        for (int k = 0; k < n; ++k)
            counter.CountFrame();
    }

    platform::SimulatedClock clock;
    FrameCounter counter{&clock};
};

TEST_F(FrameCounterTest, CountsFramesAndTicks)
{
    Count(3);
    EXPECT_EQ(counter.frames, 3u);
    EXPECT_EQ(counter.ticks, 3u);
    counter.ticks = 0xFFFFFFFF;
    counter.CountFrame();
    EXPECT_EQ(counter.ticks, 0u);
}

TEST_F(FrameCounterTest, SixtyFramesInOneSecond)
{
    Count(60);
    clock.Set(1000);
    EXPECT_EQ(counter.GetRate(), 60.0);
    EXPECT_STREQ(counter.GetText(0), "60 fps");
    EXPECT_EQ(counter.text, "60 fps");
}

struct TextCase {
    uint32_t frames;
    uint32_t elapsed;
    int digits;
    const char* text;
};

TEST_F(FrameCounterTest, Texts)
{
    const TextCase cases[] = {
        {5997, 100000, 0, "59 fps"},     // 59.97: the fraction is cut off
        {123456, 10000, 0, "12345 fps"}, // 12345.6
        {1, 2000, 0, "0 fps"},           // 0.5
        {0, 1000, 0, "0 fps"},
        {5997, 100000, 3, "60 fps"},
        {5997, 100000, 4, "59.97 fps"},
        {123456, 10000, 3, "1.23e+04 fps"},
        // The largest count in the shortest time: 4294967295000, far past 32 bits.
        {0xFFFFFFFF, 1, 0, "4294967295000 fps"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        FrameCounter fresh(&clock);
        fresh.frames = c.frames;
        clock.Set(c.elapsed);
        EXPECT_STREQ(fresh.GetText(c.digits), c.text);
    }
}

TEST_F(FrameCounterTest, EachTextReplacesTheLast)
{
    Count(30);
    clock.Set(1000);
    const char* first = counter.GetText(0);
    EXPECT_STREQ(first, "30 fps");
    Count(30);
    const char* second = counter.GetText(0);
    EXPECT_STREQ(second, "60 fps");
    EXPECT_EQ(second, counter.text.c_str()); // the counter owns the one text
}

TEST_F(FrameCounterTest, NoTimeElapsedGivesZero)
{
    Count(10);
    EXPECT_EQ(counter.GetRate(), 0.0);
    EXPECT_STREQ(counter.GetText(0), "0 fps");
    EXPECT_STREQ(counter.GetText(5), "0 fps");
}

TEST_F(FrameCounterTest, WindowSlidesAfterTwoSeconds)
{
    Count(100);
    clock.Set(2000);
    EXPECT_DOUBLE_EQ(counter.GetRate(), 50.0); // not yet past 2000 ms
    EXPECT_EQ(counter.windowStart, 0u);

    Count(20);
    clock.Set(2001);
    EXPECT_DOUBLE_EQ(counter.GetRate(), 120 * 1000.0 / 2001); // the rate before the slide
    EXPECT_EQ(counter.frames, 120u);
    EXPECT_EQ(counter.framesAtSlide, 120u);
    EXPECT_EQ(counter.windowStart, 0u); // the slide before last: none yet
    EXPECT_EQ(counter.lastSlide, 2001u);

    // The window still starts at 0, so this call slides again: from now on the
    // rate covers the time since the slide before last.
    Count(60);
    clock.Set(3001);
    EXPECT_DOUBLE_EQ(counter.GetRate(), 180 * 1000.0 / 3001);
    EXPECT_EQ(counter.frames, 60u); // counted since the slide at 2001
    EXPECT_EQ(counter.framesAtSlide, 60u);
    EXPECT_EQ(counter.windowStart, 2001u);
    EXPECT_EQ(counter.lastSlide, 3001u);

    Count(60);
    clock.Set(4100);
    EXPECT_DOUBLE_EQ(counter.GetRate(), 120 * 1000.0 / (4100 - 2001));
    EXPECT_EQ(counter.frames, 60u);
    EXPECT_EQ(counter.windowStart, 3001u);
    EXPECT_EQ(counter.lastSlide, 4100u);

    // Within 2000 ms of the window start nothing slides.
    Count(30);
    clock.Set(5001);
    EXPECT_DOUBLE_EQ(counter.GetRate(), 90 * 1000.0 / (5001 - 3001));
    EXPECT_EQ(counter.windowStart, 3001u);
    EXPECT_EQ(counter.frames, 90u);
}

TEST_F(FrameCounterTest, ClockWrapsAround)
{
    counter.windowStart = 0xFFFFFF00; // 256 ms before the wrap
    counter.lastSlide = 0xFFFFFF00;
    Count(30);
    clock.Set(744);
    EXPECT_DOUBLE_EQ(counter.GetRate(), 30.0);
    EXPECT_EQ(counter.windowStart, 0xFFFFFF00); // 1000 ms: no slide
    Count(30);
    clock.Set(1745); // 2001 ms after the window start
    EXPECT_DOUBLE_EQ(counter.GetRate(), 60 * 1000.0 / 2001);
    EXPECT_EQ(counter.windowStart, 0xFFFFFF00u);
    EXPECT_EQ(counter.lastSlide, 1745u);
}

TEST(FrameCounterClockTest, WithoutAClockReadsTheTickClock)
{
    platform::SimulatedClock ticks(5000);
    platform::SetTickClock(&ticks);
    FrameCounter counter;
    counter.windowStart = 4000;
    counter.frames = 25;
    const double rate = counter.GetRate();
    ticks.Set(4500); // installed clocks are read on every call
    const double later = counter.GetRate();
    platform::SetTickClock(nullptr);
    EXPECT_DOUBLE_EQ(rate, 25.0);
    EXPECT_DOUBLE_EQ(later, 50.0);
}

TEST(FrameCounterClockTest, OneCounterPerProcess)
{
    EXPECT_EQ(&FrameCounter::Instance(), &FrameCounter::Instance());
}

} // namespace
