/*
 * Drives the headless window through its two sources of pictures, a GL context's SwapBuffers and a
 * software frame, and reads the result back with Capture as 0xAARRGGBB words, top row first. For
 * GL the order is fixed: create the window, create a context from it, make that current, draw,
 * then swap, since a capture before the first swap holds no pixels. A notice is laid over the last
 * picture and lasts until the next frame. The final test leaves pictures aside and checks the
 * recorded window state and the event calls.
 */
#include "platform/Headless.h"

#include "platform/Notice.h"

#include <GL/gl.h>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

// CreateHeadlessWindow is given no size, so these two must match the size the window chooses for
// itself.
constexpr int kWidth = 800;
constexpr int kHeight = 600;

// There is no bounds check: the caller needs a picture with pixels and a position inside it. For
// example (10, 590) at width 800 reads index 472010.
uint32_t At(const platform::Picture& picture, int x, int y)
{
    return picture.pixels[size_t(y) * size_t(picture.width) + size_t(x)];
}

// A triangle over the left half of the frame, drawn in immediate mode inside a
// display list, on a clear colour: the context is a compatibility one.
void DrawTriangleScene()
{
    // The viewport and both matrices are set here, so the scene does not depend on what was drawn
    // before. With identity matrices the vertices are clip coordinates: x from -1 to 0 covers
    // columns 0 to 399.
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const GLuint list = glGenLists(1);
    // A failed ASSERT returns from this function only; the calling test goes on.
    ASSERT_NE(list, 0u);
    glNewList(list, GL_COMPILE);
    glBegin(GL_TRIANGLES);
    glColor3ub(0, 255, 0);
    glVertex2f(-1.0f, -1.0f);
    glVertex2f(0.0f, -1.0f);
    glVertex2f(-1.0f, 1.0f);
    glEnd();
    glEndList();
    glCallList(list);
    glDeleteLists(list, 1);
}

TEST(HeadlessWindowTest, GlContextHasTheRequestedBuffersAndProfile)
{
    auto window = platform::CreateHeadlessWindow();
    // Starts as a failure value, so finding None below shows that CreateGlContext wrote to it.
    platform::GlContextError error = platform::GlContextError::CreateContext;
    auto context = window->CreateGlContext(&error);
    ASSERT_TRUE(context);
    EXPECT_EQ(error, platform::GlContextError::None);
    ASSERT_TRUE(context->MakeCurrent());
    GLint depth = 0;
    GLint stencil = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    EXPECT_GE(depth, 16);
    EXPECT_GE(stencil, 1);
    EXPECT_NE(context->GetProcAddress("glGenQueriesARB"), nullptr);
    // GL sets the viewport to the drawable's size when a context is first made current, so this
    // reads the window's size without any glViewport call.
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], kWidth);
    EXPECT_EQ(viewport[3], kHeight);
}

TEST(HeadlessWindowTest, SwapMakesTheDrawnFrameTheCapturedPicture)
{
    auto window = platform::CreateHeadlessWindow();
    auto context = window->CreateGlContext(nullptr);
    ASSERT_TRUE(context && context->MakeCurrent());
    DrawTriangleScene();
    // Before the swap the window still shows nothing.
    EXPECT_TRUE(window->Capture().pixels.empty());
    context->SwapBuffers();
    const platform::Picture picture = window->Capture();
    ASSERT_EQ(picture.width, kWidth);
    ASSERT_EQ(picture.height, kHeight);
    // Top row first: the triangle's right angle is at the bottom left, its tip top left.
    EXPECT_EQ(At(picture, 10, kHeight - 10), 0xFF00FF00u);
    EXPECT_EQ(At(picture, 10, 300), 0xFF00FF00u);
    // The hypotenuse runs from the bottom centre to the top left corner. In row 20 it crosses near
    // column 13, so column 380 is clear colour; in row 580 it crosses near column 387, so the same
    // column is just inside.
    EXPECT_EQ(At(picture, 380, 20), 0xFF0000FFu); // above the hypotenuse
    EXPECT_EQ(At(picture, 380, kHeight - 20), 0xFF00FF00u);
    EXPECT_EQ(At(picture, 600, 300), 0xFF0000FFu);
}

TEST(HeadlessWindowTest, ManyWindowsAndContextsOneAfterAnother)
{
    for (int i = 0; i < 12; ++i) {
        auto window = platform::CreateHeadlessWindow();
        for (int j = 0; j < 2; ++j) {
            auto context = window->CreateGlContext(nullptr);
            ASSERT_TRUE(context) << "window " << i << ", context " << j;
            ASSERT_TRUE(context->MakeCurrent());
            // Each of the 24 contexts gets its own red, so a picture left over from an earlier one
            // would be noticed. For i = 1, j = 0 it is 2/32, which is 15.94 of 255 and rounds to
            // 16: 0xFF100000.
            const float red = float(i * 2 + j) / 32.0f;
            glClearColor(red, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            context->SwapBuffers();
            const uint32_t expected = 0xFF000000u | uint32_t(red * 255.0f + 0.5f) << 16;
            EXPECT_EQ(At(window->Capture(), 400, 300), expected);
        }
    }
}

TEST(HeadlessWindowTest, TwoWindowsKeepTheirOwnPictures)
{
    auto first = platform::CreateHeadlessWindow();
    auto second = platform::CreateHeadlessWindow();
    auto a = first->CreateGlContext(nullptr);
    auto b = second->CreateGlContext(nullptr);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->MakeCurrent());
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(b->MakeCurrent());
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    a->SwapBuffers(); // reads its frame with its own context, then puts b's back
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT); // still b's
    b->SwapBuffers();
    EXPECT_EQ(At(first->Capture(), 0, 0), 0xFFFF0000u);
    // Blue, not green: had the swap of a left its own context current, the blue clear would have
    // missed b's frame.
    EXPECT_EQ(At(second->Capture(), 0, 0), 0xFF0000FFu);
}

TEST(HeadlessWindowTest, SoftwareAndGlFramesAlternateOnOneWindow)
{
    auto window = platform::CreateHeadlessWindow();
    // The pitch is counted in pixels: each row takes 816 words, of which the last 16 are padding.
    std::vector<uint32_t> frame(size_t(kWidth + 16) * kHeight);
    for (int round = 0; round < 20; ++round) {
        auto context = window->CreateGlContext(nullptr);
        ASSERT_TRUE(context && context->MakeCurrent());
        DrawTriangleScene();
        context->SwapBuffers();
        platform::Picture picture = window->Capture();
        EXPECT_EQ(At(picture, 10, 300), 0xFF00FF00u) << "round " << round;
        EXPECT_EQ(At(picture, 600, 300), 0xFF0000FFu) << "round " << round;
        context.reset();
        // The window keeps the last frame after its context is gone.
        EXPECT_EQ(At(window->Capture(), 10, 300), 0xFF00FF00u);

        // A software frame with a pitch wider than the picture; alpha is ignored.
        const uint32_t colour = 0x00102030u + uint32_t(round);
        // The colour changes with each round, so a stale picture cannot pass. Its top byte is 0,
        // yet the capture must show 0xFF there.
        std::fill(frame.begin(), frame.end(), colour);
        // The last visible pixel, at index 599 * 816 + 799 = 489583. Reading with a pitch of 800
        // would look at index 479999 instead and find the plain colour.
        frame[size_t(kHeight - 1) * (kWidth + 16) + 799] = 0x00FFFFFFu;
        window->PresentSoftware(frame.data(), kWidth, kHeight, kWidth + 16);
        picture = window->Capture();
        EXPECT_EQ(At(picture, 10, 10), colour | 0xFF000000u) << "round " << round;
        EXPECT_EQ(At(picture, 799, kHeight - 1), 0xFFFFFFFFu);
    }
}

TEST(HeadlessWindowTest, SoftwareFrameCopiedInBandsIsTheSame)
{
    auto window = platform::CreateHeadlessWindow();
    std::vector<uint32_t> frame(size_t(kWidth + 16) * kHeight);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint32_t(i * 2654435761u) & 0x00FFFFFFu;
    window->PresentSoftware(frame.data(), kWidth, kHeight, kWidth + 16);
    const platform::Picture whole = window->Capture();
    // Bands of 7 rows (the last one short), last band first.
    std::vector<int> seen(kHeight, 0);
    const platform::RowBands bands = [&](int rows, const std::function<void(int, int)>& copy) {
        // For 600 rows the first band starts at 599 / 7 * 7 = 595 and has 5 rows; the rest are
        // full bands down to [0, 7).
        for (int first = (rows - 1) / 7 * 7; first >= 0; first -= 7) {
            const int end = std::min(rows, first + 7);
            for (int y = first; y < end; ++y)
                ++seen[size_t(y)];
            copy(first, end);
        }
    };
    // A black frame goes in between. Without it the first picture would still be there, and the
    // comparison would pass even if the bands copied nothing.
    std::fill(frame.begin(), frame.end(), 0u);
    window->PresentSoftware(frame.data(), kWidth, kHeight, kWidth + 16);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint32_t(i * 2654435761u) & 0x00FFFFFFu;
    window->PresentSoftwareInBands(frame.data(), kWidth, kHeight, kWidth + 16, bands);
    EXPECT_TRUE(window->Capture().pixels == whole.pixels);
    // Holds only if each of the 600 rows was handed out exactly once.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kHeight);
}

TEST(HeadlessWindowTest, BadSoftwareFramesAreRefused)
{
    auto window = platform::CreateHeadlessWindow();
    std::vector<uint32_t> frame(size_t(kWidth) * kHeight, 0xFF123456u);
    // A good frame comes first, so that the refused calls have a picture to leave in place.
    window->PresentSoftware(frame.data(), kWidth, kHeight, kWidth);
    testing::internal::CaptureStderr();
    window->PresentSoftware(nullptr, kWidth, kHeight, kWidth);
    window->PresentSoftware(frame.data(), kWidth, kHeight, kWidth - 1);
    window->PresentSoftware(frame.data(), -1, kHeight, kWidth);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("bad picture"), std::string::npos);
    EXPECT_EQ(At(window->Capture(), 0, 0), 0xFF123456u);
}

// Which rows and columns hold red notice pixels.
struct Extent {
    // The bounds are inclusive and start inside out, so the first notice pixel sets all four: one
    // at (370, 292) makes left and right both 370. When no pixel matches they keep these start
    // values and only count means anything.
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1, count = 0;
};

Extent NoticeExtent(const platform::Picture& picture)
{
    Extent e;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (At(picture, x, y) == platform::kNoticeColour) {
                e.left = std::min(e.left, x);
                e.right = std::max(e.right, x);
                e.top = std::min(e.top, y);
                e.bottom = std::max(e.bottom, y);
                ++e.count;
            }
        }
    }
    return e;
}

TEST(HeadlessWindowTest, NoticeIsRedCentredBelowY290OverTheLastPicture)
{
    auto window = platform::CreateHeadlessWindow();
    std::vector<uint32_t> frame(size_t(kWidth) * kHeight, 0xFFFFFFFFu);
    window->PresentSoftware(frame.data(), kWidth, kHeight, kWidth);
    window->ShowNotice("Processing");
    const platform::Picture picture = window->Capture();
    const Extent e = NoticeExtent(picture);
    // Stops here if hardly any red was found, since the bounds checked below would then mean
    // little.
    ASSERT_GT(e.count, 100);
    // Cap height of a 16-pixel bold sans: the capital P starts a few rows under the line top.
    EXPECT_GE(e.top, 290);
    EXPECT_LE(e.top, 296);
    EXPECT_LE(e.bottom, 290 + 20); // "g" descends, still inside the 20-pixel band
    EXPECT_GT(e.bottom, e.top + 10);
    // Dividing by 2.0 keeps the half pixel: bounds of 365 and 434 give a centre of 399.5.
    EXPECT_NEAR((e.left + e.right) / 2.0, 400.0, 3.0);
    EXPECT_GT(e.right - e.left, 60);
    EXPECT_LT(e.right - e.left, 120);
    // Every other pixel is the picture underneath.
    int other = 0;
    // This also requires letters without blended edges, as a mix of red and white would count as
    // other.
    for (uint32_t p : picture.pixels)
        other += p != 0xFFFFFFFFu && p != platform::kNoticeColour;
    EXPECT_EQ(other, 0);

    // The next frame replaces the notice.
    window->PresentSoftware(frame.data(), kWidth, kHeight, kWidth);
    EXPECT_EQ(NoticeExtent(window->Capture()).count, 0);
}

TEST(HeadlessWindowTest, NoticeBeforeAnyFrameIsOverBlack)
{
    auto window = platform::CreateHeadlessWindow();
    window->ShowNotice("Processing");
    const platform::Picture picture = window->Capture();
    // The notice alone brings a full-size picture into being, where a capture with nothing shown
    // is empty.
    ASSERT_EQ(picture.width, kWidth);
    EXPECT_EQ(At(picture, 0, 0), 0xFF000000u);
    EXPECT_GT(NoticeExtent(picture).count, 100);
}

TEST(HeadlessWindowTest, NoticeOverAGlFrame)
{
    auto window = platform::CreateHeadlessWindow();
    auto context = window->CreateGlContext(nullptr);
    ASSERT_TRUE(context && context->MakeCurrent());
    DrawTriangleScene();
    context->SwapBuffers();
    window->ShowNotice("Processing");
    const platform::Picture picture = window->Capture();
    EXPECT_GT(NoticeExtent(picture).count, 100);
    // This point lies in the rows the notice uses but far to the left of its centred text, so the
    // triangle must still show.
    EXPECT_EQ(At(picture, 10, 300), 0xFF00FF00u);
}

TEST(HeadlessWindowTest, RecordsStyleFullScreenCursorAndEvents)
{
    auto window = platform::MakeHeadlessWindow();
    window->SetPopupStyle(true);
    window->MoveToOrigin();
    window->ShowCursor(false);
    window->ShowAndFocus();
    EXPECT_TRUE(window->EnterFullScreenMode());
    EXPECT_TRUE(window->State().popup);
    EXPECT_TRUE(window->State().atOrigin);
    EXPECT_FALSE(window->State().cursorShown);
    EXPECT_TRUE(window->State().shown);
    EXPECT_TRUE(window->State().fullScreen);
    window->LeaveFullScreenMode();
    EXPECT_FALSE(window->State().fullScreen);
    // With full screen unavailable the attempt has to report false and leave the state as it was.
    window->SetFullScreenAvailable(false);
    EXPECT_FALSE(window->EnterFullScreenMode());
    EXPECT_FALSE(window->State().fullScreen);

    int repaints = 0;
    // Two posted repaints are not merged: one PumpEvents call runs the callback twice. The next
    // call finds nothing waiting and still returns true.
    window->PostRepaint();
    window->PostRepaint();
    EXPECT_TRUE(window->PumpEvents([&] { ++repaints; }));
    EXPECT_EQ(repaints, 2);
    EXPECT_TRUE(window->PumpEvents([&] { ++repaints; }));
    EXPECT_EQ(repaints, 2);
    // The quit request is not used up by the first call that reports it: WaitEvents returns false
    // after PumpEvents already has. Neither needs a repaint callback here, as no repaint is
    // pending.
    window->RequestQuit();
    EXPECT_FALSE(window->PumpEvents(nullptr));
    EXPECT_FALSE(window->WaitEvents(nullptr));
}

} // namespace
