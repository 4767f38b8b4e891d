#pragma once

#include "engine/Engine.h"

#include <memory>

// Creates the combined engine for a graphics API (Api) and a render method
// (Method), with frameCounter set to the process-wide counter and methodId
// left for the caller. The pairs that exist: OpenGL with the quad-tree or
// occlusion method; Direct3D with the quad-tree, occlusion or one of the three
// shader methods. Any other pair gives nullptr.
std::unique_ptr<Engine> CreateEngine(int api, int method);
