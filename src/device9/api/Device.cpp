/*
 * Implements the state, resource, query and frame calls of a Direct3D 9 device whose picture is
 * drawn in software. Setters check their arguments and store the value for later, while Clear
 * appends a record to the renderer, and the records are carried out at a flush. Present flushes,
 * and so does locking a texture that waiting records use. Binding an object takes no reference, so
 * Unbind has to empty the slots that point at it. Vertex buffer copies run apart from this and are
 * tracked, oldest first, in a list with its own mutex.
 */
#include "device9/api/Device.h"

#include "device9/bin/PhaseTimes.h"
#include "device9/bin/WorkerPool.h"
#include "device9/geometry/ShaderStage.h"
#include "platform/Window.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace device9 {

namespace {

// SetLight and LightEnable grow the light list to index + 1, so this cap bounds its size: index
// 4095 is the highest accepted and makes 4096 slots.
constexpr DWORD kMaxLights = 4096;

// Works because the declaration types are numbered upwards from 0. Those after UBYTE4N, such as
// the normalised shorts and half floats, are refused.
bool KnownDeclType(BYTE type)
{
    return type <= D3DDECLTYPE_UBYTE4N;
}

} // namespace

Device::Device(IDirect3D9* owner, const D3DPRESENT_PARAMETERS& params, HWND focusWindow, bool full)
    : parent(owner), window(params.hDeviceWindow ? params.hDeviceWindow : focusWindow),
      fullScreen(full)
{
    parent->AddRef();
    // Each side falls back on its own, so a request for 0 x 480 gives 800 x 480.
    const int w = params.BackBufferWidth ? int(params.BackBufferWidth) : 800;
    const int h = params.BackBufferHeight ? int(params.BackBufferHeight) : 600;
    backBufferFormat =
        params.BackBufferFormat == D3DFMT_UNKNOWN ? D3DFMT_X8R8G8B8 : params.BackBufferFormat;
    render = std::make_unique<Renderer>(w, h);
    state.viewport = D3DVIEWPORT9{0, 0, DWORD(w), DWORD(h), 0.0f, 1.0f};
    // As Direct3D 9 defines it, depth testing starts switched off when no automatic depth buffer
    // was asked for.
    if (!params.EnableAutoDepthStencil)
        state.renderStates[D3DRS_ZENABLE] = D3DZB_FALSE;
}

Device::~Device()
{
    // Waiting records are drawn before the window leaves full-screen mode. The parent goes last,
    // giving back the reference the constructor took.
    render->Flush();
    if (fullScreen && window)
        window->LeaveFullScreenMode();
    parent->Release();
}

// The slots have different types, so both sides are compared as IUnknown pointers. The texture
// loop does not stop at the first match, because one texture may be bound to several stages.
void Device::Unbind(IUnknown* object)
{
    if (object == static_cast<IUnknown*>(stream0))
        stream0 = nullptr;
    if (object == static_cast<IUnknown*>(declaration))
        declaration = nullptr;
    if (object == static_cast<IUnknown*>(shader))
        shader = nullptr;
    if (object == static_cast<IUnknown*>(activeQuery))
        activeQuery = nullptr;
    for (auto& t : textures)
        if (object == static_cast<IUnknown*>(t))
            t = nullptr;
}

// ---------------------------------------------------------------- frame

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                      DWORD)
{
    if (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))
        return D3DERR_INVALIDCALL;
    if (flags & D3DCLEAR_STENCIL)
        return D3DERR_INVALIDCALL; // the depth buffer has no stencil
    // Written as a negated range so that NaN is refused too. The depth is checked only when the
    // depth buffer is to be cleared.
    if ((flags & D3DCLEAR_ZBUFFER) && !(z >= 0.0f && z <= 1.0f))
        return D3DERR_INVALIDCALL;
    const D3DVIEWPORT9& vp = state.viewport;
    // Holds edges rather than sizes, with the right and bottom ones exclusive: X = 10 and Width =
    // 100 give 10 to 110.
    const D3DRECT view{LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height)};
    DrawRecord& d = render->Append();
    d.Reset();
    d.kind = DrawRecord::Kind::Clear;
    d.clearFlags = flags;
    // Only an A8R8G8B8 back buffer keeps the caller's alpha. For other formats it is forced to
    // opaque, so 0x00112233 becomes 0xFF112233.
    d.clearColour = backBufferFormat == D3DFMT_A8R8G8B8 ? colour : (colour | 0xFF000000u);
    d.clearDepth = z;
    // Cuts a rectangle to the viewport. With a view from 10 to 110, a span of 50 to 200 becomes 50
    // to 110. One wholly outside ends with its left edge at or past its right edge and is dropped,
    // so the record may hold no rectangles at all.
    auto add = [&](const D3DRECT& r) {
        const D3DRECT c{std::max(r.x1, view.x1), std::max(r.y1, view.y1), std::min(r.x2, view.x2),
                        std::min(r.y2, view.y2)};
        if (c.x1 < c.x2 && c.y1 < c.y2)
            d.clearRects.push_back(c);
    };
    // Without a list of rectangles the whole viewport is cleared, not the whole back buffer.
    if (count == 0 || !rects)
        add(view);
    else
        for (DWORD i = 0; i < count; ++i)
            add(rects[i]);
    return S_OK;
}

HRESULT Device::BeginScene()
{
    // Scenes do not nest: a second BeginScene fails until EndScene has cleared the flag, and
    // EndScene fails without an open scene.
    if (inScene)
        return D3DERR_INVALIDCALL;
    inScene = true;
    return S_OK;
}

HRESULT Device::EndScene()
{
    if (!inScene)
        return D3DERR_INVALIDCALL;
    inScene = false;
    return S_OK;
}

HRESULT Device::Present(const RECT*, const RECT*, HWND overrideWindow, const RGNDATA*)
{
    // The override applies to this call only. With no window at all the frame is still drawn, by
    // the flush at the end. The source and destination rectangles and the dirty region are
    // ignored.
    HWND target = overrideWindow ? overrideWindow : window;
    if (target) {
        // The window's picture takes each band of rows as soon as the
        // tiles that hold it are drawn.
        const platform::RowBands bands = [this](int rows,
                                                const std::function<void(int, int)>& copy) {
            // Bands can be handed over during the flush only when the window asks for as many rows
            // as the renderer has. Otherwise the picture is finished first and copied in one
            // piece.
            if (rows == render->height()) {
                render->Flush(copy);
            } else {
                render->Flush();
                copy(0, rows);
            }
            // The rest of the present (the window's blit) and whatever the
            // caller does before its next frame need no workers.
            if (RestsAfterPresent())
                WorkerPool::Instance().Rest();
        };
        target->PresentSoftwareInBands(render->colour(), render->width(), render->height(),
                                       render->width(), bands);
    }
    // A window that refused the picture took no bands.
    render->Flush();
    DEVICE9_PHASE_TIMING(EndPhaseFrame());
    return S_OK;
}

// ---------------------------------------------------------------- state

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE s, DWORD value)
{
    // The cast to unsigned lets one comparison catch negative enum values as well as those past
    // the end. The value itself is stored unchecked.
    if (DWORD(s) >= D3DRS_COUNT)
        return D3DERR_INVALIDCALL;
    state.renderStates[s] = value;
    return S_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE s, DWORD* value)
{
    if (DWORD(s) >= D3DRS_COUNT || !value)
        return D3DERR_INVALIDCALL;
    *value = state.renderStates[s];
    return S_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
    if (sampler >= D3DMAX_SAMPLERS || DWORD(type) >= D3DSAMP_COUNT)
        return D3DERR_INVALIDCALL;
    state.samplerStates[sampler][type] = value;
    return S_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value)
{
    if (sampler >= D3DMAX_SAMPLERS || DWORD(type) >= D3DSAMP_COUNT || !value)
        return D3DERR_INVALIDCALL;
    *value = state.samplerStates[sampler][type];
    return S_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    if (stage >= D3DMAX_TEXTURE_STAGES || DWORD(type) >= D3DTSS_COUNT)
        return D3DERR_INVALIDCALL;
    state.stageStates[stage][type] = value;
    return S_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value)
{
    if (stage >= D3DMAX_TEXTURE_STAGES || DWORD(type) >= D3DTSS_COUNT || !value)
        return D3DERR_INVALIDCALL;
    *value = state.stageStates[stage][type];
    return S_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE s, const D3DMATRIX* matrix)
{
    if (!matrix)
        return D3DERR_INVALIDCALL;
    const Mat4 m = Mat4::From(*matrix);
    switch (s) {
    case D3DTS_WORLD:
        state.world = m;
        return S_OK;
    case D3DTS_VIEW:
        state.view = m;
        return S_OK;
    case D3DTS_PROJECTION: {
        state.projection = m;
        // The far plane of a w-friendly projection (_34 = 1): zf = _43 / (1 - _33).
        const float q = 1.0f - m.m[2][2];
        // With a near plane of 1 and a far plane of 100, _33 is about 1.0101 and _43 about
        // -1.0101, so q is about -0.0101 and zf comes out as 100. When _33 is exactly 1 there is
        // nothing to divide by and zf stays 0.
        const float zf = q != 0.0f ? m.m[3][2] / q : 0.0f;
        // Zero stands for "no usable far plane". An orthographic matrix, whose _34 is 0, ends
        // here, as does a result that is negative or not finite.
        zFar = (m.m[2][3] == 1.0f && std::isfinite(zf) && zf > 0.0f) ? zf : 0.0f;
        return S_OK;
    }
    default:
        if (DWORD(s) >= D3DTS_TEXTURE0 && DWORD(s) <= 511)
            return S_OK; // accepted; texture transforms and extra world matrices are unused
        return D3DERR_INVALIDCALL;
    }
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE s, D3DMATRIX* matrix)
{
    if (!matrix)
        return D3DERR_INVALIDCALL;
    switch (s) {
    case D3DTS_WORLD:
        *matrix = state.world.ToD3D();
        return S_OK;
    case D3DTS_VIEW:
        *matrix = state.view.ToD3D();
        return S_OK;
    case D3DTS_PROJECTION:
        *matrix = state.projection.ToD3D();
        return S_OK;
    default:
        // SetTransform keeps nothing for these, so the identity is reported whatever matrix was
        // set.
        if (DWORD(s) >= D3DTS_TEXTURE0 && DWORD(s) <= 511) {
            *matrix = Mat4::Identity().ToD3D();
            return S_OK;
        }
        return D3DERR_INVALIDCALL;
    }
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light)
{
    if (!light || index >= kMaxLights)
        return D3DERR_INVALIDCALL;
    if (light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL)
        return D3DERR_INVALIDCALL;
    // Spot and directional lights need a direction, so a zero vector is refused. A point light has
    // none, and its Direction is not looked at.
    if (light->Type != D3DLIGHT_POINT && light->Direction.x == 0.0f && light->Direction.y == 0.0f &&
        light->Direction.z == 0.0f)
        return D3DERR_INVALIDCALL;
    // Indices may arrive in any order. Setting light 5 first makes slots 0 to 5 and marks only
    // slot 5 as defined here.
    if (state.lights.size() <= index)
        state.lights.resize(index + 1);
    state.lights[index].light = *light;
    // The enabled flag is left alone, so redefining a light does not switch it on or off.
    state.lights[index].defined = true;
    return S_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9* light)
{
    if (!light || index >= state.lights.size() || !state.lights[index].defined)
        return D3DERR_INVALIDCALL;
    *light = state.lights[index].light;
    return S_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable)
{
    if (index >= kMaxLights)
        return D3DERR_INVALIDCALL;
    if (state.lights.size() <= index)
        state.lights.resize(index + 1);
    // Taken after the resize, which may move the slots and would leave an earlier reference
    // dangling.
    LightSlot& slot = state.lights[index];
    if (!slot.defined) {
        // Enabling a light never set gives the default: white, directional, +z.
        slot.light = D3DLIGHT9{};
        slot.light.Type = D3DLIGHT_DIRECTIONAL;
        slot.light.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 0.0f};
        slot.light.Direction = D3DVECTOR{0.0f, 0.0f, 1.0f};
        slot.defined = true;
    }
    // Reached for FALSE too, so merely disabling an unset light defines it, and GetLight then
    // succeeds.
    slot.enabled = enable != FALSE;
    return S_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable)
{
    if (!enable || index >= state.lights.size() || !state.lights[index].defined)
        return D3DERR_INVALIDCALL;
    *enable = state.lights[index].enabled ? TRUE : FALSE;
    return S_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* material)
{
    if (!material)
        return D3DERR_INVALIDCALL;
    state.material = *material;
    return S_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* material)
{
    if (!material)
        return D3DERR_INVALIDCALL;
    *material = state.material;
    return S_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* vp)
{
    // The sums are made in 64 bits because X = 0xFFFFFFFF with Width = 2 would wrap to 1 in 32
    // bits and pass. The negated depth comparisons also refuse NaN. An accepted viewport is never
    // empty and lies inside the render target, which Clear relies on when it turns the edges into
    // LONG values.
    if (!vp || vp->Width == 0 || vp->Height == 0 ||
        uint64_t(vp->X) + vp->Width > uint64_t(render->width()) ||
        uint64_t(vp->Y) + vp->Height > uint64_t(render->height()) || !(vp->MinZ >= 0.0f) ||
        !(vp->MaxZ <= 1.0f) || !(vp->MinZ <= vp->MaxZ))
        return D3DERR_INVALIDCALL;
    state.viewport = *vp;
    return S_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* vp)
{
    if (!vp)
        return D3DERR_INVALIDCALL;
    *vp = state.viewport;
    return S_OK;
}

// ---------------------------------------------------------------- layout

HRESULT Device::SetFVF(DWORD value)
{
    // The vertex format code and the declaration exclude each other: setting the code drops the
    // declaration, and binding a declaration zeroes the code.
    fvf = value;
    declaration = nullptr;
    return S_OK;
}

HRESULT Device::GetFVF(DWORD* value)
{
    if (!value)
        return D3DERR_INVALIDCALL;
    *value = declaration ? 0 : fvf;
    return S_OK;
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                        IDirect3DVertexDeclaration9** out)
{
    if (!elements || !out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    std::vector<D3DVERTEXELEMENT9> list;
    for (UINT i = 0;; ++i) {
        // Tested before the element is read, so a list without an end marker is not followed
        // further than index MAXD3DDECLLENGTH.
        if (i > MAXD3DDECLLENGTH)
            return D3DERR_INVALIDCALL; // no end marker
        const D3DVERTEXELEMENT9& e = elements[i];
        // Stored before the end test, so the kept list includes the end marker.
        list.push_back(e);
        // The marker has to leave the loop before the checks below, since its unused type would
        // fail them.
        if (e.Stream == 0xFF)
            break;
        // Offsets must be multiples of 4: 12 is accepted, 14 is not.
        if (e.Stream >= 16 || !KnownDeclType(e.Type) || e.Method != D3DDECLMETHOD_DEFAULT ||
            e.Usage > D3DDECLUSAGE_SAMPLE || (e.Offset & 3))
            return D3DERR_INVALIDCALL;
        // The stream is not compared, so the same usage and index in two different streams also
        // counts as a duplicate.
        for (UINT j = 0; j < i; ++j)
            if (list[j].Usage == e.Usage && list[j].UsageIndex == e.UsageIndex)
                return D3DERR_INVALIDCALL; // the same input twice
    }
    *out = new VertexDeclaration(this, std::move(list));
    return S_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* value)
{
    declaration = static_cast<VertexDeclaration*>(value);
    // Passing null only unbinds the declaration and leaves the format code as it is.
    if (declaration)
        fvf = 0;
    return S_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = declaration;
    // The caller receives a reference of its own and has to release it. The other getters that
    // return bound objects do the same.
    if (declaration)
        declaration->AddRef();
    return S_OK;
}

// ---------------------------------------------------------------- textures

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DTexture9** out, HANDLE*)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    // A level count of 0 passes like 1, and the count is not handed on to the texture, so both
    // give the same result.
    if (width == 0 || height == 0 || width > 4096 || height > 4096 || levels > 1 ||
        (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) || pool > D3DPOOL_SCRATCH)
        return D3DERR_INVALIDCALL;
    // A switch for tests that imitates a lack of video memory. It comes after the argument checks,
    // so bad arguments still report an invalid call.
    if (testing::Failures() & testing::kFailTexture)
        return D3DERR_OUTOFVIDEOMEMORY;
    *out = new Texture(this, width, height, usage, format, pool);
    return S_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture)
{
    if (stage >= D3DMAX_SAMPLERS)
        return D3DERR_INVALIDCALL;
    textures[stage] = texture;
    return S_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** out)
{
    if (stage >= D3DMAX_SAMPLERS || !out)
        return D3DERR_INVALIDCALL;
    *out = textures[stage];
    if (*out)
        (*out)->AddRef();
    return S_OK;
}

// Waiting records may still have to read the texels that a lock lets the caller change, so they
// are drawn first. A flush moves the epoch on, so a texture marked with an older epoch has no
// waiting record and costs nothing here.
void Device::TextureLocking(Texture* texture)
{
    if (render->Pending() && texture->usedInEpoch == render->Epoch())
        render->Flush();
}

// ---------------------------------------------------------------- buffers

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD format, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** out, HANDLE*)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (length == 0 || length > (1u << 30) || pool > D3DPOOL_SCRATCH)
        return D3DERR_INVALIDCALL;
    if (testing::Failures() & testing::kFailVertexBuffer)
        return D3DERR_OUTOFVIDEOMEMORY;
    auto* buffer = new VertexBuffer(this, length, usage, format, pool);
    // The object can exist without its memory. Release then gives up the creation reference, and
    // the caller's pointer stays null.
    if (!buffer->Allocated()) {
        buffer->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *out = buffer;
    return S_OK;
}

void Device::CopyStarted(VertexBuffer* buffer)
{
    std::lock_guard<std::mutex> lock(copyMutex);
    // Added at the back, so the front is the copy that has been tracked longest, which LimitCopies
    // depends on.
    copying.push_back(buffer);
}

void Device::CopyForgotten(VertexBuffer* buffer)
{
    std::lock_guard<std::mutex> lock(copyMutex);
    // Does nothing if the buffer was already taken off the list by LimitCopies or WaitForCopies.
    std::erase(copying, buffer);
}

void Device::LimitCopies()
{
    // A few copies for each thread keep the workers busy.
    const size_t most = 4 * size_t(WorkerPool::Instance().Threads());
    for (;;) {
        VertexBuffer* oldest = nullptr;
        {
            std::lock_guard<std::mutex> lock(copyMutex);
            // With 8 threads the limit is 32. At 32 entries the front one is taken off and waited
            // for, finished or not. Below that, finished copies are removed from the front until a
            // running one is met, so a finished copy behind a running one still counts.
            if (copying.empty() || (copying.size() < most && !copying.front()->CopyDone()))
                return;
            // Only the list is touched under the mutex. The wait happens after it is let go, so
            // other threads can add or remove buffers meanwhile.
            oldest = copying.front();
            copying.pop_front();
        }
        // Out of the queue, the buffer is waited for by this thread alone
        // (its own lock, draw or release waits for the same copy).
        oldest->WaitForCopy();
    }
}

// Takes the whole list in one swap and waits without the mutex. A copy that starts after the swap
// goes into the emptied list and is not waited for here.
void Device::WaitForCopies()
{
    std::deque<VertexBuffer*> running;
    {
        std::lock_guard<std::mutex> lock(copyMutex);
        running.swap(copying);
    }
    for (VertexBuffer* buffer : running)
        buffer->WaitForCopy();
}

void WaitForUploads(IDirect3DDevice9* device)
{
    // The cast is unchecked, so the pointer must come from this implementation's own Device. Null
    // is ignored.
    if (device)
        static_cast<Device*>(device)->WaitForCopies();
}

void ReleaseScratch(IDirect3DDevice9* device)
{
    if (device)
        static_cast<Device*>(device)->ReleaseScratch();
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                UINT stride)
{
    if (stream >= 16)
        return D3DERR_INVALIDCALL;
    if (stream != 0)
        return S_OK; // only stream 0 feeds the pipeline
    // No reference is taken, and null unbinds the buffer. Offset and stride are stored without
    // checks.
    stream0 = static_cast<VertexBuffer*>(buffer);
    stream0Offset = offset;
    stream0Stride = stride;
    return S_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** out, UINT* offset,
                                UINT* stride)
{
    // Streams 1 to 15 are valid but SetStreamSource keeps nothing for them, so they report a null
    // buffer with offset and stride 0.
    if (stream >= 16 || !out || !offset || !stride)
        return D3DERR_INVALIDCALL;
    *out = stream == 0 ? stream0 : nullptr;
    if (*out)
        (*out)->AddRef();
    *offset = stream == 0 ? stream0Offset : 0;
    *stride = stream == 0 ? stream0Stride : 0;
    return S_OK;
}

// ---------------------------------------------------------------- queries

HRESULT Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** out)
{
    // The type is judged before the out pointer, so a caller can pass null to ask whether
    // occlusion queries are supported without creating one.
    if (type != D3DQUERYTYPE_OCCLUSION || (testing::Failures() & testing::kFailOcclusionQuery))
        return D3DERR_NOTAVAILABLE;
    if (!out)
        return S_OK; // supported
    *out = new Query(this);
    return S_OK;
}

void Device::BeginQuery(Query* query)
{
    // One query is active at a time, so beginning another ends the running one first. Beginning
    // the active query again simply restarts its range.
    if (activeQuery && activeQuery != query)
        EndQuery(activeQuery);
    query->Restart(render->Epoch(), render->Pending());
    query->building = true;
    query->issued = false;
    query->frame = render->Epoch();
    // The count at BEGIN is the index of the next record. With 5 records at BEGIN and 9 at END the
    // query covers records 5 to 8, as endDraw is exclusive.
    query->firstDraw = render->DrawCount();
    activeQuery = query;
}

void Device::EndQuery(Query* query)
{
    if (!query->building) {
        // END without BEGIN: an empty count.
        query->Restart(render->Epoch(), render->Pending());
        query->frame = render->Epoch();
        query->firstDraw = render->DrawCount();
    }
    query->building = false;
    query->issued = true;
    // A flush between BEGIN and END may have moved the epoch on: then the
    // records before it are done and only the later ones matter.
    if (query->frame != render->Epoch()) {
        query->frame = render->Epoch();
        // After a flush the range starts at the first record of the new epoch: 3 records since
        // then give 0 to 3, with the end exclusive.
        query->firstDraw = 0;
    }
    query->endDraw = render->DrawCount();
    // Ending a query that is not the active one must leave the active one running.
    if (activeQuery == query)
        activeQuery = nullptr;
}

// ---------------------------------------------------------------- shaders

HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** out)
{
    if (!function || !out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    size_t length = 0;
    std::string error;
    // Also reports the length of the code in DWORDs, which the call does not get from its caller.
    // The new shader is built from a copy of that many DWORDs. On failure the error text is
    // dropped and only the result code is returned.
    std::shared_ptr<ShaderRunner> runner = CreateShaderRunner(function, &length, &error);
    if (!runner)
        return D3DERR_INVALIDCALL;
    *out = new VertexShader(this, std::vector<DWORD>(function, function + length), runner);
    return S_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* value)
{
    shader = static_cast<VertexShader*>(value);
    return S_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = shader;
    if (shader)
        shader->AddRef();
    return S_OK;
}

HRESULT Device::SetVertexShaderConstantF(UINT start, const float* data, UINT count)
{
    // The 64-bit sum keeps a huge start from wrapping: 0xFFFFFFFF + 2 would be 1 in 32 bits and
    // pass. The data pointer must not be null even for a count of 0.
    if (!data || uint64_t(start) + count > kConstantRegisters)
        return D3DERR_INVALIDCALL;
    // A register holds four floats, so a count of 3 copies 12 floats, or 48 bytes.
    std::memcpy(constants[start], data, size_t(count) * 4 * sizeof(float));
    return S_OK;
}

HRESULT Device::GetVertexShaderConstantF(UINT start, float* data, UINT count)
{
    if (!data || uint64_t(start) + count > kConstantRegisters)
        return D3DERR_INVALIDCALL;
    std::memcpy(data, constants[start], size_t(count) * 4 * sizeof(float));
    return S_OK;
}

} // namespace device9
