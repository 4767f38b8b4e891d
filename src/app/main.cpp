// quillmoor: the terrain viewer.

#include "app/Demo.h"
#include "app/Shell.h"
#include "app/dialog/OptionsView.h"
#include "landscape/Landscape.h"
#include "platform/Dialogs.h"
#include "platform/Input.h"
#include "platform/Memory.h"
#include "platform/OutputFile.h"
#include "platform/SdlDialogs.h"
#include "platform/SdlWindow.h"
#include "platform/Signals.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr const char* kUsage =
    "Usage: quillmoor [--help] [--version] [--record FILE]\n"
    "\n"
    "Interactive fractal terrain viewer. Takes no other arguments and reads or\n"
    "writes no files, except that --record FILE writes the demo of the run (the\n"
    "mouse motion and held keys of every frame) for quillmoor-tool to replay.\n"
    "\n"
    "Keys: Escape quits; Enter opens the options dialog; w, a, s, d and the arrows\n"
    "move; the mouse turns the view; = and - change the level; r, n and e remake\n"
    "the level, make a new terrain and make the example terrain; c, l, i, o and f\n"
    "toggle clouds, light, wireframe, fog and full screen; j and k turn the sun;\n"
    "[ and ] change the wave size; g and x choose OpenGL and Direct3D; q and u\n"
    "choose the quad-tree and occlusion methods.\n";

} // namespace

int main(int argc, char** argv)
{
    platform::LimitAllocatorGrowth();
    // SIGINT, SIGTERM and SIGHUP end the run as a close request does.
    platform::HandleQuitSignals(platform::QuitSignalAction::NoteAndReturn);
    std::optional<std::string> recordPath;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--record") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fputs("quillmoor: --record needs a file name\n", stderr);
                return 2;
            }
            recordPath = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return platform::FinishStandardOutput("quillmoor") ? 0 : 1;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("quillmoor %s\n", QUILLMOOR_VERSION);
            return platform::FinishStandardOutput("quillmoor") ? 0 : 1;
        }
        // Every other argument is ignored: the viewer takes no command line.
    }

    platform::SdlDialogs sdlDialogs;
    platform::SetMessageBoxes(&sdlDialogs);
    platform::Dialogs& dialogs = platform::MessageBoxes();

    std::string error;
    std::unique_ptr<platform::SdlWindow> window = platform::SdlWindow::Create(&error);
    if (!window) {
        dialogs.ShowMessage("Cannot Create Window", "Error");
        return 0;
    }
    // Boxes are centred over the main window and owned by it once it is shown.
    sdlDialogs.SetOwner(window->Handle());

    Landscape& landscape = Landscape::Instance();
    int status = 1;
    {
        Shell shell(landscape, window.get());
        OptionsDialogHost optionsDialog(shell, landscape, *window);
        std::optional<ViewerRecording> recording;
        if (recordPath)
            recording.emplace(*recordPath);
        if (!shell.Start())
            return 0;
        if (recording)
            recording->StartDone();
        window->ShowAndFocus();

        std::unique_ptr<platform::Input> input = platform::CreateSdlInput(*window);
        if (!input) {
            dialogs.ShowMessage("Cannot Instance Input Devices", "Error");
            return 0;
        }
        optionsDialog.SetInput(input.get());
        input->AcquireMouse();
        input->AcquireKeyboard();

        // Repaint requests draw a frame only while the dialog holds the loop;
        // otherwise the next pass draws one anyway.
        const auto repaint = [&shell] {
            if (shell.dialogOpen)
                shell.engine()->RenderFrame();
        };
        while (window->PumpEvents(repaint)) {
            bool quit = false;
            while (shell.dialogOpen && !quit)
                quit = !window->WaitEvents(repaint);
            if (quit)
                break;

            platform::MouseState mouse;
            const bool mouseRead = input->ReadMouse(&mouse);
            if (!mouseRead)
                input->AcquireMouse();
            platform::KeyboardState keys{};
            const bool keysRead = input->ReadKeyboard(&keys);
            if (!keysRead)
                input->AcquireKeyboard();
            if (recording)
                recording->AddFrame(mouseRead ? &mouse : nullptr, keysRead ? &keys : nullptr);
            shell.Frame(mouseRead ? &mouse : nullptr, keysRead ? &keys : nullptr);
        }
        if (recording)
            recording->Finish();
        // The input devices go first, then the engine (the shell's end).
        input.reset();
    }
    sdlDialogs.SetOwner(nullptr);
    platform::SetMessageBoxes(nullptr);
    return status;
}
