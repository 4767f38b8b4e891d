// The argument parsers of the export, render and timedemo subcommands. They
// need nothing but the option helpers, so that the argument fuzzer builds
// without the engines.

#include "tool/ExportCommand.h"
#include "tool/RenderCommand.h"
#include "tool/TimedemoCommand.h"

namespace tool {
namespace {

// The match is exact and case-sensitive. On an unknown word `*format` keeps its value, and the
// caller words the error.
bool ParseFormat(std::string_view text, ExportFormat* format)
{
    if (text == "raw32")
        *format = ExportFormat::Raw32;
    else if (text == "png16")
        *format = ExportFormat::Png16;
    else if (text == "obj")
        *format = ExportFormat::Obj;
    else
        return false;
    return true;
}

} // namespace

// Works in two stages: the loop takes the arguments one after another and checks what a single
// option can show, then the tests below it judge combinations and what is absent. On false,
// `*options` may be half filled, so a caller must not use it.
bool ParseExportOptions(std::vector<std::string_view> arguments, ExportOptions* options,
                        std::string* error)
{
    ArgumentCursor cursor(std::move(arguments));
    bool levelGiven = false, formatGiven = false, outputGiven = false;
    while (!cursor.Done()) {
        // The shared parsers see the argument first. Error ends the parse, Taken means the
        // argument is dealt with and the loop starts afresh, and anything else leaves it to the
        // chain below.
        const Parsed claim = FirstClaim(
            [&] { return ParseOutputOption(cursor, &options->output, &outputGiven, error); },
            [&] { return ParseTerrainOption(cursor, &options->terrain, error); });
        if (claim == Parsed::Error)
            return false;
        if (claim == Parsed::Taken)
            continue;
        std::string_view value;
        if (cursor.Flag("--help") || cursor.Flag("-h")) {
            // The loop goes on after --help, so a later mistake still wins: `--help --level 9`
            // fails on the level instead of asking for the help text.
            options->help = true;
        } else if (cursor.Option("--level", &value)) {
            // Option can match and still leave a message in the cursor. Breaking before `value` is
            // looked at hands that message to the test after the loop.
            if (!cursor.error.empty())
                break;
            // A repeat is refused even when both values agree: `--level 4 --level 4` is an error.
            if (levelGiven) {
                *error = "--level is given twice";
                return false;
            }
            levelGiven = true;
            if (value != "3" && value != "4" && value != "5") {
                *error = "--level must be 3, 4 or 5, not '" + std::string(value) + "'";
                return false;
            }
            // The test above lets through just the one-character strings 3, 4 and 5, so the first
            // character is the whole number: '4' - '0' is 4.
            options->level = value[0] - '0';
        } else if (cursor.Option("--format", &value)) {
            if (!cursor.error.empty())
                break;
            if (formatGiven) {
                *error = "--format is given twice";
                return false;
            }
            formatGiven = true;
            if (!ParseFormat(value, &options->format)) {
                *error = "--format must be raw32, png16 or obj, not '" + std::string(value) + "'";
                return false;
            }
        } else {
            *error = "unknown argument '" + std::string(cursor.Current()) + "'";
            return false;
        }
    }
    // Reached by a break or by the loop's own end. It stands before the help test, so a cursor
    // error fails the parse even when --help was given.
    if (!cursor.error.empty()) {
        *error = cursor.error;
        return false;
    }
    // Help needs no complete command line, so this return precedes the tests for required options:
    // `--help` alone succeeds without -o.
    if (options->help)
        return true;
    if (!CheckTerrainOptions(options->terrain, error))
        return false;
    if (!outputGiven) {
        *error = "no output file: give -o FILE (- for standard output with raw32)";
        return false;
    }
    if (options->output.empty()) {
        *error = "the output file name is empty";
        return false;
    }
    // Tested after the loop because the two options may come in either order: `-o - --format obj`
    // and `--format obj -o -` are both refused.
    if (options->output == "-" && options->format != ExportFormat::Raw32) {
        *error = "only raw32 can be written to standard output";
        return false;
    }
    return true;
}

// Uses the same two stages as ParseExportOptions, so the notes there on breaks, --help and
// half-filled options hold here too.
bool ParseRenderOptions(std::vector<std::string_view> arguments, RenderOptions* options,
                        std::string* error)
{
    ArgumentCursor cursor(std::move(arguments));
    bool outputGiven = false;
    while (!cursor.Done()) {
        const Parsed claim = FirstClaim(
            [&] { return ParseTerrainOption(cursor, &options->terrain, error); },
            [&] { return ParseEngineOption(cursor, &options->engine, error); },
            [&] { return ParseOutputOption(cursor, &options->output, &outputGiven, error); },
            [&] { return ParseFileOption(cursor, "--demo", "demo", &options->demo, error); },
            [&] {
                return ParseNumberOption(cursor, "--frames", 1, 1000000, &options->frames, error);
            });
        if (claim == Parsed::Error)
            return false;
        if (claim == Parsed::Taken)
            continue;
        std::string_view value;
        if (cursor.Flag("--help") || cursor.Flag("-h")) {
            options->help = true;
        } else if (cursor.Option("--camera", &value)) {
            if (!cursor.error.empty())
                break;
            // Parsed into a local first, so a malformed value leaves `options->camera` as it was.
            // A second --camera replaces the first.
            DemoCamera camera;
            if (!ParseCameraOption(value, &camera)) {
                *error =
                    "--camera takes X,Y,YAW,PITCH (four numbers), not '" + std::string(value) + "'";
                return false;
            }
            options->camera = camera;
        } else {
            *error = "unknown argument '" + std::string(cursor.Current()) + "'";
            return false;
        }
    }
    if (!cursor.error.empty()) {
        *error = cursor.error;
        return false;
    }
    if (options->help)
        return true;
    // The terrain is checked first; when both choices are bad, its message is the one reported.
    if (!CheckTerrainOptions(options->terrain, error) || !CheckEngineChoice(options->engine, error))
        return false;
    // Accepted frame counts start at 1, so a given --frames tests true here. Waiting until after
    // the loop catches the pair in either order.
    if (!options->demo.empty() && options->frames) {
        *error = "--frames and --demo exclude each other (the demo says how many frames)";
        return false;
    }
    if (!outputGiven) {
        *error = "no output file: give -o FILE.png";
        return false;
    }
    if (options->output.empty()) {
        *error = "the output file name is empty";
        return false;
    }
    return true;
}

// Differs from the other two parsers in taking a positional argument, the demo file, which may
// stand before, between or after the options.
bool ParseTimedemoOptions(std::vector<std::string_view> arguments, TimedemoOptions* options,
                          std::string* error)
{
    ArgumentCursor cursor(std::move(arguments));
    while (!cursor.Done()) {
        const Parsed claim = FirstClaim(
            [&] { return ParseEngineOption(cursor, &options->engine, error); },
            [&] { return ParseFileOption(cursor, "--trace", "trace", &options->trace, error); },
            [&] {
                return ParseNumberOption(cursor, "--threads", 1, 256, &options->threads, error);
            });
        if (claim == Parsed::Error)
            return false;
        if (claim == Parsed::Taken)
            continue;
        if (cursor.Flag("--help") || cursor.Flag("-h")) {
            options->help = true;
        } else if (cursor.Current().size() > 1 && cursor.Current()[0] == '-') {
            *error = "unknown argument '" + std::string(cursor.Current()) + "'";
            return false;
        } else {
            // A lone `-` also lands here, because the dash test above wants more than one
            // character; it is stored as the demo name.
            if (!options->demo.empty()) {
                *error = "more than one demo file: '" + options->demo + "' and '" +
                         std::string(cursor.Current()) + "'";
                return false;
            }
            options->demo = std::string(cursor.Current());
            // Nothing else in this branch moves the cursor on. Without Skip the next pass would
            // meet the same name again and report it as a second demo file.
            cursor.Skip();
        }
    }
    if (!cursor.error.empty()) {
        *error = cursor.error;
        return false;
    }
    if (options->help)
        return true;
    if (!CheckEngineChoice(options->engine, error))
        return false;
    // An empty argument ends here as well: the loop stores it as an empty name, which counts as no
    // demo.
    if (options->demo.empty()) {
        *error = "no demo file given";
        return false;
    }
    if (options->trace == "-") {
        *error = "the trace cannot go to standard output (it carries the result line)";
        return false;
    }
    return true;
}

} // namespace tool
