#pragma once

struct ImDrawData;
struct SDL_Renderer;
struct SDL_Texture;

// Draws Dear ImGui's draw lists with an SDL_Renderer (SDL_RenderGeometryRaw),
// for the software renderer of the options dialog. Texture ids are
// SDL_Texture pointers. Works on the current ImGui context; the renderer must
// outlive this object.
class ImGuiSdlRenderer {
public:
    explicit ImGuiSdlRenderer(SDL_Renderer* renderer) : renderer(renderer) {}
    ~ImGuiSdlRenderer();
    ImGuiSdlRenderer(const ImGuiSdlRenderer&) = delete;
    ImGuiSdlRenderer& operator=(const ImGuiSdlRenderer&) = delete;

    // Builds the font atlas of the current context into a texture.
    bool CreateFontTexture();
    void Render(const ImDrawData* data);

private:
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* fontTexture = nullptr;
};
