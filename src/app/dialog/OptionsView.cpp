/*
 * Puts the options dialog's state on screen in a second SDL window and turns that window's events
 * into calls on the dialog. Open builds the parts in order of dependence and leaves the window
 * hidden until the opening keys are up. HandleEvent keeps the mouse state in members and calls
 * Draw, where ImGui's invisible buttons find out which control was clicked; the commands run once
 * the frame has been presented. The closed flag, set through the dialog's onClose callback, stops
 * further handling, and the host then destroys the view. The host is driven by the shell's
 * openDialog callback and the main window's event hook.
 */
#include "app/dialog/OptionsView.h"

#include "app/Shell.h"
#include "app/dialog/ImGuiSdlRenderer.h"
#include "app/dialog/OptionsDialog.h"
#include "platform/Dialogs.h"
#include "platform/Fonts.h"
#include "platform/Input.h"
#include "platform/SdlWindow.h"

#include <SDL.h>
#include <cctype>
#include <imgui.h>
#include <vector>

namespace {

// Classic dialog colours.
constexpr ImU32 kFace = IM_COL32(212, 208, 200, 255);
constexpr ImU32 kText = IM_COL32(0, 0, 0, 255);
constexpr ImU32 kGreyText = IM_COL32(128, 128, 128, 255);
constexpr ImU32 kLight = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kShadow = IM_COL32(128, 128, 128, 255);
constexpr ImU32 kDarkShadow = IM_COL32(64, 64, 64, 255);
constexpr ImU32 kField = IM_COL32(255, 255, 255, 255);
constexpr float kFontSize = 11.0f; // about the 8-point dialog font

// Edges in window pixels, with x1 and y1 exclusive, so two rectangles that share an edge do not
// both contain a point on it: from 10 to 20, x = 10 and x = 19 are inside and x = 20 is not.
struct Rect {
    float x0, y0, x1, y1;
    bool Contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Converts both edges instead of adding a converted width, so controls that touch in dialog units
// still touch in pixels, however PixelX and PixelY round.
Rect PixelRect(const platform::DialogControl& layout)
{
    return Rect{float(OptionsDialog::PixelX(layout.x)), float(OptionsDialog::PixelY(layout.y)),
                float(OptionsDialog::PixelX(layout.x + layout.width)),
                float(OptionsDialog::PixelY(layout.y + layout.height))};
}

// Decides who gets a press: HandleEvent gives it to the control if this is true and to the dialog
// otherwise. Mnemonic skips the controls for which it is false. A press on a disabled control
// therefore goes through to the dialog, as on a static text.
bool IsClickable(const platform::DialogControl& layout)
{
    if (layout.disabled)
        return false;
    return layout.kind == "pushbutton" || layout.kind == "defpushbutton" ||
           layout.kind == "autocheckbox" || layout.kind == "radiobutton" ||
           layout.kind == "hscrollbar";
}

// A control text without its '&' and the index of the mnemonic letter (-1 if
// none); "&&" stands for a plain '&'.
std::string Label(const std::string& text, int* mnemonic)
{
    std::string label;
    *mnemonic = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '&' at the very end has no letter to mark and stays in the label.
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
            // The first marked letter wins, and the index counts in the label, not in the text:
            // "A&&B &Cd" becomes "A&B Cd" with index 4, the C.
            if (text[i] != '&' && *mnemonic < 0)
                *mnemonic = int(label.size());
        }
        label += text[i];
    }
    return label;
}

// Draws a label at (x, y) with its mnemonic letter underlined.
void DrawLabel(ImDrawList* draw, ImVec2 at, const std::string& text, ImU32 colour)
{
    int mnemonic = -1;
    const std::string label = Label(text, &mnemonic);
    draw->AddText(at, colour, label.c_str());
    if (mnemonic >= 0) {
        const char* begin = label.c_str();
        // The width of the text before the letter gives the start of the underline, the letter's
        // own width its end. CalcTextSize measures with ImGui's current font, so this has to run
        // inside a frame.
        const float x0 = at.x + ImGui::CalcTextSize(begin, begin + mnemonic).x;
        const float x1 = x0 + ImGui::CalcTextSize(begin + mnemonic, begin + mnemonic + 1).x;
        const float y = at.y + kFontSize;
        draw->AddLine(ImVec2(x0, y), ImVec2(x1, y), colour);
    }
}

// Measures the text as DrawLabel shows it, without the '&' marks; counting them would push centred
// labels to the left.
float LabelWidth(const std::string& text)
{
    int mnemonic = -1;
    const std::string label = Label(text, &mnemonic);
    return ImGui::CalcTextSize(label.c_str()).x;
}

// Draws the edge just inside the rectangle as if lit from the top left; sunken swaps the light and
// dark sides. Because x1 and y1 are exclusive, the last column and row are at x1 - 1 and y1 - 1. A
// raised edge gets a second grey line inside the dark one.
void Bevel(ImDrawList* draw, const Rect& r, bool sunken)
{
    const ImU32 topLeft = sunken ? kDarkShadow : kLight;
    const ImU32 bottomRight = sunken ? kLight : kDarkShadow;
    draw->AddLine(ImVec2(r.x0, r.y0), ImVec2(r.x1 - 1, r.y0), topLeft);
    draw->AddLine(ImVec2(r.x0, r.y0), ImVec2(r.x0, r.y1 - 1), topLeft);
    draw->AddLine(ImVec2(r.x0, r.y1 - 1), ImVec2(r.x1, r.y1 - 1), bottomRight);
    draw->AddLine(ImVec2(r.x1 - 1, r.y0), ImVec2(r.x1 - 1, r.y1), bottomRight);
    if (!sunken) {
        draw->AddLine(ImVec2(r.x0 + 1, r.y1 - 2), ImVec2(r.x1 - 1, r.y1 - 2), kShadow);
        draw->AddLine(ImVec2(r.x1 - 2, r.y0 + 1), ImVec2(r.x1 - 2, r.y1 - 1), kShadow);
    }
}

// The caller owns the result, which is null if SDL cannot make the texture. It has to be destroyed
// before the renderer it belongs to.
SDL_Texture* MakeTexture(SDL_Renderer* renderer, const DialogBitmap& bitmap)
{
    const std::vector<uint32_t> pixels = bitmap.WithAlpha();
    SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                             SDL_TEXTUREACCESS_STATIC, bitmap.width, bitmap.height);
    if (!texture)
        return nullptr;
    // The last argument is the length of a row in bytes, 4 for each ARGB pixel: 128 pixels make
    // 512 bytes. SDL copies the pixels, so the vector may go when the function returns.
    SDL_UpdateTexture(texture, nullptr, pixels.data(), bitmap.width * 4);
    // Makes the alpha count when the picture is drawn, so that what lies below shows through its
    // transparent parts.
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    return texture;
}

} // namespace

// A failure at any stage returns null and lets the unique_ptr destroy the half-built view, so the
// destructor must cope with members that are still null. The error pointer must not be null, since
// the failures here write through it.
std::unique_ptr<OptionsView> OptionsView::Open(Shell& shell, Landscape& landscape,
                                               platform::SdlWindow& mainWindow, std::string* error)
{
    std::unique_ptr<OptionsView> view(new OptionsView);
    view->mainWindow = &mainWindow;
    view->dialog = OptionsDialog::Create(shell, landscape, &mainWindow, error);
    if (!view->dialog)
        return nullptr;
    // The raw pointer is good for as long as the dialog can use it: the view owns the dialog, and
    // the destructor's call of Close runs while the view's members still exist. The callback sets
    // a flag and does not destroy the view, because it is called from inside the dialog.
    OptionsView* self = view.get();
    view->dialog->onClose = [self] { self->closed = true; };

    const platform::DialogTemplate& dialogTemplate = view->dialog->Template();
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(mainWindow.Handle(), &x, &y);
    view->window = SDL_CreateWindow(
        dialogTemplate.caption.c_str(), x, y, OptionsDialog::PixelX(dialogTemplate.width),
        OptionsDialog::PixelY(dialogTemplate.height), SDL_WINDOW_HIDDEN);
    if (!view->window) {
        *error = std::string("cannot create the dialog window: ") + SDL_GetError();
        return nullptr;
    }
    // Events name their window by this id, and HandleEvent also gets events that belong to the
    // main window.
    view->windowId = SDL_GetWindowID(view->window);
    view->renderer = SDL_CreateRenderer(view->window, -1, SDL_RENDERER_SOFTWARE);
    if (!view->renderer) {
        *error = std::string("cannot create the dialog renderer: ") + SDL_GetError();
        return nullptr;
    }

    // ImGui works on one global current context, so Draw and the destructor select this one again
    // before they use it.
    view->context = ImGui::CreateContext();
    ImGui::SetCurrentContext(view->context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr; // no files
    io.LogFilename = nullptr;
    const std::string fontFile = platform::FontFile(platform::FontFace::Sans);
    // With no font path, or a null result from loading the font, ImGui's built-in font is used and
    // the dialog still opens.
    if (fontFile.empty() || !io.Fonts->AddFontFromFileTTF(fontFile.c_str(), kFontSize))
        io.Fonts->AddFontDefault();
    // The controls are placed by their own pixel rectangles, so ImGui's padding, border and
    // spacing are switched off.
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(0, 0);
    style.WindowBorderSize = 0.0f;
    style.ItemSpacing = ImVec2(0, 0);
    view->imguiRenderer = std::make_unique<ImGuiSdlRenderer>(view->renderer);
    if (!view->imguiRenderer->CreateFontTexture()) {
        *error = std::string("cannot create the dialog font: ") + SDL_GetError();
        return nullptr;
    }

    view->dialog->Initialise();
    // The pictures are copied once, as they are after Initialise; a later change to the bitmaps
    // would not reach the screen.
    view->dialTexture = MakeTexture(view->renderer, view->dialog->dial);
    view->sunTexture = MakeTexture(view->renderer, view->dialog->sunSprite);
    if (!view->dialTexture || !view->sunTexture) {
        *error = std::string("cannot create the dial pictures: ") + SDL_GetError();
        return nullptr;
    }

    // If one of the keys is still held this does nothing, and HandleEvent tries again with the
    // next event.
    view->ShowWhenKeysAreUp();
    return view;
}

// The Enter that opens the dialog is still held when the dialog is made.
// Shown now, the dialog would take the keyboard, SDL would forget the held
// key as the main window loses it, and the key's first auto-repeat would
// reach the dialog as a fresh press. So the window appears once Enter (and
// Escape, the other key the dialog answers) is up; the main window keeps the
// keyboard until then, so its key state is exact, and the frame loop reads no
// keys while the dialog is open. A tap shows the dialog at once.
void OptionsView::ShowWhenKeysAreUp()
{
    if (!hidden)
        return;
    // SDL updates this array as it pumps events, so a key's release comes with an event, and
    // HandleEvent calls this for each event while the window is hidden.
    const Uint8* down = SDL_GetKeyboardState(nullptr);
    if (down[SDL_SCANCODE_RETURN] || down[SDL_SCANCODE_KP_ENTER] || down[SDL_SCANCODE_ESCAPE])
        return;
    hidden = false;
    // Showing comes first, because a hidden window cannot take the keyboard.
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
    SDL_SetWindowInputFocus(window);
    // The window has had no frame so far and would appear empty.
    Draw();
}

// Takes things down in reverse order of dependence: ImGui, the textures, the SDL renderer that
// made them, the window. Each step tests its member, because Open can give up before it was made.
OptionsView::~OptionsView()
{
    if (context) {
        ImGui::SetCurrentContext(context);
        // Released by hand here; as a member it would otherwise be destroyed after this body, when
        // the context and the SDL renderer are already gone.
        imguiRenderer.reset();
        ImGui::DestroyContext(context);
        context = nullptr;
    }
    if (dialTexture)
        SDL_DestroyTexture(dialTexture);
    if (sunTexture)
        SDL_DestroyTexture(sunTexture);
    if (renderer)
        SDL_DestroyRenderer(renderer);
    if (window)
        SDL_DestroyWindow(window);
    // Closing by the window manager's box goes through Close too; make sure
    // the shell never waits on a dialog that is gone.
    if (dialog)
        dialog->Close();
}

// A case that returns leaves the picture as it is; one that breaks goes on to the Draw at the end.
void OptionsView::HandleEvent(const SDL_Event& event)
{
    if (closed)
        return;
    // While the window is hidden an event serves as a reason to look at the keys again; the event
    // itself is dropped.
    if (hidden) {
        ShowWhenKeysAreUp();
        return;
    }
    switch (event.type) {
    case SDL_WINDOWEVENT:
        if (event.window.windowID != windowId)
            return;
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            dialog->Close();
            return;
        }
        // Other changes to the dialog window, such as being uncovered, lead to a new frame.
        break;
    case SDL_MOUSEMOTION:
        if (event.motion.windowID != windowId)
            return;
        // Draw hands this position to ImGui, which receives no SDL events of its own here. The
        // dialog hears of the move as well, whether or not the pointer is over a control.
        mouseX = float(event.motion.x);
        mouseY = float(event.motion.y);
        dialog->MouseMove(event.motion.x, event.motion.y);
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (event.button.windowID != windowId || event.button.button != SDL_BUTTON_LEFT)
            return;
        mouseX = float(event.button.x);
        mouseY = float(event.button.y);
        // Controls take their own clicks; static texts and group boxes let
        // them through to the dialog (the light dial).
        pressedOnControl = false;
        for (const OptionsDialog::Control& control : dialog->Controls())
            if (IsClickable(control.layout) && PixelRect(control.layout).Contains(mouseX, mouseY))
                pressedOnControl = true;
        // The press stays with whoever got it until the next one. Draw reports a held button to
        // ImGui only while pressedOnControl is set, so a drag that starts on the dial cannot click
        // a button it ends on.
        if (!pressedOnControl)
            dialog->MouseDown(event.button.x, event.button.y);
        mouseDown = true;
        break;
    case SDL_MOUSEBUTTONUP:
        // There is no test of the window here: mouseDown says the press was made in the dialog,
        // and its release counts wherever it happens.
        if (event.button.button != SDL_BUTTON_LEFT || !mouseDown)
            return;
        // Cleared before Draw, because ImGui reports a click in the frame where the button is up
        // after a frame where it was down on the same control.
        mouseDown = false;
        Draw(); // a release over a control clicks it
        // The click may have been on a button that closes the dialog, which then gets no MouseUp.
        if (closed)
            return;
        dialog->MouseUp();
        break;
    case SDL_KEYDOWN: {
        // Held keys repeat; only a press made in the dialog counts.
        if (event.key.windowID != windowId || event.key.repeat)
            return;
        // Enter and Escape are noted and act on release, while Alt with a letter acts at once. If
        // both are pressed, the later one replaces the earlier. The range test makes the cast to
        // char lossless.
        const SDL_Keycode key = event.key.keysym.sym;
        if (key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_ESCAPE)
            pendingKey = key;
        else if ((event.key.keysym.mod & KMOD_ALT) && key >= SDLK_a && key <= SDLK_z)
            Mnemonic(char(key));
        break;
    }
    case SDL_KEYUP: {
        // Enter and Escape close the dialog when they are released: closed on
        // the press, the key would still be down when the main window takes
        // the keyboard back, and its frame loop would run the key's own
        // command (Enter opens the dialog again, Escape quits). A release
        // that SDL makes up because the dialog has lost the keyboard does
        // not count.
        const SDL_Keycode key = event.key.keysym.sym;
        // The release must match the noted key: after Enter, then Escape, letting go of Enter does
        // nothing. The test against 0 keeps an unknown key, whose code is 0, from matching an
        // empty note. The note is dropped before the focus test, so a made-up release also cancels
        // the press.
        if (event.key.windowID == windowId && key == pendingKey && pendingKey != 0) {
            pendingKey = 0;
            if (SDL_GetKeyboardFocus() == window)
                dialog->Command(key == SDLK_ESCAPE ? kCancelButton : kOkButton);
        }
        break;
    }
    default:
        // Of the remaining kinds a user event alone redraws the dialog.
        if (event.type != SDL_USEREVENT)
            return;
        break;
    }
    if (!closed)
        Draw();
}

// Sends the command of the first clickable control whose marked letter matches in either case, as
// a click would: "&Clouds" answers to 'c'. The scroll bar is skipped because it works by scroll
// codes, not by a command. Returns false if nothing matches.
bool OptionsView::Mnemonic(char letter)
{
    for (const OptionsDialog::Control& control : dialog->Controls()) {
        if (!IsClickable(control.layout) || control.layout.kind == "hscrollbar")
            continue;
        int mnemonic = -1;
        const std::string label = Label(control.layout.text, &mnemonic);
        // The casts are needed because tolower is undefined for negative values, which a plain
        // char can hold for letters beyond ASCII.
        if (mnemonic >= 0 && std::tolower(static_cast<unsigned char>(label[size_t(mnemonic)])) ==
                                 std::tolower(static_cast<unsigned char>(letter))) {
            dialog->Command(control.layout.id);
            return true;
        }
    }
    return false;
}

// Draws the whole dialog from its current state and carries out the clicks found on the way. It is
// called in answer to events, not at a steady rate.
void OptionsView::Draw()
{
    // Clicks and scroll codes collected while drawing run after the frame, so
    // that commands which take long or close the dialog never run inside it.
    std::vector<int> commands;
    std::vector<int> scrolls;
    // Two passes at most, so one event cannot set off an endless chain of frames. Without a click
    // the first pass is the last, and after a command that closes the dialog there is no second.
    for (int pass = 0; pass < 2 && !closed; ++pass) {
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(window, &width, &height);
        io.DisplaySize = ImVec2(float(width), float(height));
        // ImGui wants a time step above zero. A fixed one will do, since nothing drawn here
        // depends on elapsed time.
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = ImVec2(mouseX, mouseY);
        io.MouseDown[0] = mouseDown && pressedOnControl;

        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        // One bare window covers the client area and carries all the controls. NoNav keeps ImGui's
        // own keyboard control out of the way, as HandleEvent deals with the keys.
        ImGui::Begin("options", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                         ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(ImVec2(0, 0), io.DisplaySize, kFace);

        // The dial lies under the controls; the sun is drawn over everything.
        const float dialX = float(OptionsDialog::kDialX);
        const float dialY = float(OptionsDialog::kDialY);
        draw->AddImage(static_cast<ImTextureID>(dialTexture), ImVec2(dialX, dialY),
                       ImVec2(dialX + 128, dialY + 128));

        for (const OptionsDialog::Control& control : dialog->Controls()) {
            const platform::DialogControl& layout = control.layout;
            const Rect r = PixelRect(layout);
            const ImVec2 size(r.x1 - r.x0, r.y1 - r.y0);
            const ImU32 textColour = layout.disabled ? kGreyText : kText;
            bool pressed = false;
            bool held = false;
            if (IsClickable(layout) && layout.kind != "hscrollbar") {
                ImGui::SetCursorScreenPos(ImVec2(r.x0, r.y0));
                // The buttons share the name "control", so the pushed id tells them apart. ImGui
                // recognises a held button from frame to frame by this id, which must therefore
                // differ between clickable controls.
                ImGui::PushID(layout.id);
                pressed = ImGui::InvisibleButton("control", size);
                // Needs the pointer over the control too, so that dragging off it shows it
                // released and coming back shows it pushed. In contrast, pressed is true for the
                // one frame in which the click is completed.
                held = ImGui::IsItemActive() && ImGui::IsItemHovered();
                ImGui::PopID();
                if (pressed)
                    commands.push_back(layout.id);
            }
            // Centres one line of text in the height: a control of 23 pixels has its text (23 -
            // 11) / 2 = 6 pixels below its top.
            const float textY = r.y0 + (size.y - kFontSize) / 2.0f;
            if (layout.kind == "groupbox") {
                // The top of the frame runs through the middle of the caption, 5.5 pixels down. A
                // grey and a white rectangle one pixel apart give the etched look.
                const float lineY = r.y0 + kFontSize / 2.0f;
                const Rect frame{r.x0, lineY, r.x1, r.y1};
                draw->AddRect(ImVec2(frame.x0, frame.y0), ImVec2(frame.x1 - 1, frame.y1 - 1),
                              kShadow);
                draw->AddRect(ImVec2(frame.x0 + 1, frame.y0 + 1), ImVec2(frame.x1, frame.y1),
                              kLight);
                const float labelWidth = LabelWidth(control.text);
                // Clears the frame line behind the caption with two pixels to spare on either
                // side: the text starts at 9, the gap at 7, and it ends at 9 + width + 2.
                draw->AddRectFilled(ImVec2(r.x0 + 7, r.y0),
                                    ImVec2(r.x0 + 11 + labelWidth, r.y0 + kFontSize), kFace);
                DrawLabel(draw, ImVec2(r.x0 + 9, r.y0), control.text, textColour);
            } else if (layout.kind == "pushbutton" || layout.kind == "defpushbutton") {
                Rect face = r;
                draw->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), kFace);
                if (layout.kind == "defpushbutton") {
                    draw->AddRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), kText);
                    // The bevel moves in by one pixel so that it does not cover the black outline
                    // of the default button.
                    face = Rect{r.x0 + 1, r.y0 + 1, r.x1 - 1, r.y1 - 1};
                }
                Bevel(draw, face, held);
                const float offset = held ? 1.0f : 0.0f;
                const float labelX = r.x0 + (size.x - LabelWidth(control.text)) / 2.0f;
                DrawLabel(draw, ImVec2(labelX + offset, textY + offset), control.text, textColour);
            } else if (layout.kind == "autocheckbox") {
                // A box of 13 pixels, centred in the height: 2 pixels down in a control 17 high.
                // The label starts at 17, which leaves a gap of 4. The label can be clicked too,
                // since the invisible button covers the full rectangle.
                const Rect box{r.x0, r.y0 + (size.y - 13) / 2.0f, r.x0 + 13,
                               r.y0 + (size.y - 13) / 2.0f + 13};
                draw->AddRectFilled(ImVec2(box.x0, box.y0), ImVec2(box.x1, box.y1),
                                    held ? kFace : kField);
                Bevel(draw, box, true);
                if (control.checked) {
                    // Two strokes that meet at (5, 9) inside the box make the tick.
                    draw->AddLine(ImVec2(box.x0 + 3, box.y0 + 6), ImVec2(box.x0 + 5, box.y0 + 9),
                                  kText, 2.0f);
                    draw->AddLine(ImVec2(box.x0 + 5, box.y0 + 9), ImVec2(box.x0 + 10, box.y0 + 3),
                                  kText, 2.0f);
                }
                DrawLabel(draw, ImVec2(r.x0 + 17, textY), control.text, textColour);
            } else if (layout.kind == "radiobutton") {
                // The centre at 6.5 matches the middle of a check box, so both kinds line up in a
                // column.
                const ImVec2 centre(r.x0 + 6.5f, r.y0 + size.y / 2.0f);
                draw->AddCircleFilled(centre, 6.0f, (held || layout.disabled) ? kFace : kField);
                draw->AddCircle(centre, 6.0f, kShadow);
                if (control.checked)
                    draw->AddCircleFilled(centre, 2.5f, textColour);
                DrawLabel(draw, ImVec2(r.x0 + 17, textY), control.text, textColour);
            } else if (layout.kind == "ltext") {
                // The last argument is the wrap width: a long text breaks at the control's right
                // edge. Neither kind of static text goes through Label, so an '&' in it is shown.
                draw->AddText(ImGui::GetFont(), kFontSize, ImVec2(r.x0, r.y0), textColour,
                              control.text.c_str(), nullptr, size.x);
            } else if (layout.kind == "ctext") {
                const float textWidth = ImGui::CalcTextSize(control.text.c_str()).x;
                draw->AddText(ImVec2(r.x0 + (size.x - textWidth) / 2.0f, r.y0), textColour,
                              control.text.c_str());
            } else if (layout.kind == "hscrollbar") {
                // Left arrow, track, right arrow. The arrows move one line,
                // the track one page; the thumb only shows the position.
                const float arrow = size.y;
                const Rect left{r.x0, r.y0, r.x0 + arrow, r.y1};
                const Rect right{r.x1 - arrow, r.y0, r.x1, r.y1};
                const Rect track{left.x1, r.y0, right.x0, r.y1};
                const float thumbWidth = arrow;
                // How far the thumb's left edge can travel. A bar of 120 by 15 has a track of 90
                // and a thumb of 15, so the span is 75; halfway between the lowest and highest
                // level the thumb is 37.5 into the track.
                const float span = (track.x1 - track.x0) - thumbWidth;
                const float thumbX =
                    track.x0 + span * float(dialog->scrollPos - OptionsDialog::kMinLevel) /
                                   float(OptionsDialog::kMaxLevel - OptionsDialog::kMinLevel);
                const Rect thumb{thumbX, r.y0, thumbX + thumbWidth, r.y1};
                draw->AddRectFilled(ImVec2(track.x0, track.y0), ImVec2(track.x1, track.y1),
                                    IM_COL32(236, 233, 216, 255));
                // The page parts are what the thumb leaves free of the track, so while scrollPos
                // is within the level range no two parts overlap and a click has one meaning.
                struct Part {
                    Rect rect;
                    int code; // -1: the thumb, which does nothing
                    const char* name;
                };
                const Part parts[] = {
                    {left, kLineLeft, "left"},
                    {right, kLineRight, "right"},
                    {Rect{track.x0, r.y0, thumb.x0, r.y1}, kPageLeft, "pageleft"},
                    {Rect{thumb.x1, r.y0, track.x1, r.y1}, kPageRight, "pageright"},
                    {thumb, -1, "thumb"},
                };
                ImGui::PushID(layout.id);
                for (const Part& part : parts) {
                    const float w = part.rect.x1 - part.rect.x0;
                    // With the thumb at an end of the track, one page part has no width, and ImGui
                    // does not accept an invisible button of zero size.
                    if (w < 1.0f)
                        continue;
                    ImGui::SetCursorScreenPos(ImVec2(part.rect.x0, part.rect.y0));
                    const bool hit = ImGui::InvisibleButton(part.name, ImVec2(w, size.y));
                    const bool partHeld = ImGui::IsItemActive() && ImGui::IsItemHovered();
                    if (hit && part.code >= 0)
                        scrolls.push_back(part.code);
                    // The arrows and the thumb are drawn as raised buttons; the page parts draw
                    // nothing and leave the track visible.
                    if (part.code == kLineLeft || part.code == kLineRight || part.code < 0) {
                        draw->AddRectFilled(ImVec2(part.rect.x0, part.rect.y0),
                                            ImVec2(part.rect.x1, part.rect.y1), kFace);
                        Bevel(draw, part.rect, partHeld && part.code >= 0);
                    }
                    if (part.code == kLineLeft || part.code == kLineRight) {
                        const float cx = (part.rect.x0 + part.rect.x1) / 2.0f;
                        const float cy = (part.rect.y0 + part.rect.y1) / 2.0f;
                        // Turns the triangle: -1 puts the tip at cx - 2 and the base at cx + 2,
                        // and 1 the other way round.
                        const float d = part.code == kLineLeft ? -1.0f : 1.0f;
                        draw->AddTriangleFilled(ImVec2(cx + 2 * d, cy), ImVec2(cx - 2 * d, cy - 4),
                                                ImVec2(cx - 2 * d, cy + 4), kText);
                    }
                }
                ImGui::PopID();
            }
        }

        // Called before the sprite's position is read, so that a change it makes shows in this
        // frame.
        if (!dialog->sunShown)
            dialog->ShowSun();
        const float sx = float(dialog->spriteX);
        const float sy = float(dialog->spriteY);
        draw->AddImage(static_cast<ImTextureID>(sunTexture), ImVec2(sx, sy),
                       ImVec2(sx + OptionsDialog::kSpriteSize, sy + OptionsDialog::kSpriteSize));
        ImGui::End();
        ImGui::Render();

        SDL_SetRenderDrawColor(renderer, 212, 208, 200, 255);
        SDL_RenderClear(renderer);
        imguiRenderer->Render(ImGui::GetDrawData());
        SDL_RenderPresent(renderer);

        if (commands.empty() && scrolls.empty())
            break;
        for (int code : scrolls)
            dialog->Scroll(code);
        // The flag is tested before each command, as the one before may have closed the dialog.
        for (int id : commands)
            if (!closed)
                dialog->Command(id);
        commands.clear();
        scrolls.clear();
        // One more pass shows the new state.
    }
}

OptionsDialogHost::OptionsDialogHost(Shell& shell, Landscape& landscape,
                                     platform::SdlWindow& mainWindow)
    : shell(shell), landscape(landscape), mainWindow(mainWindow)
{
    // Both callbacks hold this host's address, so the destructor has to take them back.
    shell.openDialog = [this] { OpenView(); };
    mainWindow.SetEventHook([this](const SDL_Event& event) { OnEvent(event); });
}

OptionsDialogHost::~OptionsDialogHost()
{
    // Unhooked before the view goes, so that no event reaches the host while the view is being
    // destroyed.
    mainWindow.SetEventHook(nullptr);
    shell.openDialog = nullptr;
    view.reset();
}

void OptionsDialogHost::OpenView()
{
    // One dialog at a time: a request while a view exists is ignored.
    if (view)
        return;
    // The mouse is free while the dialog is open; the main loop takes it
    // again (its read fails, then it acquires) once the dialog has closed.
    if (input)
        input->ReleaseMouse();
    std::string error;
    view = OptionsView::Open(shell, landscape, mainWindow, &error);
    if (!view) {
        platform::MessageBoxes().ShowMessage("Cannot open the options dialog: " + error, "Error");
        // The shell marks the dialog open after this returns; the event below
        // reaches OnEvent, which finds no view and lets the loop run again.
        SDL_Event wake{};
        wake.type = SDL_USEREVENT;
        SDL_PushEvent(&wake);
    }
}

void OptionsDialogHost::OnEvent(const SDL_Event& event)
{
    // Any event that finds no view marks the dialog as closed, which lets main leave its waiting
    // loop.
    if (!view) {
        shell.dialogOpen = false;
        return;
    }
    view->HandleEvent(event);
    // The view is destroyed here, after its HandleEvent has returned, and not from within its own
    // code. The main window takes the keyboard once the dialog window is gone.
    if (view->Closed()) {
        view.reset();
        mainWindow.ShowAndFocus();
    }
}
