/*
 * Keeps the state of the options dialog and turns clicks, scroll codes and mouse moves into Shell
 * commands. Create loads and checks the resources; Initialise then copies the engine settings,
 * method, level and light angle into the controls, so it has to run before input arrives. Check
 * boxes, radio buttons and the level bar change only dialog state until OK sends the differences,
 * while the terrain buttons and the light dial act at once and Cancel does not undo them. After
 * Close, Command and the mouse handlers ignore input, but the controls stay readable for the rest
 * of Ok.
 */
#include "app/dialog/OptionsDialog.h"

#include "app/Shell.h"
#include "engine/Engine.h"
#include "landscape/Landscape.h"
#include "platform/Resources.h"

#include <cassert>
#include <cmath>
#include <initializer_list>
#include <numbers>

namespace {

// The 32-bit float value of pi; angles are converted with it in double.
constexpr double kPi = double(3.1415927f);
// The arctangent of an infinite quotient.
constexpr double kRightAngle = std::numbers::pi / 2.0;

// The radio buttons of the method group, indexed by method number.
constexpr int kMethodRadios[] = {kQuadTreeRadio,    kOcclusionRadio,     kRayTracingRadio,
                                 kHeightColorRadio, kDistanceColorRadio, kWavingRadio};
constexpr int kCheckBoxes[] = {kFullScreenBox, kWireframeBox, kCloudsBox, kLightBox, kFogBox};

// Every control the dialog reads or writes; the template must hold them all.
constexpr int kRequired[] = {
    kOkButton,        kCancelButton,     kLevelScroll,      kLevelText,          kApiGroup,
    kDirectXRadio,    kOpenGLRadio,      kFullScreenBox,    kWireframeBox,       kCloudsBox,
    kLightBox,        kFogBox,           kCullingGroup,     kQuadTreeRadio,      kOcclusionRadio,
    kRayTracingRadio, kEffectsGroup,     kHeightColorRadio, kDistanceColorRadio, kWavingRadio,
    kRemakeButton,    kNewFractalButton, kExampleButton,    kHelpText,           kAngleText,
};

bool LoadBitmap(int id, DialogBitmap* out, std::string* error)
{
    const auto bytes = platform::FindResource(platform::ResourceType::Bitmap, id);
    if (bytes.empty()) {
        *error = "bitmap resource " + std::to_string(id) + " is missing";
        return false;
    }
    std::string why;
    if (!DialogBitmap::Split(bytes, out, &why)) {
        *error = "bitmap resource " + std::to_string(id) + ": " + why;
        return false;
    }
    // Shrunk(4) must give the 32 x 32 sprite that kSpriteSize promises, and the view draws the
    // dial at 128 x 128, so no other size will do.
    if (out->width != 128 || out->height != 128) {
        *error = "bitmap resource " + std::to_string(id) + " is not 128 x 128";
        return false;
    }
    return true;
}

} // namespace

OptionsDialog::OptionsDialog(Shell& shell, Landscape& landscape)
    : shell(shell), landscape(landscape)
{}

std::unique_ptr<OptionsDialog> OptionsDialog::Create(Shell& shell, Landscape& landscape,
                                                     std::string* error)
{
    // The constructor is private, so std::make_unique cannot reach it. Each early return below
    // frees the partly built dialog.
    std::unique_ptr<OptionsDialog> dialog(new OptionsDialog(shell, landscape));
    std::string why;
    if (!platform::LoadDialogTemplate(kTemplateId, &dialog->dialogTemplate, &why)) {
        *error = "dialog resource " + std::to_string(kTemplateId) + ": " + why;
        return nullptr;
    }
    // Checked once here so that Get and Edit can rely on every OptionsControl id later.
    for (int id : kRequired)
        if (!dialog->dialogTemplate.Find(id)) {
            *error = "dialog resource " + std::to_string(kTemplateId) + " has no control " +
                     std::to_string(id);
            return nullptr;
        }
    // Template order is kept: the view draws the controls and searches their mnemonics in this
    // order. The live text starts as a copy, so `layout.text` stays as loaded.
    for (const platform::DialogControl& layout : dialog->dialogTemplate.controls)
        dialog->controls.push_back(Control{layout, false, layout.text});
    if (!LoadBitmap(kDialBitmapId, &dialog->dial, error) ||
        !LoadBitmap(kSunBitmapId, &dialog->sun, error))
        return nullptr;
    dialog->sunSprite = dialog->sun.Shrunk(4);
    return dialog;
}

const OptionsDialog::Control& OptionsDialog::Get(int id) const
{
    for (const Control& control : controls)
        if (control.layout.id == id)
            return control;
    // With asserts compiled out, an unknown id yields the first control, and Edit would then
    // change that one.
    assert(false && "no such control in the options dialog");
    return controls.front();
}

OptionsDialog::Control& OptionsDialog::Edit(int id)
{
    // The cast is sound because Edit is not const, so the controls it reaches are not const
    // either.
    return const_cast<Control&>(Get(id));
}

// Checks `id` and unchecks the other members; an `id` outside the group would leave the whole
// group unchecked.
void OptionsDialog::CheckInGroup(int id, std::initializer_list<int> group)
{
    for (int member : group)
        Edit(member).checked = member == id;
}

void OptionsDialog::Initialise()
{
    // The shell must already have an engine; the pointer is not tested.
    Engine& engine = *shell.engine();
    EngineSettings settings;
    engine.GetSettings(&settings);
    Edit(kFullScreenBox).checked = settings.fullscreen != 0;
    Edit(kWireframeBox).checked = settings.wireframe != 0;
    Edit(kCloudsBox).checked = settings.clouds != 0;
    Edit(kLightBox).checked = settings.light != 0;
    Edit(kFogBox).checked = settings.fog != 0;
    CheckInGroup(settings.api == kDirect3D ? kDirectXRadio : kOpenGLRadio,
                 {kDirectXRadio, kOpenGLRadio});

    // A method number outside 0..5 checks no method button.
    const int method = engine.methodId;
    for (int i = 0; i < 6; ++i)
        Edit(kMethodRadios[i]).checked = i == method;

    // The bar covers levels 3 to 5 only. A landscape at level 2 shows as 3, and OK would then ask
    // for level 3.
    scrollPos = landscape.GetLevel();
    if (scrollPos < kMinLevel)
        scrollPos = kMinLevel;
    if (scrollPos > kMaxLevel)
        scrollPos = kMaxLevel;
    // This code moves nothing; it only refreshes the level text.
    Scroll(kEndScroll);

    dragging = false;
    sunShown = false;
    // The current light angle, re-sent to the engine.
    shell.RunDialogCommand({DialogAction::ChangeLightAngle, 0});
    dialAngle = landscape.lightAngle;
    ShowAngle();
    SpritePosition(dialAngle, &spriteX, &spriteY);
}

// Line, page and end codes all move one level, and a step past either limit is dropped. Thumb
// codes just rewrite the text.
void OptionsDialog::Scroll(int code)
{
    switch (code) {
    case kLineLeft:
    case kPageLeft:
    case kLeft:
        if (scrollPos - 1 >= kMinLevel)
            --scrollPos;
        break;
    case kLineRight:
    case kPageRight:
    case kRight:
        if (scrollPos + 1 <= kMaxLevel)
            ++scrollPos;
        break;
    default:
        break;
    }
    ShowLevel();
}

void OptionsDialog::ShowLevel()
{
    std::string& text = Edit(kLevelText).text;
    // Replaces a single character, which suffices because scrollPos stays within 3 to 5. A text of
    // 22 characters or fewer is left alone.
    if (text.size() > size_t(kLevelDigit))
        text[kLevelDigit] = char('0' + scrollPos);
}

void OptionsDialog::ShowAngle()
{
    Edit(kAngleText).text = std::to_string(dialAngle);
}

void OptionsDialog::Command(int id)
{
    if (!open)
        return;
    switch (id) {
    case kDirectXRadio:
    case kOpenGLRadio:
        CheckInGroup(id, {kDirectXRadio, kOpenGLRadio});
        break;
    case kQuadTreeRadio:
    case kOcclusionRadio:
    case kHeightColorRadio:
    case kDistanceColorRadio:
    case kWavingRadio:
        // Ray Tracing has no case of its own but belongs to the group, so that choosing another
        // method unchecks it.
        CheckInGroup(id, {kQuadTreeRadio, kOcclusionRadio, kRayTracingRadio, kHeightColorRadio,
                          kDistanceColorRadio, kWavingRadio});
        break;
    case kFullScreenBox:
    case kWireframeBox:
    case kCloudsBox:
    case kLightBox:
    case kFogBox:
        // Auto check boxes flip themselves; nothing is applied before OK.
        Edit(id).checked = !Edit(id).checked;
        break;
    case kRemakeButton:
        shell.RunDialogCommand({DialogAction::RemakeLevel});
        shell.RunDialogCommand({DialogAction::Repaint});
        break;
    case kNewFractalButton:
        shell.RunDialogCommand({DialogAction::NewTerrain});
        shell.RunDialogCommand({DialogAction::Repaint});
        // Two steps reach level 5 from any position (3, 4, 5). OK steers the landscape towards
        // scrollPos, so the bar's position matters for the new terrain.
        Scroll(kRight);
        Scroll(kRight);
        break;
    case kExampleButton:
        shell.RunDialogCommand({DialogAction::ExampleTerrain});
        shell.RunDialogCommand({DialogAction::Repaint});
        Scroll(kRight);
        Scroll(kRight);
        // The example terrain has set the light angle to 0; the dial follows.
        SpritePosition(0, &spriteX, &spriteY);
        dialAngle = 0;
        ShowAngle();
        ++redrawRequests;
        break;
    case kOkButton:
        Ok();
        break;
    case kCancelButton:
        Close();
        break;
    default:
        // Ray Tracing (disabled) and every other id do nothing.
        break;
    }
}

int OptionsDialog::CheckedApi() const
{
    return IsChecked(kOpenGLRadio) ? kOpenGL : kDirect3D;
}

int OptionsDialog::CheckedMethod() const
{
    // The index in kMethodRadios is the method number itself, so the order of that table must not
    // change.
    for (int i = 0; i < 6; ++i)
        if (IsChecked(kMethodRadios[i]))
            return i;
    return kKeepMethod; // none checked: keep the current method
}

void OptionsDialog::Ok()
{
    // Closing first clears dialogOpen and lets the view give up the keyboard before commands that
    // may take long.
    Close();
    EngineSettings settings;
    shell.engine()->GetSettings(&settings);
    // These commands flip a setting, so each is sent only when its box differs from the engine's
    // value.
    if (IsChecked(kCloudsBox) != (settings.clouds != 0))
        shell.RunDialogCommand({DialogAction::ToggleClouds});
    if (IsChecked(kFogBox) != (settings.fog != 0))
        shell.RunDialogCommand({DialogAction::ToggleFog});
    if (IsChecked(kFullScreenBox) != (settings.fullscreen != 0))
        shell.RunDialogCommand({DialogAction::SwitchFullScreen});
    if (IsChecked(kLightBox) != (settings.light != 0))
        shell.RunDialogCommand({DialogAction::ToggleLight});
    if (IsChecked(kWireframeBox) != (settings.wireframe != 0))
        shell.RunDialogCommand({DialogAction::ToggleWireframe});
    // LevelDown stops below level 4 and LevelUp at 5, so both loops end even
    // when a level cannot be reached (a failed allocation keeps the level).
    while (scrollPos < landscape.GetLevel()) {
        const int before = landscape.GetLevel();
        shell.RunDialogCommand({DialogAction::LevelDown});
        if (landscape.GetLevel() == before)
            break;
    }
    while (landscape.GetLevel() < scrollPos) {
        const int before = landscape.GetLevel();
        shell.RunDialogCommand({DialogAction::LevelUp});
        if (landscape.GetLevel() == before)
            break;
    }
    // Sent even when no radio button has changed, and last, so that the settings and level reach
    // the current engine before it may be replaced.
    shell.RunDialogCommand({DialogAction::SwitchEngine, CheckedApi(), CheckedMethod()});
}

void OptionsDialog::Close()
{
    if (!open)
        return;
    // Cleared before onClose runs, so a nested or second Close returns early and the callback
    // fires once.
    open = false;
    dragging = false;
    shell.dialogOpen = false;
    if (onClose)
        onClose();
}

void OptionsDialog::SpritePosition(int angle, int* x, int* y)
{
    // Angles run counter-clockwise while y grows downwards, hence 360 - angle. Angle 45 gives 315
    // degrees and the corner (164, 126).
    const double theta = double(360 - angle) * kPi / 180.0;
    *x = 124 + int(57.0 * std::cos(theta));
    *y = 166 + int(57.0 * std::sin(theta));
}

int OptionsDialog::AngleAt(int x, int y, float* vx, float* vy)
{
    float ux = float(x - 140);
    float uy = float(y - 184);
    const double length = std::sqrt(double(ux) * ux + double(uy) * uy);
    if (length > 0.0) {
        ux = float(ux / length);
        uy = float(uy / length);
    }
    // At the exact centre the vector is (0, 0); this makes it (1, 0), which gives angle 0.
    if (ux + uy == 0.0f)
        ux = 1.0f;
    // v.x is 0 only when v.y is not (their sum would be 0): the quotient is
    // then an infinity, whose arctangent is a right angle of that sign.
    const double atanValue =
        ux != 0.0f ? std::atan(double(uy) / double(ux)) : (uy < 0.0f ? -kRightAngle : kRightAngle);
    // Truncation towards zero keeps t within -89 to 89.
    const int t = int(atanValue * 180.0 / kPi);
    // The start value depends on the quadrant: 0 upper right, 179 upper left, 180 lower left, 359
    // lower right. Subtracting t then covers 0 to 359 without a gap. For the mouse at (170, 164),
    // t is -33 and the angle 33; at (110, 164), t is 33 and the angle 146.
    int angle = ux >= 0.0f ? 359 : 180;
    if (!(uy > 0.0f))
        angle = 359 - angle;
    angle -= t;
    *vx = ux;
    *vy = uy;
    return angle;
}

void OptionsDialog::ShowSun()
{
    sunShown = true;
}

void OptionsDialog::MouseDown(int x, int y)
{
    if (!open)
        return;
    // Both comparisons are strict, so the sprite's outermost pixels do not start a drag: with
    // spriteX 164, x must be 165 to 195.
    if (spriteX < x && x < spriteX + kSpriteSize && spriteY < y && y < spriteY + kSpriteSize)
        dragging = true;
}

void OptionsDialog::MouseMove(int x, int y)
{
    if (!open || !dragging)
        return;
    float vx = 0.0f;
    float vy = 0.0f;
    const int angle = AngleAt(x, y, &vx, &vy);
    // Moves within the same whole degree send no command and leave the sprite where it is.
    if (angle == dialAngle)
        return;
    // The command takes a difference, so dialAngle must keep the old value until it is sent. Going
    // from 350 to 10 sends -340, not 20.
    shell.RunDialogCommand({DialogAction::ChangeLightAngle, angle - dialAngle});
    shell.RunDialogCommand({DialogAction::Repaint});
    // Uses the direction itself rather than the whole-degree angle, so the sprite follows the
    // mouse more finely than SpritePosition would.
    spriteX = 124 + int(57.0 * double(vx));
    spriteY = 166 + int(57.0 * double(vy));
    dialAngle = angle;
    ShowAngle();
}

void OptionsDialog::MouseUp()
{
    if (!open)
        return;
    // Counts every release while the dialog is open, even one that ends no drag.
    ++redrawRequests;
    dragging = false;
}
