#pragma once

#include "platform/Window.h"

#include <string_view>

namespace platform {

// Colour and place of the busy notice.
constexpr uint32_t kNoticeColour = 0xFFFF0000; // pure red
constexpr int kNoticeTop = 290;                // top of the text line
constexpr int kNoticePixelHeight = 16;         // bold sans

// Draws `text` in the notice's bold 16-pixel sans, red, centred across
// 0..800 with the top of its line at y = 290, over `picture` (which becomes
// 800 x 600 black first when it is empty or has another size). Pixels are
// either left alone or set to pure red: the notice is not smoothed.
void DrawNotice(Picture& picture, std::string_view text);

} // namespace platform
