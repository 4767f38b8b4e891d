/*
 * Owns the current engine and drives the landscape with input from the keyboard, the mouse and the
 * options dialog. Start must come before Frame, KeyCommand or RunDialogCommand, because these use
 * currentEngine without a null check. Frame applies the input and then renders; key and dialog
 * commands go to the landscape, to the engine or to SwitchEngine. The landscape holds a plain
 * pointer to the engine owned here, so code that replaces or destroys the engine must also update
 * landscape.engine.
 */
#include "app/Shell.h"

#include "app/EngineFactory.h"
#include "engine/FrameCounter.h"
#include "engine/Scene.h"
#include "landscape/Landscape.h"
#include "platform/Dialogs.h"
#include "platform/Window.h"

namespace {

// Characters of the scan codes 0 to 54, US layout in lower case; 0 = none.
constexpr char kScanCodeCharacters[55] = {
    0,   27,  '1',  '2', '3', '4',  '5', '6', '7', '8', '9', '0', '-', '=', 9,   0,   'q', 'w', 'e',
    'r', 't', 'y',  'u', 'i', 'o',  'p', '[', ']', 13,  0,   'a', 's', 'd', 'f', 'g', 'h', 'j', 'k',
    'l', ';', '\'', '`', 0,   '\\', 'z', 'x', 'c', 'v', 'b', 'n', 'm', ',', '.', '/', 0,
};

// The arrows act as w, s, a and d.
int MapArrow(int scanCode)
{
    switch (scanCode) {
    case 200:
        return 17;
    case 208:
        return 31;
    case 203:
        return 30;
    case 205:
        return 32;
    default:
        return scanCode;
    }
}

bool IsShaderMethod(int method)
{
    return FindShaderMode(method) != nullptr;
}

// Indexes into lastSeen, one slot per guarded key command, so that holding one key does not
// overwrite the tick remembered for another.
enum GuardedCommand {
    kLevelUpGuard,
    kLevelDownGuard,
    kLightGuard,
    kCloudsGuard,
    kWireGuard,
    kFogGuard
};

} // namespace

// Arrow codes are translated first because they lie beyond the table: 200 becomes 17, which reads
// 'w'. Codes outside 0 to 54 give 0, which KeyCommand ignores.
int ScanCodeCharacter(int scanCode)
{
    scanCode = MapArrow(scanCode);
    if (scanCode < 0 || scanCode > 54)
        return 0;
    return kScanCodeCharacters[scanCode];
}

Shell::Shell(Landscape& landscape, WindowHandle mainWindow)
    : landscape(landscape), mainWindow(mainWindow)
{}

Shell::~Shell()
{
    Stop();
}

// Tries OpenGL with the quad-tree method and, if the user agrees, Direct3D after a failure. It
// returns false only when that second engine fails as well. The landscape gets its engine pointer
// before any terrain is made.
bool Shell::Start(bool exampleTerrain)
{
    UseEngine(CreateEngine(kOpenGL, kQuadTree));
    if (!currentEngine->Init(mainWindow)) {
        const bool switchToDirect3D = platform::MessageBoxes().AskYesNo(
            "Cannot Init OpenGL Engine, Imcompatible Graphics Card, Would You Like to Switch to "
            "DirectX?",
            "Cannot Init Engine");
        if (switchToDirect3D) {
            // The failed Init has already shut the OpenGL engine down.
            currentEngine.reset();
            UseEngine(CreateEngine(kDirect3D, kQuadTree));
            if (!currentEngine->Init(mainWindow)) {
                platform::MessageBoxes().ShowMessage(
                    "Cannot Init Engine, Incompatible Graphics Card", "Error");
                return false;
            }
        }
    }
    currentEngine->methodId = kQuadTree;
    landscape.engine = currentEngine.get();
    if (exampleTerrain)
        landscape.ExampleTerrain();
    else
        landscape.NewTerrain();
    return true;
}

// The listener is told before the action runs, so commands are noted in the order they are issued,
// including one whose action then fails.
void Shell::RunDialogCommand(const DialogCommand& command)
{
    if (onDialogCommand)
        onDialogCommand(command);
    // Bound after the listener has returned, and not to be used after the SwitchEngine case, which
    // may destroy the engine it refers to.
    Engine& engine = *currentEngine;
    switch (command.action) {
    case DialogAction::Repaint:
        engine.RenderFrame();
        break;
    case DialogAction::RemakeLevel:
        landscape.RemakeLevel();
        break;
    case DialogAction::NewTerrain:
        landscape.NewTerrain();
        break;
    case DialogAction::ExampleTerrain:
        landscape.ExampleTerrain();
        break;
    case DialogAction::ChangeLightAngle:
        landscape.ChangeLightAngle(command.first);
        break;
    case DialogAction::ToggleClouds:
        landscape.ToggleCloudsCmd();
        break;
    case DialogAction::ToggleFog:
        engine.ToggleFog();
        break;
    case DialogAction::SwitchFullScreen:
        landscape.SwitchFullScreen(mainWindow);
        break;
    case DialogAction::ToggleLight:
        engine.ToggleLight();
        break;
    case DialogAction::ToggleWireframe:
        engine.ToggleWireframe();
        break;
    case DialogAction::LevelUp:
        landscape.LevelUp();
        break;
    case DialogAction::LevelDown:
        landscape.LevelDown();
        break;
    case DialogAction::SwitchEngine:
        SwitchEngine(command.first, command.second);
        break;
    }
}

// Can be called repeatedly: once the engine is gone it returns at once, so the destructor may
// follow an explicit Stop.
void Shell::Stop()
{
    if (!currentEngine)
        return;
    currentEngine->Shutdown();
    currentEngine.reset();
    landscape.engine = nullptr;
}

// Takes ownership and destroys any engine still held, without calling Shutdown on it. It leaves
// landscape.engine alone, so the caller must set that.
void Shell::UseEngine(std::unique_ptr<Engine> engine)
{
    currentEngine = std::move(engine);
}

// Either pointer may be null, which skips that input. Keys are handled in ascending scan code
// order, and a key that is down issues its command again on every frame.
void Shell::Frame(const platform::MouseState* mouse, const platform::KeyboardState* keys)
{
    if (mouse && (mouse->lX != 0 || mouse->lY != 0))
        landscape.MouseLook(mouse->lX, mouse->lY);
    if (keys) {
        for (int code = 0; code < 256; ++code)
            if ((*keys)[code] & 0x80)
                KeyCommand(code);
    }
    // Reads currentEngine afresh, since a key handled above may have replaced the engine.
    currentEngine->RenderFrame();
}

// Tells a held key from a new press by the tick count at the previous call for the same slot. If
// that was 10, a call at 12 is a repeat and one at 13 is not. The slot is updated on repeats too,
// so a held key stays suppressed. The unsigned sum keeps the comparison valid when the counter
// wraps.
bool Shell::IsRepeat(int index)
{
    FrameCounter& counter = *currentEngine->frameCounter;
    const uint32_t last = uint32_t(lastSeen[index]);
    const uint32_t now = counter.ticks;
    lastSeen[index] = int32_t(now);
    counter.CountFrame();
    return last + 2u == now;
}

// Toggles and level changes go through IsRepeat so that holding the key does not flip them on each
// frame. Movement, light angle and wave size are unguarded and keep changing while the key is
// held.
void Shell::KeyCommand(int scanCode)
{
    Engine& engine = *currentEngine;
    switch (ScanCodeCharacter(scanCode)) {
    case 27:
        quitRequested = true;
        if (mainWindow)
            mainWindow->RequestQuit();
        break;
    case 13:
        if (openDialog && !dialogOpen) {
            openDialog();
            dialogOpen = true;
        }
        break;
    case '=':
        if (!IsRepeat(kLevelUpGuard))
            landscape.LevelUp();
        break;
    case '-':
        if (!IsRepeat(kLevelDownGuard))
            landscape.LevelDown();
        break;
    case '[':
        // The sum is formed in double and rounded once to float. No limit is applied here, so a
        // held key keeps moving the value by about 0.005 per frame.
        engine.waveSize = float(double(engine.waveSize) + 0.005f);
        break;
    case ']':
        engine.waveSize = float(double(engine.waveSize) - 0.005f);
        break;
    case 'w':
        landscape.Move(0);
        break;
    case 's':
        landscape.Move(1);
        break;
    case 'a':
        landscape.Move(2);
        break;
    case 'd':
        landscape.Move(3);
        break;
    case 'c':
        if (!IsRepeat(kCloudsGuard))
            landscape.ToggleCloudsCmd();
        break;
    case 'e':
        landscape.ExampleTerrain();
        break;
    case 'f':
        landscape.SwitchFullScreen(mainWindow);
        break;
    case 'g':
        SwitchEngine(kOpenGL, kKeepMethod);
        break;
    case 'i':
        if (!IsRepeat(kWireGuard))
            engine.ToggleWireframe();
        break;
    case 'j':
        landscape.ChangeLightAngle(+5);
        break;
    case 'k':
        landscape.ChangeLightAngle(-5);
        break;
    case 'l':
        if (!IsRepeat(kLightGuard))
            engine.ToggleLight();
        break;
    case 'n':
        landscape.NewTerrain();
        break;
    case 'o':
        if (!IsRepeat(kFogGuard))
            engine.ToggleFog();
        break;
    case 'q':
        SwitchEngine(kKeepApi, kQuadTree);
        break;
    case 'r':
        landscape.RemakeLevel();
        break;
    case 'u':
        SwitchEngine(kKeepApi, kOcclusion);
        break;
    case 'x':
        SwitchEngine(kDirect3D, kKeepMethod);
        break;
    default:
        break;
    }
}

void Shell::SwitchEngine(int api, int method)
{
    SwitchEngine(api, method, nullptr);
}

// `carried` is set only for the roll-back after a failed switch: it holds the
// settings the user had before that switch (the failed engine's own would
// lose wireframe), and a failure of the roll-back itself goes no further.
void Shell::SwitchEngine(int api, int method, const EngineSettings* carried)
{
    currentEngine->ShowProcessing();
    EngineSettings settings;
    currentEngine->GetSettings(&settings);
    // The current pair is read before carried replaces the settings, because during a roll-back it
    // must describe the failed engine, not the one being restored.
    const int currentApi = settings.api;
    const int currentMethod = currentEngine->methodId;
    if (carried)
        settings = *carried;

    if (api == kKeepApi)
        api = currentApi;
    if (method == kKeepMethod)
        method = currentMethod;
    // The keep values are resolved by now, so asking for the running pair again costs no restart.
    if (api == currentApi && method == currentMethod)
        return;
    // Tested after the method is resolved, so switching to OpenGL while a shader method is active
    // is refused here too, with the current engine still running.
    if (IsShaderMethod(method) && api == kOpenGL) {
        platform::MessageBoxes().ShowMessage(
            "I couldn't complete the OpenGL shader section because my graphics card wasn't "
            "compatible.  However, the basic code is there and commented out.",
            "Error");
        return;
    }
    // Created before the old engine is shut down, so a pair that does not exist leaves the running
    // engine untouched.
    std::unique_ptr<Engine> next = CreateEngine(api, method);
    if (!next)
        return; // no such pair (never requested by a command)

    // From here until landscape.engine is assigned again, the landscape points at a destroyed
    // engine and must not be used.
    currentEngine->Shutdown();
    currentEngine.reset();
    UseEngine(std::move(next));
    currentEngine->ApplySettings(settings);
    // Set before Init because a roll-back reads the failed engine's methodId as its current
    // method.
    currentEngine->methodId = method;

    if (!currentEngine->Init(mainWindow)) {
        platform::MessageBoxes().ShowMessage("Error initializing engine.", "Error");
        if (!carried) {
            // The settings are a local of this call, which outlives the nested one. Passing them
            // makes carried non-null there, which limits the recursion to one level.
            SwitchEngine(currentApi, currentMethod, &settings);
            return;
        }
        // The previous pair failed too: keep this engine current. It is not
        // running, every operation on it is safe, and the user can switch
        // again or quit.
        landscape.engine = currentEngine.get();
        return;
    }
    // carried is tested last so that the query is also requested during a roll-back; there a
    // failure is accepted and the switch carries on.
    if (method == kOcclusion && !currentEngine->OcclusionQuery(CreateQuery) && !carried) {
        SwitchEngine(currentApi, currentMethod, &settings);
        return;
    }

    // Must precede the landscape calls below, which bring the new engine up to date with the
    // existing terrain, light and camera.
    landscape.engine = currentEngine.get();
    landscape.RebuildMesh();
    landscape.ChangeLightAngle(0);
    landscape.UpdateCamera();
    // Wireframe is toggled on separately, once the new engine is running, from the settings saved
    // before the switch.
    if (settings.wireframe)
        currentEngine->ToggleWireframe();
}
