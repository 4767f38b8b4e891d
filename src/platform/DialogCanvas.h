#pragma once

// Drawing of our own dialog windows (the options dialog and the message
// boxes): Dear ImGui on SDL's software renderer, with the classic dialog
// colours and the dialog font.

#include <imgui.h>
#include <memory>
#include <string>
#include <string_view>

struct SDL_Renderer;
struct SDL_Window;

class ImGuiSdlRenderer;

namespace platform {

// Classic dialog colours.
constexpr ImU32 kDialogFace = IM_COL32(212, 208, 200, 255);
constexpr ImU32 kDialogText = IM_COL32(0, 0, 0, 255);
constexpr ImU32 kDialogGreyText = IM_COL32(128, 128, 128, 255);
constexpr ImU32 kDialogLight = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kDialogShadow = IM_COL32(128, 128, 128, 255);
constexpr ImU32 kDialogDarkShadow = IM_COL32(64, 64, 64, 255);
constexpr ImU32 kDialogField = IM_COL32(255, 255, 255, 255);

// The dialog font: what Fontconfig gives for "Arial" (Liberation Sans) at 11
// pixels, about the 8-point dialog font.
constexpr float kDialogFontSize = 11.0f;

// A rectangle in client pixels, right and bottom edges excluded.
struct DialogRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    float Width() const { return x1 - x0; }
    float Height() const { return y1 - y0; }
};

// One Dear ImGui context with the dialog font, drawing onto an SDL software
// renderer. Each canvas has its own context, so a message box can be drawn
// while the options dialog is open; the context that was current before a
// call is current again after it.
class DialogCanvas {
public:
    // The context and its font atlas; null with a one-line reason in `error`
    // when the atlas cannot be built.
    static std::unique_ptr<DialogCanvas> Create(std::string* error);
    ~DialogCanvas();
    DialogCanvas(const DialogCanvas&) = delete;
    DialogCanvas& operator=(const DialogCanvas&) = delete;

    // Draws on `renderer` from now on (it must outlive the canvas); false
    // with a reason when the font texture cannot be made.
    bool AttachRenderer(SDL_Renderer* renderer, std::string* error);

    // The size of `text` in the dialog font, broken into lines at '\n' and
    // wrapped at `wrapWidth` pixels (0: no wrapping).
    ImVec2 TextSize(std::string_view text, float wrapWidth = 0.0f);

    // Starts a frame of `width` x `height` pixels with the pointer at (x, y)
    // and the left button `down`, filled with the dialog face colour: the
    // canvas's context is current until EndFrame, and the list returned
    // draws over the whole client area. Controls are ImGui items placed with
    // SetCursorScreenPos.
    ImDrawList* BeginFrame(int width, int height, float mouseX, float mouseY, bool mouseDown);
    // Renders the frame and presents it, then makes the previous context current.
    void EndFrame();

private:
    DialogCanvas() = default;

    ImGuiContext* context = nullptr;
    ImGuiContext* previous = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::unique_ptr<ImGuiSdlRenderer> imguiRenderer;
};

// Where a dialog window appears.
enum class DialogPlacement {
    OwnerOrigin, // at the owner's client origin (the options dialog)
    Centred,     // centred over the owner, or on the screen without one
};

// A top-level window of ours drawn through a canvas. It is owned by `owner`
// when that is given and shown (kept above it by a window manager, as
// WM_TRANSIENT_FOR says), and starts hidden.
class DialogWindow {
public:
    static std::unique_ptr<DialogWindow> Create(const std::string& title, int width, int height,
                                                SDL_Window* owner, DialogPlacement placement,
                                                std::unique_ptr<DialogCanvas> canvas,
                                                std::string* error);
    ~DialogWindow();
    DialogWindow(const DialogWindow&) = delete;
    DialogWindow& operator=(const DialogWindow&) = delete;

    // Shows the window, raises it and gives it the keyboard focus.
    void ShowAndFocus();
    void Hide();

    SDL_Window* Handle() const { return window; }
    unsigned Id() const { return id; }
    int Width() const { return width; }
    int Height() const { return height; }
    DialogCanvas& Canvas() { return *canvas; }

private:
    DialogWindow() = default;

    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::unique_ptr<DialogCanvas> canvas;
    unsigned id = 0;
    int width = 0;
    int height = 0;
};

// A control text without its '&' and the index of the mnemonic letter in
// what is left (-1 if none); "&&" stands for a plain '&'.
std::string StripMnemonic(std::string_view text, int* mnemonic);
// The width of a control text without its '&', in the current font.
float LabelWidth(std::string_view text);
// Draws a control text with its top-left corner at `at` (on whole pixels,
// where the glyphs go) and its mnemonic letter underlined.
void DrawLabel(ImDrawList* draw, ImVec2 at, std::string_view text, ImU32 colour);
// The raised (or, `sunken`, pressed) edge of a button or field.
void DrawBevel(ImDrawList* draw, const DialogRect& r, bool sunken);
// A push button with its label centred; the default button has a black frame.
void DrawPushButton(ImDrawList* draw, const DialogRect& r, std::string_view label, bool isDefault,
                    bool held, ImU32 textColour = kDialogText);

} // namespace platform
