#pragma once

#include "engine/Engine.h"

// The patch grid shared by every render method. The terrain of level L
// (4^L quads per side) is cut into n x n patches of 32 x 32 quads, n = 2, 8 or
// 32 for levels 3, 4 and 5; patch (i, j), column i along x and row j along z,
// is record j * n + i of `patches`. Each patch is stored by the back end as one
// triangle strip of 2081 vertices (2079 triangles, 31 of them the zero-area
// turns between row pairs) and bounded by an axis-aligned box.
//
// These helpers work on the record only through the Engine operations, so any
// render method can use them whatever back end it is joined with.

// Rebuilds the grid from `engine.vertices` and then frees them. When
// `layoutDirty` is set, or when there is no grid of the right size for `level`,
// every old patch mesh (and box mesh) is released and a new grid with new
// handles is made; otherwise the existing meshes are refilled and keep their
// handles. A level other than 3, 4 or 5, or missing vertices, shows a message,
// frees whatever vertices there are, leaves the grid as it was and returns false.
bool BuildPatchGrid(Engine& engine, int level);

// Patches per side of the grid for `level` (3, 4 or 5).
int PatchesPerSide(int level);

// Fills `patch.box` for the patch whose low corner is (x0, z0) and whose side
// is `size`, from the lowest and highest height its vertices reached. A flat
// patch (minHeight == maxHeight) keeps a box of zero height: its top and bottom
// planes are still defined, and its four side planes, which three corners of a
// zero-height face cannot define, get the axis normals that every box of
// positive height has, so the box test still finds it where the frustum sees it.
void SetPatchBox(TerrainPatch& patch, float x0, float z0, float size, float minHeight,
                 float maxHeight);

// Draws, in record order, the patch mesh of every patch whose box is visible,
// and counts them in patchesDrawn.
void DrawVisiblePatches(Engine& engine);
