// quillmoor: the terrain viewer.

#include "app/Demo.h"
#include "app/Screenshot.h"
#include "app/Shell.h"
#include "app/dialog/OptionsView.h"
#include "device9/Direct3D9.h"
#include "engine/Seed.h"
#include "landscape/Landscape.h"
#include "landscape/TerrainOptions.h"
#include "platform/CommandLine.h"
#include "platform/Dialogs.h"
#include "platform/Input.h"
#include "platform/Memory.h"
#include "platform/SdlDialogs.h"
#include "platform/SdlWindow.h"
#include "platform/Signals.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// DirectInput's scan code of F12.
constexpr int kF12 = 0x58;

// The command-line tables below fill this, and main only reads it. An empty string stands for an
// option that was not given: with record empty no recording is made, and with screenshotDir empty
// ScreenshotFolder gets no folder.
struct ViewerOptions {
    TerrainOptions terrain;
    std::string record;
    std::string screenshotDir;
    bool help = false;
    bool version = false;
};

using platform::OptionKind;
using platform::OptionValue;

// The store functions capture nothing and write through the ViewerOptions they are handed. Text
// values are copied into std::string members, so the options do not depend on the lifetime of the
// parsed value.
constexpr platform::Option<ViewerOptions> kViewerRows[] = {
    {.name = "--record",
     .value = "FILE",
     .kind = OptionKind::Text,
     .help = "write the demo of the run to FILE when the viewer ends:\n"
             "every frame's input, every seed taken from the clock,\n"
             "every command of the options dialog and every answer\n"
             "(yours and the display's), so that quillmoor-tool\n"
             "timedemo and render --demo replay it exactly; FILE is\n"
             "created at start",
     .store = [](ViewerOptions& o, const OptionValue& v) { o.record = std::string(v.text); }},
    {.name = "--screenshot-dir",
     .value = "DIR",
     .kind = OptionKind::Text,
     .help = "where F12 saves the picture shown (an 800 x 600 PNG\n"
             "named after the date and time); by default Quillmoor in\n"
             "$XDG_PICTURES_DIR or in the pictures folder of\n"
             "user-dirs.dirs, else ~/Pictures/Quillmoor",
     .store = [](ViewerOptions& o,
                 const OptionValue& v) { o.screenshotDir = std::string(v.text); }},
    {.name = "--version",
     .help = "the version",
     .store = [](ViewerOptions& o, const OptionValue&) { o.version = true; }},
};

constexpr platform::OptionGroup<ViewerOptions> kViewerGroups[] = {
    {"Terrain (a new random terrain by default):", kTerrainOptionRows<ViewerOptions>},
    {nullptr, kViewerRows},
};

// The exit statuses in the notes are the values main returns, so the two have to change together.
// Help is wired up by a pointer to its member rather than by a row in kViewerRows.
constexpr platform::OptionTable<ViewerOptions> kViewerTable = {
    .usage = "Usage: quillmoor [OPTIONS]\n",
    .about = "Interactive fractal terrain viewer. It reads or writes no files but those\n"
             "named here and the screenshots of F12.\n",
    .groups = kViewerGroups,
    .notes = "Keys: Escape quits; Enter opens the options dialog; w, a, s, d and the arrows\n"
             "move; the mouse turns the view; = and - change the level; r, n and e remake\n"
             "the level, make a new terrain and make the example terrain; c, l, i, o and f\n"
             "toggle clouds, light, wireframe, fog and full screen; j and k turn the sun;\n"
             "[ and ] change the wave size; g and x choose OpenGL and Direct3D; q and u\n"
             "choose the quad-tree and occlusion methods; F12 saves a screenshot.\n"
             "\n"
             "Exit status: 1 after a normal quit, 0 when the viewer could not start, 2 for\n"
             "a bad argument, no display, or a recording or standard output that could\n"
             "not be written.\n",
    .help = &ViewerOptions::help,
};

// Captures the window as it stands and reports either outcome on standard error. A failed save
// neither ends the run nor changes the exit status.
void SaveScreenshotOf(platform::SdlWindow& window, const std::optional<std::string>& chosen)
{
    std::string path;
    std::string error;
    if (SaveScreenshot(window.Capture(), ScreenshotFolder(chosen), &path, &error))
        std::fprintf(stderr, "quillmoor: screenshot saved to %s\n", path.c_str());
    else
        std::fprintf(stderr, "quillmoor: no screenshot: %s\n", error.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // Arguments come first: a bad one ends the program before anything opens.
    ViewerOptions options;
    std::string error;
    // The views point into argv, which lasts for the whole run, so nothing is copied; argv[0], the
    // program's name, is left out.
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (!platform::ParseCommandLine(kViewerTable, arguments, &options, &error)) {
        std::fprintf(stderr, "quillmoor: %s\n", EscapedForMessage(error, 300).c_str());
        return 2;
    }
    if (options.help) {
        platform::PrintCommandHelp(stdout, kViewerTable);
        // The status depends on whether the text could be written out: 0 if it was, 2 if not, and
        // the version below follows the same rule.
        return platform::FinishStandardOutput("quillmoor") ? 0 : 2;
    }
    if (options.version) {
        std::printf("quillmoor %s\n", QUILLMOOR_VERSION);
        return platform::FinishStandardOutput("quillmoor") ? 0 : 2;
    }
    // Declared ahead of the window and the shell so that it is destroyed after both; the shell may
    // hold a window handle that belongs to the recording.
    std::optional<ViewerRecording> recording;
    if (!options.record.empty()) {
        recording.emplace(options.record);
        // Opened before video starts, so a file that cannot be created ends the program with 2
        // before a window appears.
        if (!recording->Open(&error)) {
            std::fprintf(stderr, "quillmoor: %s\n", EscapedForMessage(error, 4096).c_str());
            return 2;
        }
    }
    const std::optional<std::string> screenshotDir =
        options.screenshotDir.empty() ? std::nullopt : std::optional(options.screenshotDir);
    const bool exampleTerrain = options.terrain.example;
    SetSeedOverride(options.terrain.seed);

    platform::LimitAllocatorGrowth();
    // Between two frames the viewer handles input and its window: the
    // software device's workers sleep then rather than spin.
    device9::SetRestAfterPresent(true);
    // SIGINT, SIGTERM and SIGHUP end the run as a close request does.
    platform::HandleQuitSignals(platform::QuitSignalAction::NoteAndReturn);
    // Without a display there is nothing to show a window or a box on, and
    // no input: say so and end, rather than run unseen.
    if (!platform::SdlWindow::StartVideo(&error)) {
        std::fprintf(stderr, "quillmoor: %s\n", error.c_str());
        return 2;
    }
    platform::SdlDialogs sdlDialogs;
    platform::SetMessageBoxes(&sdlDialogs);
    platform::Dialogs& dialogs = platform::MessageBoxes();

    std::unique_ptr<platform::SdlWindow> window = platform::SdlWindow::Create(&error);
    if (!window) {
        std::fprintf(stderr, "quillmoor: %s\n", error.c_str());
        dialogs.ShowMessage("Cannot Create Window", "Error");
        // Failures to start from here on return 0, because 1 is the status of a normal quit.
        return 0;
    }
    // Boxes are centred over the main window and owned by it once it is shown.
    sdlDialogs.SetOwner(window->Handle());

    Landscape& landscape = Landscape::Instance();
    // Stays 1 for a normal quit; only a recording that cannot be finished turns it into 2.
    int status = 1;
    {
        // With a recording the shell (and so each engine) sees the window
        // through the recording, which notes the display's full-screen answers.
        WindowHandle shellWindow = recording ? &recording->NotingWindow(*window) : window.get();
        // The inner block sets the order of teardown: optionsDialog refers to the shell and is
        // destroyed before it, and both are gone while the window still exists.
        Shell shell(landscape, shellWindow);
        OptionsDialogHost optionsDialog(shell, landscape, *window);
        // Begin comes before Start and StartDone after it, so the recording can tell what happens
        // during startup from what happens in the frames.
        if (recording)
            recording->Begin(shell, exampleTerrain);
        if (!shell.Start(exampleTerrain))
            return 0;
        if (recording)
            recording->StartDone();
        window->ShowAndFocus();

        std::unique_ptr<platform::Input> input = platform::CreateSdlInput(*window);
        if (!input) {
            dialogs.ShowMessage("Cannot Instance Input Devices", "Error");
            return 0;
        }
        // The host keeps a bare pointer; ownership stays with main.
        optionsDialog.SetInput(input.get());
        input->AcquireMouse();
        input->AcquireKeyboard();

        // Repaint requests draw a frame only while the dialog holds the loop;
        // otherwise the next pass draws one anyway.
        const auto repaint = [&shell] {
            if (shell.dialogOpen)
                shell.RunDialogCommand({DialogAction::Repaint});
        };
        bool f12Held = false;
        // Each pass that gets past the dialog wait reads the input once and runs one frame.
        while (window->PumpEvents(repaint)) {
            bool quit = false;
            // While the dialog is open the loop blocks here instead of running frames, so no input
            // is read or recorded. Handling an event may close the dialog, and the pass then goes
            // on to its frame; a quit leaves before one.
            while (shell.dialogOpen && !quit)
                quit = !window->WaitEvents(repaint);
            if (quit)
                break;

            platform::MouseState mouse;
            const bool mouseRead = input->ReadMouse(&mouse);
            // A device that could not be read is acquired again for a later frame, and this frame
            // gets null in place of its state. The mouse comes back this way after the dialog has
            // released it.
            if (!mouseRead)
                input->AcquireMouse();
            platform::KeyboardState keys{};
            const bool keysRead = input->ReadKeyboard(&keys);
            if (!keysRead)
                input->AcquireKeyboard();
            // Noted before the frame runs and with the same nulls the shell gets, so a failed read
            // is part of the recording too.
            if (recording)
                recording->AddFrame(mouseRead ? &mouse : nullptr, keysRead ? &keys : nullptr);
            shell.Frame(mouseRead ? &mouse : nullptr, keysRead ? &keys : nullptr);
            // F12 saves the frame it was pressed in, once per press.
            const bool f12 = keysRead && (keys[kF12] & 0x80) != 0;
            // f12Held is the previous frame's state: a key down for three frames makes this test
            // true, false, false, so one picture is saved. A failed keyboard read counts as the
            // key being up.
            if (f12 && !f12Held)
                SaveScreenshotOf(*window, screenshotDir);
            f12Held = f12;
        }
        // Has to run while the shell lives, since the closing session state is read from its
        // engine.
        if (recording && !recording->Finish(SessionState(landscape, *shell.engine())))
            status = 2;
        // The input devices go first, then the engine (the shell's end).
        input.reset();
    }
    sdlDialogs.SetOwner(nullptr);
    platform::SetMessageBoxes(nullptr);
    return status;
}
