#pragma once

#include "platform/Dialogs.h"

#include <deque>
#include <string>
#include <vector>

namespace platform {

// One message box as it was asked for, and what it answered.
struct ShownBox {
    std::string text;
    std::string caption;
    BoxKind kind = BoxKind::Ok;
    bool warning = false; // the exclamation icon
    bool answer = false;  // Yes for a YES/NO box; false for an OK box
};

// Message boxes for tests: records every box and answers YES/NO boxes from a
// script, in order; once the script is used up every further question gets No.
class ScriptedDialogs final : public Dialogs {
public:
    // Installs the boxes as the process-wide ones until they are destroyed;
    // then the boxes installed before come back.
    struct Installed {};

    ScriptedDialogs() = default;
    explicit ScriptedDialogs(Installed) : previous(SetMessageBoxes(this)), installed(true) {}
    ~ScriptedDialogs() override
    {
        if (installed)
            SetMessageBoxes(previous);
    }
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    void ShowMessage(std::string_view text, std::string_view caption) override;
    bool AskYesNo(std::string_view text, std::string_view caption, bool warning = false) override;

    // Queues the answer to the next unanswered YES/NO box.
    void Answer(bool yes) { answers.push_back(yes); }
    // The texts of the boxes shown so far, in order.
    std::vector<std::string> Texts() const;

    std::vector<ShownBox> shown;
    std::deque<bool> answers;

private:
    Dialogs* previous = nullptr;
    bool installed = false;
};

} // namespace platform
