#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One control of a dialog template; position and size in dialog units.
struct DialogControl {
    int id = 0;
    std::string kind; // defpushbutton, pushbutton, hscrollbar, ctext, ltext,
                      // groupbox, radiobutton, autocheckbox
    std::string text; // with '&' before the mnemonic
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool disabled = false;
};

// A dialog template resource (text; see resources/dialogs/options.dlg).
struct DialogTemplate {
    int id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string caption;
    std::vector<std::string> style; // WS_POPUP, WS_CAPTION, ...
    int fontPoints = 0;
    std::string fontFace;
    std::vector<DialogControl> controls;

    // The control with `id`, or null.
    const DialogControl* Find(int controlId) const;
};

// Reads a template's text; false with a one-line reason (naming the line) in
// `error` when the text is malformed.
bool ParseDialogTemplate(std::string_view text, DialogTemplate* dialog, std::string* error);

// The embedded dialog resource `id`, parsed.
bool LoadDialogTemplate(int id, DialogTemplate* dialog, std::string* error);

} // namespace platform
