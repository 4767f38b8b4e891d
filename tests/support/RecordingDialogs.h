#pragma once

#include "platform/Dialogs.h"

#include <deque>
#include <string>
#include <string_view>
#include <vector>

// Message boxes for tests: installs itself as the process-wide boxes for its
// lifetime and keeps every message; AskYesNo takes its answers from `answers`
// (No once they run out).
class RecordingDialogs final : public platform::Dialogs {
public:
    struct Message {
        std::string text;
        std::string caption;
    };

    RecordingDialogs() { platform::SetMessageBoxes(this); }
    ~RecordingDialogs() override { platform::SetMessageBoxes(nullptr); }
    RecordingDialogs(const RecordingDialogs&) = delete;
    RecordingDialogs& operator=(const RecordingDialogs&) = delete;

    void ShowMessage(std::string_view text, std::string_view caption) override
    {
        shown.push_back({std::string(text), std::string(caption)});
    }
    bool AskYesNo(std::string_view text, std::string_view caption, bool) override
    {
        shown.push_back({std::string(text), std::string(caption)});
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<Message> shown;
    std::deque<bool> answers;
};
