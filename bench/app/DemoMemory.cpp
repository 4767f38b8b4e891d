// The demo parser's memory on a recording of any length, measured in a
// process of its own so that nothing else counts:
//   quillmoor_bench_demo_memory write LINES FILE   writes a recording
//   quillmoor_bench_demo_memory read FILE [OUT]    reads it (and writes it
//       to OUT) and prints the steps, frames, seconds taken and the
//       process's peak resident size
// (Google Benchmark runs every case in one process, whose peak is theirs all.)

#include "Recording.h"
#include "app/Demo.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: quillmoor_bench_demo_memory write LINES FILE | read FILE [OUT]\n");
    return 2;
}

int Write(const char* lines, const char* path)
{
    char* end = nullptr;
    const long long count = std::strtoll(lines, &end, 10);
    if (*lines == '\0' || *end != '\0' || count < 0) {
        std::fprintf(
            stderr, "quillmoor_bench_demo_memory: LINES must be a whole number, not '%s'\n", lines);
        return 2;
    }
    const std::string text = Recording(count);
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "quillmoor_bench_demo_memory: cannot write %s\n", path);
        return 1;
    }
    return 0;
}

int Read(const char* path, const char* out)
{
    const auto begin = std::chrono::steady_clock::now();
    Demo demo;
    std::string error;
    if (!ReadDemoFile(path, &demo, &error)) {
        std::fprintf(stderr, "quillmoor_bench_demo_memory: %s\n", error.c_str());
        return 1;
    }
    if (out && !WriteDemoFile(out, demo, {}, &error)) {
        std::fprintf(stderr, "quillmoor_bench_demo_memory: %s\n", error.c_str());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%zu steps %lld frames %.3f seconds peak %.1f MB\n", demo.StepCount(),
                static_cast<long long>(demo.FrameCount()), seconds,
                double(usage.ru_maxrss) / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 4)
        return Write(argv[2], argv[3]);
    if (mode == "read" && (argc == 3 || argc == 4))
        return Read(argv[2], argc == 4 ? argv[3] : nullptr);
    return Usage();
}
