/*
 * Checks two things: the translation of SDL scancodes into the keyboard codes used by DirectInput,
 * and the scripted mouse and keyboard that replay a frame set by hand. The scancode tests go from
 * tables of expected codes to inputs that must give 0, then sweep the whole SDL range for clashes.
 * The scripted tests walk one cycle: set a frame, acquire, read, lose or release the device,
 * acquire again. Each of them builds its own input object, so no state passes between tests.
 */
#include "platform/Input.h"

#include <SDL_keyboard.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>
#include <map>

namespace {

using platform::DirectInputScanCode;

TEST(ScanCodeTest, MainBlockRowsMapToTheirSetOneCodes)
{
    struct Row {
        SDL_Scancode first;
        int count;
        int code; // the set-1 code of the first key
    };
    // SDL numbers letters alphabetically; set 1 numbers them by keyboard row.
    const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    // Codes run on without gaps inside a row, so w, second in its row, is 16 + 1 = 17.
    const int rowStarts[] = {16, 30, 44};
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; rows[r][i]; ++i) {
            // Relies on SDL's letters being consecutive: q is 16 letters after a, giving
            // SDL_SCANCODE_A + 16.
            const SDL_Scancode sdl = SDL_Scancode(SDL_SCANCODE_A + (rows[r][i] - 'a'));
            EXPECT_EQ(DirectInputScanCode(sdl), rowStarts[r] + i) << rows[r][i];
        }
    }
    // Both numberings put 0 after 9, so one run covers the digits: 1 gives 2 and 0 gives 11.
    for (int i = 0; i < 10; ++i) // 1..9, 0
        EXPECT_EQ(DirectInputScanCode(SDL_SCANCODE_1 + i), 2 + i);
    // Stops at F10 (code 68), because F11 and F12 are not next in set 1; the table of named keys
    // has them.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(DirectInputScanCode(SDL_SCANCODE_F1 + i), 59 + i);
}

TEST(ScanCodeTest, NamedKeys)
{
    // Codes from 156 up belong to set 1's extended keys and are the base code plus 128: Enter is
    // 28, so keypad Enter is 156.
    const std::pair<SDL_Scancode, int> cases[] = {
        {SDL_SCANCODE_ESCAPE, 1},        {SDL_SCANCODE_MINUS, 12},
        {SDL_SCANCODE_EQUALS, 13},       {SDL_SCANCODE_BACKSPACE, 14},
        {SDL_SCANCODE_TAB, 15},          {SDL_SCANCODE_LEFTBRACKET, 26},
        {SDL_SCANCODE_RIGHTBRACKET, 27}, {SDL_SCANCODE_RETURN, 28},
        {SDL_SCANCODE_LCTRL, 29},        {SDL_SCANCODE_SEMICOLON, 39},
        {SDL_SCANCODE_APOSTROPHE, 40},   {SDL_SCANCODE_GRAVE, 41},
        {SDL_SCANCODE_LSHIFT, 42},       {SDL_SCANCODE_BACKSLASH, 43},
        {SDL_SCANCODE_COMMA, 51},        {SDL_SCANCODE_PERIOD, 52},
        {SDL_SCANCODE_SLASH, 53},        {SDL_SCANCODE_RSHIFT, 54},
        {SDL_SCANCODE_KP_MULTIPLY, 55},  {SDL_SCANCODE_LALT, 56},
        {SDL_SCANCODE_SPACE, 57},        {SDL_SCANCODE_CAPSLOCK, 58},
        {SDL_SCANCODE_NUMLOCKCLEAR, 69}, {SDL_SCANCODE_SCROLLLOCK, 70},
        {SDL_SCANCODE_KP_7, 71},         {SDL_SCANCODE_KP_MINUS, 74},
        {SDL_SCANCODE_KP_5, 76},         {SDL_SCANCODE_KP_PLUS, 78},
        {SDL_SCANCODE_KP_0, 82},         {SDL_SCANCODE_KP_PERIOD, 83},
        {SDL_SCANCODE_F11, 87},          {SDL_SCANCODE_F12, 88},
        {SDL_SCANCODE_KP_ENTER, 156},    {SDL_SCANCODE_RCTRL, 157},
        {SDL_SCANCODE_KP_DIVIDE, 181},   {SDL_SCANCODE_RALT, 184},
        {SDL_SCANCODE_HOME, 199},        {SDL_SCANCODE_UP, 200},
        {SDL_SCANCODE_PAGEUP, 201},      {SDL_SCANCODE_LEFT, 203},
        {SDL_SCANCODE_RIGHT, 205},       {SDL_SCANCODE_END, 207},
        {SDL_SCANCODE_DOWN, 208},        {SDL_SCANCODE_PAGEDOWN, 209},
        {SDL_SCANCODE_INSERT, 210},      {SDL_SCANCODE_DELETE, 211},
        {SDL_SCANCODE_LGUI, 219},        {SDL_SCANCODE_APPLICATION, 221},
    };
    for (const auto& [sdl, code] : cases)
        EXPECT_EQ(DirectInputScanCode(sdl), code) << SDL_GetScancodeName(sdl);
    // The named arrow constants must agree with the mapping, since they serve as indexes into the
    // same keyboard state.
    EXPECT_EQ(DirectInputScanCode(SDL_SCANCODE_UP), platform::kScanUp);
    EXPECT_EQ(DirectInputScanCode(SDL_SCANCODE_DOWN), platform::kScanDown);
    EXPECT_EQ(DirectInputScanCode(SDL_SCANCODE_LEFT), platform::kScanLeft);
    EXPECT_EQ(DirectInputScanCode(SDL_SCANCODE_RIGHT), platform::kScanRight);
}

TEST(ScanCodeTest, KeysWithoutACodeAndOutOfRangeGiveZero)
{
    // The last three values lie outside 0..SDL_NUM_SCANCODES - 1 and must be refused before any
    // table lookup.
    for (int sdl : {int(SDL_SCANCODE_UNKNOWN), int(SDL_SCANCODE_F24), int(SDL_SCANCODE_AC_BACK),
                    int(SDL_SCANCODE_MODE), int(SDL_SCANCODE_KP_HEXADECIMAL), -1, 4096,
                    int(SDL_NUM_SCANCODES)})
        EXPECT_EQ(DirectInputScanCode(sdl), 0) << sdl;
}

TEST(ScanCodeTest, NoTwoKeysShareACode)
{
    std::map<int, int> owner;
    for (int sdl = 0; sdl < SDL_NUM_SCANCODES; ++sdl) {
        const int code = DirectInputScanCode(sdl);
        // Zero means no code, so many keys may share it.
        if (code == 0 || sdl == SDL_SCANCODE_NONUSHASH) // the ISO twin of backslash
            continue;
        // emplace leaves an existing entry alone and returns false, so owner[code] in the message
        // still names the first key.
        EXPECT_TRUE(owner.emplace(code, sdl).second)
            << "code " << code << ": " << SDL_GetScancodeName(SDL_Scancode(owner[code])) << " and "
            << SDL_GetScancodeName(SDL_Scancode(sdl));
    }
    // Without this floor, a mapping that gave 0 for everything would pass the loop.
    EXPECT_GE(owner.size(), 100u);
}

TEST(ScriptedInputTest, ReadsFailUntilAcquiredAndWhileUnfocused)
{
    platform::ScriptedInput input;
    platform::MouseState mouse;
    platform::KeyboardState keys;
    // Set before anything is acquired; the refused reads below must not use up this motion, which
    // is read at the end.
    input.SetFrame(3, -4, {17});
    EXPECT_FALSE(input.ReadMouse(&mouse));
    EXPECT_FALSE(input.ReadKeyboard(&keys));
    EXPECT_EQ(keys[17], 0);

    ASSERT_TRUE(input.AcquireMouse());
    ASSERT_TRUE(input.AcquireKeyboard());
    // Losing the focus also drops both acquisitions, so its return alone does not make reads work.
    input.SetFocus(false);
    EXPECT_FALSE(input.ReadMouse(&mouse));
    EXPECT_EQ(mouse.lX, 0);
    EXPECT_FALSE(input.ReadKeyboard(&keys));
    EXPECT_FALSE(input.AcquireMouse());
    EXPECT_FALSE(input.AcquireKeyboard());
    input.SetFocus(true);
    // Focus back, but still unacquired until Acquire.
    EXPECT_FALSE(input.ReadKeyboard(&keys));
    EXPECT_TRUE(input.AcquireKeyboard());
    EXPECT_TRUE(input.ReadKeyboard(&keys));
    EXPECT_EQ(keys[17], 0x80);
    EXPECT_TRUE(input.AcquireMouse());
    EXPECT_TRUE(input.ReadMouse(&mouse));
    EXPECT_EQ(mouse.lX, 3);
    EXPECT_EQ(mouse.lY, -4);
    // Three calls were made, but the one without focus was refused and is not counted.
    EXPECT_EQ(input.mouseAcquires, 2);
}

TEST(ScriptedInputTest, MotionIsReadOnceAndKeysStayHeld)
{
    platform::ScriptedInput input;
    ASSERT_TRUE(input.AcquireMouse() && input.AcquireKeyboard());
    // The repeated 200 counts once, and -1 and 256 fall outside the key array, so two keys are
    // down.
    input.SetFrame(5, 6, {200, 30, 200, -1, 256});
    platform::MouseState mouse;
    platform::KeyboardState keys;
    ASSERT_TRUE(input.ReadMouse(&mouse));
    EXPECT_EQ(mouse.lX, 5);
    // A read with no new motion still succeeds; it reports zero rather than failing.
    ASSERT_TRUE(input.ReadMouse(&mouse));
    EXPECT_EQ(mouse.lX, 0);
    EXPECT_EQ(mouse.lY, 0);
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(input.ReadKeyboard(&keys));
        int down = 0;
        for (uint8_t k : keys)
            down += k != 0;
        EXPECT_EQ(down, 2);
        EXPECT_EQ(keys[200], 0x80);
        EXPECT_EQ(keys[30], 0x80);
    }
    // The devices are released separately: the keyboard stays readable after the mouse is given
    // up.
    input.ReleaseMouse();
    EXPECT_FALSE(input.relativeMode);
    EXPECT_FALSE(input.ReadMouse(&mouse));
    EXPECT_TRUE(input.ReadKeyboard(&keys));
    input.ReleaseKeyboard();
    EXPECT_FALSE(input.ReadKeyboard(&keys));
    EXPECT_TRUE(input.AcquireKeyboard());
    EXPECT_TRUE(input.ReadKeyboard(&keys));
}

} // namespace
