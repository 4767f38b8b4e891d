/*
 * Hands out one glyph set per character height, loading it at the first request and answering
 * later ones from a static map, so the returned pointers stay valid while the map grows.
 */
#include "device9/d3dx/Glyphs.h"

#include <map>
#include <memory>

namespace d3dx {

const GlyphSet* ArialGlyphs(int pixelHeight)
{
    // Only the main thread draws text; the sets live until the program ends.
    static std::map<int, std::unique_ptr<GlyphSet>> loaded;
    if (pixelHeight <= 0 || pixelHeight > 256)
        return nullptr;
    auto found = loaded.find(pixelHeight);
    if (found != loaded.end())
        return found->second.get();
    auto set = std::make_unique<GlyphSet>();
    set->glyphs = platform::LoadCoverageGlyphs(GlyphSet::kFirst, GlyphSet::kCount, pixelHeight);
    const platform::FontMetrics metrics = platform::GetFontMetrics(pixelHeight);
    set->ascent = metrics.ascent;
    set->lineHeight = metrics.lineHeight;
    // An incomplete set is stored as null, so a height that failed once isn't loaded again.
    if (set->glyphs.size() != size_t(GlyphSet::kCount) || set->lineHeight <= 0)
        set.reset();
    return loaded.emplace(pixelHeight, std::move(set)).first->second.get();
}

} // namespace d3dx
