#pragma once

// Shared by the Direct3D back-end tests: small terrains, the viewer's camera
// matrix and the projection of world points into the 800 x 600 picture.

#include "engine/Engine.h"
#include "support/TestScene.h"

namespace d3dtest {

using testscene::CameraView;
using testscene::FlatHeights;
using testscene::HillHeights;
using testscene::Near;
using testscene::PixelAt;
using testscene::Rgb;

// Direct3D 9 samples pixel centres at integer coordinates.
inline bool ProjectToPicture(const Engine& engine, Vec3 world, int* x, int* y)
{
    return testscene::ProjectToPicture(engine, world, x, y, testscene::PixelCentres::kInteger);
}

} // namespace d3dtest
