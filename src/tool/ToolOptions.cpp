/*
 * Turns a subcommand's arguments into option structures, makes the terrain they ask for, and
 * prints message boxes and errors to standard error. Each parser looks at the argument under a
 * shared ArgumentCursor and answers NotMine without moving it, Taken after consuming it, or Error
 * with a text, so a caller can try parsers in turn. Conflicts between options are judged by the
 * Check functions, which need the finished structures because options may come in any order.
 */
#include "tool/ToolOptions.h"

#include "engine/Seed.h"
#include "landscape/Landscape.h"

#include <charconv>
#include <cmath>

namespace tool {

// Views are stored, not text, so the argument strings must outlive the cursor and every value
// taken from it.
ArgumentCursor::ArgumentCursor(std::vector<std::string_view> args) : arguments(std::move(args)) {}

bool ArgumentCursor::Flag(std::string_view name)
{
    if (Done() || Current() != name)
        return false;
    ++next;
    return true;
}

// The next argument is the value whatever it looks like: in "--seed --example" it is "--example",
// which the number parser then refuses. When the arguments end after the name the result is still
// true, so test `error` before using the value.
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
    // The size test keeps the index of the equals sign in range, and the sign itself keeps
    // "--seeds" from matching "--seed". "--seed=" passes with an empty value.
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
    // The largest value, 4294967295, has ten digits. Stopping there keeps the sum below 10^10,
    // well inside 64 bits, so the range test after the loop sees the true number. Eleven
    // characters fail even with leading zeros.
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

// *value is written on success alone, so a default placed there by the caller survives NotMine and
// Error. A bad number has already been consumed when it is reported.
Parsed ParseNumberOption(ArgumentCursor& cursor, std::string_view name, uint32_t low, uint32_t high,
                         uint32_t* value, std::string* error)
{
    std::string_view text;
    if (!cursor.Option(name, &text))
        return Parsed::NotMine;
    if (!cursor.error.empty()) {
        *error = cursor.error;
        return Parsed::Error;
    }
    const std::optional<uint32_t> number = ParseUint32(text);
    if (!number || *number < low || *number > high) {
        *error = std::string(name) + " takes a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high) + ", not '" + std::string(text) + "'";
        return Parsed::Error;
    }
    *value = *number;
    return Parsed::Taken;
}

Parsed ParseFileOption(ArgumentCursor& cursor, std::string_view name, std::string_view what,
                       std::string* value, std::string* error)
{
    std::string_view text;
    if (!cursor.Option(name, &text))
        return Parsed::NotMine;
    if (!cursor.error.empty()) {
        *error = cursor.error;
        return Parsed::Error;
    }
    // A non-empty *value marks an earlier use, so the caller must pass in an empty string. An
    // empty file name is refused below for the same reason: once stored, it would look like an
    // option not given.
    if (!value->empty()) {
        *error = std::string(name) + " is given twice";
        return Parsed::Error;
    }
    if (text.empty()) {
        *error = "the " + std::string(what) + " file name is empty";
        return Parsed::Error;
    }
    *value = std::string(text);
    return Parsed::Taken;
}

Parsed ParseTerrainOption(ArgumentCursor& cursor, TerrainOptions* options, std::string* error)
{
    if (cursor.Flag("--example")) {
        options->example = true;
        return Parsed::Taken;
    }
    uint32_t seed = 0;
    const Parsed claim = ParseNumberOption(cursor, "--seed", 0, 0xFFFFFFFFu, &seed, error);
    if (claim != Parsed::Taken)
        return claim;
    // Repeating the same number passes: "--seed 5 --seed 5" is taken, "--seed 5 --seed 6" is an
    // error.
    if (options->seed && *options->seed != seed) {
        *error = "--seed is given twice";
        return Parsed::Error;
    }
    options->seed = seed;
    return Parsed::Taken;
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
    // The separate flag is needed because an empty name is accepted here, as in "--output=", so
    // *output alone cannot show an earlier use.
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
    // Leaves no boxes installed rather than an earlier set, so the lifetimes of two ToolDialogs
    // must not overlap.
    platform::SetMessageBoxes(nullptr);
}

void ToolDialogs::ShowMessage(std::string_view text, std::string_view caption)
{
    ++shown;
    std::fprintf(stderr, "quillmoor-tool: %.*s: %.*s\n", int(caption.size()), caption.data(),
                 int(text.size()), text.data());
}

// Answers No without waiting for input. The question goes through ShowMessage, so it also raises
// `shown`.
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

namespace {

struct NamedValue {
    const char* name;
    int value;
};

// The tables serve both directions, Lookup from name to value and NameOf back, so a printed name
// can be parsed again.
constexpr NamedValue kApis[] = {{"opengl", kOpenGL}, {"direct3d", kDirect3D}};
constexpr NamedValue kMethods[] = {
    {"quadtree", kQuadTree},       {"occlusion", kOcclusion}, {"height", kHeightColour},
    {"distance", kDistanceColour}, {"waving", kWaving},
};

template <size_t N>
bool Lookup(const NamedValue (&table)[N], std::string_view name, int* value)
{
    for (const NamedValue& entry : table)
        if (name == entry.name) {
            *value = entry.value;
            return true;
        }
    return false;
}

template <size_t N>
const char* NameOf(const NamedValue (&table)[N], int value)
{
    for (const NamedValue& entry : table)
        if (entry.value == value)
            return entry.name;
    return "?";
}

bool ParseFloat(std::string_view text, float* value)
{
    float parsed = 0;
    const auto [stop, status] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // from_chars stops at the first character it cannot use, so "1.5x" yields 1.5 and is caught by
    // the end test. It also accepts "inf" and "nan", which the finite test turns away.
    if (status != std::errc() || stop != text.data() + text.size() || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

} // namespace

const char* ApiName(int api)
{
    return NameOf(kApis, api);
}

const char* MethodName(int method)
{
    return NameOf(kMethods, method);
}

Parsed ParseEngineOption(ArgumentCursor& cursor, EngineChoice* choice, std::string* error)
{
    std::string_view value;
    if (cursor.Option("--engine", &value)) {
        if (!cursor.error.empty()) {
            *error = cursor.error;
            return Parsed::Error;
        }
        if (!Lookup(kApis, value, &choice->api)) {
            *error = "--engine must be opengl or direct3d, not '" + std::string(value) + "'";
            return Parsed::Error;
        }
        return Parsed::Taken;
    }
    if (cursor.Option("--method", &value)) {
        if (!cursor.error.empty()) {
            *error = cursor.error;
            return Parsed::Error;
        }
        if (!Lookup(kMethods, value, &choice->method)) {
            *error = "--method must be quadtree, occlusion, height, distance or waving, not '" +
                     std::string(value) + "'";
            return Parsed::Error;
        }
        return Parsed::Taken;
    }
    if (cursor.Option("--light-angle", &value)) {
        if (!cursor.error.empty()) {
            *error = cursor.error;
            return Parsed::Error;
        }
        const std::optional<uint32_t> angle = ParseUint32(value);
        if (!angle || *angle > 360) {
            *error =
                "--light-angle takes whole degrees from 0 to 360, not '" + std::string(value) + "'";
            return Parsed::Error;
        }
        choice->lightAngle = int(*angle);
        return Parsed::Taken;
    }
    if (cursor.Flag("--no-clouds")) {
        choice->noClouds = true;
        return Parsed::Taken;
    }
    if (cursor.Flag("--no-fog")) {
        choice->noFog = true;
        return Parsed::Taken;
    }
    if (cursor.Flag("--no-light")) {
        choice->noLight = true;
        return Parsed::Taken;
    }
    if (cursor.Flag("--wireframe")) {
        choice->wireframe = true;
        return Parsed::Taken;
    }
    return Parsed::NotMine;
}

// Run this after the last argument: "--method height" may precede "--engine direct3d", and until
// then the default OpenGL would make the pair an error.
bool CheckEngineChoice(const EngineChoice& choice, std::string* error)
{
    if (choice.api == kOpenGL && choice.method != kQuadTree && choice.method != kOcclusion) {
        *error = std::string("--method ") + MethodName(choice.method) +
                 " needs --engine direct3d (OpenGL has no shader methods)";
        return false;
    }
    return true;
}

const char* EngineOptionsHelp()
{
    return "Engine and settings (applied through the engine's toggles once it runs):\n"
           "  --engine E       opengl (default) or direct3d (the software device)\n"
           "  --method M       quadtree (default), occlusion, or with direct3d one of the\n"
           "                   shader methods height, distance and waving\n"
           "  --no-clouds      clouds off\n"
           "  --no-fog         fog off\n"
           "  --no-light       lighting off\n"
           "  --wireframe      wireframe on\n"
           "  --light-angle A  the sun at A degrees (0..360; the default is the terrain's)\n";
}

// Fields are stored as they are parsed, so on false the camera may be partly changed: "1,2,x,0"
// sets x and y before it fails.
bool ParseCameraOption(std::string_view text, DemoCamera* camera)
{
    float* const fields[4] = {&camera->x, &camera->y, &camera->yaw, &camera->pitch};
    for (int k = 0; k < 4; ++k) {
        const size_t comma = text.find(',');
        const bool last = k == 3;
        // The first three fields must be followed by a comma and the fourth must not: "1,2,3"
        // fails at k = 2 and "1,2,3,4,5" at k = 3. For the last field comma is npos, and substr
        // then takes the rest of the text.
        if (last != (comma == std::string_view::npos))
            return false;
        if (!ParseFloat(text.substr(0, comma), fields[k]))
            return false;
        if (!last)
            text.remove_prefix(comma + 1);
    }
    return true;
}

} // namespace tool
