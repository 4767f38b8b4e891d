/*
 * Replays a demo and prints the median, fastest and slowest frame time, the end state and the
 * frame rate. Time is taken around each frame alone, by a pair of hooks that share one start
 * point, so dialog commands and trace writing stay out of the figures. A requested trace is
 * committed before the figures are printed, so a failed commit gives none.
 */
#include "tool/TimedemoCommand.h"

#include "device9/Direct3D9.h"
#include "platform/OutputFile.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace tool {
namespace {

constexpr const char* kCommand = "timedemo";

} // namespace

int RunTimedemo(std::vector<std::string_view> arguments)
{
    TimedemoOptions options;
    std::string error;
    if (!ParseTimedemoOptions(arguments, &options, &error)) {
        ReportError(kCommand, error);
        return kExitFailure;
    }
    if (options.help) {
        PrintTimedemoHelp(stdout);
        return kExitOk;
    }
    Demo demo;
    if (!ReadDemoFile(options.demo, &demo, &error)) {
        ReportError(kCommand, error);
        return kExitFailure;
    }
    platform::OutputFile trace;
    // Opened before the replay, so a path that cannot be opened ends the command before any frame
    // is run.
    if (!options.trace.empty() && !trace.Open(options.trace, &error)) {
        ReportError(kCommand, error);
        return kExitFailure;
    }

    // Both thread counts are read when a device or context is made.
    if (options.threads > 0) {
        device9::SetWorkerThreads(options.threads);
        ::setenv("LP_NUM_THREADS", std::to_string(options.threads).c_str(), 1);
    }

    using Clock = std::chrono::steady_clock;
    Clock::duration spent{};
    int64_t frames = 0;
    std::vector<double> frameTimes; // seconds, one per replayed frame
    // Room for up to 1048576 times is made at once; a longer demo makes the vector grow, in the
    // hook after the time is taken.
    frameTimes.reserve(size_t(std::min<int64_t>(demo.FrameCount(), 1 << 20)));
    std::string endState;
    {
        RenderSession session;
        if (!session.Start(options.engine, demo, &error)) {
            ReportError(kCommand, error);
            return kExitFailure;
        }
        // Trace lines go to the output's temporary file as the frames run
        // (after each frame's time is taken); a failed write is kept by the
        // output and reported when the replay ends.
        FILE* const traceStream = options.trace.empty() ? nullptr : trace.Stream();
        Clock::time_point begin;
        frames = session.Replay(
            demo, [&](int64_t) { begin = Clock::now(); },
            [&](int64_t frame) {
                // Read first, ahead of the bookkeeping and trace formatting below, which would
                // otherwise count as frame time.
                const Clock::duration took = Clock::now() - begin;
                spent += took;
                frameTimes.push_back(std::chrono::duration<double>(took).count());
                if (traceStream && !trace.WriteFailed()) {
                    const std::string line =
                        TraceLine(frame, session.GetLandscape(), session.GetEngine());
                    std::fwrite(line.data(), 1, line.size(), traceStream);
                }
            });
        // Taken while the session lives, since its landscape and engine end with it.
        endState = SessionState(session.GetLandscape(), session.GetEngine());
    }

    if (!options.trace.empty() && !trace.Commit(&error)) {
        ReportError(kCommand, error);
        return kExitFailure;
    }
    if (!frameTimes.empty()) {
        std::sort(frameTimes.begin(), frameTimes.end());
        const size_t n = frameTimes.size();
        // Four sorted times 1, 2, 3, 10 average entries 1 and 2 to 2.5; with five, entry 2 is the
        // median.
        const double median =
            n % 2 ? frameTimes[n / 2] : (frameTimes[n / 2 - 1] + frameTimes[n / 2]) / 2.0;
        std::printf("frame times: median %.3f ms, fastest %.3f ms, slowest %.3f ms\n",
                    median * 1000.0, frameTimes.front() * 1000.0, frameTimes.back() * 1000.0);
    }
    std::printf("state at the end: %s\n", endState.c_str());
    const double seconds = std::chrono::duration<double>(spent).count();
    // No frames, or no measurable time, gives 0 fps instead of a division by zero.
    const double fps = seconds > 0.0 ? double(frames) / seconds : 0.0;
    std::printf("%lld frames %.6f seconds %.2f fps\n", static_cast<long long>(frames), seconds,
                fps);
    return kExitOk;
}

} // namespace tool
