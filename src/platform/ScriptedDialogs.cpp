/*
 * Stands in for message boxes by recording each call in shown and taking yes/no answers from the
 * front of a queue. Nothing waits for a user, and ShowMessage uses up no answer.
 */
#include "platform/ScriptedDialogs.h"

namespace platform {

void ScriptedDialogs::ShowMessage(std::string_view text, std::string_view caption)
{
    shown.push_back({std::string(text), std::string(caption), BoxKind::Ok, false, false});
}

bool ScriptedDialogs::AskYesNo(std::string_view text, std::string_view caption, bool warning)
{
    bool answer = false;
    if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
    }
    // Recorded once the answer is settled, so the entry holds what the caller gets.
    shown.push_back({std::string(text), std::string(caption), BoxKind::YesNo, warning, answer});
    return answer;
}

std::vector<std::string> ScriptedDialogs::Texts() const
{
    std::vector<std::string> texts;
    texts.reserve(shown.size());
    for (const ShownBox& box : shown)
        texts.push_back(box.text);
    return texts;
}

} // namespace platform
