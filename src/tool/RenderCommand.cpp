/*
 * Draws a demo, or a number of frames without input on one terrain, in a headless session and
 * saves the last picture as a PNG. The second case is turned into a demo as well, so a single
 * replay path serves both. The picture is taken out before the session ends, then written to an
 * output that is kept once committed; each failure on the way reports an error and returns.
 */
#include "tool/RenderCommand.h"

#include "platform/OutputFile.h"
#include "platform/PngFile.h"

namespace tool {
namespace {

constexpr const char* kCommand = "render";

} // namespace

int RunRender(std::vector<std::string_view> arguments)
{
    RenderOptions options;
    std::string error;
    if (!ParseRenderOptions(arguments, &options, &error)) {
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
        demo.AddFrames(options.frames, 0, 0, {});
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
        // Placed after the start, so it overrides the demo's own camera, and before the replay,
        // whose input moves on from it.
        if (options.camera)
            session.PlaceCamera(*options.camera);
        session.Replay(demo);
        picture = session.Capture();
    }

    if (!platform::WritePicturePng(output.Stream(), picture, &error)) {
        ReportError(kCommand, output.WriteFailed() ? output.WriteError() : error);
        return kExitFailure;
    }
    if (!output.Commit(&error)) {
        ReportError(kCommand, error);
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace tool
