// The options dialog's logic on the real shell and engines: headless OpenGL on
// Mesa and the software device, with scripted message boxes.

#include "app/dialog/OptionsDialog.h"

#include "app/Shell.h"
#include "device9/Direct3D9.h"
#include "engine/Engine.h"
#include "landscape/Landscape.h"
#include "platform/Clock.h"
#include "platform/Headless.h"
#include "platform/Resources.h"
#include "platform/ScriptedDialogs.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

// Drives the options dialog by control ids, scroll codes and mouse positions, and checks what
// reaches the landscape and the engine. Check boxes, radios and the scroll bar hold pending
// choices until OK, while the sun dial and the fractal buttons act at once. One shell, landscape
// and window serve all the fixture's tests, so SetUp brings them back to a known state each time.
// The dial's geometry and the splitting of its bitmaps are checked separately, without a shell.
constexpr const char* kShaderRefusal =
    "I couldn't complete the OpenGL shader section because my graphics card wasn't compatible.  "
    "However, the basic code is there and commented out.";

// One shell for the whole suite: starting it makes a level-5 terrain, the
// slow part. Each test starts from OpenGL with the quad tree, the default
// settings, level 3 (cheap frames and mesh builds) and the sun at 0.
class OptionsDialogTest : public ::testing::Test {
protected:
    // The scripted message boxes and simulated clock are installed before the shell starts, so its
    // startup already runs with them. The result of Start is kept for SetUp to assert, which makes
    // each test report a failed start.
    static void SetUpTestSuite()
    {
        platform::SetMessageBoxes(&dialogs);
        platform::SetTickClock(&clock);
        device9::testing::SetFailures(0);
        // release hands the window to the suite, which deletes it in TearDownTestSuite. The shell
        // is given a plain pointer to it.
        window = platform::MakeHeadlessWindow().release();
        landscape = new Landscape;
        shell = new Shell(*landscape, window);
        started = shell->Start();
    }

    static void TearDownTestSuite()
    {
        // The shell goes first because it was built on the landscape and the window. The clock and
        // message boxes stay installed until all three are gone.
        delete shell;
        delete landscape;
        delete window;
        shell = nullptr;
        platform::SetTickClock(nullptr);
        platform::SetMessageBoxes(nullptr);
    }

    void SetUp() override
    {
        ASSERT_TRUE(started);
        // A test may end with its dialog still open, which leaves this flag set in the shared
        // shell.
        shell->dialogOpen = false;
        // The engine is switched before the settings are read, since the toggles below act on
        // whichever engine is current.
        shell->SwitchEngine(kOpenGL, kQuadTree);
        // The commands below flip a setting rather than set it, so each is sent only where the
        // current value differs from the default.
        EngineSettings settings = Settings();
        if (!settings.clouds)
            landscape->ToggleCloudsCmd();
        if (!settings.light)
            shell->engine()->ToggleLight();
        if (!settings.fog)
            shell->engine()->ToggleFog();
        if (settings.wireframe)
            shell->engine()->ToggleWireframe();
        // Earlier tests may leave the level at 4 or 5. The loop cannot raise a level below 3,
        // which the assertion further down would catch.
        while (landscape->GetLevel() > 3)
            landscape->LevelDown();
        // ChangeLightAngle takes a difference, so passing the negated current angle brings the sun
        // to 0.
        landscape->ChangeLightAngle(-landscape->lightAngle);
        // Cleared after the reset, so that a message raised while resetting is not counted against
        // the test.
        dialogs.shown.clear();
        ASSERT_EQ(landscape->GetLevel(), 3);
        ASSERT_EQ(Settings().api, kOpenGL);
    }

    // The dialog is built on the shared shell and landscape and is dropped after each test, well
    // before the suite deletes them.
    void TearDown() override { dialog.reset(); }

    // Opens the dialog as the Enter command does.
    void Open()
    {
        std::string error;
        dialog = OptionsDialog::Create(*shell, *landscape, &error);
        ASSERT_TRUE(dialog) << error;
        // The counter is attached before Initialise. Tests that need another close handler replace
        // it after Open.
        dialog->onClose = [this] { ++closes; };
        dialog->Initialise();
        // The test creates the dialog itself, so it also sets the flag that closing is expected to
        // clear.
        shell->dialogOpen = true;
    }

    // Returns a copy, so a snapshot taken before a command can be compared with one taken after
    // it. It asks the current engine, which may have been replaced in between.
    EngineSettings Settings()
    {
        EngineSettings settings;
        shell->engine()->GetSettings(&settings);
        return settings;
    }

    // Presses the button on the sun and drags it to (x, y).
    void DragSunTo(int x, int y)
    {
        // The sprite is 32 pixels square, so an offset of 16 presses its middle.
        dialog->MouseDown(dialog->spriteX + 16, dialog->spriteY + 16);
        ASSERT_TRUE(dialog->dragging);
        dialog->MouseMove(x, y);
        dialog->MouseUp();
    }

    static inline platform::ScriptedDialogs dialogs;
    static inline platform::SimulatedClock clock{0};
    static inline platform::HeadlessWindow* window = nullptr;
    static inline Landscape* landscape = nullptr;
    static inline Shell* shell = nullptr;
    static inline bool started = false;
    std::unique_ptr<OptionsDialog> dialog;
    int closes = 0;
};

TEST_F(OptionsDialogTest, ControlsComeFromTemplate115)
{
    Open();
    const platform::DialogTemplate& dialogTemplate = dialog->Template();
    EXPECT_EQ(dialogTemplate.caption, "Quillmoor Options");
    EXPECT_EQ(dialogTemplate.width, 269);
    EXPECT_EQ(dialogTemplate.height, 173);
    // Template sizes are in dialog units, and the two axes scale differently: 269 units across
    // become 403 pixels, 173 down become 281.
    EXPECT_EQ(OptionsDialog::PixelX(dialogTemplate.width), 403);
    EXPECT_EQ(OptionsDialog::PixelY(dialogTemplate.height), 281);
    EXPECT_EQ(dialog->Controls().size(), dialogTemplate.controls.size());
    EXPECT_EQ(dialog->Get(kOkButton).layout.kind, "defpushbutton");
    EXPECT_EQ(dialog->Get(kRayTracingRadio).layout.text, "Ray &Tracing");
    EXPECT_TRUE(dialog->Get(kRayTracingRadio).layout.disabled);
    EXPECT_EQ(dialog->Get(kLevelScroll).layout.kind, "hscrollbar");
    EXPECT_EQ(dialog->Text(kHelpText), "Keys are underlined Arrows/wasd=Move ESC=Exit");
}

TEST_F(OptionsDialogTest, InitialisationShowsSettingsMethodLevelAndAngle)
{
    // Fog, wireframe and angle are moved off their defaults before opening, so a dialog that
    // merely showed defaults would fail.
    shell->engine()->ToggleFog();
    shell->engine()->ToggleWireframe();
    landscape->ChangeLightAngle(-30);
    Open();
    EXPECT_TRUE(dialog->IsChecked(kOpenGLRadio));
    EXPECT_FALSE(dialog->IsChecked(kDirectXRadio));
    EXPECT_TRUE(dialog->IsChecked(kQuadTreeRadio));
    EXPECT_FALSE(dialog->IsChecked(kOcclusionRadio));
    EXPECT_TRUE(dialog->IsChecked(kLightBox));
    EXPECT_TRUE(dialog->IsChecked(kCloudsBox));
    EXPECT_FALSE(dialog->IsChecked(kFogBox));
    EXPECT_TRUE(dialog->IsChecked(kWireframeBox));
    EXPECT_FALSE(dialog->IsChecked(kFullScreenBox));
    EXPECT_EQ(dialog->scrollPos, 3);
    EXPECT_EQ(dialog->Text(kLevelText), "(+/-) Fractal Level - 3");
    // Compared with the landscape's own angle rather than -30, so the test does not depend on how
    // a negative angle is stored.
    EXPECT_EQ(dialog->dialAngle, landscape->lightAngle);
    EXPECT_EQ(dialog->Text(kAngleText), std::to_string(landscape->lightAngle));
    EXPECT_FALSE(dialog->dragging);
    EXPECT_FALSE(dialog->sunShown);
}

TEST_F(OptionsDialogTest, LevelTextAtFourThenTwoRightStepsAndOkRaisesOnce)
{
    landscape->LevelUp();
    ASSERT_EQ(landscape->GetLevel(), 4);
    Open();
    EXPECT_EQ(dialog->Text(kLevelText), "(+/-) Fractal Level - 4");
    // The first step goes from 4 to 5 and the second stops at the upper end, leaving a single
    // level to raise on OK.
    dialog->Scroll(kLineRight);
    dialog->Scroll(kLineRight);
    EXPECT_EQ(dialog->Text(kLevelText), "(+/-) Fractal Level - 5");
    EXPECT_EQ(landscape->GetLevel(), 4) << "the level changes only on OK";
    // The counter is read before OK, so the difference afterwards is the number of fills that OK
    // caused.
    const int32_t fills = landscape->remakeCounter;
    dialog->Command(kOkButton);
    EXPECT_EQ(landscape->GetLevel(), 5);
    EXPECT_EQ(landscape->remakeCounter, fills + 1) << "one LevelUp, one fill";
}

TEST_F(OptionsDialogTest, ScrollCodesMoveWithinThreeToFive)
{
    struct Case {
        int start;
        int code;
        int expected;
    };
    // Both ends are tried from inside and from the limit itself. The thumb and end codes, and the
    // unknown codes 9 and -1, must leave the position alone.
    const Case cases[] = {
        {4, kLineLeft, 3},
        {4, kPageLeft, 3},
        {4, kLeft, 3},
        {3, kLineLeft, 3},
        {3, kLeft, 3},
        {4, kLineRight, 5},
        {4, kPageRight, 5},
        {4, kRight, 5},
        {5, kRight, 5},
        {5, kPageRight, 5},
        {4, kThumbPosition, 4},
        {4, kThumbTrack, 4},
        {4, kEndScroll, 4},
        {4, 9, 4},
        {4, -1, 4},
    };
    Open();
    for (const Case& c : cases) {
        // The position is set directly, without touching the text. The first thumb case starts at
        // 4 just after a case that left the text at 5, so Scroll must rewrite the text even for
        // codes that do not move.
        dialog->scrollPos = c.start;
        dialog->Scroll(c.code);
        EXPECT_EQ(dialog->scrollPos, c.expected) << "start " << c.start << " code " << c.code;
        // "(+/-) Fractal Level - " is 22 characters long, so index 22 is the digit.
        EXPECT_EQ(dialog->Text(kLevelText)[22], char('0' + c.expected));
    }
}

TEST_F(OptionsDialogTest, OkWithNothingChangedChangesNothing)
{
    Open();
    // The engine's address is kept because a switch that rebuilt the same kind of engine would
    // leave the settings equal.
    const Engine* before = shell->engine();
    const EngineSettings settings = Settings();
    const int32_t fills = landscape->remakeCounter;
    dialog->Command(kOkButton);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(shell->dialogOpen);
    EXPECT_FALSE(dialog->IsOpen());
    EXPECT_EQ(shell->engine(), before) << "the engine switch returns at once";
    const EngineSettings after = Settings();
    EXPECT_EQ(after.light, settings.light);
    EXPECT_EQ(after.clouds, settings.clouds);
    EXPECT_EQ(after.fog, settings.fog);
    EXPECT_EQ(after.wireframe, settings.wireframe);
    EXPECT_EQ(after.fullscreen, settings.fullscreen);
    EXPECT_EQ(landscape->GetLevel(), 3);
    EXPECT_EQ(landscape->remakeCounter, fills);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(OptionsDialogTest, OkAppliesCheckBoxesLevelAndEngine)
{
    Open();
    dialog->Command(kFogBox);
    dialog->Command(kLightBox);
    dialog->Command(kWireframeBox);
    dialog->Command(kCloudsBox);
    dialog->Command(kDirectXRadio);
    dialog->Command(kOcclusionRadio);
    dialog->Scroll(kRight);
    // The dialog is closed (its window gone, the keyboard back with the main
    // window) before anything is applied.
    std::optional<EngineSettings> atClose;
    // Replaces the counting handler with one that photographs the settings at the moment of
    // closing. They must still be the old ones, with OpenGL current, fog on and wireframe off.
    dialog->onClose = [&] { atClose = Settings(); };
    dialog->Command(kOkButton);
    // An empty optional would mean the handler never ran, and the reads below need a value.
    ASSERT_TRUE(atClose);
    EXPECT_EQ(atClose->api, kOpenGL);
    EXPECT_EQ(atClose->fog, 1);
    EXPECT_EQ(atClose->wireframe, 0);
    EXPECT_EQ(landscape->GetLevel(), 4);
    const EngineSettings after = Settings();
    EXPECT_EQ(after.api, kDirect3D);
    EXPECT_EQ(shell->engine()->methodId, kOcclusion);
    EXPECT_EQ(after.fog, 0);
    EXPECT_EQ(after.light, 0);
    EXPECT_EQ(after.clouds, 0);
    EXPECT_EQ(after.wireframe, 1);
    // The message text is evaluated only if the expectation fails, when the list has a first
    // entry.
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].text;
}

// Everything the dialog does to the landscape and the engine is a command
// the shell is told of first (a recording notes them), in the order done:
// the angle re-sent at opening, the immediate buttons each with its repaint,
// the dial, then the steps of OK. Check boxes and radios alone issue none.
TEST_F(OptionsDialogTest, EveryChangeGoesThroughTheShellsCommandsInOrder)
{
    std::vector<DialogCommand> issued;
    // The handler is attached before Open so that the angle sent during initialisation is recorded
    // too.
    shell->onDialogCommand = [&](const DialogCommand& command) { issued.push_back(command); };
    Open();
    dialog->Command(kRemakeButton);
    // The whole drag of press, move and release yields one angle command and one repaint. The
    // point is straight above the dial's centre, hence 89.
    DragSunTo(140, 100);
    dialog->Command(kFogBox);
    dialog->Command(kCloudsBox);
    dialog->Command(kDirectXRadio);
    dialog->Scroll(kRight);
    dialog->Command(kOkButton);
    // The handler refers to a local vector, while the shell outlives this test, so it has to be
    // detached.
    shell->onDialogCommand = nullptr;
    // Fog was clicked before clouds, yet clouds comes first: OK applies changes in its own order,
    // not the order of clicks. Light and wireframe are unchanged and produce no command, and the
    // engine switch comes last.
    const std::vector<DialogCommand> expected = {
        {DialogAction::ChangeLightAngle, 0},
        {DialogAction::RemakeLevel},
        {DialogAction::Repaint},
        {DialogAction::ChangeLightAngle, 89},
        {DialogAction::Repaint},
        {DialogAction::ToggleClouds},
        {DialogAction::ToggleFog},
        {DialogAction::LevelUp},
        {DialogAction::SwitchEngine, kDirect3D, kQuadTree}};
    EXPECT_EQ(issued, expected);
    EXPECT_EQ(landscape->GetLevel(), 4);
    EXPECT_EQ(Settings().api, kDirect3D);
}

TEST_F(OptionsDialogTest, HeightColorOnOpenGLIsRefusedAfterTheOtherSettings)
{
    Open();
    const Engine* before = shell->engine();
    dialog->Command(kFogBox);
    // Height colour joins the same group as the quad tree, so choosing it clears that radio even
    // though OpenGL will refuse the method on OK.
    dialog->Command(kHeightColorRadio);
    EXPECT_TRUE(dialog->IsChecked(kHeightColorRadio));
    EXPECT_FALSE(dialog->IsChecked(kQuadTreeRadio));
    dialog->Scroll(kRight);
    dialog->Command(kOkButton);
    // Asserted rather than expected, because the next lines index the first message.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, kShaderRefusal);
    EXPECT_EQ(dialogs.shown[0].caption, "Error");
    // The refused switch leaves the very same engine object in place.
    EXPECT_EQ(shell->engine(), before);
    EXPECT_EQ(Settings().fog, 0) << "fog was applied before the refused switch";
    EXPECT_EQ(landscape->GetLevel(), 4) << "the level was applied before the refused switch";
}

TEST_F(OptionsDialogTest, RadioGroupsCheckOneAndRayTracingStaysOff)
{
    Open();
    dialog->Command(kDirectXRadio);
    EXPECT_TRUE(dialog->IsChecked(kDirectXRadio));
    EXPECT_FALSE(dialog->IsChecked(kOpenGLRadio));
    dialog->Command(kWavingRadio);
    // The ray tracing radio is disabled. Its command must neither check it nor clear the choice
    // already made in its group.
    dialog->Command(kRayTracingRadio);
    EXPECT_TRUE(dialog->IsChecked(kWavingRadio));
    EXPECT_FALSE(dialog->IsChecked(kRayTracingRadio));
    // The API and method groups are independent: picking the waving method leaves DirectX checked.
    EXPECT_EQ(dialog->CheckedApi(), kDirect3D);
    EXPECT_EQ(dialog->CheckedMethod(), 5);
    // Other ids do nothing.
    dialog->Command(kHelpText);
    dialog->Command(4242);
    EXPECT_TRUE(dialog->IsOpen());
}

TEST_F(OptionsDialogTest, CancelAndCloseApplyNothing)
{
    Open();
    const Engine* before = shell->engine();
    dialog->Command(kFogBox);
    dialog->Command(kDirectXRadio);
    dialog->Scroll(kRight);
    dialog->Command(kCancelButton);
    EXPECT_FALSE(shell->dialogOpen);
    EXPECT_EQ(closes, 1);
    // Cancel has already closed the dialog, so this second close must not reach the handler.
    dialog->Close();
    EXPECT_EQ(closes, 1) << "closing twice calls the view once";
    EXPECT_EQ(shell->engine(), before);
    // The fog box was cleared in the dialog, but the engine still has fog because cancelling
    // discards pending choices.
    EXPECT_EQ(Settings().fog, 1);
    EXPECT_EQ(landscape->GetLevel(), 3);
}

TEST_F(OptionsDialogTest, ImmediateButtonsActAtOnce)
{
    Open();
    dialog->Scroll(kLeft);
    const int32_t fills = landscape->remakeCounter;
    // Remaking refills the terrain at its present level, so the counter moves by one and the
    // scroll bar has nothing to follow.
    dialog->Command(kRemakeButton);
    EXPECT_EQ(landscape->remakeCounter, fills + 1);
    EXPECT_EQ(dialog->scrollPos, 3) << "remaking the level leaves the scroll bar";

    // A new fractal changes the level from 3 to 5 at once, so the scroll position and text must
    // follow without OK, and the dialog stays open.
    dialog->Command(kNewFractalButton);
    EXPECT_EQ(landscape->GetLevel(), 5);
    EXPECT_EQ(dialog->scrollPos, 5);
    EXPECT_EQ(dialog->Text(kLevelText), "(+/-) Fractal Level - 5");
    EXPECT_TRUE(dialog->IsOpen());
}

TEST_F(OptionsDialogTest, ExampleFractalLeavesDialAtZeroAndLevelFive)
{
    // The angle is moved off 0 before opening, otherwise the reset below would prove nothing.
    landscape->ChangeLightAngle(40);
    Open();
    ASSERT_NE(dialog->dialAngle, 0);
    // Taken after opening, since the test wants exactly one redraw request from the button itself.
    const int redraws = dialog->redrawRequests;
    dialog->Command(kExampleButton);
    EXPECT_EQ(landscape->GetLevel(), 5);
    EXPECT_EQ(dialog->Text(kLevelText), "(+/-) Fractal Level - 5");
    EXPECT_EQ(dialog->dialAngle, 0);
    EXPECT_EQ(dialog->Text(kAngleText), "0");
    EXPECT_EQ(landscape->lightAngle, 0);
    int x = 0;
    int y = 0;
    OptionsDialog::SpritePosition(0, &x, &y);
    EXPECT_EQ(dialog->spriteX, x);
    EXPECT_EQ(dialog->spriteY, y);
    EXPECT_EQ(dialog->redrawRequests, redraws + 1);
}

// Angles run anticlockwise from the right, and distance does not matter: (200, 124) and (180, 144)
// both give 35. For (200, 124) the offset (60, -60) normalises to (0.7071, -0.7071). With x taken
// as 1, the arctangent of 0.7071 is 35.26 degrees, truncated to 35. (100, 224) mirrors it, as 360
// - 35.26 = 324.74 gives 324.
TEST(OptionsDialogDial, AngleRuleAtTheFourSides)
{
    struct Case {
        int x;
        int y;
        int angle;
    };
    // Centre (140, 184); screen y grows downward.
    const Case cases[] = {
        {140, 100, 89},  // straight above: a right angle truncates to 89
        {220, 184, 0},   // right
        {140, 260, 270}, // below
        {60, 184, 179},  // left
        {140, 184, 0},   // the centre: a zero vector, taken as pointing right
        {100, 144, 135}, // up and left: 45 degrees converted with the float pi is 44.99...
        {180, 224, 315}, // down and right
        // Up-right and down-left diagonals: the components add up to exactly
        // 0, so x is taken as 1 and the arctangent sees (1, -+0.7071).
        {200, 124, 35},
        {180, 144, 35},
        {100, 224, 324},
    };
    for (const Case& c : cases) {
        float vx = 0.0f;
        float vy = 0.0f;
        EXPECT_EQ(OptionsDialog::AngleAt(c.x, c.y, &vx, &vy), c.angle)
            << "at " << c.x << "," << c.y;
    }
}

TEST(OptionsDialogDial, SpritePositionsRoundTowardZero)
{
    struct Case {
        int angle;
        int x;
        int y;
    };
    // The float value of pi leaves each of cos and sin a hair short of +-1,
    // so 57 times it truncates to 56.
    const Case cases[] = {
        {0, 180, 166}, {90, 124, 110}, {180, 68, 166}, {270, 124, 222}, {45, 164, 126},
    };
    for (const Case& c : cases) {
        int x = 0;
        int y = 0;
        OptionsDialog::SpritePosition(c.angle, &x, &y);
        EXPECT_EQ(x, c.x) << "angle " << c.angle;
        EXPECT_EQ(y, c.y) << "angle " << c.angle;
    }
}

// While dragging, the sprite follows the mouse's direction vector rather than the truncated angle.
// Straight up is (0, -1), so y is 166 - 57 = 109, one pixel beyond the 110 that SpritePosition
// gives for 90 degrees.
TEST_F(OptionsDialogTest, DraggingTheSunSetsTheLightAngle)
{
    Open();
    DragSunTo(140, 100);
    EXPECT_EQ(landscape->lightAngle, 89);
    EXPECT_EQ(dialog->dialAngle, 89);
    EXPECT_EQ(dialog->Text(kAngleText), "89");
    EXPECT_EQ(dialog->spriteX, 124);
    EXPECT_EQ(dialog->spriteY, 166 - 57);
    EXPECT_FALSE(dialog->dragging);

    // The mouse is far outside the dial, but only its direction counts, so the sprite stays 57
    // pixels from the centre position.
    DragSunTo(300, 184);
    EXPECT_EQ(landscape->lightAngle, 0);
    EXPECT_EQ(dialog->Text(kAngleText), "0");
    EXPECT_EQ(dialog->spriteX, 124 + 57);
    EXPECT_EQ(dialog->spriteY, 166);

    // Up and right at 45 degrees the components add up to 0: x is taken as
    // 1, so the sprite leaves the circle.
    DragSunTo(200, 124);
    // With x taken as 1 the offsets are 57 across and 57 * 0.7071 = 40 up, which matches the angle
    // of 35 rather than 45.
    EXPECT_EQ(landscape->lightAngle, 35);
    EXPECT_EQ(dialog->spriteX, 124 + 57);
    EXPECT_EQ(dialog->spriteY, 166 - 40);

    DragSunTo(140, 300);
    EXPECT_EQ(landscape->lightAngle, 270);
    DragSunTo(10, 184);
    EXPECT_EQ(landscape->lightAngle, 179);
}

TEST_F(OptionsDialogTest, ClickBesideTheSunStartsNoDrag)
{
    Open();
    const int angle = landscape->lightAngle;
    const int x = dialog->spriteX;
    const int y = dialog->spriteY;
    // The sprite's square is open: its edges and everything outside miss.
    const int misses[][2] = {{x, y + 16},      {x + 32, y + 16}, {x + 16, y},
                             {x + 16, y + 32}, {x - 5, y - 5},   {x + 40, y + 16}};
    // Each miss is followed by a move to a point that would give 89 degrees, so a drag started by
    // mistake would change both the angle and the sprite.
    for (const auto& miss : misses) {
        dialog->MouseDown(miss[0], miss[1]);
        EXPECT_FALSE(dialog->dragging) << miss[0] << "," << miss[1];
        dialog->MouseMove(140, 100);
        EXPECT_EQ(landscape->lightAngle, angle);
        EXPECT_EQ(dialog->spriteX, x);
    }
    // Offsets 1 and 31 are the extreme ones that still hit, just inside the open edges at 0 and
    // 32.
    dialog->MouseDown(x + 1, y + 31);
    EXPECT_TRUE(dialog->dragging);
    dialog->MouseUp();
    EXPECT_FALSE(dialog->dragging);
}

// Splitting gives two images that complement each other: key pixels are white in the mask and 0 in
// the picture, the others 0 in the mask and their own colour in the picture.
TEST(DialogBitmapTest, SplitsTheDialByPureRed)
{
    const auto bytes = platform::FindResource(platform::ResourceType::Bitmap, 121);
    DialogBitmap dial;
    std::string error;
    ASSERT_TRUE(DialogBitmap::Split(bytes, &dial, &error)) << error;
    ASSERT_EQ(dial.width, 128);
    ASSERT_EQ(dial.height, 128);
    EXPECT_TRUE(std::equal(dial.header.begin(), dial.header.end(), bytes.begin()));
    size_t keys = 0;
    // Pixels follow the 40-byte header. A row is 128 * 3 = 384 bytes, already a multiple of 4, so
    // no padding needs skipping. Row 0 of the result is row 127 of the resource.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            // Resource rows are bottom row first, blue-green-red.
            const uint8_t* p = bytes.data() + 40 + size_t(127 - y) * 384 + size_t(x) * 3;
            // The match is exact, so a red of 254 or a trace of green or blue belongs to the
            // picture.
            const bool key = p[2] == 255 && p[1] == 0 && p[0] == 0;
            const size_t i = size_t(y) * 128 + size_t(x);
            keys += key;
            EXPECT_EQ(dial.mask[i], key ? DialogBitmap::kWhite : 0u);
            EXPECT_EQ(dial.picture[i], key ? 0u : (uint32_t(p[2]) << 16 | p[1] << 8 | p[0]));
        }
    // The two bounds guard against a split that finds no key pixels or nothing else, which the
    // per-pixel checks alone would accept.
    EXPECT_GT(keys, 1000u) << "the dial stands on a red background";
    EXPECT_LT(keys, 128u * 128u) << "and shows something";
}

TEST(DialogBitmapTest, SunSpriteTakesEveryFourthPixelAndKeepsTheBackground)
{
    const auto bytes = platform::FindResource(platform::ResourceType::Bitmap, 101);
    DialogBitmap sun;
    std::string error;
    ASSERT_TRUE(DialogBitmap::Split(bytes, &sun, &error)) << error;
    // 128 / 4 = 32 pixels a side. Pixels are picked, not averaged, so the key red cannot bleed
    // into the sun's edge: sprite pixel (16, 16) is exactly source pixel (64, 64).
    const DialogBitmap sprite = sun.Shrunk(4);
    ASSERT_EQ(sprite.width, 32);
    ASSERT_EQ(sprite.height, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            EXPECT_EQ(sprite.picture[size_t(y * 32 + x)], sun.picture[size_t(y * 4 * 128 + x * 4)]);
            EXPECT_EQ(sprite.mask[size_t(y * 32 + x)], sun.mask[size_t(y * 4 * 128 + x * 4)]);
        }
    // A colour unlike the key or 0, so a background pixel that shows through can be recognised.
    const std::vector<uint32_t> background(32 * 32, 0x00123456);
    const std::vector<uint32_t> drawn = sprite.DrawOver(background);
    // The same transparency expressed as alpha: key pixels become 0 throughout, shown pixels get
    // 0xFF on top of their colour.
    const std::vector<uint32_t> blended = sprite.WithAlpha();
    EXPECT_EQ(sprite.mask[0], DialogBitmap::kWhite) << "the corner is key colour";
    EXPECT_EQ(drawn[0], 0x00123456u);
    EXPECT_EQ(blended[0], 0u);
    const size_t centre = 16 * 32 + 16;
    ASSERT_EQ(sprite.mask[centre], 0u) << "the sun's face is at the centre";
    EXPECT_EQ(drawn[centre], sprite.picture[centre]);
    EXPECT_EQ(blended[centre], 0xFF000000u | sprite.picture[centre]);
}

TEST(DialogBitmapTest, MalformedBitmapsAreRefused)
{
    const auto good = platform::FindResource(platform::ResourceType::Bitmap, 121);
    // A private copy of a valid bitmap, so that each case below can spoil one thing at a time.
    std::vector<uint8_t> bytes(good.begin(), good.end());
    DialogBitmap out;
    std::string error;
    // 20 bytes end inside the 40-byte header, so its fields cannot all be read.
    EXPECT_FALSE(DialogBitmap::Split(std::span(bytes.data(), 20), &out, &error));
    EXPECT_FALSE(error.empty());
    // The header is whole here, but the last row lacks one byte.
    EXPECT_FALSE(DialogBitmap::Split(std::span(bytes.data(), bytes.size() - 1), &out, &error));
    bytes[14] = 8; // 8 bits per pixel
    EXPECT_FALSE(DialogBitmap::Split(bytes, &out, &error));
    // The depth is restored so that the next refusal can come only from the height.
    bytes[14] = 24;
    // Bytes 8 to 11 hold the height, low byte first. Together they become 0x80000000, the lowest
    // 32-bit value, which has no positive counterpart, so flipping its sign would overflow.
    bytes[8] = 0;
    bytes[9] = 0;
    bytes[10] = 0;
    bytes[11] = 0x80; // negative height
    EXPECT_FALSE(DialogBitmap::Split(bytes, &out, &error));
}

} // namespace
