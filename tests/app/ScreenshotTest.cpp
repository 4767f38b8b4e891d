// Where F12 puts its pictures (--screenshot-dir, the XDG pictures folder,
// ~/Pictures), under which name, and that the file is a whole PNG.

#include "app/Screenshot.h"

#include "PngRead.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Checks the path from environment to saved picture in stages. A table of user-dirs.dirs texts
// exercises the parser alone, and then a fixture with a scratch home folder checks which source of
// the folder wins. The file name is checked for a fixed instant, and saved pictures are read back
// pixel by pixel. The folder tests change process-wide environment variables, so the fixture
// records the old values before setting its own and restores them at the end.
struct UserDirsCase {
    const char* text;
    const char* expected;
};

class UserDirsTest : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(UserDirsTest, PicturesFolderIsReadAsTheShellWould)
{
    EXPECT_EQ(PicturesDirInUserDirs(GetParam().text, "/home/ann"), GetParam().expected);
}

// When the variable is assigned twice the later line wins, as in a shell: $HOME/a followed by
// $HOME/b gives /home/ann/b. A last line without a newline still counts, and \" inside the quotes
// becomes a plain quote.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserDirsTest,
    ::testing::Values(
        UserDirsCase{"XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", "/home/ann/Pictures"},
        UserDirsCase{"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                     "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n",
                     "/home/ann/Bilder"},
        UserDirsCase{"XDG_PICTURES_DIR=\"/srv/photos\"", "/srv/photos"},
        UserDirsCase{"XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", "/home/ann/My \"Pics\""},
        UserDirsCase{"XDG_PICTURES_DIR=\"$HOME\"\n", "/home/ann"},
        UserDirsCase{"XDG_PICTURES_DIR=\"$HOME/a\"\nXDG_PICTURES_DIR=\"$HOME/b\"\n", "/home/ann/b"},
        // Not set, commented out, relative, unterminated or $HOMEWORK.
        UserDirsCase{"", ""}, UserDirsCase{"#XDG_PICTURES_DIR=\"$HOME/P\"\n", ""},
        UserDirsCase{"XDG_PICTURES_DIR=\"Pictures\"\n", ""},
        UserDirsCase{"XDG_PICTURES_DIR=\"$HOME/P\n", ""},
        UserDirsCase{"XDG_PICTURES_DIR=\"$HOMEWORK/P\"\n", ""}));

// The environment of one test: HOME, XDG_CONFIG_HOME and XDG_PICTURES_DIR
// set as the test says, put back afterwards.
class ScreenshotFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep tests that run at the same time in separate folders.
        folder = fs::temp_directory_path() /
                 ("quillmoor-shots-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier process with the same id would otherwise bring its files
        // into this test.
        fs::remove_all(folder);
        fs::create_directories(folder / "home" / ".config");
        // The values are copied before the first Set, because setenv may invalidate what getenv
        // returned. A nullopt records that the variable was unset, which differs from set but
        // empty.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_PICTURES_DIR"}) {
            const char* value = std::getenv(name);
            saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
        Set("HOME", (folder / "home").string());
        Set("XDG_CONFIG_HOME", std::nullopt);
        Set("XDG_PICTURES_DIR", std::nullopt);
    }
    void TearDown() override
    {
        // Variables that were unset before are removed again rather than left empty.
        for (const auto& [name, value] : saved)
            Set(name, value);
        fs::remove_all(folder);
    }
    static void Set(const std::string& name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    fs::path folder;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(ScreenshotFolderTest, ChosenThenVariableThenUserDirsThenPictures)
{
    const std::string home = (folder / "home").string();
    // With neither variable set and no user-dirs.dirs in the scratch home, the answer falls back
    // to Pictures under HOME.
    EXPECT_EQ(ScreenshotFolder(std::nullopt), home + "/Pictures/Quillmoor");

    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the next lookup reads it.
    std::ofstream(folder / "home" / ".config" / "user-dirs.dirs")
        << "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n";
    EXPECT_EQ(ScreenshotFolder(std::nullopt), home + "/Fotos/Quillmoor");

    // XDG_CONFIG_HOME moves the file.
    fs::create_directories(folder / "config");
    // The trailing slash must not be doubled: /srv/p/ gives /srv/p/Quillmoor.
    std::ofstream(folder / "config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"/srv/p/\"\n";
    Set("XDG_CONFIG_HOME", (folder / "config").string());
    EXPECT_EQ(ScreenshotFolder(std::nullopt), "/srv/p/Quillmoor");

    // Both user-dirs.dirs files still exist here, so this shows the variable taking precedence
    // over them.
    Set("XDG_PICTURES_DIR", "/var/pics");
    EXPECT_EQ(ScreenshotFolder(std::nullopt), "/var/pics/Quillmoor");
    // A chosen folder is used as given, with no Quillmoor subfolder added and a relative path left
    // relative.
    EXPECT_EQ(ScreenshotFolder(std::string("shots")), "shots");
}

TEST(ScreenshotNameTest, DateAndTimeToTheMillisecond)
{
    const char* zone = std::getenv("TZ");
    const std::optional<std::string> saved = zone ? std::optional<std::string>(zone) : std::nullopt;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 1715954639 seconds is 14:03:59 UTC on 17 May 2024, and the remaining 7 ms are padded to 007.
    // The 64-bit cast keeps the product from overflowing an int.
    EXPECT_EQ(ScreenshotName(int64_t(1715954639) * 1000 + 7),
              "quillmoor-2024-05-17_14-03-59.007.png");
    // EXPECT_EQ does not leave the test when it fails, so the old time zone is put back either
    // way.
    if (saved)
        ::setenv("TZ", saved->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_F(ScreenshotFolderTest, SavesAWholePngInAFolderItCreates)
{
    platform::Picture picture;
    picture.width = 800;
    picture.height = 600;
    // Red, green and blue differ (0x10, 0x20, 0x30), so swapped channels would show. The odd pixel
    // at index 5 makes a shift or mirrored row visible too.
    picture.pixels.assign(800 * 600, 0xFF102030u);
    picture.pixels[5] = 0xFFFF0000u;
    // Neither a nor b exists yet, so the save has to create both levels.
    const std::string target = (folder / "a" / "b").string();
    std::string first, second, error;
    ASSERT_TRUE(SaveScreenshot(picture, target, &first, &error)) << error;
    // The second save may fall in the same millisecond as the first, so the time in the name
    // cannot be relied on to tell them apart.
    ASSERT_TRUE(SaveScreenshot(picture, target, &second, &error)) << error;
    EXPECT_NE(first, second); // never over an earlier one
    EXPECT_EQ(fs::path(first).parent_path(), fs::path(target));
    int files = 0;
    for (const auto& entry : fs::directory_iterator(target)) {
        EXPECT_EQ(entry.path().extension(), ".png") << entry.path(); // no temporary left
        ++files;
    }
    EXPECT_EQ(files, 2);

    // The first file is read after the second save, which also shows that the second left it
    // intact.
    const testpng::Image image = testpng::Read(first);
    ASSERT_EQ(testpng::Describe(image), "800 x 600, 8-bit RGB");
    const std::vector<uint32_t> pixels = testpng::RgbPixels(image);
    ASSERT_EQ(pixels.size(), picture.pixels.size());
    // The file holds no alpha, so the comparison works because each source pixel is opaque and the
    // reader supplies 0xFF.
    EXPECT_EQ(pixels, picture.pixels);
}

TEST_F(ScreenshotFolderTest, FolderThatCannotBeMadeIsNamedWithItsReason)
{
    // A regular file stands where a parent folder is needed, so creating anything below it fails
    // with the system's "Not a directory".
    std::ofstream(folder / "file") << "x";
    platform::Picture picture;
    picture.width = 1;
    picture.height = 1;
    picture.pixels = {0};
    std::string path, error;
    EXPECT_FALSE(SaveScreenshot(picture, (folder / "file" / "shots").string(), &path, &error));
    EXPECT_EQ(error, "cannot create the folder " + (folder / "file" / "shots").string() +
                         ": Not a directory");
    // Here the target itself exists as a file, which is reported with a message of its own instead
    // of a system error.
    EXPECT_FALSE(SaveScreenshot(picture, (folder / "file").string(), &path, &error));
    EXPECT_EQ(error, "cannot save into " + (folder / "file").string() + ": it is not a folder");
}

} // namespace
