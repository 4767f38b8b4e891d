/*
 * Checks two kinds of message box without a click from anyone: a scripted one, which records each
 * box and takes its answers from a queue, and the SDL one, pushed into its fallback on standard
 * error. SetMessageBoxes decides which object MessageBoxes() hands out, and null brings the
 * default back. That choice and the environment variables outlive a test, so the tests that change
 * them put them back.
 */
#include "platform/Dialogs.h"

#include "platform/ScriptedDialogs.h"
#include "platform/SdlDialogs.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(ScriptedDialogsTest, RecordsEveryBoxAndAnswersFromTheScript)
{
    // Answers are used in the order they were queued, and only by questions: ShowMessage takes
    // none, so "Switch?" still gets the first one, Yes.
    platform::ScriptedDialogs dialogs;
    dialogs.Answer(true);
    dialogs.Answer(false);
    dialogs.ShowMessage("Cannot Create Window", "Error");
    EXPECT_TRUE(dialogs.AskYesNo("Switch?", "Cannot Init Engine"));
    EXPECT_FALSE(dialogs.AskYesNo("Windowed?", "Error", true));
    // The script is used up: every further question is answered No.
    EXPECT_FALSE(dialogs.AskYesNo("Again?", "Error"));

    ASSERT_EQ(dialogs.shown.size(), 4u);
    EXPECT_EQ(dialogs.shown[0].text, "Cannot Create Window");
    EXPECT_EQ(dialogs.shown[0].caption, "Error");
    EXPECT_EQ(dialogs.shown[0].kind, platform::BoxKind::Ok);
    EXPECT_EQ(dialogs.shown[1].kind, platform::BoxKind::YesNo);
    EXPECT_FALSE(dialogs.shown[1].warning);
    EXPECT_TRUE(dialogs.shown[1].answer);
    EXPECT_EQ(dialogs.shown[1].caption, "Cannot Init Engine");
    EXPECT_TRUE(dialogs.shown[2].warning);
    EXPECT_FALSE(dialogs.shown[2].answer);
    EXPECT_EQ(dialogs.Texts(),
              (std::vector<std::string>{"Cannot Create Window", "Switch?", "Windowed?", "Again?"}));
}

TEST(ScriptedDialogsTest, InstalledBoxesReplaceTheDefaultUntilRemoved)
{
    platform::ScriptedDialogs dialogs;
    platform::SetMessageBoxes(&dialogs);
    platform::MessageBoxes().ShowMessage("one", "Error");
    EXPECT_FALSE(platform::MessageBoxes().AskYesNo("two", "Error"));
    // The installed object is a local of this test, so it has to be removed before it goes out of
    // scope.
    platform::SetMessageBoxes(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(platform::MessageBoxes().AskYesNo("three", "Caption"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Caption: three (no message box can be shown: Yes)\n");
    EXPECT_EQ(dialogs.shown.size(), 2u);
}

// Without a display the boxes write to standard error at once instead of
// waiting for a click nobody can give, and a question takes the answer that
// keeps the program working.
TEST(SdlDialogsTest, WithoutADisplayWritesTheMessageAndAnswersYes)
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // The values are copied before unsetenv, which may invalidate what getenv returned. Afterwards
    // the two pointers are only tested for null.
    const std::string savedDisplay = display ? display : "";
    const std::string savedWayland = wayland ? wayland : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    platform::SdlDialogs dialogs;
    testing::internal::CaptureStderr();
    dialogs.ShowMessage("Cannot Create Window", "Error");
    const bool answer = dialogs.AskYesNo("Use Windowed Mode Instead?", "Error", true);
    const std::string written = testing::internal::GetCapturedStderr();
    // A variable that was not set stays unset instead of coming back as an empty string.
    if (display)
        setenv("DISPLAY", savedDisplay.c_str(), 1);
    if (wayland)
        setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
    EXPECT_TRUE(answer);
    EXPECT_EQ(written, "Error: Cannot Create Window\nError: Use Windowed Mode Instead? (no message "
                       "box can be shown: Yes)\n");
}

} // namespace
