// The device's draws: the vertex layout, fixed-function and pixel state
// taken from the recorded state, and the draw handed to the renderer.

#include "device9/api/Device.h"
#include "device9/geometry/ShaderStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace device9 {

namespace {

// Red sits in bits 16 to 23, so it goes to out[0]; the alpha byte is dropped. For 0x00FF8000 the
// result is 1.0, about 0.502 (128 / 255) and 0.0.
void UnpackRgb(D3DCOLOR c, float out[3])
{
    out[0] = float((c >> 16) & 0xFF) / 255.0f;
    out[1] = float((c >> 8) & 0xFF) / 255.0f;
    out[2] = float(c & 0xFF) / 255.0f;
}

// The vertex count of a draw; 0 for an unknown type or a count too large to
// be real (more than 2^24 primitives).
UINT VerticesFor(D3DPRIMITIVETYPE type, UINT primitives)
{
    // The cap also keeps the sums below inside 32 bits: a list of 2^24 triangles needs 3 *
    // 16777216 = 50331648 vertices.
    if (primitives > (1u << 24))
        return 0;
    switch (type) {
    case D3DPT_TRIANGLELIST:
        return 3 * primitives;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        // The first triangle takes three vertices and each later one adds a single vertex, so 4
        // triangles need 6. Zero primitives would give 2 here, not 0, so callers test for an empty
        // draw on its own.
        return primitives + 2;
    case D3DPT_LINELIST:
        return 2 * primitives;
    case D3DPT_LINESTRIP:
        return primitives + 1;
    case D3DPT_POINTLIST:
        return primitives;
    default:
        return 0;
    }
}

} // namespace

// Walks the components in the order in which they lie in memory, with w as the running offset in
// 32-bit words, so the order of the tests matters. Position, normal, diffuse and one texture set
// give offsets 0, 3, 6 and 7 and 9 words (36 bytes) per vertex. The result is written only on
// success.
bool FvfLayout(DWORD fvf, VertexLayout* layout)
{
    VertexLayout l;
    int w = 0;
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    if (position == D3DFVF_XYZ) {
        l.position = w;
        w += 3;
    } else if (position == D3DFVF_XYZRHW) {
        l.position = w;
        l.rhw = true;
        w += 4;
    } else if (position != 0) {
        return false;
    }
    if (fvf & D3DFVF_NORMAL) {
        l.normal = w;
        w += 3;
    }
    // The point size gets no field in the layout, but its word must be counted or all later
    // offsets would be one too low.
    if (fvf & D3DFVF_PSIZE)
        w += 1;
    if (fvf & D3DFVF_DIFFUSE)
        l.diffuse = w++;
    if (fvf & D3DFVF_SPECULAR)
        l.specular = w++;
    const DWORD sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // Only the first set's offset is kept; the further sets just add to the vertex size, at two
    // words each.
    if (sets > 0)
        l.texcoord = w;
    w += int(2 * sets);
    l.wordsPerVertex = w;
    *layout = l;
    return true;
}

// ---------------------------------------------------------------- draws

bool Device::BuildLayout(UINT stride, VertexLayout* layout) const
{
    VertexLayout l;
    // Offsets and sizes are in 32-bit words from here on, while strides and declaration offsets
    // come in bytes.
    const int words = int(stride / 4);
    if (declaration) {
        for (const D3DVERTEXELEMENT9& e : declaration->elements) {
            // Stream 0xFF marks the end element of a declaration.
            if (e.Stream == 0xFF)
                break;
            if (e.Stream != 0)
                continue;
            const int w = e.Offset / 4;
            // An element is taken only when both its usage and its type match. One that does not
            // match leaves its field unset but still counts towards the vertex size below.
            if (e.Usage == D3DDECLUSAGE_POSITION && e.UsageIndex == 0 &&
                e.Type == D3DDECLTYPE_FLOAT3)
                l.position = w;
            else if (e.Usage == D3DDECLUSAGE_POSITIONT && e.Type == D3DDECLTYPE_FLOAT4) {
                l.position = w;
                l.rhw = true;
            } else if (e.Usage == D3DDECLUSAGE_NORMAL && e.UsageIndex == 0 &&
                       e.Type == D3DDECLTYPE_FLOAT3)
                l.normal = w;
            else if (e.Usage == D3DDECLUSAGE_COLOR && e.Type == D3DDECLTYPE_D3DCOLOR)
                (e.UsageIndex == 0 ? l.diffuse : l.specular) = w;
            else if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex == 0 &&
                     e.Type == D3DDECLTYPE_FLOAT2)
                l.texcoord = w;
        }
        // The size is the furthest end of a stream 0 element, not a sum, so gaps and any element
        // order work. A FLOAT3 at byte 0 ends at word 3 and a D3DCOLOR at byte 12 at word 4, which
        // makes 4 words.
        int need = 0;
        for (const D3DVERTEXELEMENT9& e : declaration->elements) {
            if (e.Stream == 0xFF)
                break;
            static constexpr int kWords[] = {1, 2, 3, 4, 1, 1, 1, 2, 1};
            if (e.Stream == 0)
                need = std::max(need, e.Offset / 4 + kWords[e.Type]);
        }
        l.wordsPerVertex = need;
    } else if (!FvfLayout(fvf, &l)) {
        return false; // blended positions are not supported
    }
    // A stride larger than the layout is fine, as the rest is padding. A smaller one is refused,
    // because reading a vertex would run into the next: a stride of 32 bytes is 8 words, too few
    // for a layout of 9.
    if (l.wordsPerVertex > words)
        return false;
    *layout = l;
    return true;
}

// Used by Draw when no vertex shader is set, and run before FillPixelState, which reads the fog
// flag decided here. The layout is needed to know whether the vertices carry a diffuse colour.
void Device::FillFixedFunction(FixedFunction* ff, const VertexLayout& layout)
{
    const DWORD* rs = state.renderStates;
    // Draws in a row mostly share their transforms (a query's box and the
    // patch after it): the products are made again only when one changed.
    TransformProducts& t = transformProducts;
    // The comparison is by bits, so the worst it can do is make the products again for matrices
    // that are equal in value, such as 0 against -0. The valid flag covers the first draw, when
    // there is nothing to compare with.
    if (!t.valid || std::memcmp(&t.world, &state.world, sizeof(Mat4)) != 0 ||
        std::memcmp(&t.view, &state.view, sizeof(Mat4)) != 0 ||
        std::memcmp(&t.projection, &state.projection, sizeof(Mat4)) != 0) {
        t.world = state.world;
        t.view = state.view;
        t.projection = state.projection;
        // Vectors are rows multiplied from the left, so the world matrix comes first and the
        // projection last.
        t.worldView = Multiply(state.world, state.view);
        t.worldViewProjection = Multiply(t.worldView, state.projection);
        t.normalMatrix = NormalMatrix(t.worldView);
        t.valid = true;
    }
    ff->worldView = t.worldView;
    ff->worldViewProjection = t.worldViewProjection;
    ff->normalMatrix = t.normalMatrix;
    ff->lighting = rs[D3DRS_LIGHTING] != FALSE;
    // The loop below appends, so lights left from an earlier fill would be counted twice.
    ff->lights.clear();
    if (ff->lighting) {
        for (const LightSlot& slot : state.lights) {
            // Point and spot lights are passed over; only enabled directional lights reach the
            // geometry stage.
            if (!slot.enabled || slot.light.Type != D3DLIGHT_DIRECTIONAL)
                continue;
            const D3DVECTOR& d = slot.light.Direction;
            const Mat4& v = state.view;
            // Light direction into camera space (the view's 3 x 3), reversed
            // to point towards the light, normalised.
            double cx = d.x * v.m[0][0] + d.y * v.m[1][0] + d.z * v.m[2][0];
            double cy = d.x * v.m[0][1] + d.y * v.m[1][1] + d.z * v.m[2][1];
            double cz = d.x * v.m[0][2] + d.y * v.m[1][2] + d.z * v.m[2][2];
            const double len = std::sqrt(cx * cx + cy * cy + cz * cz);
            // Written as a negated test so that a NaN length is skipped along with a zero one,
            // before the divisions below.
            if (!(len > 0.0))
                continue;
            DirectionalLight l;
            // With an identity view, a light shining along (0, 0, 2) has length 2 and is stored as
            // (0, 0, -1).
            l.dir[0] = float(-cx / len);
            l.dir[1] = float(-cy / len);
            l.dir[2] = float(-cz / len);
            l.diffuse[0] = slot.light.Diffuse.r;
            l.diffuse[1] = slot.light.Diffuse.g;
            l.diffuse[2] = slot.light.Diffuse.b;
            l.diffuse[3] = slot.light.Diffuse.a;
            l.ambient[0] = slot.light.Ambient.r;
            l.ambient[1] = slot.light.Ambient.g;
            l.ambient[2] = slot.light.Ambient.b;
            ff->lights.push_back(l);
        }
    }
    UnpackRgb(rs[D3DRS_AMBIENT], ff->ambient);
    const D3DMATERIAL9& m = state.material;
    const float diffuse[4] = {m.Diffuse.r, m.Diffuse.g, m.Diffuse.b, m.Diffuse.a};
    std::memcpy(ff->matDiffuse, diffuse, sizeof diffuse);
    ff->matAmbient[0] = m.Ambient.r;
    ff->matAmbient[1] = m.Ambient.g;
    ff->matAmbient[2] = m.Ambient.b;
    ff->matEmissive[0] = m.Emissive.r;
    ff->matEmissive[1] = m.Emissive.g;
    ff->matEmissive[2] = m.Emissive.b;
    // Without a diffuse colour in the layout there is no vertex colour to read, so all three
    // sources stay with the material whatever their render states say.
    const bool colourVertex = rs[D3DRS_COLORVERTEX] != FALSE && layout.diffuse >= 0;
    ff->diffuseFromVertex = colourVertex && rs[D3DRS_DIFFUSEMATERIALSOURCE] == D3DMCS_COLOR1;
    ff->ambientFromVertex = colourVertex && rs[D3DRS_AMBIENTMATERIALSOURCE] == D3DMCS_COLOR1;
    ff->emissiveFromVertex = colourVertex && rs[D3DRS_EMISSIVEMATERIALSOURCE] == D3DMCS_COLOR1;
    // Linear fog per vertex: vertex fog, or table fog evaluated at the
    // vertices from their depth.
    const bool fogOn = rs[D3DRS_FOGENABLE] != FALSE;
    const bool table = rs[D3DRS_FOGTABLEMODE] == D3DFOG_LINEAR;
    // Table fog wins over vertex fog, which counts only when the table mode is NONE. An
    // exponential mode in the table state therefore turns this fog off, even if the vertex mode is
    // linear.
    ff->fog = fogOn && (table || (rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE &&
                                  rs[D3DRS_FOGVERTEXMODE] == D3DFOG_LINEAR));
    ff->rangeFog = !table && rs[D3DRS_RANGEFOGENABLE] != FALSE;
    // Render states are DWORDs, and these two carry the bits of a float: 0x3F800000 stands for
    // 1.0, which a plain integer conversion would not give.
    ff->fogStart = BitsFloat(rs[D3DRS_FOGSTART]);
    ff->fogEnd = BitsFloat(rs[D3DRS_FOGEND]);
}

// Needs draw.job.ff to be filled or blanked first. Besides copying state it marks the active query
// and the texture as used in the renderer's current epoch.
void Device::FillPixelState(DrawRecord& draw)
{
    const DWORD* rs = state.renderStates;
    PixelState& p = draw.pixel;
    p = PixelState{};
    const DWORD z = rs[D3DRS_ZENABLE];
    p.depthTest = z != D3DZB_FALSE;
    // The w-buffer needs the far plane to scale by, so without a known zFar the draw falls back to
    // ordinary z. A zFar of 1000 gives a wScale of 0.001.
    p.useW = z == D3DZB_USEW && zFar > 0.0f;
    p.wScale = zFar > 0.0f ? 1.0f / zFar : 0.0f;
    p.depthWrite = rs[D3DRS_ZWRITEENABLE] != FALSE;
    p.zFunc = rs[D3DRS_ZFUNC];
    p.colourMask = rs[D3DRS_COLORWRITEENABLE] & 0xF;
    p.blend = rs[D3DRS_ALPHABLENDENABLE] != FALSE;
    p.srcBlend = rs[D3DRS_SRCBLEND];
    p.destBlend = rs[D3DRS_DESTBLEND];
    p.alphaTest = rs[D3DRS_ALPHATESTENABLE] != FALSE;
    p.alphaFunc = rs[D3DRS_ALPHAFUNC];
    p.alphaRef = rs[D3DRS_ALPHAREF] & 0xFF;
    // Under a vertex shader the fixed-function block is blank and its fog flag says nothing, so
    // the render state alone decides.
    p.fog = rs[D3DRS_FOGENABLE] != FALSE && (shader || draw.job.ff.fog);
    UnpackRgb(rs[D3DRS_FOGCOLOR], p.fogColour);
    p.opaqueTarget = backBufferFormat != D3DFMT_A8R8G8B8;
    p.samples = nullptr;
    // The draw counts into the counter the query holds now. The noted epoch tells Query::Restart
    // to keep that counter, and the query's destructor to flush, while such draws are still
    // queued.
    if (activeQuery) {
        p.samples = activeQuery->counter;
        activeQuery->counterUsed = render->Epoch();
    }

    const DWORD* stage = state.stageStates[0];
    p.colourOp = stage[D3DTSS_COLOROP];
    p.colourArg1 = stage[D3DTSS_COLORARG1];
    p.colourArg2 = stage[D3DTSS_COLORARG2];
    p.alphaOp = stage[D3DTSS_ALPHAOP];
    p.alphaArg1 = stage[D3DTSS_ALPHAARG1];
    p.alphaArg2 = stage[D3DTSS_ALPHAARG2];
    Texture* texture = static_cast<Texture*>(static_cast<IDirect3DTexture9*>(textures[0]));
    // The mask removes modifier bits such as D3DTA_COMPLEMENT, so a modified texture argument is
    // recognised too.
    auto usesTexture = [](DWORD arg) { return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
    const bool wantsTexture = usesTexture(p.colourArg1) || usesTexture(p.colourArg2) ||
                              usesTexture(p.alphaArg1) || usesTexture(p.alphaArg2);
    // A stage that reads a missing texture is skipped with all that follow:
    // the output is the diffuse colour.
    p.textured = p.colourOp != D3DTOP_DISABLE && (texture || !wantsTexture);
    if (p.textured && texture) {
        const DWORD* samp = state.samplerStates[0];
        texture->FillSampler(p.texture);
        p.texture.addressU = samp[D3DSAMP_ADDRESSU];
        p.texture.addressV = samp[D3DSAMP_ADDRESSV];
        // The magnification filter alone decides; modes above LINEAR, such as anisotropic, are
        // drawn as linear.
        p.texture.linear = samp[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
        // The sampler holds pointers into the texture's own memory, not a copy, so the texture has
        // to remember that draws of this epoch read it.
        texture->usedInEpoch = render->Epoch();
    }
}

// Both draw calls end here, with their counts already checked. The source either borrows a vertex
// buffer's columns, guarded by readCounter, or owns its words and comes with a null counter.
HRESULT Device::Draw(D3DPRIMITIVETYPE type, UINT primitives, VertexSource source, UINT first,
                     UINT count, UINT stride, std::atomic<int>* readCounter)
{
    if (type != D3DPT_TRIANGLELIST && type != D3DPT_TRIANGLESTRIP && type != D3DPT_TRIANGLEFAN)
        return S_OK; // points and lines are not drawn
    VertexLayout layout;
    if (!BuildLayout(stride, &layout))
        return D3DERR_INVALIDCALL;

    // Every refusal comes before this point: nothing returns between Append and Submit, so no
    // half-filled record is left in the queue.
    DrawRecord& d = render->Append();
    d.Reset();
    d.kind = DrawRecord::Kind::Triangles;
    GeometryJob& job = d.job;
    job.source.words = source.words;
    job.source.column = source.column;
    job.source.owned = std::move(source.owned);
    // An owned source arrives without a pointer. It is taken after the move, from the vector that
    // now lives in the record.
    if (!job.source.owned.empty())
        job.source.words = job.source.owned.data();
    job.first = first;
    job.count = count;
    job.type = type;
    job.primitives = primitives;
    job.layout = layout;
    job.viewport = state.viewport;
    job.cull = state.renderStates[D3DRS_CULLMODE];
    job.wireframe = state.renderStates[D3DRS_FILLMODE] == D3DFILL_WIREFRAME;
    job.flat = state.renderStates[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    if (shader) {
        // The job shares ownership of the program, so releasing the shader object does not take it
        // from a queued draw.
        job.shader = shader->runner;
        // The constants are copied by value, since the caller may set new ones before the queued
        // draw has run.
        job.constants.assign(&constants[0][0], &constants[0][0] + kShaderConstants * 4);
        for (int reg = 0; reg < kShaderInputs; ++reg) {
            // A register with no matching vertex element keeps this blank input.
            job.shaderInputs[reg] = ShaderInput{};
            BYTE usage, index;
            if (!job.shader->InputUsage(reg, &usage, &index))
                continue;
            if (!declaration) {
                // A flexible vertex format feeds the inputs of the same usage.
                if (usage == D3DDECLUSAGE_POSITION && index == 0 && layout.position >= 0)
                    job.shaderInputs[reg] = ShaderInput{layout.position, D3DDECLTYPE_FLOAT3};
                else if (usage == D3DDECLUSAGE_NORMAL && index == 0 && layout.normal >= 0)
                    job.shaderInputs[reg] = ShaderInput{layout.normal, D3DDECLTYPE_FLOAT3};
                else if (usage == D3DDECLUSAGE_COLOR && index == 0 && layout.diffuse >= 0)
                    job.shaderInputs[reg] = ShaderInput{layout.diffuse, D3DDECLTYPE_D3DCOLOR};
                else if (usage == D3DDECLUSAGE_TEXCOORD && index == 0 && layout.texcoord >= 0)
                    job.shaderInputs[reg] = ShaderInput{layout.texcoord, D3DDECLTYPE_FLOAT2};
                continue;
            }
            for (const D3DVERTEXELEMENT9& e : declaration->elements) {
                if (e.Stream == 0xFF)
                    break;
                // Matches on usage and index together and turns the byte offset into words, so
                // byte 12 becomes word 3. The search goes on after a match, so the last of several
                // equal elements is used.
                if (e.Stream == 0 && e.Usage == usage && e.UsageIndex == index)
                    job.shaderInputs[reg] = ShaderInput{e.Offset / 4, e.Type};
            }
        }
        job.ff = FixedFunction{};
    } else {
        job.shader.reset();
        FillFixedFunction(&job.ff, layout);
    }
    FillPixelState(d);
    job.depthPlane = !d.pixel.useW;
    job.readCounter = readCounter;
    // Raised before Submit, so the buffer already counts as being read when the draw can start.
    // VertexBuffer's Lock and Columns wait for the geometry while it is above 0.
    if (readCounter)
        ++*readCounter;
    render->Submit(d);
    return S_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT primitives)
{
    // Vertices are read as whole 32-bit words, hence the multiple of 4. A locked buffer is refused
    // because its contents are still being written.
    if (!stream0 || stream0->locked || stream0Stride == 0 || (stream0Stride & 3))
        return D3DERR_INVALIDCALL;
    const UINT count = VerticesFor(type, primitives);
    // Must come before the test of count: an empty list has a count of 0 too, but is a valid draw
    // that does nothing.
    if (primitives == 0)
        return S_OK;
    if (count == 0)
        return D3DERR_INVALIDCALL;
    const uint32_t* words = nullptr;
    size_t pitch = 0, vertices = 0;
    // This call waits for a running copy and rebuilds the columns if they do not serve this offset
    // and stride, so the pointer must be fetched anew for each draw.
    if (!stream0->Columns(stream0Offset, stream0Stride, &words, &pitch, &vertices))
        return E_OUTOFMEMORY;
    // The sum is made in 64 bits, as a start of 0xFFFFFFFF plus 3 would wrap round to 2 and pass.
    if (uint64_t(start) + count > vertices)
        return D3DERR_INVALIDCALL;
    VertexSource source;
    source.words = words;
    source.column = pitch;
    return Draw(type, primitives, std::move(source), start, count, stream0Stride,
                &stream0->pendingReads);
}

// Clearing the stream comes before the checks, so even a refused or empty call leaves no stream
// for a following DrawPrimitive.
HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void* data,
                                UINT stride)
{
    // The data stands in for stream 0 during this call only.
    stream0 = nullptr;
    stream0Offset = 0;
    stream0Stride = 0;
    if (!data || stride == 0 || (stride & 3))
        return D3DERR_INVALIDCALL;
    if (primitives == 0)
        return S_OK;
    const UINT count = VerticesFor(type, primitives);
    if (count == 0)
        return D3DERR_INVALIDCALL;
    VertexSource source;
    // One column of count words for each word of the vertex: 300 vertices of 32 bytes make 8
    // columns, 2400 words in all.
    source.owned.resize(size_t(stride / 4) * count);
    source.column = count;
    // The vertices are copied during the call, so the caller may reuse its memory at once and no
    // read counter is needed.
    ToColumns(static_cast<const uint8_t*>(data), stride, count, source.owned.data(), count, 0);
    return Draw(type, primitives, std::move(source), 0, count, stride, nullptr);
}

} // namespace device9
