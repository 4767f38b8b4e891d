#pragma once

#include "platform/Window.h"

#include <optional>
#include <string>
#include <string_view>

// The viewer's F12: the picture shown, saved as an 8-bit RGB PNG.

// The folder screenshots go to: `chosen` (--screenshot-dir) when given, else
// "Quillmoor" in the user's pictures folder, which is $XDG_PICTURES_DIR, else
// XDG_PICTURES_DIR in ${XDG_CONFIG_HOME:-~/.config}/user-dirs.dirs, else
// ~/Pictures. Empty when no home folder can be found for the last two.
std::string ScreenshotFolder(const std::optional<std::string>& chosen);

// The XDG_PICTURES_DIR of the text of a user-dirs.dirs file, with "$HOME"
// at its start replaced by `home`; empty when the file does not set it.
std::string PicturesDirInUserDirs(std::string_view text, const std::string& home);

// The file name of a screenshot taken at `unixMilliseconds`, in local time:
// "quillmoor-2024-05-17_14-03-59.123.png".
std::string ScreenshotName(int64_t unixMilliseconds);

// Creates `folder` (and its parents) when needed and writes `picture` into it
// under ScreenshotName of now, whole or not at all; *path is the file written.
// False with *error naming the reason.
bool SaveScreenshot(const platform::Picture& picture, const std::string& folder, std::string* path,
                    std::string* error);
