/*
 * Draws ImGui's output through SDL. CreateFontTexture uploads the font atlas and stores the
 * texture's pointer in it as the texture id; draw commands carry that id back to Render, which
 * hands it to SDL. So the texture must exist before a frame with text is built, and the same ImGui
 * context must still be current when this object is destroyed.
 */
#include "platform/ImGuiSdlRenderer.h"

#include <SDL.h>
#include <imgui.h>

ImGuiSdlRenderer::~ImGuiSdlRenderer()
{
    if (fontTexture) {
        // The atlas would otherwise keep a pointer to a destroyed texture.
        ImGui::GetIO().Fonts->SetTexID(nullptr);
        SDL_DestroyTexture(fontTexture);
        fontTexture = nullptr;
    }
}

bool ImGuiSdlRenderer::CreateFontTexture()
{
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Builds the atlas if that has not been done yet. The pixels remain the atlas's property, so
    // they are not freed here.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // ABGR8888 is R, G, B, A in memory order on a little-endian machine, as
    // the atlas stores it.
    fontTexture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC,
                                    width, height);
    if (!fontTexture)
        return false;
    SDL_UpdateTexture(fontTexture, nullptr, pixels, width * 4);
    // Without blending, the transparent texels around a glyph would overwrite what lies behind it.
    SDL_SetTextureBlendMode(fontTexture, SDL_BLENDMODE_BLEND);
    io.Fonts->SetTexID(static_cast<ImTextureID>(fontTexture));
    return true;
}

void ImGuiSdlRenderer::Render(const ImDrawData* data)
{
    if (!data || data->DisplaySize.x <= 0.0f || data->DisplaySize.y <= 0.0f)
        return;
    const ImVec2 origin = data->DisplayPos;
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        const ImDrawVert* vertices = list->VtxBuffer.Data;
        const ImDrawIdx* indices = list->IdxBuffer.Data;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            // User callbacks are skipped, not called.
            if (cmd.UserCallback || cmd.ElemCount == 0)
                continue;
            // ImGui gives two corners, SDL wants a corner and a size: with the origin at 0, (10,
            // 20, 110, 50) becomes x 10, y 20, w 100, h 30.
            const SDL_Rect clip{int(cmd.ClipRect.x - origin.x), int(cmd.ClipRect.y - origin.y),
                                int(cmd.ClipRect.z - cmd.ClipRect.x),
                                int(cmd.ClipRect.w - cmd.ClipRect.y)};
            if (clip.w <= 0 || clip.h <= 0)
                continue;
            SDL_RenderSetClipRect(renderer, &clip);
            // Indices count from the command's own first vertex, so the base pointer moves and the
            // count shrinks: 1000 vertices with an offset of 600 leave 400.
            const ImDrawVert* first = vertices + cmd.VtxOffset;
            // ImGui's packed colour is R, G, B, A in memory order, like SDL_Color.
            SDL_RenderGeometryRaw(
                renderer, static_cast<SDL_Texture*>(cmd.GetTexID()), &first->pos.x,
                int(sizeof(ImDrawVert)), reinterpret_cast<const SDL_Color*>(&first->col),
                int(sizeof(ImDrawVert)), &first->uv.x, int(sizeof(ImDrawVert)),
                list->VtxBuffer.Size - int(cmd.VtxOffset), indices + cmd.IdxOffset,
                int(cmd.ElemCount), int(sizeof(ImDrawIdx)));
        }
    }
    // The clip rectangle stays set in the renderer and would cut off whatever is drawn next.
    SDL_RenderSetClipRect(renderer, nullptr);
}
