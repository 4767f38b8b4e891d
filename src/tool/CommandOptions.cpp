// The option tables of the export, render and timedemo subcommands, and the
// parsers and help texts made from them. They need nothing but the option
// rows, so that the argument fuzzer builds without the engines.

#include "tool/ExportCommand.h"
#include "tool/RenderCommand.h"
#include "tool/TimedemoCommand.h"

namespace tool {
namespace {

using platform::Option;
using platform::OptionChoice;
using platform::OptionGroup;
using platform::OptionKind;
using platform::OptionTable;
using platform::OptionValue;

// Shared by export and render. Timedemo has its own note, since the file it speaks of is a trace.
constexpr const char* kNoFileLeft = "On any error one line goes to standard error, the exit status "
                                    "is 2 and no\noutput file is left behind.\n";

// Rows and headings that more than one command has, with their own texts.

template <class Options>
constexpr Option<Options> OutputRow(const char* help, const char* missing)
{
    // The lambda captures nothing and gets the options as a parameter, so the row can be a
    // compile-time constant. It copies the text into o.output, which then no longer depends on the
    // argument's characters.
    return {.name = "-o",
            .alias = "--output",
            .value = "FILE",
            .kind = OptionKind::Text,
            .help = help,
            .store = [](Options& o, const OptionValue& v) { o.output = std::string(v.text); },
            .missing = missing};
}

// Unlike OutputRow this sets no missing text, because --demo may be left out; export takes an
// empty o.demo to mean that there is no demo. Timedemo has no use for this row, as its demo is the
// bare argument FILE.
template <class Options>
constexpr Option<Options> DemoRow(const char* help)
{
    return {.name = "--demo",
            .value = "FILE",
            .kind = OptionKind::Text,
            .help = help,
            .store = [](Options& o, const OptionValue& v) { o.demo = std::string(v.text); }};
}

// Heads the terrain rows of both export and render, so its wording has to hold for the two of
// them.
constexpr const char* kTerrainOrDemoHeading =
    "Terrain (the example terrain by default; with --demo, the demo's terrain line\n"
    "decides, and a different --example or --seed is an error):";

// export

constexpr OptionChoice kLevels[] = {{"3", 3}, {"4", 4}, {"5", 5}};
// Each word carries its enum value as a plain number, and the store function of --format casts it
// back: "obj" gives 2, which becomes ExportFormat::Obj. A new format needs a row here, a case in
// RunExport's switch, and a mention in the help and usage texts, which are written by hand.
constexpr OptionChoice kFormats[] = {
    {"raw32", uint32_t(ExportFormat::Raw32)},
    {"png16", uint32_t(ExportFormat::Png16)},
    {"obj", uint32_t(ExportFormat::Obj)},
    {"glb", uint32_t(ExportFormat::Glb)},
};

// An array of its own, so that kExportGroups can place the demo row right after the terrain rows,
// ahead of the output rows.
constexpr Option<ExportOptions> kExportDemoRows[] = {
    DemoRow<ExportOptions>("the terrain as it stands at the end of the demo FILE\n"
                           "(as written by quillmoor --record FILE), replayed as\n"
                           "render --demo replays it; its level is the default\n"
                           "--level, and a lower one is reached by level downs"),
};

// A level L has 4^L + 1 samples per side: 1025 at level 5, 257 at level 4 (every 4th sample) and
// 65 at level 3 (every 16th). The number of a level choice is the level itself. Without --level
// the optional o.level stays empty, which lets RunExport tell "not given" from an explicit 5 and
// take the level of the demo instead.
constexpr Option<ExportOptions> kExportOutputRows[] = {
    {.name = "--level",
     .value = "L",
     .kind = OptionKind::Choice,
     .choices = kLevels,
     .help = "3, 4 or 5 (default 5: 1025 x 1025 samples); levels 4\n"
             "and 3 are reached from level 5 by keeping every 4th or\n"
             "16th sample",
     .store = [](ExportOptions& o, const OptionValue& v) { o.level = int(v.number); }},
    {.name = "--format",
     .value = "F",
     .kind = OptionKind::Choice,
     .choices = kFormats,
     .help = "raw32 (default): (4^L + 1)^2 little-endian 32-bit floats,\n"
             "  row by row (rows along world z, columns along world x),\n"
             "  no header\n"
             "png16: a 16-bit greyscale PNG of the same grid, the lowest\n"
             "  height black and the highest white, linear in between;\n"
             "  the height range is printed on standard error\n"
             "obj: the terrain mesh as a Wavefront OBJ: one 'v x y z'\n"
             "  and one 'vn x y z' per sample (y is the height;\n"
             "  'vn 0 0 0' under deep water), then two triangles per\n"
             "  grid cell split along the same diagonal as the mesh\n"
             "  normals\n"
             "glb: the terrain mesh as a glTF 2.0 binary, in metres with\n"
             "  y up: per sample its position, normal ((0, 1, 0) under\n"
             "  deep water, where the mesh has none) and colour, then\n"
             "  the triangles the mesh is drawn with; its node mirrors\n"
             "  z, which turns the engine's left-handed world into\n"
             "  glTF's right-handed one the right way round",
     .store = [](ExportOptions& o, const OptionValue& v) { o.format = ExportFormat(v.number); }},
    OutputRow<ExportOptions>("the output file; '-' is standard output (raw32 only)",
                             "no output file: give -o FILE (- for standard output with raw32)"),
};

// The demo row gets no heading of its own; the terrain heading before it already says how --demo
// and the terrain options go together.
constexpr OptionGroup<ExportOptions> kExportGroups[] = {
    {kTerrainOrDemoHeading, kTerrainOptionRows<ExportOptions>},
    {nullptr, kExportDemoRows},
    {"Output:", kExportOutputRows},
};

// The lists 3|4|5 and raw32|png16|obj|glb repeat kLevels and kFormats as plain text, so they must
// be changed along with those tables. The member pointer in .help tells the generic code which
// field of this command's options stands for a request for help.
constexpr OptionTable<ExportOptions> kExportTable = {
    .usage = "Usage: quillmoor-tool export [--example | --seed N] [--demo FILE]\n"
             "         [--level 3|4|5] [--format raw32|png16|obj|glb] -o FILE\n",
    .about = "Writes the heightmap of a terrain, or its mesh, to FILE.\n",
    .groups = kExportGroups,
    .notes = kNoFileLeft,
    .help = &ExportOptions::help,
};

// render

constexpr Option<RenderOptions> kRenderViewRows[] = {
    DemoRow<RenderOptions>("the demo's camera line, if any, then ..."),
    {.name = "--camera",
     .value = "X,Y,YAW,PITCH",
     .kind = OptionKind::Custom,
     .expects = "X,Y,YAW,PITCH (four numbers)",
     .help = "ground position and angles in radians (clamped as the\n"
             "viewer clamps them), then ...",
     .parse =
         [](RenderOptions& o, std::string_view text) {
             // Parsed into a local first, so that a rejected text leaves o.camera as it was.
             DemoCamera camera;
             if (!ParseCameraOption(text, &camera))
                 return false;
             o.camera = camera;
             return true;
         }},
    {.name = "--frames",
     .value = "N",
     .kind = OptionKind::Number,
     .low = 1,
     .high = 1000000,
     .help = "the frames of the demo, or without one N frames (1 to\n"
             "1000000) with no input; the default 30 gives a frame as\n"
             "the viewer shows it in flight (the sky and the rate text\n"
             "settled), --frames 1 the first frame after the engine\n"
             "started",
     .store = [](RenderOptions& o, const OptionValue& v) { o.frames = int32_t(v.number); },
     .excludes = "--demo",
     .because = "the demo says how many frames"},
};

// Render writes PNG and nothing else, so -o needs no format row beside it and its help can name
// the file type outright.
constexpr Option<RenderOptions> kRenderOutputRows[] = {
    OutputRow<RenderOptions>("the PNG to write", "no output file: give -o FILE.png"),
};

// The order of kRenderViewRows matters to the reader of the help: the texts of --demo and --camera
// end in "then ..." and run on into the next row. Together they read as one sequence, first the
// demo's camera line, then --camera, then the frames. Moving a row would make that sequence wrong.
constexpr OptionGroup<RenderOptions> kRenderGroups[] = {
    {kTerrainOrDemoHeading, kTerrainOptionRows<RenderOptions>},
    {kEngineHeading, kEngineOptionRows<RenderOptions>},
    {"View and input, in this order after the terrain is made:", kRenderViewRows},
    {nullptr, kRenderOutputRows},
};

// The image size, the clock step and the other figures in this text are not computed from anything
// here, so they have to be edited by hand when the renderer changes.
constexpr OptionTable<RenderOptions> kRenderTable = {
    .usage = "Usage: quillmoor-tool render [OPTIONS] -o FILE.png\n",
    .about = "Draws frames with one engine in a window without a display and writes the\n"
             "last one to FILE.png (8-bit RGB, 800 x 600). The clock is simulated: it reads\n"
             "0 at start and moves on 16 ms as each frame begins, so the same command\n"
             "writes the same bytes.\n",
    .groups = kRenderGroups,
    .notes = kNoFileLeft,
    .help = &RenderOptions::help,
};

// timedemo

constexpr Option<TimedemoOptions> kTimedemoRunRows[] = {
    {.name = "FILE",
     .kind = OptionKind::Text,
     .help = "the demo to replay (as written by quillmoor --record FILE)",
     .store = [](TimedemoOptions& o, const OptionValue& v) { o.demo = std::string(v.text); },
     .missing = "no demo file given"},
    {.name = "--threads",
     .value = "N",
     .kind = OptionKind::Number,
     .low = 1,
     .high = 256,
     .help = "worker threads of the software device and of Mesa's\n"
             "llvmpipe (LP_NUM_THREADS), set before either starts",
     .store = [](TimedemoOptions& o, const OptionValue& v) { o.threads = int(v.number); }},
    {.name = "--trace",
     .value = "OUT",
     .kind = OptionKind::Text,
     .help = "one tab-separated line per replayed frame: frame index\n"
             "from 0, camera x, camera y, eye height, yaw, pitch,\n"
             "underwater (0/1), level, patch meshes drawn",
     .store = [](TimedemoOptions& o, const OptionValue& v) { o.trace = std::string(v.text); }},
};

// There is no terrain group, because the demo names the terrain. The first of the run rows has a
// name without a dash: it is the positional argument FILE of the usage line, and its missing text
// is for a command line without one.
constexpr OptionGroup<TimedemoOptions> kTimedemoGroups[] = {
    {kEngineHeading, kEngineOptionRows<TimedemoOptions>},
    {nullptr, kTimedemoRunRows},
};

// The order of the closing output lines is part of what this text promises: the final state, then
// the frame times, then the "N frames" line at the very end. Scripts may read that last line, so a
// change in the output has to keep the text true.
constexpr OptionTable<TimedemoOptions> kTimedemoTable = {
    .usage = "Usage: quillmoor-tool timedemo [OPTIONS] FILE\n",
    .about = "Replays the demo FILE through the viewer's frame loop on an engine in a\n"
             "window without a display, as fast as the engine draws, and ends standard\n"
             "output with the line 'N frames S seconds F fps', where S counts only the\n"
             "replayed frames (not start-up or terrain building); the line before it\n"
             "gives the median, fastest and slowest frame, and the one before that\n"
             "the state the replay ended in, as the last comment of a recording gives\n"
             "the state its session ended in. The clock the program sees is simulated\n"
             "as in render (16 ms a frame); the seeds a recording holds are replayed,\n"
             "and the seconds are measured.\n",
    .groups = kTimedemoGroups,
    .notes = "The terrain is the one the demo names. On any error one line goes to\n"
             "standard error, the exit status is 2 and no trace file is left behind.\n",
    .help = &TimedemoOptions::help,
};

} // namespace

// Refers to a constant with static storage, so the reference stays valid for the whole run, and
// callers see the very rows that ParseExportOptions uses.
const platform::OptionTable<ExportOptions>& ExportOptionTable()
{
    return kExportTable;
}

const platform::OptionTable<RenderOptions>& RenderOptionTable()
{
    return kRenderTable;
}

const platform::OptionTable<TimedemoOptions>& TimedemoOptionTable()
{
    return kTimedemoTable;
}

// The table handles one option at a time; what depends on two options together is checked here
// afterwards.
bool ParseExportOptions(std::span<const std::string_view> arguments, ExportOptions* options,
                        std::string* error)
{
    if (!platform::ParseCommandLine(kExportTable, arguments, options, error))
        return false;
    // Checked after the whole line is parsed, because --format may come after -o. Thus "-o -"
    // alone passes, raw32 being the default, while "-o - --format png16" is refused. A request for
    // help skips the check, so that help is shown even beside a combination that could not run.
    if (!options->help && options->output == "-" && options->format != ExportFormat::Raw32) {
        *error = "only raw32 can be written to standard output";
        return false;
    }
    return true;
}

bool ParseRenderOptions(std::span<const std::string_view> arguments, RenderOptions* options,
                        std::string* error)
{
    // The limits of --frames (1 to 1000000) and its conflict with --demo are stated in its row, so
    // they need no code of their own here.
    if (!platform::ParseCommandLine(kRenderTable, arguments, options, error))
        return false;
    // With --help the engine is not checked at all, so an engine choice that would be refused
    // cannot keep the help from being shown.
    return options->help || CheckEngineChoice(options->engine, error);
}

bool ParseTimedemoOptions(std::span<const std::string_view> arguments, TimedemoOptions* options,
                          std::string* error)
{
    if (!platform::ParseCommandLine(kTimedemoTable, arguments, options, error))
        return false;
    // Returns before the two checks below, for which a help request has no need.
    if (options->help)
        return true;
    // Comes before the trace check, so when both the engine and the trace are wrong the engine's
    // message is the one reported.
    if (!CheckEngineChoice(options->engine, error))
        return false;
    // Trace lines mixed into standard output would spoil the promise that the result line can be
    // found there, so "-" is refused before anything runs.
    if (options->trace == "-") {
        *error = "the trace cannot go to standard output (it carries the result line)";
        return false;
    }
    return true;
}

// Made from the same table as the parser, so an option added to a row array appears in the help
// and on the command line together.
void PrintExportHelp(FILE* out)
{
    platform::PrintCommandHelp(out, kExportTable);
}

void PrintRenderHelp(FILE* out)
{
    platform::PrintCommandHelp(out, kRenderTable);
}

void PrintTimedemoHelp(FILE* out)
{
    platform::PrintCommandHelp(out, kTimedemoTable);
}

} // namespace tool
