#include "device9/api/Objects.h"

#include "device9/api/Device.h"

#include <algorithm>
#include <cstring>

namespace device9 {

DeviceChild::DeviceChild(Device* owner) : device(owner)
{
    device->AddRef();
}

DeviceChild::~DeviceChild()
{
    device->Release();
}

HRESULT DeviceChild::GetDeviceImpl(IDirect3DDevice9** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    device->AddRef();
    *out = device;
    return S_OK;
}

// ---------------------------------------------------------------- vertex buffer

VertexBuffer::VertexBuffer(Device* owner, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
    : DeviceChild(owner), bytes(length, 0), usage(usage), fvf(fvf), pool(pool)
{}

VertexBuffer::~VertexBuffer()
{
    if (pendingReads > 0)
        device->renderer().WaitGeometry();
    device->Unbind(this);
}

HRESULT VertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD)
{
    if (!data)
        return D3DERR_INVALIDCALL;
    *data = nullptr;
    if (locked || offset > bytes.size() || size > bytes.size() - offset)
        return D3DERR_INVALIDCALL;
    // Queued draws read the columns; wait for them before they change.
    if (pendingReads > 0)
        device->renderer().WaitGeometry();
    locked = true;
    columnsValid = false;
    *data = bytes.data() + offset;
    return S_OK;
}

HRESULT VertexBuffer::Unlock()
{
    if (!locked)
        return D3DERR_INVALIDCALL;
    locked = false;
    return S_OK;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    desc->Format = D3DFMT_VERTEXDATA;
    desc->Type = D3DRTYPE_VERTEXBUFFER;
    desc->Usage = usage;
    desc->Pool = pool;
    desc->Size = UINT(bytes.size());
    desc->FVF = fvf;
    return S_OK;
}

const uint32_t* VertexBuffer::Columns(UINT offset, UINT stride, size_t* column)
{
    const size_t words = stride / 4;
    const size_t count =
        stride ? (bytes.size() - std::min<size_t>(offset, bytes.size())) / stride : 0;
    if (!columnsValid || columnsOffset != offset || columnsStride != stride) {
        // Queued draws may still read the old layout.
        if (pendingReads > 0)
            device->renderer().WaitGeometry();
        columns.assign(words * count, 0);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* v = bytes.data() + offset + i * stride;
            for (size_t k = 0; k < words; ++k)
                std::memcpy(&columns[k * count + i], v + 4 * k, 4);
        }
        columnsOffset = offset;
        columnsStride = stride;
        columnsValid = true;
    }
    *column = count;
    return columns.data();
}

// ---------------------------------------------------------------- texture

Texture::Texture(Device* owner, UINT w, UINT h, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : DeviceChild(owner), width(w), height(h), texels(size_t(w) * h, 0), usage(usage),
      format(format), pool(pool)
{}

Texture::~Texture()
{
    device->TextureLocking(this);
    device->Unbind(this);
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    if (level != 0 || !desc)
        return D3DERR_INVALIDCALL;
    desc->Format = format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = usage;
    desc->Pool = pool;
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->MultiSampleQuality = 0;
    desc->Width = width;
    desc->Height = height;
    return S_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD)
{
    if (level != 0 || !locked || lockedNow)
        return D3DERR_INVALIDCALL;
    size_t start = 0;
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->right > LONG(width) ||
            rect->bottom > LONG(height) || rect->left >= rect->right || rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        start = size_t(rect->top) * width + rect->left;
    }
    // Queued draws may still sample the old texels.
    device->TextureLocking(this);
    lockedNow = true;
    tiledStale = true;
    locked->Pitch = INT(width * 4);
    locked->pBits = texels.data() + start;
    return S_OK;
}

HRESULT Texture::UnlockRect(UINT level)
{
    if (level != 0 || !lockedNow)
        return D3DERR_INVALIDCALL;
    lockedNow = false;
    return S_OK;
}

void Texture::FillSampler(TextureSampler& sampler)
{
    sampler.texels = texels.data();
    sampler.width = int(width);
    sampler.height = int(height);
    sampler.pitch = int(width);
    sampler.tiled = nullptr;
    sampler.palette = nullptr;
    sampler.alphaCodes = nullptr;
    if (lockedNow)
        return; // drawn from while the caller may still write
    if (tiledStale) {
        tiled.Build(texels.data(), int(width), int(height), int(width));
        tiledStale = false;
    }
    if (tiled.Empty())
        return;
    sampler.tiled = tiled.Data();
    sampler.palette = tiled.Palette();
    sampler.tileShift = tiled.TileShift();
    sampler.widthShift = tiled.WidthShift();
    sampler.alphaCodes = tiled.AlphaCodes();
    sampler.alphaValues = tiled.AlphaValues();
    sampler.alphaBits = tiled.AlphaBits();
}

// ---------------------------------------------------------------- query

Query::Query(Device* owner) : DeviceChild(owner)
{
    counter = &counters.emplace_back(0);
}

void Query::Restart(uint64_t epoch, bool pending)
{
    // Counters given only to records of an earlier epoch (all done) can go.
    if (counterUsed != epoch || !pending)
        counters.clear();
    counter = &counters.emplace_back(0);
}

Query::~Query()
{
    // Queued draws may still count into this query.
    if (device->renderer().Epoch() == counterUsed && device->renderer().Pending())
        device->renderer().Flush();
    device->Unbind(this);
}

HRESULT Query::Issue(DWORD flags)
{
    if (flags == D3DISSUE_BEGIN) {
        device->BeginQuery(this);
        return S_OK;
    }
    if (flags == D3DISSUE_END) {
        device->EndQuery(this);
        return S_OK;
    }
    return D3DERR_INVALIDCALL;
}

HRESULT Query::GetData(void* data, DWORD size, DWORD)
{
    if (building)
        return D3DERR_INVALIDCALL;
    if (!issued) {
        // Never issued: nothing counted.
        if (data && size >= sizeof(DWORD)) {
            const DWORD zero = 0;
            std::memcpy(data, &zero, sizeof zero);
        }
        return S_OK;
    }
    Renderer& r = device->renderer();
    if (r.Epoch() == frame)
        r.CountQuery(firstDraw, endDraw);
    if (data && size >= sizeof(DWORD)) {
        const DWORD count = Samples();
        std::memcpy(data, &count, sizeof count);
    } else if (data && size > 0) {
        return D3DERR_INVALIDCALL;
    }
    return S_OK;
}

// ---------------------------------------------------------------- shaders

VertexDeclaration::VertexDeclaration(Device* owner, std::vector<D3DVERTEXELEMENT9> list)
    : DeviceChild(owner), elements(std::move(list))
{}

VertexDeclaration::~VertexDeclaration()
{
    device->Unbind(this);
}

HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count)
{
    if (!count)
        return D3DERR_INVALIDCALL;
    if (out)
        std::copy(elements.begin(), elements.end(), out);
    *count = UINT(elements.size());
    return S_OK;
}

VertexShader::VertexShader(Device* owner, std::vector<DWORD> code,
                           std::shared_ptr<ShaderRunner> program)
    : DeviceChild(owner), tokens(std::move(code)), runner(std::move(program))
{}

VertexShader::~VertexShader()
{
    device->Unbind(this);
}

HRESULT VertexShader::GetFunction(void* data, UINT* size)
{
    if (!size)
        return D3DERR_INVALIDCALL;
    const UINT bytes = UINT(tokens.size() * sizeof(DWORD));
    if (data) {
        if (*size < bytes)
            return D3DERR_INVALIDCALL;
        std::memcpy(data, tokens.data(), bytes);
    }
    *size = bytes;
    return S_OK;
}

} // namespace device9
