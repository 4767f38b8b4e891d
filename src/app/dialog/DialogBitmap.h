#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A bitmap resource split by its key colour (pure red) into a picture and a
// mask: where the key colour was, the mask is white and the picture black;
// elsewhere the mask is black and the picture keeps the colour. Drawing the
// mask with AND and then the picture with OR makes the key colour
// transparent. Pixels are 0x00RRGGBB words, top row first.
struct DialogBitmap {
    static constexpr uint32_t kKeyColour = 0x00FF0000;
    static constexpr uint32_t kWhite = 0x00FFFFFF;

    int width = 0;
    int height = 0;
    std::vector<uint8_t> header; // the resource's 40-byte bitmap header, kept unchanged
    std::vector<uint32_t> picture;
    std::vector<uint32_t> mask;

    // Splits a 24-bit resource (40-byte header, blue-green-red rows, bottom
    // row first, each row padded to 4 bytes). False with a one-line reason in
    // `error` when the bytes are not such a bitmap.
    static bool Split(std::span<const uint8_t> resource, DialogBitmap* out, std::string* error);

    // This bitmap shrunk by taking every `step`-th pixel of every `step`-th
    // row (128 x 128 with step 4 gives 32 x 32).
    DialogBitmap Shrunk(int step) const;

    // `background` (width x height words) with the mask combined by AND and
    // the picture by OR.
    std::vector<uint32_t> DrawOver(std::span<const uint32_t> background) const;

    // The picture as 0xAARRGGBB words, alpha 0 where the mask is white and
    // 255 elsewhere, for a view that blends instead of combining bits.
    std::vector<uint32_t> WithAlpha() const;
};
