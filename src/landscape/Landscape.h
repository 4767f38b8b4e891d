#pragma once

#include "engine/Types.h"
#include "landscape/Camera.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class Engine;

// The terrain: a square fractal heightmap at level 0 to 5 (4^level + 1
// samples per side, row-major, columns along ground x), the roughness of the
// next fill and the camera that walks over it. Every change is handed to the
// current engine (mesh, light angle, camera). All operations run on the main
// thread between two frames.
//
// There is one process-wide Landscape (Instance()), the viewer's: the terrain
// outlives every engine, which it reaches through `engine`. The class stays
// constructible so that tests and the tool own theirs.
class Landscape {
public:
    // Returns a new array of `count` floats, or null when memory is short.
    using HeightAllocator = std::unique_ptr<float[]> (*)(size_t count);

    static constexpr uint32_t FixedSeed = 18781085;

    Landscape() = default;
    Landscape(const Landscape&) = delete;
    Landscape& operator=(const Landscape&) = delete;

    // The process-wide Landscape.
    static Landscape& Instance();

    // A new random terrain at level 5; resets roughness and camera position.
    void NewTerrain();
    // The fixed example terrain (the same bits on every run); also resets
    // the camera angles and the sun angle.
    void ExampleTerrain();
    // One level finer, then a fill. Nothing happens at level 5.
    void LevelUp();
    // One level coarser, keeping every fourth sample; no new randomness.
    // Nothing happens below level 4.
    void LevelDown();
    // Re-randomises every sample off the 4-step grid of the current level
    // (and flattens spikes at level 5).
    void RemakeLevel();
    // Hands the current heightmap to the engine again.
    void RebuildMesh();
    int GetLevel() const { return level; }

    // 0 forward, 1 back, 2 left, 3 right; one step per call (per frame).
    void Move(int direction);
    // Relative mouse motion of one frame turns the camera.
    void MouseLook(int dx, int dy);
    // Clamps the camera, puts the eye 0.2 above the ground and hands the view
    // matrix to the engine.
    void UpdateCamera();
    // Turns the sun by `delta` degrees (wrapping 360 to 0 and below 0 to
    // 359), sends it to the engine and returns the new angle.
    int ChangeLightAngle(int delta);
    void SwitchFullScreen(WindowHandle window);
    void ToggleCloudsCmd();

    // Height of the ground under (x, y) on the current heightmap, by the
    // triangle of the cell the point lies in; x and y must lie in [0, 40].
    double GroundHeight(float x, float y) const;

    // Samples per side of the current level.
    int SamplesPerSide() const { return (1 << (2 * level)) + 1; }
    size_t SampleCount() const { return size_t(SamplesPerSide()) * size_t(SamplesPerSide()); }

    // The fields, in their documented order.
    int32_t remakeCounter = 0; // fills so far; a fill at a new value <= 0 uses FixedSeed
    int32_t level = 0;
    int32_t lightAngle = 0; // whole degrees, 0..360
    float roughness = 0.0f; // scale of the random displacement of the next fill
    Camera camera;
    std::unique_ptr<float[]> heights; // SampleCount() floats, or none
    bool building = false;            // set while NewTerrain raises the levels
    Engine* engine = nullptr;         // the current engine, not owned; may be null

    // Where new level arrays come from; tests replace it to make it fail.
    HeightAllocator allocateHeights = DefaultHeightAllocator;
    static std::unique_ptr<float[]> DefaultHeightAllocator(size_t count);

    // The spike pass of a level-5 fill on an n x n row-major heightmap: row
    // by row, left to right, every sample (grid samples too) is lowered in
    // steps of 0.01 while at least three of its neighbours lie more than 0.01
    // below it. Later samples see the lowered values.
    static void FlattenSpikes(float* heights, int n);

private:
    bool RaiseLevel();
    bool MakeNewTerrain();
    void Fill();
    void ReportAllocationFailure(int newLevel);
};
