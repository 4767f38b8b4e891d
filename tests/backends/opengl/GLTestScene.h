#pragma once

// Shared by the OpenGL back-end tests: a GL engine on a headless Mesa window,
// scripted message boxes, a frame counter that stands still, and small
// terrains and cameras.

#include "backends/opengl/GLEngine.h"
#include "engine/ComposedEngine.h"
#include "engine/FrameCounter.h"
#include "math/Matrix4.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Headless.h"
#include "platform/ScriptedDialogs.h"
#include "platform/Window.h"
#include "support/TestScene.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace gltest {

using testscene::CameraView;
using testscene::FlatHeights;
using testscene::HillHeights;
using testscene::Near;
using testscene::PixelAt;
using testscene::Rgb;

// OpenGL samples pixel centres at half coordinates.
inline bool ProjectToPicture(const Engine& engine, Vec3 world, int* x, int* y)
{
    return testscene::ProjectToPicture(engine, world, x, y, testscene::PixelCentres::kHalf);
}

} // namespace gltest
