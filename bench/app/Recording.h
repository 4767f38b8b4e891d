#pragma once

#include <cstdint>
#include <string>

// What a long recording looks like: `lines` frame lines whose motion changes
// every line, as a recording with the mouse moving gives them, with a few held
// keys now and then (about 6 bytes a line).
inline std::string Recording(int64_t lines)
{
    std::string text = "quillmoor-demo 2\nterrain seed 7\n";
    uint32_t state = 12345;
    for (int64_t k = 0; k < lines; ++k) {
        state = state * 214013u + 2531011u;
        const int dx = int(state >> 16 & 7) - 3;
        const int dy = int(state >> 20 & 3) - 1;
        text += "1 " + std::to_string(dx) + ' ' + std::to_string(dy);
        if (k % 50 < 10)
            text += " 17";
        if (k % 700 == 0)
            text += " 30 32";
        text += '\n';
    }
    return text;
}
