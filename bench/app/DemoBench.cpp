// The demo parser on what long recordings look like: 400,000 frame lines
// (about 2.4 MB, some 20 minutes at 300 frames a second with the mouse moving
// and keys held now and then), as text and read from a file, and one line
// of a million scan codes.

#include "Recording.h"
#include "app/Demo.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

void ParseEveryIteration(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        Demo demo;
        int line = 0;
        std::string error;
        if (!ParseDemo(text, &demo, &line, &error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(demo.StepCount());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_ParseRecording400kLines(benchmark::State& state)
{
    ParseEveryIteration(state, Recording(400000));
}
BENCHMARK(BM_ParseRecording400kLines)->Unit(benchmark::kMillisecond);

void BM_ReadRecordingFile400kLines(benchmark::State& state)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("quillmoor-bench-" + std::to_string(::getpid()) + ".demo");
    const std::string text = Recording(400000);
    std::ofstream(path, std::ios::binary) << text;
    for (auto _ : state) {
        Demo demo;
        std::string error;
        if (!ReadDemoFile(path.string(), &demo, &error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(demo.StepCount());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    std::filesystem::remove(path);
}
BENCHMARK(BM_ReadRecordingFile400kLines)->Unit(benchmark::kMillisecond);

void BM_ParseOneLineOfAMillionCodes(benchmark::State& state)
{
    std::string text = "quillmoor-demo 1\nterrain example\n1 0 0";
    for (int k = 0; k < 1000000; ++k)
        text += k % 2 ? " 17" : " 200";
    text += '\n';
    ParseEveryIteration(state, text);
}
BENCHMARK(BM_ParseOneLineOfAMillionCodes)->Unit(benchmark::kMillisecond);

} // namespace
