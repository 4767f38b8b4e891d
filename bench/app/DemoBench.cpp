// The demo parser on what long recordings look like: 400,000 frame lines
// (about 2.4 MB, some 20 minutes at 300 frames a second with the mouse moving
// and keys held now and then), as text and read from a file, and one line
// of a million scan codes.

#include "app/Demo.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// `lines` frame lines whose motion changes every line, as a recording with
// the mouse moving gives them, with a few held keys now and then.
std::string Recording(int lines)
{
    std::string text = "quillmoor-demo 2\nterrain seed 7\n";
    uint32_t state = 12345;
    for (int k = 0; k < lines; ++k) {
        state = state * 214013u + 2531011u;
        const int dx = int(state >> 16 & 7) - 3;
        const int dy = int(state >> 20 & 3) - 1;
        text += "1 " + std::to_string(dx) + ' ' + std::to_string(dy);
        if (k % 50 < 10)
            text += " 17";
        if (k % 700 == 0)
            text += " 30 32";
        text += '\n';
    }
    return text;
}

void ParseEveryIteration(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        Demo demo;
        int line = 0;
        std::string error;
        if (!ParseDemo(text, &demo, &line, &error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(demo.runs.size());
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
        benchmark::DoNotOptimize(demo.runs.size());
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
