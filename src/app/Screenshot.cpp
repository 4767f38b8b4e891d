/*
 * Works out where a screenshot belongs, names it by local time and writes it as a PNG.
 * ScreenshotFolder settles the folder from the caller's choice, the environment, the user's
 * directory settings or the home folder. SaveScreenshot then creates that folder, finds an unused
 * name and writes through an output file that is committed last. Failures come back as false with
 * a message in *error, so the error and path pointers must not be null.
 */
#include "app/Screenshot.h"

#include "platform/OutputFile.h"
#include "platform/PngFile.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An unset or empty HOME falls back to the password database entry of the current user; if that
// has no folder either, the result is empty.
std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0')
        return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

// A file that cannot be opened reads as empty text, so a missing settings file is treated like one
// that sets nothing.
std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// mkdir -p: every missing folder on the way, with the usual permissions.
bool MakeFolders(const std::string& folder, std::string* error)
{
    // Starting at 1 keeps a leading slash from producing an empty first part: "/a/b" makes "/a",
    // then "/a/b".
    for (size_t end = 1; end <= folder.size(); ++end) {
        if (end < folder.size() && folder[end] != '/')
            continue;
        const std::string part = folder.substr(0, end);
        // EEXIST is also reported when the name belongs to a regular file, which is why the full
        // path is checked with stat after the loop.
        if (::mkdir(part.c_str(), 0777) == 0 || errno == EEXIST)
            continue;
        *error = "cannot create the folder " + part + ": " + std::strerror(errno);
        return false;
    }
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = "cannot save into " + folder + ": it is not a folder";
        return false;
    }
    return true;
}

} // namespace

std::string PicturesDirInUserDirs(std::string_view text, const std::string& home)
{
    // Lines of the form XDG_PICTURES_DIR="$HOME/Pictures" or ="/abs/path";
    // '#' starts a comment line; a backslash escapes the next character.
    std::string found;
    size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline runs to the end of the text; start then passes text.size()
        // and ends the loop.
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        constexpr std::string_view kKey = "XDG_PICTURES_DIR=\"";
        if (line.substr(0, kKey.size()) != kKey)
            continue;
        line.remove_prefix(kKey.size());
        std::string value;
        bool closed = false;
        for (size_t k = 0; k < line.size(); ++k) {
            // The character after a backslash is taken literally, so \" does not close the value.
            if (line[k] == '\\' && k + 1 < line.size()) {
                value += line[++k];
            } else if (line[k] == '"') {
                closed = true;
                break;
            } else {
                value += line[k];
            }
        }
        // A line with no closing quote is skipped, leaving any earlier valid value in force.
        if (!closed)
            continue;
        constexpr std::string_view kHome = "$HOME";
        // $HOME must be the whole value or be followed by a slash. With home "/home/me",
        // "$HOME/Pics" becomes "/home/me/Pics", while "$HOMEPics" is rejected as not absolute.
        if (value.compare(0, kHome.size(), kHome) == 0 &&
            (value.size() == kHome.size() || value[kHome.size()] == '/'))
            value = home + value.substr(kHome.size());
        else if (value.empty() || value[0] != '/')
            continue;  // only absolute paths and paths under $HOME are allowed
        found = value; // the last assignment holds, as in the shell
    }
    return found;
}

// A chosen folder is returned unchanged, without the "/Quillmoor" suffix that the derived folders
// get.
std::string ScreenshotFolder(const std::optional<std::string>& chosen)
{
    if (chosen)
        return *chosen;
    std::string pictures;
    const char* variable = std::getenv("XDG_PICTURES_DIR");
    if (variable && variable[0] != '\0')
        pictures = variable;
    const std::string home = HomeFolder();
    if (pictures.empty() && !home.empty()) {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
        const std::string configFolder =
            config && config[0] == '/' ? std::string(config) : home + "/.config";
        pictures = PicturesDirInUserDirs(ReadWholeFile(configFolder + "/user-dirs.dirs"), home);
    }
    if (pictures.empty()) {
        if (home.empty())
            return "";
        pictures = home + "/Pictures";
    }
    while (pictures.size() > 1 && pictures.back() == '/')
        pictures.pop_back();
    return pictures + "/Quillmoor";
}

// Expects a non-negative time: 5123 splits into second 5 and the suffix ".123". The zero-padded
// fields, largest unit first, make names sort by local time.
std::string ScreenshotName(int64_t unixMilliseconds)
{
    const std::time_t seconds = std::time_t(unixMilliseconds / 1000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char name[64];
    std::snprintf(name, sizeof name, "quillmoor-%04d-%02d-%02d_%02d-%02d-%02d.%03d.png",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, int(unixMilliseconds % 1000));
    return name;
}

bool SaveScreenshot(const platform::Picture& picture, const std::string& folder, std::string* path,
                    std::string* error)
{
    if (folder.empty()) {
        *error = "no folder for screenshots: no home folder is known (give --screenshot-dir)";
        return false;
    }
    if (!MakeFolders(folder, error))
        return false;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::string base = ScreenshotName(now);
    std::string name = folder + "/" + base;
    // Two pictures in one millisecond: the second gets a number. (No "-" +
    // string: g++ 12 at -O3 warns falsely on it, -Wrestrict.)
    struct stat existing;
    // Inserts the number before the four characters of ".png", giving "name-2.png", then
    // "name-3.png". Each try starts from a fresh copy of base, so the numbers do not pile up.
    for (int k = 2; ::stat(name.c_str(), &existing) == 0; ++k)
        name =
            folder + "/" +
            std::string(base).insert(base.size() - 4, std::string("-").append(std::to_string(k)));
    platform::OutputFile output;
    if (!output.Open(name, error))
        return false;
    std::string why;
    if (!platform::WritePicturePng(output.Stream(), picture, &why)) {
        // A failed write is told by the output, which kept its reason.
        *error = output.WriteFailed() ? output.WriteError() : "cannot write " + name + ": " + why;
        return false;
    }
    // *path is set only after the commit succeeds, so a caller sees no path for a picture that was
    // not saved.
    if (!output.Commit(error))
        return false;
    *path = name;
    return true;
}
