/*
 * Hands patch building and drawing to the shared grid helpers, unchanged.
 */
#include "engine/methods/QuadTreeMethod.h"

#include "engine/methods/PatchGrid.h"

void QuadTreeMethod::DrawTerrain()
{
    DrawVisiblePatches(*this);
}

void QuadTreeMethod::BuildPatches(int level)
{
    BuildPatchGrid(*this, level);
}
