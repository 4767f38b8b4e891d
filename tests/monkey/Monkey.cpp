// A monkey run of the viewer: the real shell on both real back ends (headless
// Mesa OpenGL and the software device) under a seeded random stream of
// actions — held keys of the command table, mouse motion, full-screen toggles
// with the mode randomly refused, every engine combination, options dialog
// sessions where the dialog exists, random answers to every question box.
// After every frame it checks what must always hold and stops with the seed,
// the frame and the action history at the first violation.
//
//   quillmoor_monkey [--frames N] [--seed S] [--switches PERCENT] [--quiet]
//
// --switches sets the share of actions that are direct SwitchEngine calls
// (default 30); a high share measures memory over many switches in fewer
// frames.
// It prints the resident-memory growth per 1,000 engine switches, since the
// 1,000th and over the later half of the run, and fails when a long run grows
// by 1 MB or more per 1,000 switches over its later half (windows at least
// 1,000 switches apart; not under AddressSanitizer, whose quarantine holds
// freed memory on purpose). The later half is what counts: the first switches
// also bring the heaps of the software device's worker threads and of Mesa's
// threads up to their working size.
//
// Resident memory is sampled every 100 switches in one comparable state, and
// growth is that of the least sample of each window of 500 switches: now and
// then a sample holds 10 to 50 MB more that the next ones no longer hold, and
// a single such sample at either end would be taken for growth. Memory that
// stays grows every window's least sample alike.

#include "app/Shell.h"
#include "app/dialog/OptionsDialog.h"
#include "backends/d3d9/D3DEngine.h"
#include "backends/opengl/GLEngine.h"
#include "device9/Direct3D9.h"
#include "engine/FrameCounter.h"
#include "landscape/Landscape.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Headless.h"
#include "platform/Memory.h"

#include <GL/gl.h>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QUILLMOOR_MONKEY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMOOR_MONKEY_ASAN 1
#endif
#endif

namespace {

using Rng = std::mt19937;

int Uniform(Rng& rng, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(rng);
}

bool Chance(Rng& rng, double p)
{
    return std::bernoulli_distribution(p)(rng);
}

// Message boxes answered at random; counts what was asked.
class RandomDialogs final : public platform::Dialogs {
public:
    explicit RandomDialogs(Rng& rng) : rng(rng) {}
    void ShowMessage(std::string_view text, std::string_view) override
    {
        ++messages;
        last = std::string(text);
    }
    bool AskYesNo(std::string_view text, std::string_view, bool) override
    {
        ++questions;
        last = std::string(text);
        return Chance(rng, 0.5);
    }

    Rng& rng;
    long messages = 0;
    long questions = 0;
    std::string last;
};

// Resident set size in bytes, from /proc/self/statm.
long ResidentBytes()
{
    // Free pages the allocator keeps go back first, so that the figure
    // follows what is in use.
    malloc_trim(0);
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file)
        return 0;
    long size = 0;
    long resident = 0;
    if (std::fscanf(file, "%ld %ld", &size, &resident) != 2)
        resident = 0;
    std::fclose(file);
    return resident * sysconf(_SC_PAGESIZE);
}

// Scan codes of every command of the key table.
enum : int {
    kEscape = 1,
    kMinus = 12,
    kEquals = 13,
    kQ = 16,
    kW = 17,
    kE = 18,
    kR = 19,
    kU = 22,
    kI = 23,
    kO = 24,
    kLeftBracket = 26,
    kRightBracket = 27,
    kEnter = 28,
    kA = 30,
    kS = 31,
    kD = 32,
    kF = 33,
    kG = 34,
    kJ = 36,
    kK = 37,
    kL = 38,
    kX = 45,
    kC = 46,
    kN = 49,
    kSpace = 57,
    kUp = 200,
    kLeft = 203,
    kRight = 205,
    kDown = 208,
};

// Keys that change no engine and no terrain: movement (and keys without a
// command), the toggles and the sun and wave-size keys.
constexpr int kMoveKeys[] = {kW, kA, kS, kD, kUp, kDown, kLeft, kRight, kSpace, 0, 99, 255};
constexpr int kToggleKeys[] = {kC, kI, kL, kO, kJ, kK, kLeftBracket, kRightBracket};

struct Options {
    long frames = 2000;
    uint32_t seed = 20261222;
    int switchPercent = 30; // of the actions, direct SwitchEngine calls
    bool quiet = false;
};

bool ParseArguments(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto number = [&](auto* out) {
            if (i + 1 >= argc)
                return false;
            const std::string_view text = argv[++i];
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
            return ec == std::errc() && end == text.data() + text.size();
        };
        if (arg == "--frames") {
            if (!number(&options->frames) || options->frames < 1)
                return false;
        } else if (arg == "--seed") {
            if (!number(&options->seed))
                return false;
        } else if (arg == "--switches") {
            if (!number(&options->switchPercent) || options->switchPercent < 0 ||
                options->switchPercent > 100)
                return false;
        } else if (arg == "--quiet") {
            options->quiet = true;
        } else {
            return false;
        }
    }
    return true;
}

class Monkey {
public:
    Monkey(const Options& options) : options(options), rng(options.seed), dialogs(rng) {}

    int Run();

private:
    void Act();
    void HoldKeys();
    void Switch();
    bool Wireframe();
    long MeasureResident();
    void CountSwitch(int api, int method);
    void Frame(const platform::KeyboardState& keys, int dx, int dy);
    bool Check();
    void Note(std::string text);
    bool Fail(const std::string& what);
    void DialogSession();

    Options options;
    Rng rng;
    RandomDialogs dialogs;
    platform::SimulatedClock clock;
    std::unique_ptr<platform::HeadlessWindow> window;
    Landscape landscape;
    std::unique_ptr<Shell> shell;
    std::unique_ptr<OptionsDialog> dialog;
    long dialogSessions = 0;

    long frame = 0;
    long switches = 0;
    long levelFiveFrames = 0;
    std::deque<std::string> history; // the latest actions, for a failure report
    bool failed = false;

    // (switches, resident bytes) every 100 switches.
    std::vector<std::pair<long, long>> samples;
    // The least resident bytes sampled in [from, from + kGrowthWindow) switches
    // (or up to the last sample with `from` < 0: the window ending now); 0
    // when no sample lies there.
    static constexpr long kGrowthWindow = 500;
    long LeastResident(long from) const;
    // Growth in bytes per 1000 switches from the window starting at switch
    // `from` to the window ending now; `*apart` gets the switches between the
    // windows' starts, 0 when the windows would overlap.
    double Growth(long from, long* apart) const;
    void PrintGrowth(const char* lead) const;
};

void Monkey::Note(std::string text)
{
    history.push_back(std::to_string(frame) + ": " + std::move(text));
    if (history.size() > 40)
        history.pop_front();
}

bool Monkey::Fail(const std::string& what)
{
    std::fprintf(stderr, "monkey: seed %u, frame %ld: %s\nlatest actions:\n", options.seed, frame,
                 what.c_str());
    for (const std::string& line : history)
        std::fprintf(stderr, "  %s\n", line.c_str());
    failed = true;
    return false;
}

void Monkey::Frame(const platform::KeyboardState& keys, int dx, int dy)
{
    platform::MouseState mouse;
    mouse.lX = dx;
    mouse.lY = dy;
    clock.Advance(16);
    // A failed device read now and then: the frame still runs.
    const bool mouseRead = !Chance(rng, 0.02);
    const bool keysRead = !Chance(rng, 0.02);
    shell->Frame(mouseRead ? &mouse : nullptr, keysRead ? &keys : nullptr);
    if (shell->quitRequested) {
        // Escape ends a real run; the monkey goes on with the same program
        // (it never pumps the window's events, where the request would end it).
        shell->quitRequested = false;
    }
    ++frame;
    if (landscape.GetLevel() == 5)
        ++levelFiveFrames;
    Check();
}

// Holds a random set of keys for a random span of frames, with mouse motion.
void Monkey::HoldKeys()
{
    platform::KeyboardState keys{};
    std::string held;
    const int count = Uniform(rng, 1, 3);
    for (int i = 0; i < count; ++i) {
        int code = Chance(rng, 0.75)
                       ? kMoveKeys[Uniform(rng, 0, int(std::size(kMoveKeys)) - 1)]
                       : kToggleKeys[Uniform(rng, 0, int(std::size(kToggleKeys)) - 1)];
        // Wireframe frames are the dearest on the software device: turn it
        // off again soon.
        if (Wireframe() && Chance(rng, 0.3))
            code = kI;
        const int roll = Uniform(rng, 0, 99);
        // Level and terrain keys, kept to levels 3 and 4 most of the time.
        if (roll < 6)
            code = landscape.GetLevel() >= 4 ? kMinus : (Chance(rng, 0.3) ? kMinus : kEquals);
        else if (roll < 7 && landscape.GetLevel() == 4 && Chance(rng, 0.1))
            code = kEquals; // now and then a level-5 mesh
        else if (roll < 9)
            code = kR;
        else if (roll < 10 && Chance(rng, 0.15))
            code = Chance(rng, 0.5) ? kN : kE; // both make a level-5 terrain
        else if (roll < 12)
            code = kF;
        else if (roll < 17)
            code = std::initializer_list<int>{kG, kX, kQ, kU}.begin()[Uniform(rng, 0, 3)];
        else if (roll < 18)
            code = kEscape;
        else if (roll < 20)
            code = kEnter;
        keys[size_t(code)] = 0x80;
        held += ' ';
        held += std::to_string(code);
    }
    if (keys[kF])
        window->SetFullScreenAvailable(Chance(rng, 0.5));
    // Engine switches and terrain keys act every frame they are held: hold
    // those for one frame, the rest for a random span.
    const bool costly = keys[kG] || keys[kX] || keys[kQ] || keys[kU] || keys[kN] || keys[kE] ||
                        keys[kR] || keys[kF];
    const int span = costly ? 1 : Uniform(rng, 1, 12);
    const int dx = Chance(rng, 0.5) ? Uniform(rng, -40, 40) : 0;
    const int dy = Chance(rng, 0.5) ? Uniform(rng, -40, 40) : 0;
    Note("keys" + held + " for " + std::to_string(span) + " mouse " + std::to_string(dx) + "," +
         std::to_string(dy));
    // Keys act in scan-code order: q (16), u (22), g (34), x (45).
    if (keys[kQ])
        CountSwitch(kKeepApi, kQuadTree);
    if (keys[kU])
        CountSwitch(kKeepApi, kOcclusion);
    if (keys[kG])
        CountSwitch(kOpenGL, kKeepMethod);
    if (keys[kX])
        CountSwitch(kDirect3D, kKeepMethod);
    for (int i = 0; i < span && !failed; ++i) {
        Frame(keys, dx, dy);
        if (shell->dialogOpen) {
            DialogSession();
            break;
        }
    }
}

// A direct SwitchEngine to any combination, the keep codes and the shader
// modes included.
// Counts a request that replaces the engine: another pair than the current
// one, and not a shader mode on OpenGL. (Several keys held together are
// counted against the pair current before the frame.)
void Monkey::CountSwitch(int api, int method)
{
    EngineSettings settings;
    shell->engine()->GetSettings(&settings);
    if (api == kKeepApi)
        api = settings.api;
    if (method == kKeepMethod)
        method = shell->engine()->methodId;
    if (api == settings.api && method == shell->engine()->methodId)
        return;
    if (api == kOpenGL && method >= kHeightColour)
        return;
    ++switches;
}

// Resident memory in a comparable state: level 3 on the OpenGL quad-tree
// engine (a level-5 heightmap and its meshes take tens of megabytes, and the
// two back ends differ by more than that in what they hold).
long Monkey::MeasureResident()
{
    Note("to level 3 and OpenGL with the quad tree, to measure memory");
    while (landscape.GetLevel() > 3)
        landscape.LevelDown();
    CountSwitch(kOpenGL, kQuadTree);
    shell->SwitchEngine(kOpenGL, kQuadTree);
    Check();
    return ResidentBytes();
}

long Monkey::LeastResident(long from) const
{
    const long begin = from < 0 ? switches - kGrowthWindow : from;
    const long end = from < 0 ? switches + 1 : from + kGrowthWindow;
    long least = 0;
    for (const auto& [at, bytes] : samples)
        if (at >= begin && at < end && (least == 0 || bytes < least))
            least = bytes;
    return least;
}

double Monkey::Growth(long from, long* apart) const
{
    *apart = 0;
    const long last = switches - kGrowthWindow;
    if (last < from + kGrowthWindow)
        return 0.0;
    const long before = LeastResident(from), after = LeastResident(-1);
    if (before == 0 || after == 0)
        return 0.0;
    *apart = last - from;
    return double(after - before) / double(*apart) * 1000.0;
}

void Monkey::PrintGrowth(const char* lead) const
{
    long apart = 0;
    const double since = Growth(1000, &apart);
    if (apart > 0)
        std::printf("%sgrowth %.3f MB per 1000 switches since switch 1000 (least of each %ld)",
                    lead, since / 1e6, kGrowthWindow);
    const double later = Growth(switches / 2, &apart);
    if (apart > 0)
        std::printf(", %.3f MB per 1000 over the later half (%ld apart)", later / 1e6, apart);
}

bool Monkey::Wireframe()
{
    EngineSettings settings;
    shell->engine()->GetSettings(&settings);
    return settings.wireframe != 0;
}

void Monkey::Switch()
{
    static constexpr int kApis[] = {kDirect3D, kOpenGL, kKeepApi};
    static constexpr int kMethods[] = {kQuadTree,       kOcclusion, kHeightColour,
                                       kDistanceColour, kWaving,    kKeepMethod};
    const int api = kApis[Uniform(rng, 0, 2)];
    const int method = kMethods[Uniform(rng, 0, 5)];
    Note("SwitchEngine(" + std::to_string(api) + ", " + std::to_string(method) + ")");
    CountSwitch(api, method);
    shell->SwitchEngine(api, method);
    Check();
}

// Opens the dialog (the shell has asked for it), clicks its controls at
// random, scrolls, drags the dial, and ends with OK, Cancel or the close box.
void Monkey::DialogSession()
{
    ++dialogSessions;
    const int steps = Uniform(rng, 1, 25);
    for (int i = 0; i < steps && dialog && dialog->IsOpen() && !failed; ++i) {
        const int roll = Uniform(rng, 0, 99);
        if (roll < 45) {
            const auto& controls = dialog->Controls();
            const int id = controls[size_t(Uniform(rng, 0, int(controls.size()) - 1))].layout.id;
            // The terrain buttons make level-5 terrains: rarely.
            if ((id == kNewFractalButton || id == kExampleButton) && !Chance(rng, 0.1))
                continue;
            if ((id == kOkButton || id == kCancelButton) && !Chance(rng, 0.3))
                continue;
            Note("dialog click " + std::to_string(id));
            dialog->Command(id);
        } else if (roll < 65) {
            int code = Uniform(rng, 0, 8);
            // Right scrolls raise the level on OK: mostly left.
            if ((code == kLineRight || code == kPageRight || code == kRight) && Chance(rng, 0.6))
                code = kLineLeft;
            Note("dialog scroll " + std::to_string(code));
            dialog->Scroll(code);
        } else if (roll < 90) {
            const int x = Uniform(rng, 60, 240);
            const int y = Uniform(rng, 100, 280);
            Note("dialog drag from " + std::to_string(x) + "," + std::to_string(y));
            dialog->MouseDown(x, y);
            for (int move = Uniform(rng, 0, 6); move > 0; --move)
                dialog->MouseMove(Uniform(rng, 0, 404), Uniform(rng, 0, 281));
            dialog->MouseUp();
        } else {
            Note("dialog repaint");
            shell->engine()->RenderFrame();
        }
        Check();
    }
    if (dialog && dialog->IsOpen()) {
        const int end = Uniform(rng, 0, 2);
        Note(end == 0 ? "dialog OK" : end == 1 ? "dialog Cancel" : "dialog close box");
        if (end == 0)
            dialog->Command(kOkButton);
        else if (end == 1)
            dialog->Command(kCancelButton);
        else
            dialog->Close();
    }
    if (shell->dialogOpen)
        Fail("the dialog closed but the shell still has it open");
    dialog.reset();
    Check();
}

void Monkey::Act()
{
    const int roll = Uniform(rng, 0, 99);
    if (roll < options.switchPercent)
        Switch();
    else
        HoldKeys();
}

// The invariants after every frame or dialog step.
bool Monkey::Check()
{
    if (failed)
        return false;
    const int level = landscape.GetLevel();
    if (level < 3 || level > 5)
        return Fail("level " + std::to_string(level));
    Engine* engine = shell->engine();
    if (!engine)
        return Fail("no engine");
    if (landscape.engine != engine)
        return Fail("the landscape points at another engine");

    auto* gl = dynamic_cast<GLEngine*>(engine);
    auto* d3d = dynamic_cast<D3DEngine*>(engine);
    if ((gl != nullptr) == (d3d != nullptr))
        return Fail("the engine is not exactly one back end");
    const bool running = gl ? gl->renderContext != nullptr : d3d->device != nullptr;
    if (!running)
        return true; // a failed Init: nothing is drawn, commands are safe

    const int expected = level == 3 ? 2 : level == 4 ? 8 : 32;
    if (engine->patchesPerSide != expected)
        return Fail("patchesPerSide " + std::to_string(engine->patchesPerSide) + " at level " +
                    std::to_string(level));
    if (!engine->patches)
        return Fail("no patches on a running engine");

    const Vec3& p = landscape.camera.position;
    if (!(p.x >= 0.0f && p.x <= 40.0f && p.y >= 0.0f && p.y <= 40.0f))
        return Fail("camera outside the square: " + std::to_string(p.x) + ", " +
                    std::to_string(p.y));
    const float eye = float(landscape.GroundHeight(p.x, p.y) + 0.2);
    if (!(std::fabs(double(p.z) - double(eye)) <= 1e-5))
        return Fail("eye height " + std::to_string(p.z) + ", ground + 0.2 is " +
                    std::to_string(eye));

    EngineSettings settings;
    engine->GetSettings(&settings);
    if (settings.light != engine->lightOn || settings.clouds != engine->cloudsOn ||
        settings.fog != engine->fogOn || settings.patchesPerSide != engine->patchesPerSide)
        return Fail("GetSettings disagrees with the engine record");
    if (gl) {
        if (!gl->renderContext->MakeCurrent())
            return Fail("the OpenGL context cannot be made current");
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR)
            return Fail("OpenGL error " + std::to_string(error));
        if (settings.api != kOpenGL)
            return Fail("an OpenGL engine reports API " + std::to_string(settings.api));
    } else {
        DWORD fill = 0;
        if (d3d->device->GetRenderState(D3DRS_FILLMODE, &fill) != S_OK ||
            (fill != D3DFILL_SOLID && fill != D3DFILL_WIREFRAME))
            return Fail("fill mode " + std::to_string(fill));
        // The frame closed its scene: a new one opens and closes.
        if (d3d->device->BeginScene() != S_OK || d3d->device->EndScene() != S_OK)
            return Fail("the device is still inside a scene");
        if (settings.api != kDirect3D)
            return Fail("a Direct3D engine reports API " + std::to_string(settings.api));
    }
    return true;
}

int Monkey::Run()
{
    platform::SetMessageBoxes(&dialogs);
    platform::SetTickClock(&clock);
    device9::testing::SetFailures(0);
    window = platform::MakeHeadlessWindow();
    shell = std::make_unique<Shell>(landscape, window.get());
    shell->openDialog = [this] {
        std::string error;
        dialog = OptionsDialog::Create(*shell, landscape, &error);
        if (!dialog) {
            Fail("the options dialog cannot be made: " + error);
            return;
        }
        dialog->Initialise();
        dialog->ShowSun();
    };
    if (!shell->Start()) {
        std::fprintf(stderr, "monkey: the shell did not start\n");
        return 1;
    }
    // Levels 3 and 4 keep frames cheap.
    landscape.LevelDown();
    landscape.LevelDown();
    FrameCounter::Instance().ticks = 1000;

    long lastReport = 0;
    while (frame < options.frames && !failed) {
        Act();
        if (switches / 100 > long(samples.size()) - 1)
            samples.emplace_back(switches, MeasureResident());
        if (!options.quiet && frame - lastReport >= 2000) {
            lastReport = frame;
            std::printf("frame %ld: %ld engine switches, resident %.1f MB at switch %ld", frame,
                        switches, double(samples.back().second) / 1e6, samples.back().first);
            PrintGrowth(", ");
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    samples.emplace_back(switches, MeasureResident());
    shell.reset();
    dialog.reset();
    platform::SetTickClock(nullptr);
    platform::SetMessageBoxes(nullptr);
    if (failed)
        return 1;

    std::printf("monkey: seed %u, %ld frames (%ld at level 5), %ld engine switches, %ld "
                "messages, %ld questions",
                options.seed, frame, levelFiveFrames, switches, dialogs.messages,
                dialogs.questions);
    std::printf(", %ld dialog sessions", dialogSessions);
    std::printf("\n");
    long apart = 0;
    Growth(1000, &apart);
    if (apart <= 0) {
        std::printf("memory: too few switches to measure growth\n");
        return 0;
    }
    std::printf("memory: resident %.1f MB least over switches 1000-%ld, %.1f MB least over the "
                "last %ld, %.1f MB at the end; ",
                double(LeastResident(1000)) / 1e6, 1000 + kGrowthWindow,
                double(LeastResident(-1)) / 1e6, kGrowthWindow,
                double(samples.back().second) / 1e6);
    PrintGrowth("");
    std::printf("\n");
    [[maybe_unused]] const double later = Growth(switches / 2, &apart);
#ifndef QUILLMOOR_MONKEY_ASAN
    if (apart >= 1000 && later >= 1e6) {
        std::fprintf(stderr, "monkey: resident memory grows by 1 MB or more per 1000 switches\n");
        return 1;
    }
#endif
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    platform::LimitAllocatorGrowth();
    Options options;
    if (!ParseArguments(argc, argv, &options)) {
        std::fprintf(
            stderr,
            "usage: quillmoor_monkey [--frames N] [--seed S] [--switches PERCENT] [--quiet]\n");
        return 2;
    }
    Monkey monkey(options);
    return monkey.Run();
}
