#include "app/dialog/OptionsView.h"

#include "app/Shell.h"
#include "app/dialog/OptionsDialog.h"
#include "platform/DialogCanvas.h"
#include "platform/Dialogs.h"
#include "platform/Input.h"
#include "platform/SdlWindow.h"

#include <SDL.h>
#include <cctype>
#include <cmath>
#include <imgui.h>
#include <vector>

namespace {

using platform::DialogRect;
using platform::DrawBevel;
using platform::DrawLabel;
using platform::kDialogFace;
using platform::kDialogField;
using platform::kDialogFontSize;
using platform::kDialogGreyText;
using platform::kDialogLight;
using platform::kDialogShadow;
using platform::kDialogText;
using platform::LabelWidth;

DialogRect PixelRect(const platform::DialogControl& layout)
{
    return DialogRect{float(OptionsDialog::PixelX(layout.x)),
                      float(OptionsDialog::PixelY(layout.y)),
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

std::unique_ptr<OptionsView> OptionsView::Open(Shell& shell, Landscape& landscape,
                                               platform::SdlWindow& mainWindow, std::string* error)
{
    std::unique_ptr<OptionsView> view(new OptionsView);
    view->mainWindow = &mainWindow;
    view->dialog = OptionsDialog::Create(shell, landscape, error);
    if (!view->dialog)
        return nullptr;
    OptionsView* self = view.get();
    view->dialog->onClose = [self] { self->HandOverToMainWindow(); };

    std::unique_ptr<platform::DialogCanvas> canvas = platform::DialogCanvas::Create(error);
    if (!canvas)
        return nullptr;
    const platform::DialogTemplate& dialogTemplate = view->dialog->Template();
    // Owned by the main window, which a window manager then keeps beneath
    // it, at the main window's client origin.
    view->window = platform::DialogWindow::Create(
        dialogTemplate.caption, OptionsDialog::PixelX(dialogTemplate.width),
        OptionsDialog::PixelY(dialogTemplate.height), mainWindow.Handle(),
        platform::DialogPlacement::OwnerOrigin, std::move(canvas), error);
    if (!view->window) {
        *error = "cannot open the dialog window: " + *error;
        return nullptr;
    }
    view->windowId = view->window->Id();
    SDL_Renderer* renderer = SDL_GetRenderer(view->window->Handle());

    view->dialog->Initialise();
    view->dialTexture = MakeTexture(renderer, view->dialog->dial);
    view->sunTexture = MakeTexture(renderer, view->dialog->sunSprite);
    if (!view->dialTexture || !view->sunTexture) {
        *error = std::string("cannot create the dial pictures: ") + SDL_GetError();
        return nullptr;
    }

    view->ShowWhenKeysAreUp();
    return view;
}

// OK and Cancel close the dialog first: its window goes and the main window
// has the keyboard again before OK applies the settings (which may take a
// while, or ask a question over the main window). The view itself is
// destroyed once the command has returned.
void OptionsView::HandOverToMainWindow()
{
    closed = true;
    if (window)
        window->Hide();
    mainWindow->ShowAndFocus();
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
    const Uint8* down = SDL_GetKeyboardState(nullptr);
    if (down[SDL_SCANCODE_RETURN] || down[SDL_SCANCODE_KP_ENTER] || down[SDL_SCANCODE_ESCAPE])
        return;
    hidden = false;
    window->ShowAndFocus();
    Draw();
}

OptionsView::~OptionsView()
{
    // Closing by the window manager's box goes through Close too; make sure
    // the shell never waits on a dialog that is gone.
    if (dialog) {
        dialog->onClose = nullptr;
        dialog->Close();
    }
    if (dialTexture)
        SDL_DestroyTexture(dialTexture);
    if (sunTexture)
        SDL_DestroyTexture(sunTexture);
    window.reset();
}

void OptionsView::HandleEvent(const SDL_Event& event)
{
    if (closed)
        return;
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
        break;
    case SDL_MOUSEMOTION:
        if (event.motion.windowID != windowId)
            return;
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
        if (!pressedOnControl)
            dialog->MouseDown(event.button.x, event.button.y);
        mouseDown = true;
        break;
    case SDL_MOUSEBUTTONUP:
        if (event.button.button != SDL_BUTTON_LEFT || !mouseDown)
            return;
        mouseDown = false;
        Draw(); // a release over a control clicks it
        if (closed)
            return;
        dialog->MouseUp();
        break;
    case SDL_KEYDOWN: {
        // Held keys repeat; only a press made in the dialog counts.
        if (event.key.windowID != windowId || event.key.repeat)
            return;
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
        if (event.key.windowID == windowId && key == pendingKey && pendingKey != 0) {
            pendingKey = 0;
            if (SDL_GetKeyboardFocus() == window->Handle())
                dialog->Command(key == SDLK_ESCAPE ? kCancelButton : kOkButton);
        }
        break;
    }
    default:
        if (event.type != SDL_USEREVENT)
            return;
        break;
    }
    if (!closed)
        Draw();
}

bool OptionsView::Mnemonic(char letter)
{
    for (const OptionsDialog::Control& control : dialog->Controls()) {
        if (!IsClickable(control.layout) || control.layout.kind == "hscrollbar")
            continue;
        int mnemonic = -1;
        const std::string label = platform::StripMnemonic(control.layout.text, &mnemonic);
        if (mnemonic >= 0 && std::tolower(static_cast<unsigned char>(label[size_t(mnemonic)])) ==
                                 std::tolower(static_cast<unsigned char>(letter))) {
            dialog->Command(control.layout.id);
            return true;
        }
    }
    return false;
}

// Clicks and scroll codes collected while drawing run after the frame, so
// that commands which take long or close the dialog never run inside it;
// one more pass then shows the new state.
void OptionsView::Draw()
{
    Clicks clicks;
    for (int pass = 0; pass < 2 && !closed; ++pass) {
        DrawFrame(&clicks);
        if (clicks.commands.empty() && clicks.scrolls.empty())
            break;
        for (int code : clicks.scrolls)
            dialog->Scroll(code);
        for (int id : clicks.commands)
            if (!closed)
                dialog->Command(id);
        clicks = Clicks{};
    }
}

void OptionsView::DrawFrame(Clicks* clicks)
{
    platform::DialogCanvas& canvas = window->Canvas();
    ImDrawList* draw = canvas.BeginFrame(window->Width(), window->Height(), mouseX, mouseY,
                                         mouseDown && pressedOnControl);
    // The dial lies under the controls; the sun is drawn over everything.
    const float dialX = float(OptionsDialog::kDialX);
    const float dialY = float(OptionsDialog::kDialY);
    draw->AddImage(static_cast<ImTextureID>(dialTexture), ImVec2(dialX, dialY),
                   ImVec2(dialX + 128, dialY + 128));
    for (const OptionsDialog::Control& control : dialog->Controls())
        DrawControl(draw, control, clicks);
    DrawSun(draw);
    canvas.EndFrame();
}

void OptionsView::DrawControl(ImDrawList* draw, const OptionsDialog::Control& control,
                              Clicks* clicks)
{
    const platform::DialogControl& layout = control.layout;
    const DialogRect r = PixelRect(layout);
    const ImU32 textColour = layout.disabled ? kDialogGreyText : kDialogText;
    if (layout.kind == "hscrollbar") {
        DrawScrollBar(draw, layout, &clicks->scrolls);
        return;
    }
    bool held = false;
    if (IsClickable(layout)) {
        ImGui::SetCursorScreenPos(ImVec2(r.x0, r.y0));
        ImGui::PushID(layout.id);
        if (ImGui::InvisibleButton("control", ImVec2(r.Width(), r.Height())))
            clicks->commands.push_back(layout.id);
        held = ImGui::IsItemActive() && ImGui::IsItemHovered();
        ImGui::PopID();
    }
    const float textY = r.y0 + (r.Height() - kDialogFontSize) / 2.0f;
    if (layout.kind == "groupbox") {
        DrawGroupBox(draw, r, control.text, textColour);
    } else if (layout.kind == "pushbutton" || layout.kind == "defpushbutton") {
        platform::DrawPushButton(draw, r, control.text, layout.kind == "defpushbutton", held,
                                 textColour);
    } else if (layout.kind == "autocheckbox") {
        DrawCheckBox(draw, r, control.checked, held);
        DrawLabel(draw, ImVec2(r.x0 + 17, textY), control.text, textColour);
    } else if (layout.kind == "radiobutton") {
        DrawRadioButton(draw, r, control.checked, held || layout.disabled, textColour);
        DrawLabel(draw, ImVec2(r.x0 + 17, textY), control.text, textColour);
    } else if (layout.kind == "ltext") {
        draw->AddText(ImGui::GetFont(), kDialogFontSize, ImVec2(r.x0, r.y0), textColour,
                      control.text.c_str(), nullptr, r.Width());
    } else if (layout.kind == "ctext") {
        const float textWidth = ImGui::CalcTextSize(control.text.c_str()).x;
        draw->AddText(ImVec2(std::floor(r.x0 + (r.Width() - textWidth) / 2.0f), r.y0), textColour,
                      control.text.c_str());
    }
}

void OptionsView::DrawGroupBox(ImDrawList* draw, const DialogRect& r, const std::string& text,
                               ImU32 textColour)
{
    const float lineY = r.y0 + kDialogFontSize / 2.0f;
    const DialogRect frame{r.x0, lineY, r.x1, r.y1};
    draw->AddRect(ImVec2(frame.x0, frame.y0), ImVec2(frame.x1 - 1, frame.y1 - 1), kDialogShadow);
    draw->AddRect(ImVec2(frame.x0 + 1, frame.y0 + 1), ImVec2(frame.x1, frame.y1), kDialogLight);
    const float labelWidth = LabelWidth(text);
    draw->AddRectFilled(ImVec2(r.x0 + 7, r.y0),
                        ImVec2(r.x0 + 11 + labelWidth, r.y0 + kDialogFontSize), kDialogFace);
    DrawLabel(draw, ImVec2(r.x0 + 9, r.y0), text, textColour);
}

void OptionsView::DrawCheckBox(ImDrawList* draw, const DialogRect& r, bool checked, bool held)
{
    const float top = r.y0 + (r.Height() - 13) / 2.0f;
    const DialogRect box{r.x0, top, r.x0 + 13, top + 13};
    draw->AddRectFilled(ImVec2(box.x0, box.y0), ImVec2(box.x1, box.y1),
                        held ? kDialogFace : kDialogField);
    DrawBevel(draw, box, true);
    if (checked) {
        draw->AddLine(ImVec2(box.x0 + 3, box.y0 + 6), ImVec2(box.x0 + 5, box.y0 + 9), kDialogText,
                      2.0f);
        draw->AddLine(ImVec2(box.x0 + 5, box.y0 + 9), ImVec2(box.x0 + 10, box.y0 + 3), kDialogText,
                      2.0f);
    }
}

void OptionsView::DrawRadioButton(ImDrawList* draw, const DialogRect& r, bool checked, bool greyed,
                                  ImU32 dotColour)
{
    const ImVec2 centre(r.x0 + 6.5f, r.y0 + r.Height() / 2.0f);
    draw->AddCircleFilled(centre, 6.0f, greyed ? kDialogFace : kDialogField);
    draw->AddCircle(centre, 6.0f, kDialogShadow);
    if (checked)
        draw->AddCircleFilled(centre, 2.5f, dotColour);
}

// Left arrow, track, right arrow. The arrows move one line, the track one
// page; the thumb only shows the position.
void OptionsView::DrawScrollBar(ImDrawList* draw, const platform::DialogControl& layout,
                                std::vector<int>* scrolls)
{
    const DialogRect r = PixelRect(layout);
    const float arrow = r.Height();
    const DialogRect left{r.x0, r.y0, r.x0 + arrow, r.y1};
    const DialogRect right{r.x1 - arrow, r.y0, r.x1, r.y1};
    const DialogRect track{left.x1, r.y0, right.x0, r.y1};
    const float thumbWidth = arrow;
    const float span = track.Width() - thumbWidth;
    const float thumbX = track.x0 + span * float(dialog->scrollPos - OptionsDialog::kMinLevel) /
                                        float(OptionsDialog::kMaxLevel - OptionsDialog::kMinLevel);
    const DialogRect thumb{thumbX, r.y0, thumbX + thumbWidth, r.y1};
    draw->AddRectFilled(ImVec2(track.x0, track.y0), ImVec2(track.x1, track.y1),
                        IM_COL32(236, 233, 216, 255));
    struct Part {
        DialogRect rect;
        int code; // -1: the thumb, which does nothing
        const char* name;
    };
    const Part parts[] = {
        {left, kLineLeft, "left"},
        {right, kLineRight, "right"},
        {DialogRect{track.x0, r.y0, thumb.x0, r.y1}, kPageLeft, "pageleft"},
        {DialogRect{thumb.x1, r.y0, track.x1, r.y1}, kPageRight, "pageright"},
        {thumb, -1, "thumb"},
    };
    ImGui::PushID(layout.id);
    for (const Part& part : parts) {
        if (part.rect.Width() < 1.0f)
            continue;
        ImGui::SetCursorScreenPos(ImVec2(part.rect.x0, part.rect.y0));
        const bool hit = ImGui::InvisibleButton(part.name, ImVec2(part.rect.Width(), r.Height()));
        const bool partHeld = ImGui::IsItemActive() && ImGui::IsItemHovered();
        if (hit && part.code >= 0)
            scrolls->push_back(part.code);
        if (part.code == kLineLeft || part.code == kLineRight || part.code < 0) {
            draw->AddRectFilled(ImVec2(part.rect.x0, part.rect.y0),
                                ImVec2(part.rect.x1, part.rect.y1), kDialogFace);
            DrawBevel(draw, part.rect, partHeld && part.code >= 0);
        }
        if (part.code == kLineLeft || part.code == kLineRight) {
            const float cx = (part.rect.x0 + part.rect.x1) / 2.0f;
            const float cy = (part.rect.y0 + part.rect.y1) / 2.0f;
            const float d = part.code == kLineLeft ? -1.0f : 1.0f;
            draw->AddTriangleFilled(ImVec2(cx + 2 * d, cy), ImVec2(cx - 2 * d, cy - 4),
                                    ImVec2(cx - 2 * d, cy + 4), kDialogText);
        }
    }
    ImGui::PopID();
}

void OptionsView::DrawSun(ImDrawList* draw)
{
    if (!dialog->sunShown)
        dialog->ShowSun();
    const float sx = float(dialog->spriteX);
    const float sy = float(dialog->spriteY);
    draw->AddImage(static_cast<ImTextureID>(sunTexture), ImVec2(sx, sy),
                   ImVec2(sx + OptionsDialog::kSpriteSize, sy + OptionsDialog::kSpriteSize));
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
    if (view)
        return;
    // The mouse is free while the dialog is open, and keys pressed in the
    // main window meanwhile do nothing later; the main loop takes both again
    // (its reads fail, then it acquires) once the dialog has closed.
    if (input) {
        input->ReleaseMouse();
        input->ReleaseKeyboard();
    }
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
    if (!view) {
        shell.dialogOpen = false;
        return;
    }
    view->HandleEvent(event);
    if (view->Closed())
        view.reset();
}
