/*
 * Checks the resources embedded in the program and the parser for dialog templates. Bitmap and
 * icon tests read the raw bytes as a 40-byte header followed by 24-bit pixels, bottom row first.
 * The lookup tests cover numeric ids, names and the "#number" form, and the manifest test compares
 * the embedded bytes with the files on disk. The dialog tests load one real template and then feed
 * malformed text to the parser, expecting exact error messages.
 */
#include "platform/Resources.h"

#include "platform/DialogTemplate.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using platform::FindResource;
using platform::ResourceType;

// The defaulted comparison is what lets whole pixels be used in EXPECT_EQ and EXPECT_NE.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Pixel (x, row) of a bitmap resource, where row counts storage rows: row 0 is
// the picture's bottom row.
Rgb StoredPixel(std::span<const uint8_t> bytes, int width, int x, int row)
{
    // Pixels are stored blue, green, red, hence the reversed indices. Rows follow each other
    // without padding, because the widths used here (16, 32 and 128) give row sizes that are
    // already multiples of four. For width 32, x 23 and row 22 the offset is 40 + (22 * 32 + 23) *
    // 3 = 2221.
    const uint8_t* p = bytes.data() + 40 + (size_t(row) * size_t(width) + size_t(x)) * 3;
    return {p[2], p[1], p[0]};
}

// Reads a little-endian header field of up to four bytes. Starting from zero keeps the upper bytes
// clear for the two-byte fields; this relies on a little-endian host.
int32_t Field(std::span<const uint8_t> bytes, size_t offset, size_t size)
{
    int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, size);
    return value;
}

// One square bitmap: its resource id, its side in pixels, its transparent colour, and a point that
// must not have that colour.
struct BitmapCase {
    int id;
    int size;
    Rgb key;
    int x, y; // a pixel of the picture itself, from the top left
};

class BitmapResourceTest : public testing::TestWithParam<BitmapCase> {};

TEST_P(BitmapResourceTest, HeaderThenPackedBottomUpPixelsOnTheKeyColour)
{
    const BitmapCase c = GetParam();
    const auto bytes = FindResource(ResourceType::Bitmap, c.id);
    // Must be fatal, since the pixel reads below index the bytes unchecked. For a side of 16 the
    // size is 40 + 768 = 808.
    ASSERT_EQ(bytes.size(), 40u + size_t(c.size) * size_t(c.size) * 3);
    EXPECT_EQ(Field(bytes, 0, 4), 40);     // header size
    EXPECT_EQ(Field(bytes, 4, 4), c.size); // width
    EXPECT_EQ(Field(bytes, 8, 4), c.size); // height > 0: bottom row first
    EXPECT_EQ(Field(bytes, 12, 2), 1);     // planes
    EXPECT_EQ(Field(bytes, 14, 2), 24);    // bits per pixel
    EXPECT_EQ(Field(bytes, 16, 4), 0);     // no compression
    // The corners are the transparent key; the middle is part of the picture.
    for (int x : {0, c.size - 1}) {
        for (int row : {0, c.size - 1})
            EXPECT_EQ(StoredPixel(bytes, c.size, x, row), c.key) << x << "," << row;
    }
    // Turns the row counted from the top into a storage row: y = 65 in a 128-pixel picture is row
    // 62.
    EXPECT_NE(StoredPixel(bytes, c.size, c.x, c.size - 1 - c.y), c.key);
}

INSTANTIATE_TEST_SUITE_P(Pictures, BitmapResourceTest,
                         testing::Values(BitmapCase{101, 128, {255, 0, 0}, 64, 64},
                                         BitmapCase{112, 16, {0, 0, 0}, 8, 8},
                                         // the dial's centre dot
                                         BitmapCase{121, 128, {255, 0, 0}, 56, 65}),
                         [](const testing::TestParamInfo<BitmapCase>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // name is built from the id, as in Bitmap101.
                             return "Bitmap" + std::to_string(info.param.id);
                         });

TEST(ResourcesTest, RowsAreStoredBottomFirst)
{
    // The icon shows a yellow sun in the sky near its top and water along its
    // bottom: the water comes first in storage, the sun late.
    const auto icon = FindResource(ResourceType::Icon, "MAIN_ICON");
    ASSERT_EQ(icon.size(), 40u + 32 * 32 * 3);
    // Row 9 from the top of a 32-pixel icon is storage row 31 - 9 = 22.
    const Rgb sun = StoredPixel(icon, 32, 23, 31 - 9);
    EXPECT_GT(sun.r, 200);
    EXPECT_GT(sun.g, 150);
    EXPECT_LT(sun.b, 120);
    // Storage row 2 is the third row from the bottom of the picture.
    const Rgb water = StoredPixel(icon, 32, 16, 2);
    EXPECT_GT(water.b, water.r + 60);
    EXPECT_GT(water.b, water.g);
    // The picture's top-left corner is the last row's first pixel: transparent.
    EXPECT_EQ(StoredPixel(icon, 32, 0, 31), (Rgb{255, 0, 0}));
}

TEST(ResourcesTest, LookupByTypeIdAndName)
{
    EXPECT_FALSE(FindResource(ResourceType::Bitmap, 101).empty());
    // Equal data pointers show that both spellings reach the same embedded bytes, not merely equal
    // ones.
    EXPECT_EQ(FindResource(ResourceType::Bitmap, "#101").data(),
              FindResource(ResourceType::Bitmap, 101).data());
    // The right id under another type, unknown ids and names find nothing.
    EXPECT_TRUE(FindResource(ResourceType::Dialog, 101).empty());
    EXPECT_TRUE(FindResource(ResourceType::Bitmap, 102).empty());
    EXPECT_TRUE(FindResource(ResourceType::Bitmap, -1).empty());
    EXPECT_TRUE(FindResource(ResourceType::Bitmap, "MAIN_ICON").empty());
    // Names are matched with their case.
    EXPECT_TRUE(FindResource(ResourceType::Icon, "main_icon").empty());
    EXPECT_TRUE(FindResource(ResourceType::Icon, "").empty());
    // After '#' there must be a complete number that fits the id: no digits, a trailing letter and
    // a value too large for an int all find nothing.
    EXPECT_TRUE(FindResource(ResourceType::Bitmap, "#").empty());
    EXPECT_TRUE(FindResource(ResourceType::Bitmap, "#10x").empty());
    EXPECT_TRUE(FindResource(ResourceType::Bitmap, "#99999999999999").empty());
}

// Every file the manifest lists is embedded byte for byte under its type and id.
TEST(ResourcesTest, EveryManifestEntryIsEmbeddedExactly)
{
    // The test reads the source tree at run time, so the environment has to say where it is.
    const char* source = std::getenv("QUILLMOOR_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "QUILLMOOR_SOURCE_DIR is not set";
    const std::string folder = std::string(source) + "/resources/";
    std::ifstream manifest(folder + "resources.txt");
    ASSERT_TRUE(manifest) << folder << "resources.txt";
    const std::pair<const char*, ResourceType> types[] = {
        {"Bitmap", ResourceType::Bitmap},
        {"Icon", ResourceType::Icon},
        {"VertexShader", ResourceType::VertexShader},
        {"Dialog", ResourceType::Dialog},
    };
    int entries = 0;
    std::string line;
    while (std::getline(manifest, line)) {
        // With no '#' in the line, find returns npos and substr keeps all of it.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string type, id, file;
        // Blank and comment-only lines yield fewer than three words and are skipped, and so is an
        // incomplete entry.
        if (!(words >> type >> id >> file))
            continue;
        ResourceType resourceType = ResourceType::Bitmap;
        bool known = false;
        for (const auto& [name, value] : types) {
            if (type == name) {
                resourceType = value;
                known = true;
            }
        }
        // A type word missing from the table above stops the test, so a new resource type in the
        // manifest needs a row there.
        ASSERT_TRUE(known) << line;
        std::ifstream in(folder + file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // An id made only of digits is looked up as a number, anything else as a name. The id
        // cannot be empty here, because the extraction succeeded.
        const bool numbered = id.find_first_not_of("0123456789") == std::string::npos;
        const auto found =
            numbered ? FindResource(resourceType, std::stoi(id)) : FindResource(resourceType, id);
        // Fatal, so that memcmp never runs past the shorter of the two buffers.
        ASSERT_EQ(found.size(), bytes.size()) << line;
        EXPECT_EQ(std::memcmp(found.data(), bytes.data(), bytes.size()), 0) << line;
        ++entries;
    }
    // Keeps an empty or wholly skipped manifest from passing unnoticed.
    EXPECT_GE(entries, 5);
}

TEST(DialogTemplateTest, TheOptionsDialogHasEveryControl)
{
    platform::DialogTemplate dialog;
    std::string error;
    ASSERT_TRUE(platform::LoadDialogTemplate(115, &dialog, &error)) << error;
    EXPECT_EQ(dialog.caption, "Quillmoor Options");
    EXPECT_EQ(dialog.width, 269);
    EXPECT_EQ(dialog.height, 173);
    EXPECT_EQ(dialog.x, 0);
    EXPECT_EQ(dialog.y, 0);
    // A vector comparison, so the order of the styles counts as well.
    EXPECT_EQ(dialog.style, (std::vector<std::string>{"WS_POPUP", "WS_CAPTION", "WS_SYSMENU",
                                                      "DS_MODALFRAME", "DS_SETFONT"}));
    EXPECT_EQ(dialog.fontFace, "MS Sans Serif");
    EXPECT_EQ(dialog.fontPoints, 8);
    ASSERT_EQ(dialog.controls.size(), 25u);

    struct Expected {
        int id;
        const char* kind;
        const char* text;
        int x, y, w, h;
    };
    // A sample of the 25 controls, covering each kind of field; '&' stays in the text as it was
    // written.
    const Expected samples[] = {
        {1, "defpushbutton", "OK", 78, 156, 50, 14},
        {1019, "hscrollbar", "", 199, 159, 55, 11},
        {1020, "ctext", "(+/-) Fractal Level - 5", 193, 148, 69, 8},
        {1005, "radiobutton", "Quad Tree + Occl&usion", 157, 41, 89, 12},
        {1022, "pushbutton", "Remake Completly &New Fractal", 149, 114, 106, 13},
        {1029, "ltext", "Keys are underlined Arrows/wasd=Move ESC=Exit", 7, 146, 63, 24},
        {1028, "ctext", "0", 78, 120, 30, 10},
    };
    for (const Expected& e : samples) {
        const platform::DialogControl* c = dialog.Find(e.id);
        ASSERT_NE(c, nullptr) << e.id;
        EXPECT_EQ(c->kind, e.kind);
        EXPECT_EQ(c->text, e.text);
        EXPECT_EQ(c->x, e.x);
        EXPECT_EQ(c->y, e.y);
        EXPECT_EQ(c->width, e.w);
        EXPECT_EQ(c->height, e.h);
        EXPECT_FALSE(c->disabled) << e.id;
    }
    // The disabled case, checked apart because the samples above must all be enabled.
    ASSERT_NE(dialog.Find(1008), nullptr);
    EXPECT_TRUE(dialog.Find(1008)->disabled);
    EXPECT_EQ(dialog.Find(1008)->text, "Ray &Tracing");
}

TEST(DialogTemplateTest, MalformedTextIsRefusedWithItsLine)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"caption \"x\"\n", "dialog template line 0: no dialog line"},
        {"dialog 115 0 0 269\n", "dialog template line 1: expected: dialog ID X Y WIDTH HEIGHT"},
        {"dialog 1 0 0 1 1\ncaption \"open\n", "dialog template line 2: unclosed quote"},
        {"dialog 1 0 0 1 1\ncontrol 5 ltext \"a\" 1 2 3\n",
         "dialog template line 2: expected: control ID KIND \"TEXT\" X Y WIDTH HEIGHT [disabled]"},
        {"dialog 1 0 0 1 1\ncontrol 5 ltext a 1 2 3 4\n",
         "dialog template line 2: expected: control ID KIND \"TEXT\" X Y WIDTH HEIGHT [disabled]"},
        {"dialog 1 0 0 1 1\ncontrol 5 ltext \"a\" 1 2 3 4 hidden\n",
         "dialog template line 2: unknown control flag"},
        {"dialog 1 0 0 1 1\ncontrol 5 ltext \"a\" 1 2 3 4\ncontrol 5 ltext \"b\" 1 2 3 4\n",
         "dialog template line 3: duplicate control id"},
        {"# comment\n\ndialog 1 0 0 1 1\nmenu 3\n", "dialog template line 4: unknown keyword"},
    };
    for (const Case& c : cases) {
        // A fresh template and error string for each case, so nothing carries over from the one
        // before.
        platform::DialogTemplate dialog;
        std::string error;
        EXPECT_FALSE(platform::ParseDialogTemplate(c.text, &dialog, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
    platform::DialogTemplate dialog;
    std::string error;
    // A missing resource is reported by its id, without a line number, as there is no text to
    // parse.
    EXPECT_FALSE(platform::LoadDialogTemplate(116, &dialog, &error));
    EXPECT_EQ(error, "no dialog resource 116");
    // A '#' inside quotes is text, not a comment.
    ASSERT_TRUE(platform::ParseDialogTemplate(
        "dialog 1 0 0 1 1\r\ncontrol 7 ltext \"a # b\" 1 2 3 4 # note\r\n", &dialog, &error));
    // The input also ends its lines with a carriage return and has a real comment after the
    // numbers, and neither disturbs the parse.
    EXPECT_EQ(dialog.controls.at(0).text, "a # b");
}

} // namespace
