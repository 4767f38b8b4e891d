#include "tool/RenderCommand.h"

#include "platform/OutputFile.h"
#include "platform/PngFile.h"


namespace tool {
namespace {

constexpr const char* kCommand = "render";

} // namespace

void PrintRenderHelp(FILE* out)
{
    std::fprintf(out,
                 "Usage: quillmoor-tool render [OPTIONS] -o FILE.png\n"
                 "\n"
                 "Draws frames with one engine in a window without a display and writes the\n"
                 "last one to FILE.png (8-bit RGB, 800 x 600). The clock is simulated: it reads\n"
                 "0 at start and moves on 16 ms as each frame begins, so the same command\n"
                 "writes the same bytes.\n"
                 "\n"
                 "%s"
                 "  (with --demo, the demo's terrain line decides; a different --example or\n"
                 "  --seed is an error)\n"
                 "\n"
                 "%s"
                 "\n"
                 "View and input, in this order after the terrain is made:\n"
                 "  --demo FILE      the demo's camera line, if any, then ...\n"
                 "  --camera X,Y,YAW,PITCH\n"
                 "                   ground position and angles in radians (clamped as the\n"
                 "                   viewer clamps them), then ...\n"
                 "  the frames of the demo, or --frames N (1 to 1000000) with no input;\n"
                 "  the default 30 gives a frame as the viewer shows it in flight (the\n"
                 "  sky and the rate text settled), --frames 1 the first frame after the\n"
                 "  engine started\n"
                 "\n"
                 "  -o FILE          the PNG to write\n"
                 "  --help           this text\n"
                 "\n"
                 "On any error one line goes to standard error, the exit status is 2 and no\n"
                 "output file is left behind.\n",
                 TerrainOptionsHelp(), EngineOptionsHelp());
}

int RunRender(std::vector<std::string_view> arguments)
{
    RenderOptions options;
    std::string error;
    if (!ParseRenderOptions(std::move(arguments), &options, &error)) {
        ReportError(kCommand, error);
        return kExitFailure;
    }
    if (options.help) {
        PrintRenderHelp(stdout);
        return kExitOk;
    }

    Demo demo;
    if (!options.demo.empty()) {
        if (!LoadDemo(options.demo, options.terrain, &demo, &error)) {
            ReportError(kCommand, error);
            return kExitFailure;
        }
        if (demo.FrameCount() == 0) {
            ReportError(kCommand, options.demo + ": the demo has no frames to draw");
            return kExitFailure;
        }
    } else {
        demo.seed = options.terrain.seed;
        DemoRun still;
        still.count = int32_t(options.frames.value_or(30));
        demo.runs.push_back(still);
    }

    platform::OutputFile output;
    if (!output.Open(options.output, &error)) {
        ReportError(kCommand, error);
        return kExitFailure;
    }

    platform::Picture picture;
    {
        RenderSession session;
        if (!session.Start(options.engine, demo, &error)) {
            ReportError(kCommand, error);
            return kExitFailure;
        }
        if (options.camera)
            session.PlaceCamera(*options.camera);
        session.Replay(demo);
        picture = session.Capture();
    }

    if (!platform::WritePicturePng(output.Stream(), picture, &error)) {
        ReportError(kCommand, "cannot write " + options.output + ": " + error);
        return kExitFailure;
    }
    if (!output.Commit(&error)) {
        ReportError(kCommand, error);
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace tool
