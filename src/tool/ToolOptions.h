#pragma once

#include "app/Demo.h"
#include "engine/Types.h"
#include "platform/Dialogs.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Landscape;

namespace tool {

// Exit status of a subcommand: 0 done, 2 for every failure (bad argument,
// bad input, or an output that could not be written).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 2;

// Walks the arguments of one subcommand. Options take their value either as
// the next argument ("--level 4") or after an equals sign ("--level=4").
class ArgumentCursor {
public:
    explicit ArgumentCursor(std::vector<std::string_view> arguments);

    bool Done() const { return next >= arguments.size(); }
    std::string_view Current() const { return arguments[next]; }
    void Skip() { ++next; }

    // True (and consumed) when the current argument is the flag `name`.
    bool Flag(std::string_view name);
    // True (and consumed, with *value set) when the current argument is the
    // option `name`; a missing value sets `error`, which the caller checks.
    bool Option(std::string_view name, std::string_view* value);

    std::string error; // set by Option when the value is missing

private:
    std::vector<std::string_view> arguments;
    size_t next = 0;
};

// A whole decimal number 0..4294967295; anything else is nullopt.
std::optional<uint32_t> ParseUint32(std::string_view text);

// How the terrain of a run is made: ExampleTerrain, or NewTerrain with every
// clock seed replaced by `seed`.
struct TerrainOptions {
    bool example = false;
    std::optional<uint32_t> seed;
};

enum class Parsed { NotMine, Taken, Error };

// The result of the first of `parsers` that claims the argument at the cursor
// (Taken or Error), or NotMine when none does; the later ones do not run.
template <class... Parsers>
Parsed FirstClaim(Parsers... parsers)
{
    Parsed result = Parsed::NotMine;
    (void)(((result = parsers()) != Parsed::NotMine) || ...);
    return result;
}

// Takes the option `name` at the cursor when its value is a whole number from
// `low` to `high`, into *value; any other value is an error ("--threads takes
// a whole number from 1 to 256, not 'x'").
Parsed ParseNumberOption(ArgumentCursor& cursor, std::string_view name, uint32_t low, uint32_t high,
                         uint32_t* value, std::string* error);
// The same into any field a uint32_t converts to (an int, an optional).
template <class Field>
Parsed ParseNumberOption(ArgumentCursor& cursor, std::string_view name, uint32_t low, uint32_t high,
                         Field* value, std::string* error)
{
    uint32_t number = 0;
    const Parsed claim = ParseNumberOption(cursor, name, low, high, &number, error);
    if (claim == Parsed::Taken)
        *value = Field(number);
    return claim;
}
// Takes the option `name` at the cursor into *value, given once and not empty
// ("--trace is given twice", "the trace file name is empty" for `what` "trace").
Parsed ParseFileOption(ArgumentCursor& cursor, std::string_view name, std::string_view what,
                       std::string* value, std::string* error);

// Takes --example or --seed N at the cursor. On Error, *error names the problem.
Parsed ParseTerrainOption(ArgumentCursor& cursor, TerrainOptions* options, std::string* error);
// Takes -o FILE or --output FILE at the cursor into *output, setting *given;
// a second one is an error.
Parsed ParseOutputOption(ArgumentCursor& cursor, std::string* output, bool* given,
                         std::string* error);
// Checks the options taken together (--example with --seed is an error).
bool CheckTerrainOptions(const TerrainOptions& options, std::string* error);
// The help lines of the terrain options.
const char* TerrainOptionsHelp();

// The engine of a run and the settings the user would set on it.
struct EngineChoice {
    int api = kOpenGL;
    int method = kQuadTree;
    bool noClouds = false;
    bool noFog = false;
    bool noLight = false;
    bool wireframe = false;
    std::optional<int> lightAngle; // 0..360
};

// Takes one of --engine, --method, --no-clouds, --no-fog, --no-light,
// --wireframe and --light-angle at the cursor.
Parsed ParseEngineOption(ArgumentCursor& cursor, EngineChoice* choice, std::string* error);
// Checks the pair (the shader methods exist only on Direct3D).
bool CheckEngineChoice(const EngineChoice& choice, std::string* error);
// The help lines of those options.
const char* EngineOptionsHelp();
// The names --engine and --method take for an API and a method ("?" for others).
const char* ApiName(int api);
const char* MethodName(int method);

// Parses "X,Y,YAW,PITCH" (four finite numbers).
bool ParseCameraOption(std::string_view text, DemoCamera* camera);

// Replaces every clock seed by --seed N, or returns to the clock. Call it
// before creating the engine: the engine's bubbles take a clock seed too.
void ApplySeedOverride(const TerrainOptions& options);
// ApplySeedOverride, then the terrain on `landscape` (whose engine the caller
// has set): NewTerrain with --seed, ExampleTerrain otherwise.
void MakeTerrain(Landscape& landscape, const TerrainOptions& options);

// Message boxes of the tool: each message is one line on standard error; the
// count tells the caller that something failed. Installed while it lives.
class ToolDialogs final : public platform::Dialogs {
public:
    ToolDialogs();
    ~ToolDialogs() override;
    void ShowMessage(std::string_view text, std::string_view caption) override;
    bool AskYesNo(std::string_view text, std::string_view caption, bool warning) override;

    int shown = 0;
};

// Writes "quillmoor-tool: <command>: <message>" to standard error.
void ReportError(std::string_view command, std::string_view message);

} // namespace tool
