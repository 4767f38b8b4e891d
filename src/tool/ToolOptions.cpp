#include "tool/ToolOptions.h"

#include "engine/Seed.h"
#include "landscape/Landscape.h"

namespace tool {

ArgumentCursor::ArgumentCursor(std::vector<std::string_view> args) : arguments(std::move(args)) {}

bool ArgumentCursor::Flag(std::string_view name)
{
    if (Done() || Current() != name)
        return false;
    ++next;
    return true;
}

bool ArgumentCursor::Option(std::string_view name, std::string_view* value)
{
    if (Done())
        return false;
    const std::string_view argument = Current();
    if (argument == name) {
        ++next;
        if (Done()) {
            error = "option " + std::string(name) + " needs a value";
            *value = {};
            return true;
        }
        *value = Current();
        ++next;
        return true;
    }
    if (argument.size() > name.size() && argument.substr(0, name.size()) == name &&
        argument[name.size()] == '=') {
        *value = argument.substr(name.size() + 1);
        ++next;
        return true;
    }
    return false;
}

std::optional<uint32_t> ParseUint32(std::string_view text)
{
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    if (value > 0xFFFFFFFFull)
        return std::nullopt;
    return uint32_t(value);
}

Parsed ParseTerrainOption(ArgumentCursor& cursor, TerrainOptions* options, std::string* error)
{
    if (cursor.Flag("--example")) {
        options->example = true;
        return Parsed::Taken;
    }
    std::string_view value;
    if (cursor.Option("--seed", &value)) {
        if (!cursor.error.empty()) {
            *error = cursor.error;
            return Parsed::Error;
        }
        const std::optional<uint32_t> seed = ParseUint32(value);
        if (!seed) {
            *error = "--seed takes a whole number from 0 to 4294967295, not '" +
                     std::string(value) + "'";
            return Parsed::Error;
        }
        if (options->seed && *options->seed != *seed) {
            *error = "--seed is given twice";
            return Parsed::Error;
        }
        options->seed = seed;
        return Parsed::Taken;
    }
    return Parsed::NotMine;
}

Parsed ParseOutputOption(ArgumentCursor& cursor, std::string* output, bool* given,
                         std::string* error)
{
    std::string_view value;
    if (!cursor.Option("-o", &value) && !cursor.Option("--output", &value))
        return Parsed::NotMine;
    if (!cursor.error.empty()) {
        *error = cursor.error;
        return Parsed::Error;
    }
    if (*given) {
        *error = "-o is given twice";
        return Parsed::Error;
    }
    *given = true;
    *output = std::string(value);
    return Parsed::Taken;
}

bool CheckTerrainOptions(const TerrainOptions& options, std::string* error)
{
    if (options.example && options.seed) {
        *error = "--example and --seed exclude each other";
        return false;
    }
    return true;
}

const char* TerrainOptionsHelp()
{
    return "Terrain:\n"
           "  --example      the fixed example terrain, the same on every machine (default)\n"
           "  --seed N       a new random terrain, as at program start, in which every seed\n"
           "                 normally taken from the millisecond clock is N (0..4294967295)\n";
}

void ApplySeedOverride(const TerrainOptions& options)
{
    SetSeedOverride(options.seed);
}

void MakeTerrain(Landscape& landscape, const TerrainOptions& options)
{
    ApplySeedOverride(options);
    if (options.seed)
        landscape.NewTerrain();
    else
        landscape.ExampleTerrain();
}

ToolDialogs::ToolDialogs()
{
    platform::SetMessageBoxes(this);
}

ToolDialogs::~ToolDialogs()
{
    platform::SetMessageBoxes(nullptr);
}

void ToolDialogs::ShowMessage(std::string_view text, std::string_view caption)
{
    ++shown;
    std::fprintf(stderr, "quillmoor-tool: %.*s: %.*s\n", int(caption.size()), caption.data(),
                 int(text.size()), text.data());
}

bool ToolDialogs::AskYesNo(std::string_view text, std::string_view caption, bool)
{
    ShowMessage(text, caption);
    return false;
}

void ReportError(std::string_view command, std::string_view message)
{
    std::fprintf(stderr, "quillmoor-tool: %.*s: %.*s\n", int(command.size()), command.data(),
                 int(message.size()), message.data());
}

} // namespace tool
