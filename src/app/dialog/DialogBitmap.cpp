/*
 * Turns the raw bytes of a 24-bit bitmap resource into two word arrays, picture and mask, and
 * derives other forms from them. Split does the checking and fills both arrays in one pass.
 * Shrunk, DrawOver and WithAlpha are const, return new data and take for granted that picture and
 * mask have the same length.
 */
#include "app/dialog/DialogBitmap.h"

#include <cstring>

namespace {

constexpr size_t kHeaderSize = 40;

// Builds the value byte by byte, lowest first, so the address needs no alignment: 28 00 00 00
// gives 40. The memcpy keeps the bit pattern, so negative fields stay negative.
int32_t ReadInt32(const uint8_t* p)
{
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    int32_t s;
    std::memcpy(&s, &v, sizeof s);
    return s;
}

} // namespace

bool DialogBitmap::Split(std::span<const uint8_t> resource, DialogBitmap* out, std::string* error)
{
    // The length is tested first because the reads below reach into the header.
    if (resource.size() < kHeaderSize) {
        *error = "bitmap shorter than its 40-byte header";
        return false;
    }
    const uint8_t* bytes = resource.data();
    const int32_t width = ReadInt32(bytes + 4);
    const int32_t height = ReadInt32(bytes + 8);
    const int bits = bytes[14] | bytes[15] << 8;
    if (ReadInt32(bytes) != int32_t(kHeaderSize) || bits != 24) {
        *error = "bitmap is not a 24-bit bitmap with a 40-byte header";
        return false;
    }
    // Zero and negative sizes are refused, and so are rows stored top first, which have a negative
    // height. The 4096 limit also keeps the size products below small, at most 12288 * 4096 bytes.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        *error = "bitmap size " + std::to_string(width) + " x " + std::to_string(height) +
                 " is out of range";
        return false;
    }
    // Rounds the row up to a multiple of 4 bytes: width 5 has 15 colour bytes and takes 16.
    const size_t rowBytes = (size_t(width) * 3 + 3) / 4 * 4;
    if (resource.size() < kHeaderSize + rowBytes * size_t(height)) {
        *error = "bitmap pixels are cut short";
        return false;
    }

    // Filled locally and moved at the end, so a failed call leaves the caller's bitmap unchanged.
    DialogBitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.header.assign(bytes, bytes + kHeaderSize);
    bitmap.picture.resize(size_t(width) * size_t(height));
    bitmap.mask.resize(bitmap.picture.size());
    for (int y = 0; y < height; ++y) {
        // Rows are stored bottom row first.
        const uint8_t* row = bytes + kHeaderSize + rowBytes * size_t(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + size_t(x) * 3;
            const uint32_t colour = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            const bool key = colour == kKeyColour;
            bitmap.mask[i] = key ? kWhite : 0;
            bitmap.picture[i] = key ? 0 : colour;
        }
    }
    *out = std::move(bitmap);
    return true;
}

// Sizes round down, so width 130 with step 4 gives 32. A step of 0 or less gives an empty bitmap.
// The header is copied as it is and still states the full size.
DialogBitmap DialogBitmap::Shrunk(int step) const
{
    DialogBitmap small;
    if (step <= 0)
        return small;
    small.width = width / step;
    small.height = height / step;
    small.header = header;
    small.picture.resize(size_t(small.width) * size_t(small.height));
    small.mask.resize(small.picture.size());
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x) {
            const size_t from = size_t(y * step) * size_t(width) + size_t(x * step);
            const size_t to = size_t(y) * size_t(small.width) + size_t(x);
            small.picture[to] = picture[from];
            small.mask[to] = mask[from];
        }
    return small;
}

// The result has the size of the picture; words past the end of a shorter background stay 0.
std::vector<uint32_t> DialogBitmap::DrawOver(std::span<const uint32_t> background) const
{
    std::vector<uint32_t> out(picture.size());
    for (size_t i = 0; i < out.size() && i < background.size(); ++i)
        out[i] = (background[i] & mask[i]) | picture[i];
    return out;
}

std::vector<uint32_t> DialogBitmap::WithAlpha() const
{
    std::vector<uint32_t> out(picture.size());
    // The mask has to decide here, since a black pixel of the picture may be either the key colour
    // or real black.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = mask[i] == kWhite ? 0 : (0xFF000000u | picture[i]);
    return out;
}
