#pragma once

#include "app/dialog/DialogBitmap.h"
#include "engine/Types.h"
#include "platform/DialogTemplate.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Landscape;
class Shell;

// Control ids of the options dialog, template 115.
enum OptionsControl : int {
    kOkButton = 1,
    kCancelButton = 1031,
    kLevelScroll = 1019,
    kLevelText = 1020,
    kApiGroup = 1001,
    kDirectXRadio = 1003,
    kOpenGLRadio = 1002,
    kFullScreenBox = 1018,
    kWireframeBox = 1016,
    kCloudsBox = 1015,
    kLightBox = 1014,
    kFogBox = 1017,
    kCullingGroup = 1004,
    kQuadTreeRadio = 1006,
    kOcclusionRadio = 1005,
    kRayTracingRadio = 1008,
    kEffectsGroup = 1007,
    kHeightColorRadio = 1032,
    kDistanceColorRadio = 1034,
    kWavingRadio = 1035,
    kRemakeButton = 1021,
    kNewFractalButton = 1022,
    kExampleButton = 1023,
    kHelpText = 1029,
    kAngleText = 1028,
};

// Scroll codes of a horizontal scroll bar, with their fixed numbers.
enum ScrollCode : int {
    kLineLeft = 0,
    kLineRight = 1,
    kPageLeft = 2,
    kPageRight = 3,
    kThumbPosition = 4,
    kThumbTrack = 5,
    kLeft = 6,
    kRight = 7,
    kEndScroll = 8,
};

// The options dialog without any toolkit: the controls of template 115 with
// their states, the level scroll bar, the immediate commands, the OK
// sequence and the light dial. A view draws this state and forwards input;
// tests drive it directly. Positions are dialog client pixels (dialog units
// converted with base units 6 x 13).
class OptionsDialog {
public:
    // One control of the template and its live state.
    struct Control {
        platform::DialogControl layout; // as the template gives it, dialog units
        bool checked = false;           // check boxes and radio buttons
        std::string text;               // what the control shows now
    };

    static constexpr int kTemplateId = 115;
    static constexpr int kDialBitmapId = 121;
    static constexpr int kSunBitmapId = 101;
    static constexpr int kDialX = 84; // top-left corner of the dial picture
    static constexpr int kDialY = 117;
    static constexpr int kSpriteSize = 32;
    static constexpr int kLevelDigit = 22; // index of the digit in the level text
    static constexpr int kMinLevel = 3;
    static constexpr int kMaxLevel = 5;

    // Loads template 115 and bitmaps 121 and 101; null with a one-line reason
    // in `error` when a resource is missing or malformed or the template lacks
    // a control the dialog needs. The shell and the landscape must outlive
    // the dialog, which changes them only through Shell::RunDialogCommand.
    static std::unique_ptr<OptionsDialog> Create(Shell& shell, Landscape& landscape,
                                                 std::string* error);

    // Reads the engine's settings, method and level into the controls, sets
    // up the dial and places the sun for the current light angle.
    void Initialise();

    // A scroll code of the level scroll bar; then the level text is updated.
    void Scroll(int code);
    // A click on the control `id` (buttons, check boxes, radio buttons).
    void Command(int id);

    // The dialog is first drawn: the sun sprite appears and is drawn from
    // now on.
    void ShowSun();
    // Mouse events in dialog client pixels.
    void MouseDown(int x, int y);
    void MouseMove(int x, int y);
    void MouseUp();

    // Closes the dialog (the close box; also part of OK and Cancel): clears
    // the shell's dialogOpen and calls onClose once. The controls stay
    // readable afterwards.
    void Close();
    bool IsOpen() const { return open; }

    const platform::DialogTemplate& Template() const { return dialogTemplate; }
    const std::vector<Control>& Controls() const { return controls; }
    // The control `id`; it exists for every id of OptionsControl.
    const Control& Get(int id) const;
    bool IsChecked(int id) const { return Get(id).checked; }
    const std::string& Text(int id) const { return Get(id).text; }
    // The API (0 Direct3D, 1 OpenGL) and method number the radio buttons show.
    int CheckedApi() const;
    int CheckedMethod() const;

    // Dialog units to client pixels.
    static int PixelX(int units) { return 6 * units / 4; }
    static int PixelY(int units) { return 13 * units / 8; }
    // The sprite's top-left corner for a dial angle in degrees.
    static void SpritePosition(int angle, int* x, int* y);
    // The dial angle for the mouse at (x, y) in client pixels.
    static int AngleAt(int x, int y, float* vx, float* vy);

    int scrollPos = kMaxLevel;
    bool dragging = false;
    bool sunShown = false;
    int dialAngle = 0;
    int spriteX = 0;
    int spriteY = 0;
    // Requests to redraw the whole dialog at once (after a drag ends and after
    // the example terrain); a view may simply redraw on every event.
    int redrawRequests = 0;

    DialogBitmap dial;      // 128 x 128
    DialogBitmap sun;       // 128 x 128
    DialogBitmap sunSprite; // the sun shrunk to 32 x 32

    // Called once when the dialog closes: the view ends its window and gives
    // the keyboard focus back to the main window.
    std::function<void()> onClose;

private:
    OptionsDialog(Shell& shell, Landscape& landscape);
    Control& Edit(int id);
    void CheckInGroup(int id, std::initializer_list<int> group);
    void ShowLevel();
    void ShowAngle();
    void Ok();

    Shell& shell;
    Landscape& landscape;
    platform::DialogTemplate dialogTemplate;
    std::vector<Control> controls;
    bool open = true;
};
