#pragma once

#include "app/DialogCommand.h"
#include "engine/Engine.h"
#include "platform/Input.h"

#include <cstdint>
#include <functional>
#include <memory>

class Landscape;

// The application shell: the one current engine, the keyboard commands, the
// engine switch and the steps of the frame loop that follow the device reads.
// It owns the engine; the Landscape and the main window are the caller's.
class Shell {
public:
    Shell(Landscape& landscape, WindowHandle mainWindow);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Creates and starts the OpenGL + quad-tree engine, offering Direct3D when
    // it cannot start, then makes the first terrain: a new random one, or the
    // example terrain when `exampleTerrain` is set. False when no engine could
    // be had (the program then ends with status 0).
    bool Start(bool exampleTerrain = false);

    // Mouse look (when `mouse` was read and moved), then KeyCommand for every
    // scan code whose byte has bit 7 set, in ascending order, then one frame.
    // A null argument is a failed read: that step is skipped.
    void Frame(const platform::MouseState* mouse, const platform::KeyboardState* keys);

    // Runs the command of one held key.
    void KeyCommand(int scanCode);
    // True when the guarded command `index` (0 level up, 1 level down, 2 light,
    // 3 clouds, 4 wireframe, 5 fog) was checked exactly two counts ago.
    bool IsRepeat(int index);

    // Replaces the engine by the pair (api, method); kKeepApi and kKeepMethod
    // keep the current one. Carries settings, terrain and camera over and
    // goes back to the previous pair when the new one cannot start.
    void SwitchEngine(int api, int method);

    // Runs one command of the options dialog (or a repaint while it is
    // open), telling onDialogCommand first.
    void RunDialogCommand(const DialogCommand& command);

    // Shuts the engine down and destroys it.
    void Stop();

    Engine* engine() const { return currentEngine.get(); }

    // Set by the Escape command, which also posts a quit request to the main
    // window; the frame loop ends before the next frame.
    bool quitRequested = false;
    // The options dialog is open: the loop only delivers events.
    bool dialogOpen = false;
    // Opens the options dialog (the Enter command); the caller sets dialogOpen.
    std::function<void()> openDialog;
    // Told of every dialog command before it runs (a recording notes them).
    std::function<void(const DialogCommand&)> onDialogCommand;

private:
    void SwitchEngine(int api, int method, const EngineSettings* carried);
    void UseEngine(std::unique_ptr<Engine> engine);

    Landscape& landscape;
    WindowHandle mainWindow;
    std::unique_ptr<Engine> currentEngine;
    int32_t lastSeen[6] = {};
};

// The character of a DirectInput scan code after the arrow mapping, or 0.
int ScanCodeCharacter(int scanCode);
