#pragma once

// A folder of a test's own under the system's temporary folder, made empty and
// removed with everything in it when the object goes. Its name is unique
// (mkdtemp), so tests that run side by side, in one build or in two, never
// share one. A child process forked by the test sees the same folder.
//
// Header-only.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

class TempFolder {
public:
    explicit TempFolder(const std::string& tag = "test")
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("quillmoor-" + tag + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path& Path() const { return path; }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }

    // The names in the folder (not below it), sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path;
};
