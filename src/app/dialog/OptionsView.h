#pragma once

#include "app/dialog/OptionsDialog.h"
#include "platform/DialogCanvas.h"

#include <memory>
#include <string>
#include <vector>

class Landscape;
class Shell;
struct SDL_Texture;
union SDL_Event;

namespace platform {
class Input;
class SdlWindow;
struct DialogControl;
} // namespace platform

// The options dialog on screen: a second SDL window "Quillmoor Options" at the
// main window's client origin and owned by it, drawn with Dear ImGui on SDL's
// software renderer (platform::DialogWindow). It draws the OptionsDialog's
// state and forwards input to it: clicks on controls, the level scroll bar's arrows and track,
// mouse down, move and up on the light dial, Alt+mnemonic, Enter (OK) and Escape (Cancel) on their
// release, and the close box (Cancel).
class OptionsView {
public:
    // Opens the window and initialises the dialog; null with a one-line reason
    // in `error` when a resource or the window cannot be had.
    static std::unique_ptr<OptionsView> Open(Shell& shell, Landscape& landscape,
                                             platform::SdlWindow& mainWindow, std::string* error);
    ~OptionsView();
    OptionsView(const OptionsView&) = delete;
    OptionsView& operator=(const OptionsView&) = delete;

    // Any SDL event; those of the dialog window act on the dialog, then the
    // window is drawn again.
    void HandleEvent(const SDL_Event& event);
    void Draw();
    // The dialog has closed (OK, Cancel, the close box): destroy the view.
    bool Closed() const { return closed; }
    unsigned WindowId() const { return windowId; }

private:
    // What a frame's controls were clicked for: control ids and scroll codes.
    struct Clicks {
        std::vector<int> commands;
        std::vector<int> scrolls;
    };

    OptionsView() = default;
    bool Mnemonic(char letter);
    // Shows the window, raised and with the keyboard, once Enter and Escape
    // are up.
    void ShowWhenKeysAreUp();
    // The dialog has closed: hides the window and gives the keyboard back.
    void HandOverToMainWindow();

    // One frame of the dialog, and the parts it is drawn from.
    void DrawFrame(Clicks* clicks);
    void DrawControl(ImDrawList* draw, const OptionsDialog::Control& control, Clicks* clicks);
    static void DrawGroupBox(ImDrawList* draw, const platform::DialogRect& r,
                             const std::string& text, ImU32 textColour);
    static void DrawCheckBox(ImDrawList* draw, const platform::DialogRect& r, bool checked,
                             bool held);
    static void DrawRadioButton(ImDrawList* draw, const platform::DialogRect& r, bool checked,
                                bool greyed, ImU32 dotColour);
    void DrawScrollBar(ImDrawList* draw, const platform::DialogControl& layout,
                       std::vector<int>* scrolls);
    void DrawSun(ImDrawList* draw);

    std::unique_ptr<OptionsDialog> dialog;
    platform::SdlWindow* mainWindow = nullptr;
    std::unique_ptr<platform::DialogWindow> window;
    SDL_Texture* dialTexture = nullptr;
    SDL_Texture* sunTexture = nullptr;
    unsigned windowId = 0;
    bool closed = false;
    // Mouse state as the dialog window last reported it, in client pixels.
    float mouseX = -1.0f;
    float mouseY = -1.0f;
    bool mouseDown = false;
    bool pressedOnControl = false; // the button went down on a control, not the dial
    // The window waits to be shown while the Enter that opened the dialog is
    // held (see ShowWhenKeysAreUp).
    bool hidden = true;
    // Enter or Escape went down in the dialog; OK or Cancel follows on its release.
    int pendingKey = 0;
};

// Opens the options view on the Enter command (Shell::openDialog) and hands it
// every SDL event while it is open; destroys it once the dialog has closed
// (the view has given the keyboard back to the main window by then). Lives as long as the main
// loop; the shell, the landscape and the window outlive it.
class OptionsDialogHost {
public:
    OptionsDialogHost(Shell& shell, Landscape& landscape, platform::SdlWindow& mainWindow);
    ~OptionsDialogHost();
    OptionsDialogHost(const OptionsDialogHost&) = delete;
    OptionsDialogHost& operator=(const OptionsDialogHost&) = delete;

    // The input whose relative mouse mode is released while the dialog is
    // open (the main loop takes it again when the dialog has closed).
    void SetInput(platform::Input* input) { this->input = input; }

private:
    void OpenView();
    void OnEvent(const SDL_Event& event);

    Shell& shell;
    Landscape& landscape;
    platform::SdlWindow& mainWindow;
    platform::Input* input = nullptr;
    std::unique_ptr<OptionsView> view;
};
