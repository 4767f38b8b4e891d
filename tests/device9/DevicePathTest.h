#pragma once

// The fixture of the tests that draw one scene on the device's fast paths
// and on its general paths and compare the bytes: the picture read back,
// its comparison, the counts of the paths taken in between, and a device
// whose paths and worker threads are put back at the end.

#include "DeviceTestSupport.h"
#include "device9/paths/Paths.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace device9test {

// The colour and depth bytes of a target (depth as float bits, row by row)
// and the sample counts of the queries drawn into it, in their order.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> colour, depth;
    std::vector<DWORD> samples;
};

// The device's target of width x height pixels, after all drawing so far.
inline Picture ReadPicture(IDirect3DDevice9* device, int width, int height)
{
    Picture out;
    out.width = width;
    out.height = height;
    int pitch = 0;
    const uint32_t* colour = device9::testing::BackBuffer(device, &pitch);
    const float* depth = device9::testing::DepthBuffer(device, &pitch);
    out.colour.resize(size_t(width) * size_t(height));
    out.depth.resize(out.colour.size());
    for (int y = 0; y < height; ++y) {
        std::memcpy(out.colour.data() + size_t(y) * width, colour + size_t(y) * pitch,
                    size_t(width) * 4);
        std::memcpy(out.depth.data() + size_t(y) * width, depth + size_t(y) * pitch,
                    size_t(width) * 4);
    }
    return out;
}

// Success when `actual` has the bytes and counts of `expected`; otherwise
// how many pixels differ and where the first one is.
inline ::testing::AssertionResult SamePicture(const Picture& expected, const Picture& actual)
{
    if (actual.width != expected.width || actual.height != expected.height)
        return ::testing::AssertionFailure()
               << actual.width << " x " << actual.height << " pixels, not " << expected.width
               << " x " << expected.height;
    size_t colourDiffers = 0, depthDiffers = 0, first = expected.colour.size();
    for (size_t i = 0; i < expected.colour.size(); ++i) {
        const bool colour = actual.colour[i] != expected.colour[i];
        const bool depth = actual.depth[i] != expected.depth[i];
        if ((colour || depth) && first == expected.colour.size())
            first = i;
        colourDiffers += colour;
        depthDiffers += depth;
    }
    if (colourDiffers || depthDiffers) {
        const size_t w = size_t(expected.width);
        return ::testing::AssertionFailure()
               << colourDiffers << " colours and " << depthDiffers
               << " depths differ, the first at x " << first % w << ", y " << first / w
               << ": colour " << std::hex << actual.colour[first] << " for "
               << expected.colour[first] << ", depth bits " << actual.depth[first] << " for "
               << expected.depth[first];
    }
    if (actual.samples != expected.samples) {
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << "query counts differ:";
        for (size_t i = 0; i < std::max(actual.samples.size(), expected.samples.size()); ++i) {
            const auto at = [i](const std::vector<DWORD>& v) {
                return i < v.size() ? std::to_string(v[i]) : std::string("none");
            };
            if (at(actual.samples) != at(expected.samples))
                failure << " query " << i << " counted " << at(actual.samples) << " for "
                        << at(expected.samples) << ";";
        }
        return failure;
    }
    return ::testing::AssertionSuccess();
}

// The uses of every path since the tally was made.
class PathTally {
public:
    PathTally()
    {
        for (int i = 0; i < device9::kPathCount; ++i)
            start[i] = device9::Taken(device9::Path(1u << i));
    }

    uint64_t Rose(device9::Path p) const { return device9::Taken(p) - start[device9::IndexOf(p)]; }

private:
    uint64_t start[device9::kPathCount];
};

// A device on a width x height target (set them in the constructor), every
// path allowed at the start; the paths and the worker threads as they were
// at the end.
class DevicePathTest : public DeviceTest {
protected:
    void TearDown() override
    {
        DeviceTest::TearDown();
        device9::SetWorkerThreads(savedThreads);
    }

    Picture Read() { return ReadPicture(device, width, height); }

    // The camera of the pixel-path scenes: world and view the identity, a
    // 45-degree perspective from 0.5 to 200, linear vertex fog from 1 to 30
    // (whether fog is on, and its colour, are the scene's own).
    void UseSceneCamera()
    {
        const D3DMATRIX identity = Identity();
        const D3DMATRIX projection = Perspective(0.7853982f, 800.0f / 600.0f, 0.5f, 200.0f);
        device->SetTransform(D3DTS_WORLD, &identity);
        device->SetTransform(D3DTS_VIEW, &identity);
        device->SetTransform(D3DTS_PROJECTION, &projection);
        device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        device->SetRenderState(D3DRS_FOGSTART, FloatBits(1.0f));
        device->SetRenderState(D3DRS_FOGEND, FloatBits(30.0f));
    }

    device9::PathGuard paths{device9::kAllPaths};
    const int savedThreads = device9::WorkerThreads();
};

// The skip of a test whose path the processor cannot run.
#define SKIP_UNLESS_RUNNABLE(path)                                                                 \
    do {                                                                                           \
        if (!device9::Runnable(path))                                                              \
            GTEST_SKIP() << device9::PathName(path)                                                \
                         << ((device9::kAvx512Paths & device9::Bit(path)) != 0                     \
                                 ? " needs AVX-512, which this processor lacks"                    \
                                 : " needs AVX2, which this processor lacks");                     \
    } while (0)

} // namespace device9test
