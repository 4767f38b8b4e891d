/*
 * Draws classic-looking dialogs with Dear ImGui and puts them on screen through SDL's software
 * renderer. A window takes over a canvas made beforehand, creates its SDL window and renderer,
 * then attaches the canvas to that renderer. Each frame runs from BeginFrame to EndFrame, with the
 * canvas's own ImGui context current in between, and the label and button helpers draw into the
 * list BeginFrame returns. ImGui's current context is shared global state, so the canvas code
 * saves it, switches and puts it back.
 */
#include "platform/DialogCanvas.h"

#include "platform/Fonts.h"
#include "platform/ImGuiSdlRenderer.h"

#include <SDL.h>
#include <cmath>
#include <imgui_freetype.h>

namespace platform {
namespace {

// Makes `context` current for the lifetime of the guard.
class CurrentContext {
public:
    // The old context is read in the initializer, before the body switches; reading it afterwards
    // would save the new one.
    explicit CurrentContext(ImGuiContext* context) : previous(ImGui::GetCurrentContext())
    {
        ImGui::SetCurrentContext(context);
    }
    ~CurrentContext() { ImGui::SetCurrentContext(previous); }
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;

private:
    // May be null when no context was current, and null is then what the destructor restores.
    ImGuiContext* previous;
};

// The glyphs are FreeType's hinted monochrome ones on whole-pixel advances.
// SDL's software renderer samples textures at the nearest texel and puts
// each quad on whole pixels, so glyphs that were oversampled for sub-pixel
// placement (ImGui's own rasteriser) lose columns and shift by a pixel one
// against the next, which opens gaps inside words; a hinted glyph drawn at
// its size on a whole pixel is copied exactly.
bool AddDialogFont(ImFontAtlas* atlas)
{
    // Must be chosen before Build, which rasterises through whatever builder is set at that time;
    // the flags below are FreeType's own.
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    ImFontConfig config;
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.PixelSnapH = true;
    config.FontBuilderFlags =
        ImGuiFreeTypeBuilderFlags_MonoHinting | ImGuiFreeTypeBuilderFlags_Monochrome;
    const std::string file = FontFile(FontFace::Sans);
    // The fallback below is reached only when no file was found or the atlas did not take it. A
    // failed Build returns false at once.
    if (!file.empty() && atlas->AddFontFromFileTTF(file.c_str(), kDialogFontSize, &config))
        return atlas->Build();
    // No "Arial" on this machine: ImGui's built-in face still draws every text.
    atlas->Clear();
    // Replaces the size for the fallback only, so its text is taller than the 11 pixels of
    // kDialogFontSize; the hinting and snapping settings carry over.
    config.SizePixels = 13.0f;
    atlas->AddFontDefault(&config);
    return atlas->Build();
}

} // namespace

std::unique_ptr<DialogCanvas> DialogCanvas::Create(std::string* error)
{
    // The constructor is private, so make_unique cannot be used here. On the failure return below,
    // the guard is destroyed before the canvas, so the caller's context is already back when the
    // canvas deletes its own.
    std::unique_ptr<DialogCanvas> canvas(new DialogCanvas);
    // Taken before the new context exists: ImGui makes a new context
    // current when none is.
    ImGuiContext* before = ImGui::GetCurrentContext();
    canvas->context = ImGui::CreateContext();
    ImGui::SetCurrentContext(before);
    CurrentContext current(canvas->context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr; // no files
    io.LogFilename = nullptr;
    if (!AddDialogFont(io.Fonts)) {
        if (error)
            *error = "cannot build the dialog font";
        return nullptr;
    }
    ImGuiStyle& style = ImGui::GetStyle();
    // Without padding, border or spacing, the ImGui window's content area coincides with the
    // client area, so positions are plain client pixels.
    style.WindowPadding = ImVec2(0, 0);
    style.WindowBorderSize = 0.0f;
    style.ItemSpacing = ImVec2(0, 0);
    return canvas;
}

DialogCanvas::~DialogCanvas()
{
    if (!context)
        return;
    ImGuiContext* before = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context);
    // The ImGui renderer goes while its context still exists and is current; DestroyContext must
    // come after it.
    imguiRenderer.reset();
    ImGui::DestroyContext(context);
    // Never a context that is gone: ImGui counts its allocations in the
    // current one.
    ImGui::SetCurrentContext(before == context ? nullptr : before);
}

bool DialogCanvas::AttachRenderer(SDL_Renderer* renderer, std::string* error)
{
    CurrentContext current(context);
    this->renderer = renderer;
    imguiRenderer = std::make_unique<ImGuiSdlRenderer>(renderer);
    if (!imguiRenderer->CreateFontTexture()) {
        if (error)
            *error = std::string("cannot create the dialog font texture: ") + SDL_GetError();
        // EndFrame draws only when this pointer is set, so a canvas whose attachment failed still
        // runs frames but puts nothing on screen.
        imguiRenderer.reset();
        return false;
    }
    return true;
}

ImVec2 DialogCanvas::TextSize(std::string_view text, float wrapWidth)
{
    CurrentContext current(context);
    // Measures with the atlas's font directly, as ImGui's current font is set only once a frame
    // starts. This therefore works before the first frame, for instance to choose a window size.
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    return font->CalcTextSizeA(font->FontSize, 1e9f, wrapWidth, text.data(),
                               text.data() + text.size());
}

ImDrawList* DialogCanvas::BeginFrame(int width, int height, float mouseX, float mouseY,
                                     bool mouseDown)
{
    // Kept in a member rather than a guard because the switch lasts until EndFrame. Every
    // BeginFrame needs its EndFrame before the next one on this canvas, or the saved context is
    // overwritten.
    previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(width), float(height));
    // A fixed step: ImGui's clock advances by frames drawn, not by real time.
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = ImVec2(mouseX, mouseY);
    io.MouseDown[0] = mouseDown;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("client", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The window has no background of its own, so this first rectangle supplies it; whatever is
    // added to the list later lies on top.
    draw->AddRectFilled(ImVec2(0, 0), io.DisplaySize, kDialogFace);
    return draw;
}

void DialogCanvas::EndFrame()
{
    ImGui::End();
    ImGui::Render();
    // With no renderer attached, the ImGui frame is still closed properly and only the output is
    // skipped.
    if (renderer && imguiRenderer) {
        SDL_SetRenderDrawColor(renderer, 212, 208, 200, 255);
        SDL_RenderClear(renderer);
        imguiRenderer->Render(ImGui::GetDrawData());
        SDL_RenderPresent(renderer);
    }
    ImGui::SetCurrentContext(previous);
    previous = nullptr;
}

std::unique_ptr<DialogWindow> DialogWindow::Create(const std::string& title, int width, int height,
                                                   SDL_Window* owner, DialogPlacement placement,
                                                   std::unique_ptr<DialogCanvas> canvas,
                                                   std::string* error)
{
    // A hidden owner counts as none: the dialog is then centred on the screen whatever `placement`
    // says.
    const bool owned = owner && (SDL_GetWindowFlags(owner) & SDL_WINDOW_SHOWN);
    int x = int(SDL_WINDOWPOS_CENTERED);
    int y = int(SDL_WINDOWPOS_CENTERED);
    if (owned) {
        int ownerX = 0;
        int ownerY = 0;
        int ownerWidth = 0;
        int ownerHeight = 0;
        SDL_GetWindowPosition(owner, &ownerX, &ownerY);
        SDL_GetWindowSize(owner, &ownerWidth, &ownerHeight);
        x = ownerX;
        y = ownerY;
        if (placement == DialogPlacement::Centred) {
            // For an owner 640 x 480 at (100, 50) and a dialog 300 x 200, this gives x = 100 + 170
            // = 270 and y = 50 + 140 = 190. A dialog larger than its owner gets a negative offset
            // and overhangs it on both sides.
            x += (ownerWidth - width) / 2;
            y += (ownerHeight - height) / 2;
        }
    }
    // From here the dialog owns each piece as it is made, so every early return releases what
    // exists so far, the canvas included.
    std::unique_ptr<DialogWindow> dialog(new DialogWindow);
    dialog->width = width;
    dialog->height = height;
    dialog->canvas = std::move(canvas);
    dialog->window = SDL_CreateWindow(title.c_str(), x, y, width, height, SDL_WINDOW_HIDDEN);
    if (!dialog->window) {
        if (error)
            *error = std::string("cannot create the window: ") + SDL_GetError();
        return nullptr;
    }
    dialog->id = SDL_GetWindowID(dialog->window);
    if (owned)
        SDL_SetWindowModalFor(dialog->window, owner);
    dialog->renderer = SDL_CreateRenderer(dialog->window, -1, SDL_RENDERER_SOFTWARE);
    if (!dialog->renderer) {
        if (error)
            *error = std::string("cannot create the renderer: ") + SDL_GetError();
        return nullptr;
    }
    // Comes last because it needs the renderer; `canvas` must not be null. AttachRenderer writes
    // the reason itself.
    if (!dialog->canvas->AttachRenderer(dialog->renderer, error))
        return nullptr;
    return dialog;
}

DialogWindow::~DialogWindow()
{
    // The canvas's textures belong to the renderer: they go first.
    canvas.reset();
    // Null when Create stopped before making it; the same goes for the window.
    if (renderer)
        SDL_DestroyRenderer(renderer);
    if (window)
        SDL_DestroyWindow(window);
}

void DialogWindow::ShowAndFocus()
{
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
    SDL_SetWindowInputFocus(window);
}

void DialogWindow::Hide()
{
    SDL_HideWindow(window);
}

// Each marker is dropped and the character after it kept, but only the first marked letter is
// recorded. "A && &B" becomes "A & B" with mnemonic 4, the label's length when 'B' is reached. A
// single '&' at the very end has nothing to mark and stays as text.
std::string StripMnemonic(std::string_view text, int* mnemonic)
{
    std::string label;
    *mnemonic = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
            if (text[i] != '&' && *mnemonic < 0)
                *mnemonic = int(label.size());
        }
        label += text[i];
    }
    return label;
}

// Needs a frame in progress, since ImGui::CalcTextSize uses the font that NewFrame sets.
float LabelWidth(std::string_view text)
{
    int mnemonic = -1;
    const std::string label = StripMnemonic(text, &mnemonic);
    return ImGui::CalcTextSize(label.c_str()).x;
}

void DrawLabel(ImDrawList* draw, ImVec2 at, std::string_view text, ImU32 colour)
{
    int mnemonic = -1;
    const std::string label = StripMnemonic(text, &mnemonic);
    // ImGui puts text on the whole pixel at or left of its position; the
    // underline must start from the same pen position to sit under its letter.
    at = ImVec2(std::floor(at.x), std::floor(at.y));
    draw->AddText(at, colour, label.c_str());
    if (mnemonic < 0)
        return;
    ImFont* font = ImGui::GetFont();
    const char* begin = label.c_str();
    // The width of the text before the letter: for "E&xit" that is the width of "E".
    const float pen = at.x + ImGui::CalcTextSize(begin, begin + mnemonic).x;
    // Under the letter's ink, or its cell when it has none.
    float x0 = pen;
    float x1 = pen + ImGui::CalcTextSize(begin + mnemonic, begin + mnemonic + 1).x;
    // X0 and X1 are the ink's edges relative to the pen: with the pen at 20 and edges 1 and 6, the
    // line runs from 21 to 26. The cast to uint8_t keeps a byte above 127 from turning negative.
    if (const ImFontGlyph* glyph = font->FindGlyphNoFallback(ImWchar(uint8_t(label[mnemonic])));
        glyph && glyph->X1 > glyph->X0) {
        x0 = pen + glyph->X0;
        x1 = pen + glyph->X1;
    }
    // The ascent leads from the top of the text to the baseline, so the line sits just below it.
    const float y = at.y + std::floor(font->Ascent) + 1.0f;
    draw->AddRectFilled(ImVec2(x0, y), ImVec2(x1, y + 1.0f), colour);
}

void DrawBevel(ImDrawList* draw, const DialogRect& r, bool sunken)
{
    const ImU32 topLeft = sunken ? kDialogDarkShadow : kDialogLight;
    const ImU32 bottomRight = sunken ? kDialogLight : kDialogDarkShadow;
    // Right and bottom edges are excluded, so the last column is x1 - 1: for a rectangle from 0 to
    // 75 it is 74. The bottom and right lines are drawn later and win the corners they share with
    // these.
    draw->AddLine(ImVec2(r.x0, r.y0), ImVec2(r.x1 - 1, r.y0), topLeft);
    draw->AddLine(ImVec2(r.x0, r.y0), ImVec2(r.x0, r.y1 - 1), topLeft);
    draw->AddLine(ImVec2(r.x0, r.y1 - 1), ImVec2(r.x1, r.y1 - 1), bottomRight);
    draw->AddLine(ImVec2(r.x1 - 1, r.y0), ImVec2(r.x1 - 1, r.y1), bottomRight);
    // Only a raised edge gets the second, inner shadow line; a sunken one is a single ring.
    if (!sunken) {
        draw->AddLine(ImVec2(r.x0 + 1, r.y1 - 2), ImVec2(r.x1 - 1, r.y1 - 2), kDialogShadow);
        draw->AddLine(ImVec2(r.x1 - 2, r.y0 + 1), ImVec2(r.x1 - 2, r.y1 - 1), kDialogShadow);
    }
}

void DrawPushButton(ImDrawList* draw, const DialogRect& r, std::string_view label, bool isDefault,
                    bool held, ImU32 textColour)
{
    DialogRect face = r;
    draw->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), kDialogFace);
    if (isDefault) {
        draw->AddRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), kDialogText);
        // The black frame takes the outermost pixel, so the bevel moves in by one to stay visible.
        face = DialogRect{r.x0 + 1, r.y0 + 1, r.x1 - 1, r.y1 - 1};
    }
    DrawBevel(draw, face, held);
    const float offset = held ? 1.0f : 0.0f;
    // Centred in `r`, not in `face`, so becoming the default does not move the label. In a 75 x 23
    // button a label 31 wide starts at (22, 6), or at (23, 7) while held.
    const float labelX = r.x0 + (r.Width() - LabelWidth(label)) / 2.0f;
    const float labelY = r.y0 + (r.Height() - kDialogFontSize) / 2.0f;
    DrawLabel(draw, ImVec2(labelX + offset, labelY + offset), label, textColour);
}

} // namespace platform
