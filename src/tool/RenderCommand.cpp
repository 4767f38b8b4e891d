#include "tool/RenderCommand.h"

#include "platform/OutputFile.h"
#include "tool/PngFile.h"

#include <png.h>

namespace tool {
namespace {

constexpr const char* kCommand = "render";

} // namespace

bool WritePngRgb8(FILE* out, const platform::Picture& picture, std::string* error)
{
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() != size_t(picture.width) * size_t(picture.height)) {
        *error = "no picture was drawn";
        return false;
    }
    std::vector<png_byte> pixels(picture.pixels.size() * 3);
    for (size_t k = 0; k < picture.pixels.size(); ++k) {
        const uint32_t argb = picture.pixels[k];
        pixels[3 * k] = png_byte(argb >> 16);
        pixels[3 * k + 1] = png_byte(argb >> 8);
        pixels[3 * k + 2] = png_byte(argb);
    }
    std::vector<const uint8_t*> rows(size_t(picture.height));
    for (int r = 0; r < picture.height; ++r)
        rows[size_t(r)] = &pixels[size_t(r) * size_t(picture.width) * 3];

    return WritePng(out, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, rows.data(), error);
}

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
        demo.runs.push_back({options.frames, 0, 0, {}});
    }

    platform::OutputFile output;
    if (!output.Open(options.output, &error)) {
        ReportError(kCommand, error);
        return kExitFailure;
    }

    platform::Picture picture;
    {
        RenderSession session;
        if (!session.Start(options.engine, demo.seed, demo.camera, &error)) {
            ReportError(kCommand, error);
            return kExitFailure;
        }
        if (options.camera)
            session.PlaceCamera(*options.camera);
        for (const DemoRun& run : demo.runs) {
            for (int32_t k = 0; k < run.count && !session.QuitRequested(); ++k)
                session.Frame(run);
        }
        picture = session.Capture();
    }

    if (!WritePngRgb8(output.Stream(), picture, &error)) {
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
