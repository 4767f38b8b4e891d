// The demo parser on arbitrary text. What it accepts must be written back by
// FormatDemo to a text that parses to the same record; what it refuses gets
// one printable line.

#include "app/Demo.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool SameCamera(const std::optional<DemoCamera>& a, const std::optional<DemoCamera>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    // Bit for bit: %.9g brings every float back exactly (NaN included).
    return !a || std::memcmp(&*a, &*b, sizeof(DemoCamera)) == 0;
}

bool Same(const Demo& a, const Demo& b)
{
    if (a.version != b.version || a.seed != b.seed || !SameCamera(a.camera, b.camera) ||
        a.startSeeds != b.startSeeds || a.startOutcomes != b.startOutcomes ||
        a.StepCount() != b.StepCount() || a.FrameCount() != b.FrameCount())
        return false;
    for (size_t i = 0; i < a.StepCount(); ++i) {
        const DemoStep x = a.Step(i);
        const DemoStep y = b.Step(i);
        if (x.count != y.count || x.dx != y.dx || x.dy != y.dy ||
            !std::ranges::equal(x.codes, y.codes) || !std::ranges::equal(x.seeds, y.seeds) ||
            x.dialog != y.dialog || !std::ranges::equal(x.outcomes, y.outcomes))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Demo demo;
    int line = -1;
    std::string error;
    if (!ParseDemo(text, &demo, &line, &error)) {
        if (error.empty() || line < 0)
            std::abort(); // one line naming the problem ...
        for (const char c : error)
            if (c < 0x20 || c > 0x7E)
                std::abort(); // ... in which the file's control bytes are escaped
        return 0;
    }
    const std::string written = FormatDemo(demo);
    Demo again;
    if (!ParseDemo(written, &again, &line, &error) || !Same(demo, again))
        std::abort();
    return 0;
}
